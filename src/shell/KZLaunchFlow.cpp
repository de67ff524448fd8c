#include "KZLaunchFlow.h"

#include "AppDelegate.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAdView.h"
#include "KZAfterFirstFrame.h"
#include "KZAppBadge.h"
#include "KZAreaOperations.h"
#include "KZDamageNotices.h"
#include "KZDeviceLockState.h"
#include "KZDeviceWipe.h"
#include "KZHttpRequest.h"
#include "KZPushSession.h"
#include "KZRemoteScreen.h"
#include "KZWindow.h"
#include "KitImage.h"
#include "Logging.h"
#include "NavigationController.h"
#include "NetNotifications.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "ViewController.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QPalette>

namespace {
// A window that does not paint (hidden, minimised) still has the position
// asked for, a while later.
constexpr std::chrono::milliseconds kLocationWaitsForAFrame{2000};
} // namespace

KZLaunchFlow::KZLaunchFlow(WindowSource window, QObject *parent) : QObject(parent), m_window(std::move(window)) {}

void KZLaunchFlow::start(AppDelegate &app)
{
    // A wipe taken before the last end and not yet told is done before
    // anything reads the data; the user is told over whatever comes next.
    const bool wiped = KZDeviceWipe::isPending();
    if (wiped)
        KZDeviceWipe::removeData();

    GlobalData &state = GlobalData::shareInstance();
    state.isFirstGoingApp = true;
    AppDelegate::trace(QStringLiteral("isFirstGoingApp"));
    // A first start opens on the guide: its first picture decodes on another
    // thread while the launch sets up the rest.
    const bool firstStart =
        !UserDefaults::standardUserDefaults().boolForKey(QLatin1String(AppDelegate::kNotFirstUseFlag));
    if (firstStart)
        KitImage::prefetch(GuideView::pictureName(1));

    app.makeWindow();
    if (wiped) {
        KZPushSession::showWipeAlert(KZDeviceWipe::notice(), KZDeviceWipe::noticeButton(),
                                     [](int) { KZDeviceWipe::clearPending(); });
        AppDelegate::trace(QStringLiteral("wipeTold"));
    }
    app.thirdShareReg();
    // The guide needs none of the local state, the device id, the push client
    // or the network work of the launch: a first start shows it at once and
    // the rest of the launch follows, in its order, once that frame is out. A
    // remotely locked device keeps its lock screen before anything else.
    if (firstStart && !KZRemoteScreen::isDeviceLocked()) {
        app.showWindow();
        app.goGuideView(true, nullptr);
        QPointer<KZLaunchFlow> self(this);
        QPointer<AppDelegate> delegate(&app);
        runAfterFirstFrame(app.window(), [self, delegate] {
            if (self && delegate)
                self->finish(*delegate, true);
        });
        return;
    }
    finish(app, false);
}

