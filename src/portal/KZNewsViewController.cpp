/*
 * Shows the head-office news site in a web view that always fills the page, with a progress
 * display over it during each load. After a successful load, the page's document title is read
 * through JavaScript and drives the native navigation. The home title restores the fixed title
 * kTitle and the tab bar. Any other non-empty title gets a back button that steps the web view
 * back and hides the tab bar. Theme notices repaint the page background.
 */
#include "KZNewsViewController.h"

#include "BarButtonItem.h"
#include "CoreNotifications.h"
#include "GlobalData.h"
#include "KZStoreServices.h"
#include "NavigationItem.h"
#include "NotificationCenter.h"
#include "ProgressHud.h"
#include "TabBarController.h"
#include "ThemeManager.h"

#include <QLabel>

namespace {

const QString kTitle = QStringLiteral("资讯");
// A failed load keeps its spinner this much longer.
constexpr int kFailureHideMilliseconds = 500;

} // namespace

KZNewsViewController::KZNewsViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("newsPage"));
}

KZNewsViewController::~KZNewsViewController()
{
    // The web view is a child that is destroyed after this body runs; cutting its connections
    // first keeps its load signals from reaching a page that is already half torn down.
    if (m_webView)
        m_webView->disconnect(this);
}

QUrl KZNewsViewController::newsAddress()
{
    // Plain concatenation: no slash is added or removed between ajaxUrl and the path.
    return QUrl(GlobalData::shareInstance().qnServerCode.ajaxUrl + QLatin1String(kNewsPath));
}

void KZNewsViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kTitle);
    configWebView();
    NotificationCenter::defaultCenter().addObserver(
        this, QLatin1String(CoreNotifications::kThemeDidChange),
        [this](const Notification &n) { themeDidChanged(n.object.toString()); });
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZNewsViewController::resizeEvent(QResizeEvent *event)
{
    KZBaseViewController::resizeEvent(event);
    // The web view is as large as the page, with or without the tab bar.
    if (m_webView)
        m_webView->setGeometry(rect());
}

void KZNewsViewController::configWebView()
{
    auto *view = new KZWebView(this);
    view->setObjectName(QStringLiteral("newsWebView"));
    view->setGeometry(rect());
    view->setPageBackground(Qt::white);
    view->acceptPinnedCertificates();
    connect(view, &KZWebView::loadStarted, this, &KZNewsViewController::showHud);
    connect(view, &KZWebView::loadFinished, this, [this](bool ok) {
        if (ok)
            webViewDidFinishLoad();
        else
            didFailLoad();
    });
    m_webView = view;
    view->show();
    view->load(newsAddress());
    // Whichever of this call and loadStarted comes second finds the display unfinished and only
    // shows it again, so one load never stacks two displays.
    showHud();
}

void KZNewsViewController::showHud()
{
    if (!m_webView)
        return;
    if (m_hud && !m_hud->isFinished()) {
        m_hud->show(true);
        return;
    }
    m_hud = ProgressHud::showOn(m_webView);
    m_hud->setObjectName(QStringLiteral("newsHud"));
}

void KZNewsViewController::didFailLoad()
{
    // On failure the display stays up for the extra delay before it hides.
    if (m_hud)
        m_hud->hide(true, kFailureHideMilliseconds);
}

void KZNewsViewController::webViewDidFinishLoad()
{
    if (m_hud)
        m_hud->hide(true);
    // The title arrives asynchronously, and the guard drops it if the page was destroyed in the
    // meantime.
    QPointer<KZNewsViewController> self(this);
    m_webView->runJavaScript(QStringLiteral("document.title"), [self](const QVariant &title) {
        if (self)
            self->applyTitle(title.toString());
    });
}

void KZNewsViewController::applyTitle(const QString &title)
{
    TabBarController *tabs = tabBarController();
    if (title == QString::fromUtf8(kHomeTitle)) {
        // An empty widget as the left item takes away any back button drawn for an earlier page.
        navigationItem()->setLeftBarButtonItem(new BarButtonItem(new QWidget));
        if (myNavTitle())
            myNavTitle()->setText(kTitle);
        if (tabs)
            tabs->setTabBarHidden(false);
    } else {
        if (myNavTitle())
            myNavTitle()->setText(title);
        // An empty title is shown as empty text but leaves the back button and the tab bar as they
        // were.
        if (!title.isEmpty()) {
            QPointer<KZNewsViewController> self(this);
            KZStoreServices::drawBackBarBtnItem(this, [self] {
                if (self)
                    self->backBarBtnClip();
            });
            if (tabs)
                tabs->setTabBarHidden(true);
        }
    }
    // Emitted for every title, home or not, once the navigation has been changed.
    emit titleApplied(title);
}

void KZNewsViewController::backBarBtnClip()
{
    if (m_webView)
        m_webView->back();
}

void KZNewsViewController::themeDidChanged(const QString &theme)
{
    setUIColorForTheme(theme);
}

void KZNewsViewController::setUIColorForTheme(const QString &theme)
{
    QColor background;
    if (theme == QLatin1String(ThemeManager::kNetGreen))
        background = QColor(232, 246, 247);
    else if (theme == QLatin1String(ThemeManager::kWhiteGreen) || theme == QLatin1String(ThemeManager::kWhiteBlue))
        background = Qt::white;
    // Any theme other than these three leaves the colour invalid, so the palette is kept
    // unchanged.
    if (!background.isValid())
        return;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    setAutoFillBackground(true);
}
