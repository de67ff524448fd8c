/*
 * Application delegate that keeps one member object per concern (lock state, push session, node
 * refresh, secure tunnel, launch flow, version check, social callbacks) and forwards most calls to
 * it, tracing launch steps as they run. The constructor wires the members together and installs
 * process-wide hooks, and the destructor clears them. didFinishLaunchingWithOptions installs the
 * launch-time hooks and hands control to the launch flow, which calls back into the step methods.
 * goMainView replaces the tab interface in the window. applicationStateChanged turns each Qt state
 * change into the resign, background, foreground and active calls, in that order.
 */
#include "AppDelegate.h"

#include "KZGlobalView.h"
#include "NetNotifications.h"

#include "Analytics.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAppBadge.h"
#include "KZAppWebViewController.h"
#include "KZBehaviourReport.h"
#include "KZCentralAlert.h"
#include "KZDBManager.h"
#include "KZDamageNotices.h"
#include "KZDeviceLockState.h"
#include "KZGuideViewController.h"
#include "KZHttpRequest.h"
#include "KZLocalState.h"
#include "KZLoginViewController.h"
#include "KZNetFlowRecorder.h"
#include "KZNodeRefresh.h"
#include "KZNodeSwitch.h"
#include "KZPageHooks.h"
#include "KZPortalViewController.h"
#include "KZPushSession.h"
#include "KZSessionStart.h"
#include "KZSettingTopicViewController.h"
#include "KZTabBarController.h"
#include "KZThreeDESCrypt.h"
#include "KZTunnelSupervisor.h"
#include "KZWebTunnelProxy.h"
#include "KZWebView.h"
#include "KZWindow.h"
#include "Log.h"
#include "Logging.h"
#include "NavigationController.h"
#include "ProgressHud.h"
#include "PushRegistrar.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "ViewController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QThread>

namespace {

// A QPointer, so sharedDelegate returns null once the delegate is deleted; each new delegate
// replaces the previous one.
QPointer<AppDelegate> g_delegate;

bool isBackground(Qt::ApplicationState state)
{
    // Only hidden and suspended count as background; inactive and active do not.
    return state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
}

} // namespace

// The member initialisers rely on declaration order: m_push exists before m_nodeRefresh takes a
// reference to it. The push session's predicate reads m_applicationState each time it is called,
// not once here.
AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent), m_social(new KZSocialCallbacks(this)), m_lockState(std::make_unique<KZDeviceLockState>(this)),
      m_push(std::make_unique<KZPushSession>([this] { return m_applicationState == Qt::ApplicationActive; }, this)),
      m_nodeRefresh(std::make_unique<KZNodeRefresh>(*m_push, this)),
      m_tunnel(std::make_unique<KZTunnelSupervisor>(this)), m_launch(std::make_unique<KZLaunchFlow>(
                                                                [this] {
                                                                    makeWindow();
                                                                    return m_window.data();
                                                                },
                                                                this)),
      m_versionCheck(std::make_unique<KZVersionCheck>(this))
{
    g_delegate = this;
    // A web app that asks for a login gets the accounts' login page.
    KZAppWebViewController::setLoginPageFactory([] { return new KZLoginViewController; });
    // A node change from the accounts' pages reaches the push stream and the tab interface.
    KZNodeSwitch::setHooks({.disconnectPush = [this] { m_push->closeStream(); },
                            .connectPush = [this] { m_push->openStream(); },
                            .rebuildMainView = [this] { goMainView(); }});
    KZPageHooks::install();
    connect(m_lockState.get(), &KZDeviceLockState::deviceLockChecked, this, &AppDelegate::deviceLockChecked);
}

AppDelegate::~AppDelegate()
{
    // Each hook installed by the constructor or the launch is cleared here, including the node
    // timer hook set in didFinishLaunchingWithOptions, so none of them can call into a deleted
    // delegate.
    KZHttpRequest::setStartNodeChangeTimerHook({});
    KZDamageNotices::stop();
    KZAppWebViewController::setLoginPageFactory({});
    KZNodeSwitch::setHooks({});
    KZPageHooks::remove();
    // The members go in reverse order of declaration, before the QObject
    // base would delete them as children: the tunnel first, the node refresh
    // before the push session it uses.
    delete m_window;
}

