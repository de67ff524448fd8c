/*
 * Opens the site a banner key names in a web view and manages the page's navigation buttons.
 * siteForKey turns the key into an address from AppConfig or a built-in fallback. viewDidLoad adds
 * the home button, loads the address and waits for loadFinished. After that, webViewDidFinishLoad
 * takes the title from the page and picks what the back button does.
 */
#include "KZadvertisingViewController.h"

#include "AppConfig.h"
#include "BarButtonItem.h"
#include "KZBarButtons.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"

#include "KZWebView.h"

namespace {

const char *const kDefaultMobileSite = "https://wap.quillmarsh.com/";
const char *const kDefaultServiceSite = "https://service.quillmarsh.com";
const char *const kDefaultUsageSite = "https://ydcx.quillmarsh.com/";
// The tab bar's height, which the page extends under.
constexpr int kTabBarHeight = 49;

// An empty configured value falls back, so a key set to "" behaves as unset.
QString configured(const char *key, const char *fallback)
{
    const QString value = AppConfig::shared().value(QLatin1String(key));
    return value.isEmpty() ? QLatin1String(fallback) : value;
}

} // namespace

KZadvertisingViewController::KZadvertisingViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("advertisingPage"));
}

KZadvertisingViewController::~KZadvertisingViewController()
{
    // Cuts the web view's signals to this page, so a late loadFinished cannot call into a page
    // being destroyed.
    if (m_webView)
        m_webView->disconnect(this);
}

QUrl KZadvertisingViewController::siteForKey(const QString &key)
{
    if (key == QLatin1String(kMobileSiteKey))
        return QUrl(configured(kMobileSiteConfigKey, kDefaultMobileSite));
    if (key == QLatin1String(kServiceSiteKey))
        return QUrl(configured(kServiceSiteConfigKey, kDefaultServiceSite) + QLatin1String(kServiceSitePage));
    if (key == QLatin1String(kUsageSiteKey))
        return QUrl(configured(kUsageSiteConfigKey, kDefaultUsageSite));
    return {};
}

KZWebView *KZadvertisingViewController::webView() const
{
    return m_webView;
}

void KZadvertisingViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *home = new BarButtonItem(KitImage::imageNamed(QStringLiteral("home_pre")));
    connect(home, &BarButtonItem::triggered, this, &KZadvertisingViewController::perFormAdd);
    navigationItem()->setRightBarButtonItem(home);

    const QUrl site = siteForKey(m_fromWhere);
    // An unknown key leaves the page with only its home button and no web view.
    if (site.isEmpty())
        return;
    auto *view = new KZWebView(this);
    view->setObjectName(QStringLiteral("advertisingWebView"));
    // The height adds the 49 px tab bar so the page reaches under it.
    view->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight + kTabBarHeight);
    view->setPageBackground(Qt::white);
    view->acceptPinnedCertificates();
    connect(view, &KZWebView::loadFinished, this, [this](bool ok) {
        // A failed load changes neither the title nor the back button.
        if (ok)
            webViewDidFinishLoad();
    });
    m_webView = view;
    view->load(site);
    view->show();
}

void KZadvertisingViewController::webViewDidFinishLoad()
{
    // The script result comes back later, so the callbacks hold a guarded pointer and do nothing
    // once the page is gone.
    QPointer<KZadvertisingViewController> self(this);
    m_webView->runJavaScript(QStringLiteral("document.title"), [self](const QVariant &title) {
        if (self && self->myNavTitle())
            self->myNavTitle()->setText(title.toString());
    });
    // With history to go back through, back steps the web view; otherwise it pops the page.
    if (m_webView->canGoBack())
        KZBarButtons::drawBackBarBtnItem(this, [self] {
            if (self)
                self->backNextBarBtnClip();
        });
    else
        KZBarButtons::drawBackBarBtnItem(this, [self] {
            if (self)
                self->backNextBarClip();
        });
}

void KZadvertisingViewController::perFormAdd()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

void KZadvertisingViewController::backNextBarClip()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

void KZadvertisingViewController::backNextBarBtnClip()
{
    if (m_webView)
        m_webView->back();
}