void KZLaunchFlow::finish(AppDelegate &app, bool guideShown)
{
    GlobalData &state = GlobalData::shareInstance();
    app.initGlobalSettings();
    if (guideShown) {
        // The guide was made before the theme was set.
        if (GuideView *guide = guideView())
            guide->setUIColorForTheme(ThemeManager::sharedInstance().theme());
    }
    app.getDeviceToken();

    app.pushSession().setupStream();
    AppDelegate::trace(QStringLiteral("setupStream"));

    app.setRequestNetStatus(HTNetwork::sharedInstance().whichNet());
    AppDelegate::trace(QStringLiteral("requestNetStatus"));
    app.netFlowQueue(); // made on first use
    AppDelegate::trace(QStringLiteral("netFlowQueue"));

    if (!guideShown)
        app.showWindow();
    KZDamageNotices::start();

    app.getProCodeListRequest();

    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const bool notFirstUse = defaults.boolForKey(QLatin1String(AppDelegate::kNotFirstUseFlag));
    if (guideShown) {
        // The guide is up already.
    } else if (!notFirstUse || StringUtility::isBlankString(state.qnServerCode.zurOdirUrl)) {
        app.goGuideView(true, nullptr);
    } else {
        app.goMainView();
        app.goAdView();
        app.getLocationInfo();
    }
    defaults.synchronize();

    app.registerAPNS();
    NotificationCenter::defaultCenter().addObserver(&app, QLatin1String(NetNotifications::kNetworkStateChanged),
                                                    [&app](const Notification &n) { app.networkStateChanged(n); });
    AppDelegate::trace(QStringLiteral("observeNetworkState"));
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, &app, &AppDelegate::applicationStateChanged);
    // A state reached before we listened still counts, once the launch is over.
    QMetaObject::invokeMethod(
        &app, [&app] { app.applicationStateChanged(QGuiApplication::applicationState()); }, Qt::QueuedConnection);
    state.isGoingApp = true;

    app.window()->lockTheDevice();
    AppDelegate::trace(QStringLiteral("lockTheDevice"));

    if (!StringUtility::isBlankString(state.qnServerCode.zurOdirUrl)) {
        app.checkDeviceLocked();
        if (defaults.boolForKey(QLatin1String(AppDelegate::kIsAutoLogin))) {
            if (KZMainPageViewController *home = app.tabMainPage()) {
                // The web-app home page logs in (phone number only); the
                // portal shows the outcome.
                AppDelegate::trace(QStringLiteral("autoLoginRequest"));
                QPointer<KZPortalViewController> portal = app.portalVc();
                connect(
                    home, &KZMainPageViewController::autoLoginSucceeded, &app,
                    [portal] {
                        if (portal)
                            portal->loginSuccess();
                    },
                    Qt::SingleShotConnection);
                home->autoLoginRequest();
            } else if (KZPortalViewController *portal = app.portalVc()) {
                AppDelegate::trace(QStringLiteral("autoLoginRequest"));
                portal->autoLoginRequest();
            }
        } else {
            app.getAccountListRequest();
        }
    } else if (KZDeviceLockState::useKeptLockNodes()) {
        // A locked device whose nodes went (a wipe) asks the nodes it was
        // locked under and listens there for the unlock; nothing else of a
        // first start changes.
        app.veskClientConnect();
        app.pushSession().openStream();
        app.checkDeviceLocked();
    }
    if (!StringUtility::isBlankString(state.currentNode.comCode))
        app.nodeTimerChanged();

    KZAppBadge::resetApplicationBadge();
    AppDelegate::trace(QStringLiteral("badgeCleared"));
}

void KZLaunchFlow::goGuideView(bool isSelect, ViewController *viewController)
{
    KZWindow *window = m_window();
    auto *guide = new GuideView(window->rect(), isSelect);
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
        window->setRootViewController(new ViewController());
        guide->setParent(window);
    }
    guide->show();
    guide->raise();
    m_guide = guide;
}

void KZLaunchFlow::goAdView()
{
    KZWindow *window = m_window();
    auto *ad = new KZAdView(window->rect(), window);
    ad->setAutoFillBackground(true);
    QPalette palette = ad->palette();
    palette.setColor(QPalette::Window, Qt::white);
    ad->setPalette(palette);
    ad->show();
    ad->raise();
}

void KZLaunchFlow::getProCodeListRequest()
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
}

void KZLaunchFlow::getLocationInfo()
{
    QWidget *window = m_window();
    if (m_windowPainted || !window)
        return startLocation();
    // The position module and its plug-ins load behind the first frame.
    QPointer<KZLaunchFlow> self(this);
    runAfterFirstFrame(
        window,
        [self] {
            if (!self)
                return;
            self->m_windowPainted = true;
            self->startLocation();
        },
        kLocationWaitsForAFrame);
}

void KZLaunchFlow::startLocation()
{
    GlobalData &state = GlobalData::shareInstance();
    const KZLocationFunctions *location = KZLocation::functions();
    if (!m_locationManager && location) {
        QObject *source = location->createDefaultSource(this);
        if (source && location->watch(
                          source, this, [this](const KZLocationFix &fix) { locationUpdated(fix); },
                          [this](int error) { locationFailed(QStringLiteral("position source error %1").arg(error)); }))
            m_locationManager = source;
        else
            delete source;
    }
    if (!m_locationManager) {
        state.isNeedSendLocation = true;
        KZLOG_INFO("{}", "请开启定位功能！");
        return;
    }
    location->startUpdates(m_locationManager);
}

void KZLaunchFlow::locationUpdated(const KZLocationFix &fix)
{
    GlobalData &state = GlobalData::shareInstance();
    KZLOG_INFO("纬度:{}", fix.latitude);
    KZLOG_INFO("经度:{}", fix.longitude);
    state.latitude = float(fix.latitude);
    state.longitude = float(fix.longitude);
    state.isNeedSendLocation = state.latitude == 0 && state.longitude == 0;
    if (m_locationManager)
        KZLocation::functions()->stopUpdates(m_locationManager);
}

void KZLaunchFlow::locationFailed(const QString &error)
{
    GlobalData::shareInstance().isNeedSendLocation = true;
    KZLOG_INFO("locationManager error:{}", error);
}