AppDelegate *AppDelegate::sharedDelegate()
{
    return g_delegate;
}

bool AppDelegate::didFinishLaunchingWithOptions()
{
    KZLOG_INFO("Documents: {}", AppPaths::documents());
    // The central "900001" alert, the remote lock of a refused login and the
    // node refresh after each node load (which ends the lock's kept nodes)
    // are ours to provide.
    KZCentralAlert::install();
    // Web pages of a node behind the secure tunnel go through it too.
    KZWebView::setBeforeEngineLoads(&KZWebTunnelProxy::useForWebEngine);
    m_lockState->installRemoteLockHook();
    // The hook holds a QPointer, so a call that arrives after the delegate is gone does nothing.
    QPointer<AppDelegate> self(this);
    KZHttpRequest::setStartNodeChangeTimerHook([self] {
        auto start = [self] {
            if (!self)
                return;
            // Order: record the stored node, restart the node timer, then start the tunnel for the
            // loaded node.
            KZDeviceLockState::nodeStored();
            self->startNodeChangeTimer();
            // A loaded node may need the secure tunnel.
            self->veskClientConnect();
        };
        // The hook may be invoked off the main thread; there the work is posted to the main thread
        // instead of being run directly.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            start();
        else
            DispatchQueue::mainAsync(start);
    });

    // The launch flow drives the remaining steps through this delegate; the result is true
    // whatever they do.
    m_launch->start(*this);
    return true;
}

void AppDelegate::showWindow()
{
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);
    traceFirstFrame(m_window);
    m_window->makeKeyAndVisible();
    trace(QStringLiteral("windowShown"));
}

void AppDelegate::makeWindow()
{
    // makeWindow can be called both from the launch flow's window factory and from goMainView;
    // only the first call makes a window.
    if (m_window)
        return;
    m_window = new KZWindow();
    trace(QStringLiteral("window"));
}

void AppDelegate::thirdShareReg()
{
    m_social->thirdShareReg();
    trace(QStringLiteral("thirdShareReg"));
}

bool AppDelegate::openURL(const QUrl &url)
{
    return m_social->handleOpenURL(url);
}

void AppDelegate::initGlobalSettings()
{
    // Order: open the log, set up the database, read the user setting mode, set up local files,
    // start network listening, then apply the stored theme.
    Log::logOpen();
    trace(QStringLiteral("logOpen"));
    initDBSettings();
    getUserSettingMode();
    initLocalFile();
    HTNetwork::sharedInstance().startListening();
    trace(QStringLiteral("startListening"));
    // The theme the user chose last, "White_Blue" when none is stored.
    ThemeManager::sharedInstance().setTheme(KZSettingTopicViewController::storedThemeKey());
    trace(QStringLiteral("setTheme"));
    setTabBarColor(ThemeManager::sharedInstance().theme());
    KZLOG_WARN("{}", "Initialize: App runs in RELEASE_MODE");
}

void AppDelegate::initDBSettings()
{
    KZDBManager::initDBSettings();
    trace(QStringLiteral("initDBSettings"));
}

void AppDelegate::getUserSettingMode()
{
    KZLocalState::getUserSettingMode();
    trace(QStringLiteral("getUserSettingMode"));
}

void AppDelegate::initLocalFile()
{
    KZLocalState::initLocalFile();
    trace(QStringLiteral("initLocalFile"));
}

void AppDelegate::setTabBarColor(const QString &theme)
{
    // The tab interface colours its own bar for the theme when it is made and
    // on every theme change; there is no process-wide bar appearance here.
    Q_UNUSED(theme);
}

void AppDelegate::getDeviceToken()
{
    KZLocalState::getDeviceToken();
    trace(QStringLiteral("getDeviceToken"));
}

void AppDelegate::saveDeviceToken(const QString &)
{
    KZLocalState::saveDeviceToken();
}

void AppDelegate::getProCodeListRequest()
{
    KZLaunchFlow::getProCodeListRequest();
    trace(QStringLiteral("getProCodeListRequest"));
}

void AppDelegate::getAccountListRequest()
{
    KZSessionStart::requestAccountList();
    trace(QStringLiteral("getAccountListRequest"));
}

