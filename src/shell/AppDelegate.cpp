#include "AppDelegate.h"

#include "AlertView.h"
#include "Analytics.h"
#include "AppConfig.h"
#include "AppHttpClient.h"
#include "AppPaths.h"
#include "CHKeychain.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAdView.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZAreaOperations.h"
#include "KZBaseHttpRequest.h"
#include "KZCentralAlert.h"
#include "KZDBManager.h"
#include "KZGuideViewController.h"
#include "KZHttpRequest.h"
#include "KZNetFlowRecorder.h"
#include "KZPortalViewController.h"
#include "KZRemoteScreen.h"
#include "KZSettingOperations.h"
#include "KZTabBarController.h"
#include "KZThreeDESCrypt.h"
#include "KZUpdateVersionView.h"
#include "KZWindow.h"
#include "KZXMPPManager.h"
#include "Log.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "ProgressHud.h"
#include "PushRegistrar.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "ViewController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGeoPositionInfoSource>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

namespace {

QPointer<AppDelegate> g_delegate;

QMutex g_clockLock;
AppDelegate::Clock g_clock;

// Brings the tunnel's reports from its queue to the delegate on the main
// thread; a report after the delegate is gone is dropped.
class TunnelReportRelay : public VeskClientDelegate {
public:
    explicit TunnelReportRelay(AppDelegate *owner) : m_owner(owner) {}
    void onSSLDisconnectWithError(int code) override
    {
        DispatchQueue::mainAsync([owner = m_owner, code] {
            if (owner)
                owner->onSSLDisconnectWithError(code);
        });
    }

private:
    const QPointer<AppDelegate> m_owner;
};

bool isBackground(Qt::ApplicationState state)
{
    return state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
}

// Stops a pending single-shot timer and runs its work now.
bool fireTimer(QTimer *timer)
{
    if (!timer || !timer->isActive())
        return false;
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    return true;
}

const QString kNodeChangedTitle = QStringLiteral("节点已经变更，请重新登录");
const QString kUpdateReason =
    QStringLiteral("您安装的应用版本过低，部分服务将无法使用，请进行前往appStore进行应用升级");
// Used when the configuration names no update page.
const QString kDefaultUpdatePage = QStringLiteral("https://www.quillmarsh.com/portal/download");

QString bundleVersion()
{
    return QCoreApplication::applicationVersion();
}

// The text form the phone gives a token: hexadecimal in groups of four bytes
// between angle brackets, e.g. "<ab12cd34 ef56...>".
QString dataDescription(const QByteArray &data)
{
    const QString hex = QString::fromLatin1(data.toHex());
    QStringList groups;
    for (qsizetype at = 0; at < hex.size(); at += 8)
        groups.append(hex.mid(at, 8));
    return QLatin1Char('<') + groups.join(QLatin1Char(' ')) + QLatin1Char('>');
}

void bindPushToken()
{
    const GlobalData &state = GlobalData::shareInstance();
    KZHttpRequest::bindTokenWithBlock({}, QStringLiteral("user/bindPushToken.do"),
                                      QJsonObject{{QStringLiteral("deviceid"), state.deviceUUID},
                                                  {QStringLiteral("channel"), QStringLiteral("1")},
                                                  {QStringLiteral("token"), state.deviceToken}});
}

} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent), m_social(new KZSocialCallbacks(this))
{
    g_delegate = this;
    m_veskReports = std::make_shared<TunnelReportRelay>(this);
}

AppDelegate::~AppDelegate()
{
    KZHttpRequest::setStartNodeChangeTimerHook({});
    m_veskReports.reset();
    if (m_kzVESKClient && m_kzSSLResult)
        m_kzVESKClient->disconnectFromVeskServer();
    m_kzVESKClient.reset();
    delete m_window;
}

AppDelegate *AppDelegate::sharedDelegate()
{
    return g_delegate;
}

void AppDelegate::trace(const QString &step)
{
    const QString path = qEnvironmentVariable(kLaunchTraceVariable);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(step.toUtf8() + '\n');
}

