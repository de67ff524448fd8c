/*
 * Builds the main tab interface of three navigation stacks and keeps it in step with
 * notifications. Theme changes recolour the bars and reset the tab icons, a device shake opens the
 * app bound to shaking, and any of three app-update notices re-checks the mark over the portal
 * tab. viewDidLoad registers the observers, then cofigUI creates the stacks, and only then does
 * setUIColorForTheme run, because it skips any tab whose stack does not exist yet. Opening an app
 * goes through the application delegate's root navigation stack and pushes onto whichever tab of
 * its bottom tab controller is selected.
 */
#include "KZTabBarController.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "CoreNotifications.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZBehaviourReport.h"
#include "KZExpressAppOperation.h"
#include "KZHttpRequest.h"
#include "KZMyselfViewController.h"
#include "KZNavigationController.h"
#include "KZNewsViewController.h"
#include "KZPortalEntry.h"
#include "KZPortalViewController.h"
#include "KZSoundEffect.h"
#include "KZWebAppOpener.h"
#include "KZWindow.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationBar.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "ShellNotifications.h"
#include "StringUtility.h"
#include "TabBar.h"
#include "TabBarItem.h"
#include "ThemeManager.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

namespace {
// Texts of the page.
const QString kMineTitle = QStringLiteral("我的");
const QString kPortalTitle = QStringLiteral("门户");
const QString kNewsTitle = QStringLiteral("资讯");
const QString kOk = QStringLiteral("确定");
const QString kShakeLabel = QStringLiteral("摇一摇");
} // namespace

KZTabBarController::KZTabBarController(QWidget *parent) : TabBarController(parent)
{
    setObjectName(QStringLiteral("mainTabBarController"));
}

void KZTabBarController::viewDidLoad()
{
    TabBarController::viewDidLoad();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The notification's object carries the theme's name as a string, which is passed on
    // unchanged.
    center.addObserver(this, QLatin1String(CoreNotifications::kThemeDidChange),
                       [this](const Notification &n) { themeDidChanged(n.object.toString()); });
    center.addObserver(this, QLatin1String(ShellNotifications::kDeviceShaked),
                       [this](const Notification &) { ShakeResponse(); });
    // A pushed update notice and both outcomes of an app update all lead to the same re-check of
    // the portal tab's mark.
    for (const char *name :
         {PushNotifications::kAppUpdate, NetNotifications::kUpdateAppSuccess, NetNotifications::kUpdateAppFailed})
        center.addObserver(this, QLatin1String(name), [this](const Notification &) { updateapp(); });
    // The stacks must exist before the colours are applied; setUIColorForTheme skips any tab whose
    // stack is still null.
    cofigUI();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZTabBarController::cofigUI()
{
    auto *myself = new KZMyselfViewController();
    // Unlike the other two tabs, this title is set on the page itself rather than on its stack's
    // tab item.
    myself->setTitle(kMineTitle);
    m_navMyself = new KZNavigationController(myself);

    KZPortalEntry::installPortalServices();
    m_portalVc = new KZPortalViewController();
    m_navPortal = new KZNavigationController(m_portalVc);
    m_navPortal->tabBarItem()->setTitle(kPortalTitle);

    // A node with a web app for its home page shows it in the news tab.
    if (KZMainPageViewController::usesWebview()) {
        m_tabMainPage = new KZMainPageViewController();
        m_navNews = new KZNavigationController(m_tabMainPage);
        m_navMainPage = m_navNews;
    } else {
        m_navNews = new KZNavigationController(new KZNewsViewController());
    }
    m_navNews->tabBarItem()->setTitle(kNewsTitle);

    // The mark stands at the upper right of the portal tab's icon.
    const qreal width = MainWindow::kWidth;
    m_badgeView = new QLabel(tabBar());
    m_badgeView->setObjectName(QStringLiteral("updateMark"));
    m_badgeView->setGeometry(int(width / 3 - width / 8), 4, 10, 10);
    m_badgeView->setScaledContents(true);
    m_badgeView->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("icon_unread")));
    m_badgeView->hide();

    // This order fixes the indices: 0 portal, 1 news, 2 mine. openApp's switch and
    // viewWillAppear's setSelectedIndex(0) both rely on it.
    setViewControllers({m_navPortal, m_navNews, m_navMyself});
}

void KZTabBarController::themeDidChanged(const QString &theme)
{
    setUIColorForTheme(theme);
}