void AppDelegate::getLocationInfo()
{
    trace(QStringLiteral("getLocationInfo"));
    m_launch->getLocationInfo();
}

void AppDelegate::showGlobalView(QWidget *view)
{
    KZGlobalView::show(view);
}

void AppDelegate::removeGlobalView(QWidget *view)
{
    KZGlobalView::remove(view);
}

void AppDelegate::showKeyWinMBHud(const QString &text)
{
    // The indeterminate HUD is shown over the content window, not over m_window.
    m_progressHUD.show(Window::contentWindow(), ProgressHud::Mode::Indeterminate, text);
}

void AppDelegate::stopKeyWinMBHud(const QString &text)
{
    m_progressHUD.stop(text);
}

void AppDelegate::hideProgress()
{
    m_progressHUD.hide();
}

void AppDelegate::goMainView()
{
    trace(QStringLiteral("goMainView"));
    GlobalData &state = GlobalData::shareInstance();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // When no nameCode is set and auto-login is on, it is restored by decrypting the stored last
    // user id; a failed decryption leaves an empty string.
    if (StringUtility::isBlankString(state.nameCode) && defaults.boolForKey(QLatin1String(kIsAutoLogin)))
        state.nameCode =
            KZThreeDESCrypt::decrypt(defaults.stringForKey(QLatin1String(kLastUserId))).value_or(QString());
    clearApplicationBadge();
    m_push->openStream();

    makeWindow();
    if (m_mainTabBarViewController) {
        // The replaced interface is deleted with its stack; until then it must
        // not answer a shake or a theme change a second time.
        NotificationCenter::defaultCenter().removeObserver(m_mainTabBarViewController);
    }
    // Likewise the replaced portal: no second answer to a login or a strip event.
    if (m_portalVc)
        m_portalVc->discard();
    m_mainTabBarViewController = new KZTabBarController();
    // Loading the view first makes the main page and the portal exist before they are read.
    m_mainTabBarViewController->loadViewIfNeeded();
    m_tabMainPage = m_mainTabBarViewController->tabMainPage();
    m_portalVc = m_mainTabBarViewController->portalVc();
    // The tab interface becomes the root of a navigation controller whose bar is hidden, and that
    // controller becomes the window's root.
    auto *navigation = new NavigationController(m_mainTabBarViewController);
    navigation->setNavigationBarHidden(true);
    m_rootNavController = navigation;
    m_window->setRootViewController(navigation);

    // The version check runs only when zurOdirUrl is not blank.
    if (!StringUtility::isBlankString(state.qnServerCode.zurOdirUrl))
        checkCurrentVersion();
}

void AppDelegate::goGuideView(bool isSelect, ViewController *viewController)
{
    trace(QStringLiteral("goGuideView"));
    m_launch->goGuideView(isSelect, viewController);
}

void AppDelegate::goAdView()
{
    trace(QStringLiteral("goAdView"));
    m_launch->goAdView();
}

void AppDelegate::checkCurrentVersion()
{
    // A step is traced only when the check reports that it ran.
    if (m_versionCheck->checkCurrentVersion())
        trace(QStringLiteral("checkCurrentVersion"));
}

void AppDelegate::clearApplicationBadge()
{
    KZAppBadge::clearApplicationBadge();
}

void AppDelegate::networkStateChanged(const Notification &notification)
{
    const int status = notification.object.toInt();
    m_currentStatus = status;
    // A status of 0 is kept as the current status but is not passed on, so the recorded request
    // status stays at its last non-zero value.
    if (status != 0)
        setRequestNetStatus(status);
}

int AppDelegate::requestNetStatus() const
{
    return KZNetFlowRecorder::shared().requestNetStatus();
}

void AppDelegate::setRequestNetStatus(int status)
{
    KZNetFlowRecorder::shared().setRequestNetStatus(status);
}

DispatchQueue &AppDelegate::netFlowQueue() const
{
    return KZNetFlowRecorder::shared().queue();
}

void AppDelegate::trace(const QString &step)
{
    launchTrace(step);
}

QDateTime AppDelegate::now()
{
    return KZNodeRefresh::now();
}

void AppDelegate::setClock(Clock clock)
{
    KZNodeRefresh::setClock(std::move(clock));
}

