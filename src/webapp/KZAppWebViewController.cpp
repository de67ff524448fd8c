/*
 * Runs the page that one web app is shown on. viewDidLoad builds the back and more bar buttons.
 * Each viewWillAppear subscribes to the app notifications and sets the title, and
 * viewWillDisappear unsubscribes and clears GlobalData::isStartApp. The back button first asks
 * goBackInPage and pops the page only when that finds nowhere to go. The more button slides up a
 * KZMoreView, which calls back into this page as its delegate. The notification handlers run
 * JavaScript in the page, push the login page made by the static factory, or pop to the root when
 * the open app goes offline.
 */
#include "KZAppWebViewController.h"

#include "AlertView.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KitImage.h"
#include "Logging.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "SessionNotifications.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "WebAppNotifications.h"
#include "Window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

const QString kDefaultTitle = QStringLiteral("应用名称");
const QString kMsgCenterTitle = QStringLiteral("消息中心");
const QString kOfflineTitle = QStringLiteral("%1应用已下线");
const QString kOfflineMessage = QStringLiteral("将会清空有关%1的信息");
const QString kPageGotIt = QStringLiteral("知道了");

constexpr int kMoreSlideMilliseconds = 300;

// This is a function-local static, so one factory is shared by every page. It stays empty until
// setLoginPageFactory is called, and while it is empty goLoginView only logs.
KZAppWebViewController::PageFactory &loginPageFactory()
{
    static KZAppWebViewController::PageFactory factory;
    return factory;
}

// A bar button drawn from one image when normal and another when held down.
class BarImageButton : public QAbstractButton {
public:
    BarImageButton(const QPixmap &normal, const QPixmap &highlighted, QSize size)
        : m_normal(normal), m_highlighted(highlighted)
    {
        setFixedSize(size);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPixmap &image = isDown() && !m_highlighted.isNull() ? m_highlighted : m_normal;
        if (image.isNull())
            return;
        // Centred at its own size, never stretched.
        QSizeF size = image.deviceIndependentSize();
        // Shrinks the image's logical size to fit the button while keeping its aspect ratio, and
        // never enlarges it. For example, a 40x20 image in a 30x30 button is bounded to 30x20,
        // scaled to 30x15 and drawn at offset (0, 7.5).
        size.scale(size.boundedTo(QSizeF(width(), height())), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawPixmap(target, image, image.rect());
    }

private:
    QPixmap m_normal;
    QPixmap m_highlighted;
};

} // namespace

KZAppWebViewController::KZAppWebViewController(QWidget *parent) : HybridContainerPage(parent)
{
    setObjectName(QStringLiteral("appWebViewController"));
}

KZAppWebViewController::~KZAppWebViewController()
{
    // Unsubscribes in case the page dies while on screen. It also detaches the pop-up so the
    // pop-up no longer points at this page.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_moreView)
        m_moreView->setDelegate(nullptr);
}

void KZAppWebViewController::setLoginPageFactory(PageFactory factory)
{
    loginPageFactory() = std::move(factory);
}

void KZAppWebViewController::viewDidLoad()
{
    HybridContainerPage::viewDidLoad();
    showView();
}

void KZAppWebViewController::showView()
{
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    if (backImage.isNull()) // the bundle has no plain one: the theme's
        backImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    // The same image is used for both states, so the back button shows no pressed look.
    auto *backButton = new BarImageButton(backImage, backImage, QSize(50, 30));
    backButton->setObjectName(QStringLiteral("webBackButton"));
    connect(backButton, &QAbstractButton::clicked, this, &KZAppWebViewController::backBtnAction);
    m_backNavBtn = backButton;
    navigationItem()->setLeftBarButtonItem(new BarButtonItem(backButton));

    ThemeManager &themes = ThemeManager::sharedInstance();
    auto *moreButton =
        new BarImageButton(themes.imageWithImageName(QStringLiteral("webview_more_up")),
                           themes.imageWithImageName(QStringLiteral("webview_more_down")), QSize(30, 30));
    moreButton->setObjectName(QStringLiteral("webMoreButton"));
    connect(moreButton, &QAbstractButton::clicked, this, &KZAppWebViewController::rightNavBtnClip);
    m_rightNavBtn = moreButton;
    navigationItem()->setRightBarButtonItem(new BarButtonItem(moreButton));
    // The message center gets no more menu, which matches the fixed title titleForOpenApp gives
    // it.
    if (GlobalData::shareInstance().openAppId == QLatin1String(kMsgCenterAppId))
        moreButton->setHidden(true);

    setUIColor(themes.theme());
}

void KZAppWebViewController::viewWillAppear(bool animated)
{
    HybridContainerPage::viewWillAppear(animated);
    // Subscribing happens on every appearance because viewWillDisappear removes all observers.
    // observeNotifications clears first, so each notification is registered once.
    observeNotifications();
    const QString title = titleForOpenApp();
    if (myNavTitle())
        myNavTitle()->setText(title);
    setTitle(title);
    GlobalData::shareInstance().isStartApp = true;
}