bool AppDelegate::didFinishLaunchingWithOptions()
{
    KZLOG_INFO("Documents: {}", AppPaths::documents());
    // The central "900001" alert, the remote lock of a refused login and the
    // node refresh after each node load are ours to provide.
    KZCentralAlert::install();
    KZHttpRequest::setRemoteLockHook([] { return GlobalData::shareInstance().isLockAccout; },
                                     [] { KZRemoteScreen::shareInstance()->remoteLockScreen(); });
    QPointer<AppDelegate> self(this);
    KZHttpRequest::setStartNodeChangeTimerHook([self] {
        auto start = [self] {
            if (!self)
                return;
            self->startNodeChangeTimer();
            // A loaded node may need the secure tunnel.
            self->veskClientConnect();
        };
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            start();
        else
            DispatchQueue::mainAsync(start);
    });

    GlobalData &state = GlobalData::shareInstance();
    state.isFirstGoingApp = true;
    trace(QStringLiteral("isFirstGoingApp"));

    makeWindow();
    thirdShareReg();
    initGlobalSettings();
    getDeviceToken();

    KZXMPPManager::shareInstance()->setupStream();
    trace(QStringLiteral("setupStream"));

    setRequestNetStatus(HTNetwork::sharedInstance().whichNet());
    trace(QStringLiteral("requestNetStatus"));
    netFlowQueue(); // made on first use
    trace(QStringLiteral("netFlowQueue"));

    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);
    m_window->makeKeyAndVisible();
    trace(QStringLiteral("windowShown"));

    getProCodeListRequest();

    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const bool notFirstUse = defaults.boolForKey(QLatin1String(kNotFirstUseFlag));
    if (!notFirstUse || StringUtility::isBlankString(state.qnServerCode.zurOdirUrl)) {
        goGuideView(true, nullptr);
    } else {
        goMainView();
        goAdView();
        getLocationInfo();
    }
    defaults.synchronize();

    registerAPNS();
    NotificationCenter::defaultCenter().addObserver(this, QLatin1String(HTNetwork::kNetworkStateChangedNotification),
                                                    [this](const Notification &n) { networkStateChanged(n); });
    trace(QStringLiteral("observeNetworkState"));
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
    // A state reached before we listened still counts, once the launch is over.
    QMetaObject::invokeMethod(
        this, [this] { applicationStateChanged(QGuiApplication::applicationState()); }, Qt::QueuedConnection);
    state.isGoingApp = true;

    m_window->lockTheDevice();
    trace(QStringLiteral("lockTheDevice"));

    if (!StringUtility::isBlankString(state.qnServerCode.zurOdirUrl)) {
        checkDeviceLocked();
        if (defaults.boolForKey(QLatin1String(kIsAutoLogin))) {
            if (m_tabMainPage) {
                // Never set; kept for the day a main page takes the portal's place.
                KZLOG_INFO("{}", "automatic login through the main page");
            }
            if (m_portalVc) {
                trace(QStringLiteral("autoLoginRequest"));
                m_portalVc->autoLoginRequest();
            }
        } else {
            getAccountListRequest();
        }
    }
    if (!StringUtility::isBlankString(state.currentNode.comCode))
        nodeTimerChanged();

    PushRegistrar::setApplicationIconBadgeNumber(1);
    PushRegistrar::setApplicationIconBadgeNumber(0);
    trace(QStringLiteral("badgeCleared"));
    return true;
}

void AppDelegate::makeWindow()
{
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
    Log::logOpen();
    trace(QStringLiteral("logOpen"));
    initDBSettings();
    getUserSettingMode();
    initLocalFile();
    HTNetwork::sharedInstance().startListening();
    trace(QStringLiteral("startListening"));
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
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
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    for (const KZSettingModel &row : KZSettingOperations::querySettingDBData()) {
        settings.theme = row.theme;
        settings.fontSize = row.fontSize;
        settings.gespwdFlag = row.gespwdFlag;
        settings.slientModeFlag = row.slientModeFlag;
        settings.notificationFlag = row.notificationFlag;
        settings.soundFlag = row.soundFlag;
        settings.shakeFlag = row.shakeFlag;
        settings.rockFlag = row.rockFlag;
    }
    trace(QStringLiteral("getUserSettingMode"));
}

