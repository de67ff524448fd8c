#pragma once

#include "BusyOverlay.h"
#include "KZDeviceLockState.h"
#include "KZGuideViewController.h"
#include "KZLaunchFlow.h"
#include "KZLaunchTrace.h"
#include "KZLocalState.h"
#include "KZMainPageViewController.h"
#include "KZNodeRefresh.h"
#include "KZPortalViewController.h"
#include "KZPushSession.h"
#include "KZSocialCallbacks.h"
#include "KZTabBarController.h"
#include "KZTunnelSupervisor.h"
#include "KZVersionCheck.h"
#include "KZWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ProgressHud.h"
#include "VeskClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

class DispatchQueue;
class QWidget;
class ViewController;

// The application delegate: the steps of the launch (the launch flow runs
// them in their order), the top-level screens (guide or tab interface), the version check, push registration,
// the life cycle, the node refresh, the device-lock check and the secure
// tunnel. One per process, made by main (tests make their own); main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kLaunchTraceVariable = ::kLaunchTraceVariable;
    static constexpr const char *kKeychainItem = KZLocalState::kKeychainItem;
    static constexpr const char *kDeviceTokenKey = KZLocalState::kDeviceTokenKey;
    static constexpr const char *kNotFirstUseFlag = "NotFirstUseFlag";
    static constexpr const char *kIsAutoLogin = "keyIsAutoLogin";
    static constexpr const char *kLastUserId = "keyLastUserId";
    static constexpr const char *kUpdateVersion = "updateVersion";
    static constexpr const char *kUpdateVersionNotDisplay = "updateVersionViewNotDisplay";
    // Configuration key of the page that offers the program's update.
    static constexpr const char *kUpdatePageConfigKey = "app/updatePageUrl";
    static constexpr qint64 kNodeRefreshSeconds = KZNodeRefresh::kRefreshSeconds;
    static constexpr qint64 kNodeRetrySeconds = KZNodeRefresh::kRetrySeconds;
    static constexpr int kVeskReconnectMilliseconds = KZTunnelSupervisor::kReconnectMilliseconds;
    static constexpr int kVeskPortLookupMilliseconds = KZTunnelSupervisor::kPortLookupMilliseconds;

    // The node refresh's clock; tests set their own. Empty: the system clock.
    using Clock = KZNodeRefresh::Clock;
    static void setClock(Clock clock);
    static QDateTime now();

    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The delegate made last that still exists; null when there is none.
    static AppDelegate *sharedDelegate();

    // The launch sequence; always true.
    bool didFinishLaunchingWithOptions();

    // Local state at launch.
    void initGlobalSettings();
    void initDBSettings();
    void getUserSettingMode();
    void initLocalFile();
    void setTabBarColor(const QString &theme);
    // The social services and the analytics client.
    void thirdShareReg();
    // A return URL of a social service, routed by its scheme (both of the
    // phone's open-URL calls); true for a scheme no service claims.
    bool openURL(const QUrl &url);
    bool handleOpenURL(const QUrl &url) { return openURL(url); }
    KZSocialCallbacks *socialCallbacks() const { return m_social; }
    SinaWeibo *sinaWeiBo() const { return m_social ? m_social->sinaWeiBo() : nullptr; }
    WeiboApi *wbapi() const { return m_social ? m_social->wbapi() : nullptr; }
    void getDeviceToken();
    void saveDeviceToken(const QString &token);
    // Makes the application window (once).
    void makeWindow();
    // The window white, key and visible.
    void showWindow();
    void getProCodeListRequest();
    void getAccountListRequest();
    void getLocationInfo();

    // Puts a view over the window's root page / takes it away.
    void showGlobalView(QWidget *view);
    void removeGlobalView(QWidget *view);
    void showKeyWinMBHud(const QString &text = {});
    void stopKeyWinMBHud(const QString &text = {});
    void hideProgress();
    bool isNeedLogin() const { return false; }

    // Top-level screens and the program's version check.
    void goMainView();
    void goGuideView(bool isSelect, ViewController *viewController);
    void goAdView();
    void checkCurrentVersion();

    // The life cycle. The application's state changes arrive through
    // applicationStateChanged (tests call it to simulate one).
    void applicationStateChanged(Qt::ApplicationState state);
    Qt::ApplicationState applicationState() const { return m_applicationState; }
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    // The behaviour event "101".
    void openPlatform();

    // Push registration, push notifications and the network status.
    void registerAPNS();
    void unregisterAPNS();
    void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken);
    void didFailToRegisterForRemoteNotificationsWithError(const QString &error);
    void didReceiveRemoteNotification(const QVariantMap &userInfo);
    void presentViewControllerWithUserInfo(const QVariantMap &userInfo);
    void clearApplicationBadge();
    void networkStateChanged(const Notification &notification);

    // The node refresh.
    void startNodeChangeTimer();
    void nodeTimerChanged();
    void serverNodeChanged();

    // The platform's word on whether this device is locked.
    void checkDeviceLocked();

    // The secure tunnel to the gateways of the nodes that need it.
    void veskClientConnect();
    // Looks the local ports up a second later, again each second until found.
    void getVESKPort();
    void disconnectVESKServer();
    // The tunnel has dropped: connect again 2 s later.
    void onSSLDisconnectWithError(int code);
    VeskClient *kzVESKClient() const;
    QString safeConnectAddress() const;
    QString safeConnectPort() const;
    bool kzSSLResult() const;

    // Run a pending timer's work now (tests); false when none is pending.
    bool fireNodeChangeTimer();
    bool fireVESKPortTimer();
    bool fireVESKReconnectTimer();