void KZTabBarController::setUIColorForTheme(const QString &theme)
{
    // Each tab's icons are reset for every call, even for an unknown theme. The bar colours below
    // change only when the theme has colours.
    const struct {
        KZNavigationController *stack;
        const char *selected;
        const char *normal;
    } tabs[] = {{m_navPortal, "home_pre", "home_nor"},
                {m_navNews, "news_pre", "news_nor"},
                {m_navMyself, "mine_pre", "mine_nor"}};
    for (const auto &tab : tabs) {
        if (!tab.stack)
            continue;
        tab.stack->tabBarItem()->setSelectedImage(KitImage::imageNamed(QLatin1String(tab.selected)));
        tab.stack->tabBarItem()->setImage(KitImage::imageNamed(QLatin1String(tab.normal)));
    }
    const ThemeColours *colours = ThemeManager::coloursFor(theme);
    // An unknown theme keeps the bars' previous colours.
    if (!colours)
        return;
    for (const auto &tab : tabs) {
        if (!tab.stack)
            continue;
        tab.stack->navigationBar()->setBarTintColor(colours->navigationBar);
        tab.stack->navigationBar()->setTitleColor(colours->navigationTitle);
    }
    tabBar()->setBarTintColor(colours->tabBar);
    tabBar()->setTitleColor(colours->text);
    tabBar()->setSelectedTitleColor(colours->tabSelectedTitle);
}

void KZTabBarController::viewWillAppear(bool animated)
{
    TabBarController::viewWillAppear(animated);
    const GlobalData &state = GlobalData::shareInstance();
    // A user who is not logged in is always brought back to the portal tab when the interface
    // shows.
    if (!state.isLogin)
        setSelectedIndex(0);
    if (state.isFirstGoingApp) {
        // The window comes from the application delegate if there is one, otherwise from the
        // current main window when that is a KZWindow. With neither, the lock is not shown.
        KZWindow *window = nullptr;
        if (AppDelegate *delegate = AppDelegate::sharedDelegate())
            window = delegate->window();
        if (!window)
            window = qobject_cast<KZWindow *>(MainWindow::current());
        if (window)
            window->lockTheWindow();
    }
}

void KZTabBarController::updateapp()
{
    if (!m_badgeView)
        return;
    // Every quick-launch entry of the owner is matched against the stored apps by app id. A match
    // with an update message shows the mark and ends the scan. A match without one hides it and
    // the scan goes on, so a later entry with an update still shows it. With no match at all, the
    // mark keeps its state.
    const QList<KZAppModel> apps = KZAppOperations::queryAllApps();
    const QString nameCode = GlobalData::shareInstance().nameCode;
    // A blank name code counts as the "guest" user, whose quick-launch list is queried instead.
    const QString owner = StringUtility::isBlankString(nameCode) ? QStringLiteral("guest") : nameCode;
    for (const KZExpressAppModel &entry : KZExpressAppOperation::queryAllExpressAppInfoByUser(owner)) {
        for (const KZAppModel &app : apps) {
            if (app.appId != entry.appId)
                continue;
            if (app.isHasUpdateMsg) {
                m_badgeView->show();
                return;
            }
            m_badgeView->hide();
        }
    }
}

void KZTabBarController::ShakeResponse()
{
    KZLOG_INFO("{}", "摇一摇");
    KZSoundEffect::playVibrate();
    KZSoundEffect::playMessageReceivedSound();
    // An empty result means no app is bound to shaking, and the alert asks the user to bind one;
    // nothing is opened or reported.
    const std::optional<KZAppModel> app = KZAppOperations::queryShakeAllApps();
    if (!app) {
        auto *alert = new AlertView(QString(), QString::fromUtf8(kNoShakeAppMessage), kOk);
        alert->show();
        return;
    }
    openApp(app->appId);
    // The behaviour report follows the open request and carries the app id together with the shake
    // label.
    reportBehaviour({.eventId = QStringLiteral("106"), .appId = app->appId, .label = kShakeLabel});
}

void KZTabBarController::openApp(const QString &appId)
{
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    // Without an application delegate or a root stack, nothing opens and only a warning is logged.
    NavigationController *root = delegate ? delegate->rootNavController() : nullptr;
    if (!root) {
        KZLOG_WARN("{}", "no root navigation stack to open the app on");
        return;
    }
    const QList<ViewController *> pages = root->viewControllers();
    // On an empty root stack, the app opens on the root stack itself.
    if (pages.isEmpty()) {
        KZWebAppOpener::goAppWebViewByAppId(appId, root);
        return;
    }
    // The tab controller at the bottom of the root stack is used, which need not be this object.
    // If that page is not a KZTabBarController, nothing opens.
    auto *tabs = qobject_cast<KZTabBarController *>(pages.first());
    if (!tabs)
        return;
    switch (tabs->selectedIndex()) {
    case 0:
        KZWebAppOpener::goAppWebViewByAppId(appId, tabs->navPortal());
        break;
    case 1:
        KZWebAppOpener::goAppWebViewByAppId(appId, tabs->navNews());
        break;
    case 2:
        KZWebAppOpener::goAppWebViewByAppId(appId, tabs->navMyself());
        break;
    // A selected index outside the three tabs opens nothing.
    default:
        break;
    }
}