void AppDelegate::initLocalFile()
{
    const QString path = AppPaths::documents() + QStringLiteral("/LocalAppFile");
    if (!QDir(path).exists() && !QDir().mkpath(path))
        KZLOG_ERROR("Error creating installLocationFile localFilePath {} - {}", path,
                    QStringLiteral("the folder cannot be made"));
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
    GlobalData &state = GlobalData::shareInstance();
    const QVariantMap item = CHKeychain::load(QLatin1String(kKeychainItem)).toMap();
    QString token;
    if (item.contains(QLatin1String(kDeviceTokenKey)))
        token = KZThreeDESCrypt::decrypt(item.value(QLatin1String(kDeviceTokenKey)).toString()).value_or(QString());
    if (StringUtility::isBlankString(token)) {
        state.deviceUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        saveDeviceToken(state.deviceUUID);
    } else {
        state.deviceUUID = token;
    }
    KZLOG_INFO("您的设备id是--->{}", Logging::masked(state.deviceUUID));
    trace(QStringLiteral("getDeviceToken"));
}

void AppDelegate::saveDeviceToken(const QString &)
{
    // The stored value is always the session's id; the item is replaced whole
    // but keeps a raised remote lock.
    QVariantMap item{
        {QLatin1String(kDeviceTokenKey), KZThreeDESCrypt::encrypt(GlobalData::shareInstance().deviceUUID)}};
    const QVariant locked = CHKeychain::load(QLatin1String(kKeychainItem)).toMap().value(KZRemoteScreen::kLockedKey);
    if (locked.isValid())
        item.insert(QLatin1String(KZRemoteScreen::kLockedKey), locked);
    CHKeychain::save(QLatin1String(kKeychainItem), item);
}

void AppDelegate::getProCodeListRequest()
{
    KZHttpRequest::getProCodeListWithBlock(
        [](const std::optional<QList<KZAreaModel>> &, const KZCompletionInfo &, bool ok) {
            if (!ok)
                return;
            const QList<KZAreaModel> provinces = KZAreaOperations::queryAllProData();
            if (provinces.size() != 1)
                return;
            QList<KZAreaModel> rows = KZAreaOperations::queryAllCityData(provinces.first().proCode);
            if (rows.isEmpty())
                return;
            std::optional<KZAreaModel> pick;
            for (const KZAreaModel &row : rows) {
                if (row.isSelected == 1) {
                    pick = row;
                    break;
                }
            }
            if (!pick) {
                pick = rows.first();
                pick->isSelected = 1;
                KZAreaOperations::resetAreaState();
                KZAreaOperations::updateAreaState(*pick);
            }
            KZHttpRequest::getNodeServerWithBlock({}, QStringLiteral("node/getCompany.do"),
                                                  QJsonObject{{QStringLiteral("proCode"), pick->proCode}});
        },
        QStringLiteral("node/getPro.do"), std::nullopt);
    trace(QStringLiteral("getProCodeListRequest"));
}

void AppDelegate::getAccountListRequest()
{
    const GlobalData &state = GlobalData::shareInstance();
    KZHttpRequest::getAccountListWithBlock(
        {}, QStringLiteral("extuser/getAccountList.do"),
        QJsonObject{{QStringLiteral("userId"), state.loginSucId},
                    {QStringLiteral("userType"), state.isLogin ? QStringLiteral("1002") : QStringLiteral("1003")}});
    trace(QStringLiteral("getAccountListRequest"));
}

void AppDelegate::getLocationInfo()
{
    trace(QStringLiteral("getLocationInfo"));
    GlobalData &state = GlobalData::shareInstance();
    if (!m_locationManager) {
        m_locationManager = QGeoPositionInfoSource::createDefaultSource(this);
        if (m_locationManager) {
            connect(m_locationManager, &QGeoPositionInfoSource::positionUpdated, this, &AppDelegate::locationUpdated);
            connect(m_locationManager, &QGeoPositionInfoSource::errorOccurred, this,
                    [this](QGeoPositionInfoSource::Error error) {
                        locationFailed(QStringLiteral("position source error %1").arg(int(error)));
                    });
        }
    }
    if (!m_locationManager) {
        state.isNeedSendLocation = true;
        KZLOG_INFO("{}", "请开启定位功能！");
        return;
    }
    m_locationManager->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    m_locationManager->startUpdates();
}