void KZAppWebViewController::viewWillDisappear(bool animated)
{
    HybridContainerPage::viewWillDisappear(animated);
    GlobalData::shareInstance().isStartApp = false;
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KZAppWebViewController::observeNotifications()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    // The notification's object carries the app id, and appOffline ignores ids other than the open
    // app's.
    center.addObserver(this, QLatin1String(PushNotifications::kAppOffline),
                       [this](const Notification &note) { appOffline(note.object.toString()); });
    center.addObserver(this, QLatin1String(SessionNotifications::kAccountSwitch),
                       [this](const Notification &) { refreshData(); });
    center.addObserver(this, QLatin1String(WebAppNotifications::kEnterBindView),
                       [this](const Notification &) { enterBindView(); });
    center.addObserver(this, QLatin1String(WebAppNotifications::kQuitApp), [this](const Notification &) { quit(); });
    center.addObserver(this, QLatin1String(WebAppNotifications::kAutoLogin),
                       [this](const Notification &) { goLoginView(); });
    center.addObserver(this, QLatin1String(WebAppNotifications::kUpdateBindAccount),
                       [this](const Notification &) { refreshData(); });
}

QString KZAppWebViewController::titleForOpenApp()
{
    // A blank id gives the default title and the message-center id gives its fixed title. Any
    // other id gives the app table's name, or an empty title when the id is missing from the
    // table. Only that last path caches the record that appOffline compares against.
    const QString openAppId = GlobalData::shareInstance().openAppId;
    if (StringUtility::isBlankString(openAppId))
        return kDefaultTitle;
    if (openAppId == QLatin1String(kMsgCenterAppId))
        return kMsgCenterTitle;
    m_appModel = KZAppOperations::queryApp(openAppId);
    return m_appModel ? m_appModel->appName : QString();
}

bool KZAppWebViewController::goBackInPage()
{
    // The page sets this through KZCDVAppMenu's setBackButton. While it is set, hback() runs and
    // counts as handled whatever the page does.
    if (pageHandlesBack()) {
        evaluate(QStringLiteral("hback();"));
        return true;
    }
    return webView() && webView()->canGoBack() && webView()->back();
}

void KZAppWebViewController::backBtnAction()
{
    // Pages the engine skips on the way back leave nothing to go to: the
    // app is left then, as with no history at all.
    if (!goBackInPage())
        back();
}

void KZAppWebViewController::rightNavBtnClip()
{
    Window *window = Window::contentWindow();
    if (!window)
        return;
    const QRect screen = window->rect();
    // The pop-up is placed one window height down, so it starts out of sight, and the timer then
    // moves it to (0, 0). It is parented to the window so it covers the whole content, not only
    // this page.
    auto *more = new KZMoreView(QRect(QPoint(0, screen.height()), screen.size()), window);
    more->setDelegate(this);
    more->show();
    more->raise();
    m_moreView = more;
    QPointer<KZMoreView> guard(more);
    QTimer::singleShot(kMoreSlideMilliseconds, more, [guard] {
        if (guard)
            guard->move(0, 0);
    });
}

void KZAppWebViewController::back()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

void KZAppWebViewController::quit()
{
    back();
}

bool KZAppWebViewController::canGoBack() const
{
    return webView() && webView()->canGoBack();
}

void KZAppWebViewController::goback()
{
    // This follows the same rule as the bar back button, but when there is nowhere to go it stays
    // on the page instead of leaving the app.
    goBackInPage();
}

void KZAppWebViewController::goforward()
{
    if (webView())
        webView()->forward();
}

void KZAppWebViewController::refresh()
{
    if (webView())
        webView()->reload();
}

void KZAppWebViewController::enterBindView()
{
    evaluate(QStringLiteral("bindAccount();"));
}

void KZAppWebViewController::refreshData()
{
    evaluate(QStringLiteral("switchUser();"));
}

void KZAppWebViewController::refreshHtml()
{
    QPointer<KZAppWebViewController> self(this);
    // Waits one second before telling the page. The guard, with this page as context, drops the
    // call if the page is gone by then.
    QTimer::singleShot(1000, this, [self] {
        if (self)
            self->refreshData();
    });
}

void KZAppWebViewController::appOffline(const QString &appId)
{
    // The record is missing when titleForOpenApp took the blank or message-center path, so it is
    // looked up here.
    if (!m_appModel)
        m_appModel = KZAppOperations::queryApp(GlobalData::shareInstance().openAppId);
    // Only the open app's own offline notice shows an alert. An unknown open app shows nothing.
    if (!m_appModel || m_appModel->appId != appId)
        return;
    const QString name = myNavTitle() ? myNavTitle()->text() : title();
    auto *alert = new AlertView(kOfflineTitle.arg(name), kOfflineMessage.arg(name), kPageGotIt);
    QPointer<KZAppWebViewController> self(this);
    // Index 0 is the one button given above, and tapping it pops the whole stack to the root,
    // leaving the offline app.
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self](int index) {
        if (index != 0 || !self)
            return;
        if (NavigationController *navigation = self->navigationController())
            navigation->popToRootViewController(true);
    });
    alert->show();
}

void KZAppWebViewController::goLoginView()
{
    NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    if (!loginPageFactory()) {
        KZLOG_WARN("no login page to show");
        return;
    }
    // The shell builds the page. A null result pushes nothing.
    ViewController *login = loginPageFactory()();
    if (!login)
        return;
    login->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(login, true);
}

void KZAppWebViewController::setUIColor(const QString &themeKey)
{
    // The bar follows the theme by itself; nothing to change here.
    (void)(themeKey == QLatin1String(ThemeManager::kNetGreen));
}
