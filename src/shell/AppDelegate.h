#pragma once

#include "KZGuideViewController.h"
#include "KZMainPageViewController.h"
#include "KZPortalViewController.h"
#include "KZTabBarController.h"
#include "KZWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ProgressHud.h"

#include <QByteArray>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class DispatchQueue;
class QWidget;
class ViewController;

// The application delegate: the launch in its fixed order, the top-level
// screens (guide or tab interface), the version check, push registration,
// the node refresh and the device-lock check. One per process, made by main
// (tests make their own); main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Names a file that gets one line per launch step (tests).
    static constexpr const char *kLaunchTraceVariable = "PORTAL_LAUNCH_TRACE";
    static constexpr const char *kKeychainItem = "com.app.outside";
    static constexpr const char *kDeviceTokenKey = "com.app.outside.devicetoken";
    static constexpr const char *kNotFirstUseFlag = "NotFirstUseFlag";
    static constexpr const char *kIsAutoLogin = "keyIsAutoLogin";
    static constexpr const char *kLastUserId = "keyLastUserId";
    static constexpr const char *kUpdateVersion = "updateVersion";
    static constexpr const char *kUpdateVersionNotDisplay = "updateVersionViewNotDisplay";
    // Configuration key of the page that offers the program's update.
    static constexpr const char *kUpdatePageConfigKey = "app/updatePageUrl";
    static constexpr qint64 kNodeRefreshSeconds = 172800;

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
    void getDeviceToken();
    void saveDeviceToken(const QString &token);
    // Makes the application window (once).
    void makeWindow();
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

    // Push registration and the network status.
    void registerAPNS();
    void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken);
    void didFailToRegisterForRemoteNotificationsWithError(const QString &error);
    void clearApplicationBadge();
    void networkStateChanged(const Notification &notification);

    // The node refresh.
    void startNodeChangeTimer();
    void nodeTimerChanged();
    void serverNodeChanged();

    // The platform's word on whether this device is locked.
    void checkDeviceLocked();

    KZWindow *window() const { return m_window; }
    KZTabBarController *mainTabBarViewController() const { return m_mainTabBarViewController; }
    NavigationController *rootNavController() const { return m_rootNavController; }
    KZMainPageViewController *tabMainPage() const { return m_tabMainPage; }
    KZPortalViewController *portalVc() const { return m_portalVc; }
    KZGuideViewController *guideViewController() const { return m_guide; }
    ProgressHud *progressHUD() const { return m_progressHUD; }
    QTimer *nodeChangeTimer() const { return m_nodeChangeTimer; }
    int currentStatus() const { return m_currentStatus; }
    // The last reachable network kind; the traffic samples carry it.
    int requestNetStatus() const;
    void setRequestNetStatus(int status);
    // The serial queue "netFlowQueue" that writes the traffic samples.
    DispatchQueue &netFlowQueue() const;

    // Appends the step to the launch trace file, when one is named.
    static void trace(const QString &step);

private:
    void locationUpdated(const QGeoPositionInfo &info);
    void locationFailed(const QString &error);

    QPointer<KZWindow> m_window;
    QPointer<KZTabBarController> m_mainTabBarViewController;
    QPointer<NavigationController> m_rootNavController;
    QPointer<KZMainPageViewController> m_tabMainPage;
    QPointer<KZPortalViewController> m_portalVc;
    QPointer<KZGuideViewController> m_guide;
    QPointer<ProgressHud> m_progressHUD;
    QPointer<QTimer> m_nodeChangeTimer;
    QPointer<QGeoPositionInfoSource> m_locationManager;
    int m_currentStatus = 0;
};