void AppDelegate::locationUpdated(const QGeoPositionInfo &info)
{
    GlobalData &state = GlobalData::shareInstance();
    const QGeoCoordinate coordinate = info.coordinate();
    KZLOG_INFO("纬度:{}", coordinate.latitude());
    KZLOG_INFO("经度:{}", coordinate.longitude());
    state.latitude = float(coordinate.latitude());
    state.longitude = float(coordinate.longitude());
    state.isNeedSendLocation = state.latitude == 0 && state.longitude == 0;
    if (m_locationManager)
        m_locationManager->stopUpdates();
}

void AppDelegate::locationFailed(const QString &error)
{
    GlobalData::shareInstance().isNeedSendLocation = true;
    KZLOG_INFO("locationManager error:{}", error);
}

void AppDelegate::showGlobalView(QWidget *view)
{
    if (!view || !m_window || !m_window->rootViewController())
        return;
    QWidget *root = m_window->rootViewController();
    view->setParent(root);
    view->show();
    view->raise();
}

void AppDelegate::removeGlobalView(QWidget *view)
{
    if (!view)
        return;
    view->hide();
    view->setParent(nullptr);
}

void AppDelegate::showKeyWinMBHud(const QString &text)
{
    hideProgress();
    Window *key = Window::keyWindow();
    if (!key)
        return;
    m_progressHUD = ProgressHud::showOn(key, ProgressHud::Mode::Indeterminate, text);
}

void AppDelegate::stopKeyWinMBHud(const QString &text)
{
    if (text.isEmpty()) {
        hideProgress();
        return;
    }
    if (m_progressHUD) {
        m_progressHUD->setMode(ProgressHud::Mode::Text);
        m_progressHUD->setLabelText(text);
    }
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(1000, this, [self] {
        if (self)
            self->hideProgress();
    });
}

void AppDelegate::hideProgress()
{
    if (m_progressHUD)
        m_progressHUD->hide(true);
    m_progressHUD = nullptr;
}

void AppDelegate::goMainView()
{
    trace(QStringLiteral("goMainView"));
    GlobalData &state = GlobalData::shareInstance();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (StringUtility::isBlankString(state.nameCode) && defaults.boolForKey(QLatin1String(kIsAutoLogin)))
        state.nameCode =
            KZThreeDESCrypt::decrypt(defaults.stringForKey(QLatin1String(kLastUserId))).value_or(QString());
    clearApplicationBadge();
    KZXMPPManager::shareInstance()->setStreamHost();

    makeWindow();
    if (m_mainTabBarViewController) {
        // The replaced interface is deleted with its stack; until then it must
        // not answer a shake or a theme change a second time.
        NotificationCenter::defaultCenter().removeObserver(m_mainTabBarViewController);
    }
    m_mainTabBarViewController = new KZTabBarController();
    m_mainTabBarViewController->loadViewIfNeeded();
    m_tabMainPage = m_mainTabBarViewController->tabMainPage();
    m_portalVc = m_mainTabBarViewController->portalVc();
    auto *navigation = new NavigationController(m_mainTabBarViewController);
    navigation->setNavigationBarHidden(true);
    m_rootNavController = navigation;
    m_window->setRootViewController(navigation);

    if (!StringUtility::isBlankString(state.qnServerCode.zurOdirUrl))
        checkCurrentVersion();
}

void AppDelegate::goGuideView(bool isSelect, ViewController *viewController)
{
    trace(QStringLiteral("goGuideView"));
    makeWindow();
    auto *guide = new GuideView(m_window->rect(), isSelect);
    guide->setAutoFillBackground(true);
    QPalette palette = guide->palette();
    palette.setColor(QPalette::Window, Qt::white);
    guide->setPalette(palette);
    if (viewController) {
        guide->setViewController(viewController);
        if (NavigationController *navigation = viewController->navigationController())
            navigation->setNavigationBarHidden(true);
        guide->setParent(viewController->view());
    } else {
        m_window->setRootViewController(new ViewController());
        guide->setParent(m_window);
    }
    guide->show();
    guide->raise();
    m_guide = guide;
}