signals:
    // The device-lock answer (or its failure) has been taken in.
    void deviceLockChecked();

public:
    KZWindow *window() const { return m_window; }
    KZTabBarController *mainTabBarViewController() const { return m_mainTabBarViewController; }
    NavigationController *rootNavController() const { return m_rootNavController; }
    KZMainPageViewController *tabMainPage() const { return m_tabMainPage; }
    KZPortalViewController *portalVc() const { return m_portalVc; }
    GuideView *guideView() const { return m_launch->guideView(); }
    ProgressHud *progressHUD() const { return m_progressHUD.hud(); }
    QTimer *nodeChangeTimer() const;
    int currentStatus() const { return m_currentStatus; }
    // The last reachable network kind; the traffic samples carry it.
    int requestNetStatus() const;
    void setRequestNetStatus(int status);
    // The serial queue "netFlowQueue" that writes the traffic samples.
    DispatchQueue &netFlowQueue() const;

    // Appends the step to the launch trace file, when one is named.
    static void trace(const QString &step);

    KZPushSession &pushSession() const { return *m_push; }

private:
    QPointer<KZWindow> m_window;
    QPointer<KZTabBarController> m_mainTabBarViewController;
    QPointer<NavigationController> m_rootNavController;
    QPointer<KZMainPageViewController> m_tabMainPage;
    QPointer<KZPortalViewController> m_portalVc;
    QPointer<KZSocialCallbacks> m_social;
    int m_currentStatus = 0;
    Qt::ApplicationState m_applicationState = Qt::ApplicationInactive;

    BusyOverlay m_progressHUD{this, true};

    // Each concern of the delegate lives in one member; the operations above
    // keep their names and forward. Destroyed in reverse order: the version
    // check and the launch flow (its position source) first, then the tunnel
    // (its reports stop), the node refresh before the push session it moves
    // to a new node, the lock state last.
    const std::unique_ptr<KZDeviceLockState> m_lockState;
    const std::unique_ptr<KZPushSession> m_push;
    const std::unique_ptr<KZNodeRefresh> m_nodeRefresh;
    const std::unique_ptr<KZTunnelSupervisor> m_tunnel;
    const std::unique_ptr<KZLaunchFlow> m_launch;
    const std::unique_ptr<KZVersionCheck> m_versionCheck;
};