void AppDelegate::startNodeChangeTimer()
{
    m_nodeRefresh->startNodeChangeTimer();
}

void AppDelegate::nodeTimerChanged()
{
    m_nodeRefresh->nodeTimerChanged();
}

void AppDelegate::serverNodeChanged()
{
    m_nodeRefresh->serverNodeChanged();
}

bool AppDelegate::fireNodeChangeTimer()
{
    return m_nodeRefresh->fireTimer();
}

QTimer *AppDelegate::nodeChangeTimer() const
{
    return m_nodeRefresh->timer();
}

void AppDelegate::checkDeviceLocked()
{
    m_lockState->checkDeviceLocked();
}

void AppDelegate::registerAPNS()
{
    m_push->registerAPNS();
    trace(QStringLiteral("registerAPNS"));
}

void AppDelegate::unregisterAPNS()
{
    m_push->unregisterAPNS();
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken)
{
    m_push->didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const QString &error)
{
    m_push->didFailToRegisterForRemoteNotificationsWithError(error);
}

void AppDelegate::didReceiveRemoteNotification(const QVariantMap &userInfo)
{
    m_push->didReceiveRemoteNotification(userInfo);
}

void AppDelegate::presentViewControllerWithUserInfo(const QVariantMap &userInfo)
{
    m_push->presentViewControllerWithUserInfo(userInfo);
}

void AppDelegate::veskClientConnect()
{
    m_tunnel->connectTunnel();
}

void AppDelegate::getVESKPort()
{
    m_tunnel->schedulePortLookup();
}

void AppDelegate::disconnectVESKServer()
{
    m_tunnel->disconnectTunnel();
}

void AppDelegate::onSSLDisconnectWithError(int code)
{
    m_tunnel->onDisconnect(code);
}

VeskClient *AppDelegate::kzVESKClient() const
{
    return m_tunnel->client();
}

QString AppDelegate::safeConnectAddress() const
{
    return m_tunnel->address();
}

QString AppDelegate::safeConnectPort() const
{
    return m_tunnel->port();
}

bool AppDelegate::kzSSLResult() const
{
    return m_tunnel->connected();
}

bool AppDelegate::fireVESKPortTimer()
{
    return m_tunnel->firePortTimer();
}

bool AppDelegate::fireVESKReconnectTimer()
{
    return m_tunnel->fireReconnectTimer();
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState previous = m_applicationState;
    // A repeated state is ignored. From active to hidden gives resign and then background; from
    // hidden to active gives foreground and then active; from inactive to suspended gives
    // background only.
    if (state == previous)
        return;
    m_applicationState = state;
    if (previous == Qt::ApplicationActive)
        applicationWillResignActive();
    if (isBackground(state) && !isBackground(previous))
        applicationDidEnterBackground();
    if (!isBackground(state) && isBackground(previous))
        applicationWillEnterForeground();
    if (state == Qt::ApplicationActive)
        applicationDidBecomeActive();
}

void AppDelegate::applicationWillResignActive()
{
    // A desktop program keeps running behind other windows; there is no
    // background time to ask for.
    KZLOG_VERBOSE("{}", "application will resign active");
}

void AppDelegate::applicationDidEnterBackground()
{
    GlobalData &state = GlobalData::shareInstance();
    // The window is locked only if it exists; the unread count is reported before network
    // listening stops.
    state.isGoingApp = false;
    if (m_window)
        m_window->lockTheWindow();

    KZAppBadge::reportUnreadCount();
    HTNetwork::sharedInstance().stopListening();
}

void AppDelegate::applicationWillEnterForeground()
{
    HTNetwork::sharedInstance().startListening();
    // Coming back restarts network listening and the node change timer that the background had
    // left.
    startNodeChangeTimer();
}

void AppDelegate::applicationDidBecomeActive()
{
    KZAppBadge::resetApplicationBadge();
    PushRegistrar::cancelAllLocalNotifications();
    // The platform-open event is sent only when zurOdirUrl is not blank.
    if (!StringUtility::isBlankString(GlobalData::shareInstance().qnServerCode.zurOdirUrl))
        openPlatform();
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::openPlatform()
{
    reportBehaviour({.eventId = QStringLiteral("101"), .label = QStringLiteral("打开平台")});
}