void AppDelegate::goAdView()
{
    trace(QStringLiteral("goAdView"));
    makeWindow();
    auto *ad = new KZAdView(m_window->rect(), m_window);
    ad->setAutoFillBackground(true);
    QPalette palette = ad->palette();
    palette.setColor(QPalette::Window, Qt::white);
    ad->setPalette(palette);
    ad->show();
    ad->raise();
    // The lock screens stay above it.
    m_window->restack();
}

void AppDelegate::checkCurrentVersion()
{
    if (!HTNetwork::isNetworkAvailable())
        return;
    trace(QStringLiteral("checkCurrentVersion"));
    const QJsonObject parameters{{QStringLiteral("appStoreFlag"), QStringLiteral("1")},
                                 {QStringLiteral("osType"), QStringLiteral("1")},
                                 {QStringLiteral("userType"), QStringLiteral("1")},
                                 {QStringLiteral("curVersion"), bundleVersion()}};
    KZHttpRequest::checkAppSelfIsNeedUpdateWithBlock(
        [](const std::optional<KZHttpError> &error, const KZVersionAnswer &answer, bool needUpdate) {
            UserDefaults &defaults = UserDefaults::standardUserDefaults();
            if (!StringUtility::isBlankString(answer.version)) {
                KZLOG_INFO("当前应用版本号为---->{}", answer.version.toDouble());
                defaults.setObject(answer.version, QLatin1String(kUpdateVersion));
                defaults.synchronize();
                if (needUpdate && !defaults.boolForKey(QLatin1String(kUpdateVersionNotDisplay) + answer.version)) {
                    QString page = AppConfig::shared().value(QLatin1String(kUpdatePageConfigKey));
                    if (page.isEmpty())
                        page = kDefaultUpdatePage;
                    Window *key = Window::keyWindow();
                    const QRect bounds(0, 0, MainWindow::kWidth, MainWindow::kHeight);
                    auto *prompt = new KZUpdateVersionView(bounds, QString(), page, kUpdateReason, true);
                    if (key)
                        prompt->setParent(key);
                    prompt->setGeometry(bounds);
                    prompt->show();
                    prompt->raise();
                }
            } else if (!error) {
                defaults.setObject(QStringLiteral("0.0"), QLatin1String(kUpdateVersion));
                defaults.synchronize();
            }
        },
        QStringLiteral("app/getAppVersion.do"), parameters);
}

void AppDelegate::registerAPNS()
{
    QPointer<AppDelegate> self(this);
    PushRegistrar::registerForRemoteNotifications(
        PushRegistrar::Badge | PushRegistrar::Sound | PushRegistrar::Alert,
        [self](const QByteArray &token) {
            if (self)
                self->didRegisterForRemoteNotificationsWithDeviceToken(token);
        },
        [self](const QString &error) {
            if (self)
                self->didFailToRegisterForRemoteNotificationsWithError(error);
        });
    trace(QStringLiteral("registerAPNS"));
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken)
{
    // The token itself stays out of the log.
    KZLOG_INFO(" application : device token : ({} bytes)", deviceToken.size());
    QString text = dataDescription(deviceToken);
    text.remove(QRegularExpression(QStringLiteral("[ ><]")));
    GlobalData &state = GlobalData::shareInstance();
    state.deviceToken = text;
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        bindPushToken();
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const QString &error)
{
    KZLOG_INFO("注册失败，无法获取设备ID, 具体错误: {}", error);
}

void AppDelegate::clearApplicationBadge()
{
    PushRegistrar::setApplicationIconBadgeNumber(0);
}

void AppDelegate::networkStateChanged(const Notification &notification)
{
    const int status = notification.object.toInt();
    m_currentStatus = status;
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

void AppDelegate::setClock(Clock clock)
{
    QMutexLocker lock(&g_clockLock);
    g_clock = std::move(clock);
}

QDateTime AppDelegate::now()
{
    Clock clock;
    {
        QMutexLocker lock(&g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void AppDelegate::armNodeChangeTimer(qint64 seconds)
{
    if (m_nodeChangeTimer) {
        m_nodeChangeTimer->stop();
        m_nodeChangeTimer->deleteLater();
        m_nodeChangeTimer = nullptr;
    }
    if (seconds <= 0)
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::VeryCoarseTimer);
    timer->setInterval(std::chrono::seconds(seconds));
    connect(timer, &QTimer::timeout, this, &AppDelegate::nodeTimerChanged);
    timer->start();
    m_nodeChangeTimer = timer;
}

bool AppDelegate::fireNodeChangeTimer()
{
    return fireTimer(m_nodeChangeTimer);
}

void AppDelegate::startNodeChangeTimer()
{
    armNodeChangeTimer(0);
    const QDateTime current = now();
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("kCurrentNodeTime"));
    QDateTime last = current;
    if (!StringUtility::isBlankString(stored)) {
        // A text that is no date counts as a load long ago.
        last = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!last.isValid())
            last = QDateTime::fromSecsSinceEpoch(0);
    }
    // A load time ahead of the clock (the clock was set back) waits no longer
    // than a full period.
    const qint64 remaining = std::min(kNodeRefreshSeconds, kNodeRefreshSeconds - last.secsTo(current));
    if (remaining > 0)
        armNodeChangeTimer(remaining);
    else
        nodeTimerChanged();
}

void AppDelegate::nodeTimerChanged()
{
    const KZAreaModel row = KZAreaOperations::queryCurrentCity();
    if (StringUtility::isBlankString(row.proCode))
        return;
    trace(QStringLiteral("nodeTimerChanged"));
    const KZNodeDirectoryModel &inUse = GlobalData::shareInstance().currentNode;
    const QString url = inUse.zurOdirUrl;
    const QString push = inUse.pushServerUrl;
    const quint16 port = inUse.serverHostPort;
    QPointer<AppDelegate> self(this);
    KZHttpRequest::getNodeServerWithBlock(
        [self, url, push, port](const std::optional<KZNodeDirectoryModel> &node, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            if (!ok || !node) {
                // The program may stay in front for days: try again later
                // unless a refresh is already pending.
                if (!self->m_nodeChangeTimer) {
                    KZLOG_INFO("node reload failed; next try in {} s", kNodeRetrySeconds);
                    self->armNodeChangeTimer(kNodeRetrySeconds);
                }
                return;
            }
            // An absent text equals nothing.
            auto same = [](const QString &a, const QString &b) { return !a.isNull() && !b.isNull() && a == b; };
            if (same(node->zurOdirUrl, url) && same(node->pushServerUrl, push) && node->serverHostPort == port)
                return;
            self->serverNodeChanged();
        },
        QStringLiteral("node/getCompany.do"), QJsonObject{{QStringLiteral("proCode"), row.proCode}});
}

void AppDelegate::serverNodeChanged()
{
    KZXMPPManager::shareInstance()->disconnect();
    // The clients keep the old node's address until made again; nothing more
    // may go there.
    AppHttpClient::destoryAllInstance();
    GlobalData &state = GlobalData::shareInstance();
    if (state.isLogin) {
        auto *alert = new AlertView(kNodeChangedTitle, QString(), QStringLiteral("知道了"));
        alert->setTag(2);
        alert->show();
    }
    NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("logoffSuccess"));
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        bindPushToken();
    KZXMPPManager::shareInstance()->setStreamHost();
}

void AppDelegate::checkDeviceLocked()
{
    trace(QStringLiteral("checkDeviceLocked"));
    QPointer<AppDelegate> self(this);
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(
        QStringLiteral("user/checkDeviceLocked.do"),
        QJsonObject{{QStringLiteral("deviceId"), GlobalData::shareInstance().deviceUUID}},
        [self](const QJsonValue &) {
            if (GlobalData::shareInstance().isLockAccout)
                KZRemoteScreen::shareInstance()->remoteUnlockScreen();
            if (self)
                emit self->deviceLockChecked();
        },
        [self](const std::optional<QString> &code, const std::optional<QString> &, const std::optional<KZHttpError> &) {
            if (code && *code == QLatin1String("1000004") && !GlobalData::shareInstance().isLockAccout)
                KZRemoteScreen::shareInstance()->remoteLockScreen();
            if (self)
                emit self->deviceLockChecked();
        });
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState previous = m_applicationState;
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
    state.isGoingApp = false;
    if (m_window)
        m_window->lockTheWindow();

    qint64 count = 0;
    for (const KZAppModel &app : KZAppOperations::queryAppsByState(KZAppStateInstalled, QString())) {
        count += KZAppMsgOperation::queryAllAppMsg(app.appId, state.publicUserId).size();
        count += KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(app.appId).size();
        if (app.appName != QLatin1String("webview") && KZAppOperations::queryAppIsHasUpdateMsgFlag(app.appId))
            ++count;
    }
    KZHttpRequest::saveAppUnreadMsgNumWithBlock(
        {}, QStringLiteral("user/saveAppUnreadMsgNum.do"),
        QJsonObject{{QStringLiteral("token"), state.deviceToken}, {QStringLiteral("records"), QString::number(count)}});
    PushRegistrar::setApplicationIconBadgeNumber(int(count));
    HTNetwork::sharedInstance().stopListening();
}

void AppDelegate::applicationWillEnterForeground()
{
    HTNetwork::sharedInstance().startListening();
    startNodeChangeTimer();
}

void AppDelegate::applicationDidBecomeActive()
{
    PushRegistrar::setApplicationIconBadgeNumber(1);
    PushRegistrar::setApplicationIconBadgeNumber(0);
    PushRegistrar::cancelAllLocalNotifications();
    if (!StringUtility::isBlankString(GlobalData::shareInstance().qnServerCode.zurOdirUrl))
        openPlatform();
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::openPlatform()
{
    const GlobalData &state = GlobalData::shareInstance();
    KZHttpRequest::uploadUserBehaviorWithBlock(
        [](const KZCompletionInfo &, bool ok) {
            if (ok)
                KZLOG_INFO("{}", "用户行为分析成功(打开平台)------>101");
            else
                KZLOG_INFO("{}", "用户行为分析失败(打开平台)------>101");
        },
        QStringLiteral("category/uploadappinfo.do"), QString(), state.nameCode, bundleVersion(), QStringLiteral("101"),
        QString(), state.deviceUUID, QString());
}

void AppDelegate::unregisterAPNS()
{
    PushRegistrar::unregisterForRemoteNotifications();
}

void AppDelegate::didReceiveRemoteNotification(const QVariantMap &userInfo)
{
    const bool active = m_applicationState == Qt::ApplicationActive;
    if (!active)
        presentViewControllerWithUserInfo(userInfo);
    PushRegistrar::setApplicationIconBadgeNumber(1);
    PushRegistrar::setApplicationIconBadgeNumber(0);
    PushRegistrar::cancelAllLocalNotifications();
    const QString alert = userInfo.value(QStringLiteral("aps")).toMap().value(QStringLiteral("alert")).toString();
    // The payload and its text stay out of the log.
    KZLOG_INFO("收到推送消息: {} keys, alert of {} characters", userInfo.size(), alert.size());
    if (active) {
        PushRegistrar::LocalNotification notification;
        notification.fireDate = now();
        notification.alertBody = alert;
        notification.soundName = QLatin1String(PushRegistrar::kDefaultSoundName);
        notification.userInfo = userInfo;
        PushRegistrar::scheduleLocalNotification(notification);
    }
}

void AppDelegate::presentViewControllerWithUserInfo(const QVariantMap &userInfo)
{
    KZLOG_INFO("userInfo keys = {}", QStringList(userInfo.keys()).join(QLatin1Char(',')));
}

void AppDelegate::veskClientConnect()
{
    const GlobalData &state = GlobalData::shareInstance();
    const KZNodeDirectoryModel &current = state.currentNode;
    const KZNodeDirectoryModel &headOffice = state.qnServerCode;
    QList<const KZNodeDirectoryModel *> nodes;
    if (current.needSafeConnect && headOffice.needSafeConnect)
        KZLOG_INFO("{}", "双节点安全连接");
    else if (current.needSafeConnect)
        KZLOG_INFO("{}", "当前节点安全连接");
    else if (headOffice.needSafeConnect)
        KZLOG_INFO("{}", "岚枫节点安全连接");
    else
        return;
    if (current.needSafeConnect)
        nodes.append(&current);
    if (headOffice.needSafeConnect)
        nodes.append(&headOffice);

    QStringList addresses;
    QStringList ports;
    for (const KZNodeDirectoryModel *node : nodes) {
        const std::optional<QString> address = StringUtility::getIPWithHostName(node->safeConnectAddress);
        if (!address) {
            // Nothing to hand the tunnel for this gateway.
            KZLOG_WARN("secure gateway {} has no address; no secure connection", node->safeConnectAddress);
            m_kzSSLResult = false;
            return;
        }
        addresses.append(*address);
        ports.append(node->safeConnectPort);
    }
    m_safeConnectAddress = addresses.join(QLatin1Char(';'));
    m_safeConnectPort = ports.join(QLatin1Char(';'));

    KZLOG_INFO("{}", "建立安全连接");
    m_kzSSLResult = false;
    if (!m_kzVESKClient)
        m_kzVESKClient = VeskClient::create(m_veskReports, VeskClient::globalQueue());
    m_kzSSLResult = m_kzVESKClient->connectToVeskServerWithHost(m_safeConnectAddress, m_safeConnectPort);
    if (!m_kzSSLResult)
        return;
    KZLOG_INFO("{}", "安全连接成功");
    if (m_kzVESKClient->bSSLConnect()) {
        m_veskPortLookups = 0;
        getVESKPort();
    } else {
        KZLOG_INFO("{}", "安全连接失败");
    }
}

void AppDelegate::getVESKPort()
{
    if (!m_veskPortTimer) {
        m_veskPortTimer = new QTimer(this);
        m_veskPortTimer->setSingleShot(true);
        m_veskPortTimer->setInterval(kVeskPortLookupMilliseconds);
        connect(m_veskPortTimer, &QTimer::timeout, this, &AppDelegate::lookUpVESKPorts);
    }
    m_veskPortTimer->start();
}

bool AppDelegate::fireVESKPortTimer()
{
    return fireTimer(m_veskPortTimer);
}

void AppDelegate::lookUpVESKPorts()
{
    GlobalData &state = GlobalData::shareInstance();
    const bool current = state.currentNode.needSafeConnect;
    const bool headOffice = state.qnServerCode.needSafeConnect;
    if ((!current && !headOffice) || !m_kzVESKClient)
        return;
    bool found = true;
    if (current) {
        const int port = m_kzVESKClient->queryLocalPortFromAddress(state.currentNode.appConnectAddress,
                                                                   state.currentNode.appConnectPort);
        state.currentSafePort = port;
        KZLOG_INFO("当前节点Port：{}", port);
        found = found && port > 0;
    }
    if (headOffice) {
        const int port = m_kzVESKClient->queryLocalPortFromAddress(state.qnServerCode.appConnectAddress,
                                                                   state.qnServerCode.appConnectPort);
        state.qnSafePort = port;
        KZLOG_INFO("岚枫节点Port：{}", port);
        found = found && port > 0;
    }
    if (found) {
        AppHttpClient::destoryAllInstance();
        return;
    }
    if (++m_veskPortLookups >= kVeskPortLookupLimit) {
        KZLOG_WARN("secure tunnel granted no local port after {} lookups; giving up until it connects again",
                   m_veskPortLookups);
        return;
    }
    getVESKPort();
}

void AppDelegate::disconnectVESKServer()
{
    if (m_kzSSLResult && m_kzVESKClient) {
        KZLOG_INFO("{}", "断开连接。");
        m_kzSSLResult = false;
        m_kzVESKClient->disconnectFromVeskServer();
    } else {
        KZLOG_INFO("{}", "安全连接未建立或已断开。");
    }
}

void AppDelegate::onSSLDisconnectWithError(int code)
{
    if (!m_veskReconnectTimer) {
        m_veskReconnectTimer = new QTimer(this);
        m_veskReconnectTimer->setSingleShot(true);
        m_veskReconnectTimer->setInterval(kVeskReconnectMilliseconds);
        connect(m_veskReconnectTimer, &QTimer::timeout, this, &AppDelegate::reconnectVESKServer);
    }
    m_veskDropCode = code;
    m_veskReconnectTimer->start();
}

bool AppDelegate::fireVESKReconnectTimer()
{
    return fireTimer(m_veskReconnectTimer);
}

void AppDelegate::reconnectVESKServer()
{
    KZLOG_INFO("正在重新进行安全连接... 请稍等，error:{}", m_veskDropCode);
    veskClientConnect();
}
