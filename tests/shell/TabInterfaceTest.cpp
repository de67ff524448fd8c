// The main tab interface in-process: tabs, bar visibility, the logged-out
// rule, the gesture lock after start-up, the update mark, theme colours and
// the shake handling of a replaced interface.

#include "AlertView.h"
#include "AppDelegate.h"
#include "CoreNotifications.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZDBManager.h"
#include "KZExpressAppOperation.h"
#include "KZGestureLock.h"
#include "KZLockScreenView.h"
#include "KZLoginViewController.h"
#include "KZNavigationController.h"
#include "KZPortalViewController.h"
#include "KZSoundEffect.h"
#include "KZTabBarController.h"
#include "KZWebAppManipulator.h"
#include "KZWindow.h"
#include "KitImage.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "NavigationBar.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "ShellOverrides.h"
#include "TabBar.h"
#include "TabBarItem.h"
#include "TestKit.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace {

class TabInterfaceTest : public FreshHomeTest {
protected:
    // Runs before every test and resets the singleton global state that all tests share. It leaves
    // the user logged out, off a fresh start (so no gesture lock), without a name code (a guest),
    // and on the white-blue theme. Only then does it build a new delegate and window, so nothing
    // from one test's interface reaches the next.
    void SetUp() override
    {
        // Opens the database settings before any app, strip or setting rows are written; TearDown
        // closes the database last.
        KZDBManager::initDBSettings();
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.isFirstGoingApp = false;
        state.nameCode = QString();
        state.qnServerCode = KZNodeDirectoryModel(); // no version check
        state.settingModel.rockFlag = 1;
        // The white-blue theme is the starting point that ThemeColoursOfTheBars builds on.
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        // Held as a member so the hook override lasts for the whole test.
        delegateHooks = TestKit::overrideDelegateHooks();
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        // The window is key and visible before any test calls goMainView, which builds the tab
        // interface into it.
        delegate->window()->makeKeyAndVisible();
    }

    // Teardown runs in a fixed order: left-over alerts, the gesture lock, then the delegate, and
    // then pending events so deferred deletions finish before the database closes.
    void TearDown() override
    {
        // Alerts a test leaves open, such as the shake alert, would otherwise outlive the
        // interface that raised them.
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        KZGestureLock::shareInstance()->hideGestureLock();
        delegate.reset();
        TestKit::processEvents();
        KZDBManager::closeDB();
    }

    // Each goMainView builds a new controller, so tests fetch it again here rather than keep an
    // old pointer.
    KZTabBarController *tabs() const { return delegate->mainTabBarViewController(); }

    // Declared before delegate, so members are destroyed in reverse order: the delegate goes first
    // while the hooks are still overridden.
    TestKit::ScopedOverride delegateHooks;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(TabInterfaceTest, ThreeTabsWithTitlesAndFinishedImages)
{
    delegate->goMainView();
    KZTabBarController *main = tabs();
    ASSERT_NE(main, nullptr);
    // Exactly three stacks; the loop below relies on indexes 0 to 2.
    ASSERT_EQ(main->viewControllers().size(), 3);
    const QStringList titles{QStringLiteral("门户"), QStringLiteral("资讯"), QStringLiteral("我的")};
    const QList<KZNavigationController *> stacks{main->navPortal(), main->navNews(), main->navMyself()};
    // For each index, the tab title, the stack at that position and both of its item images are
    // checked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(main->tabBar()->titleAt(i), titles.at(i));
        EXPECT_EQ(main->viewControllers().at(i), stacks.at(i));
        EXPECT_FALSE(stacks.at(i)->tabBarItem()->image().isNull()) << i;
        EXPECT_FALSE(stacks.at(i)->tabBarItem()->selectedImage().isNull()) << i;
    }
    // "我的" is the page's own title; the other two are the stacks' tab titles.
    EXPECT_EQ(main->navMyself()->viewControllers().first()->title(), QStringLiteral("我的"));
    // The portal stack's root is the portal page, and the delegate hands out that same object.
    EXPECT_EQ(main->navPortal()->viewControllers().first(), main->portalVc());
    EXPECT_EQ(delegate->portalVc(), main->portalVc());
    // Without a web home page node, no main page is made.
    EXPECT_EQ(delegate->tabMainPage(), nullptr);
    // The window's root is a navigation controller whose own bar is hidden, so only the tab stacks
    // show bars.
    EXPECT_TRUE(delegate->rootNavController()->isNavigationBarHidden());
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->rootNavController());
    // A new interface opens on the portal tab with its bar showing.
    EXPECT_EQ(main->selectedIndex(), 0);
    EXPECT_TRUE(main->tabBar()->isVisible());
}

// A node with a web home page shows it as the news tab's root.
TEST_F(TabInterfaceTest, AWebHomePageNodeGetsTheMainPageInTheNewsTab)
{
    // The flag is set only around goMainView and cleared at once, so later tests do not see it in
    // the shared state; the checks below show the choice is made while the interface is built.
    GlobalData::shareInstance().currentNode.useWebview = 1;
    delegate->goMainView();
    GlobalData::shareInstance().currentNode.useWebview = 0;
    KZTabBarController *main = tabs();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(delegate->tabMainPage(), nullptr);
    EXPECT_EQ(main->tabMainPage(), delegate->tabMainPage());
    // The main page lives in the news stack itself, and that tab keeps its news title.
    EXPECT_EQ(main->navMainPage(), main->navNews());
    EXPECT_EQ(main->navNews()->viewControllers().first(), main->tabMainPage());
    EXPECT_EQ(main->tabBar()->titleAt(1), QStringLiteral("资讯"));
    EXPECT_EQ(main->navPortal()->viewControllers().first(), main->portalVc());
}

// The news tab is left out: its bar follows the news site's own pages.
TEST_F(TabInterfaceTest, EachRootPageShowsTheTabBarAgain)
{
    delegate->goMainView();
    KZTabBarController *main = tabs();
    // Checks the mine tab, then the portal tab.
    for (int index : {2, 0}) {
        // The bar is hidden first, so a visible bar afterwards proves that the selection brought
        // it back.
        main->setTabBarHidden(true);
        EXPECT_FALSE(main->tabBar()->isVisible());
        // Accepts a tap that selects the tab or a tab already selected; if neither held,
        // setSelectedIndex selects it so the visibility checks still run.
        ASSERT_TRUE(KitTesting::tapTab(main, index) || main->selectedIndex() == index);
        if (main->selectedIndex() != index) {
            main->setSelectedIndex(index);
        }
        EXPECT_EQ(main->selectedIndex(), index);
        EXPECT_FALSE(main->isTabBarHidden()) << index;
        EXPECT_TRUE(main->tabBar()->isVisible()) << index;
    }
}

TEST_F(TabInterfaceTest, MineTabOpensTheLoginPageWhileLoggedOut)
{
    delegate->goMainView();
    KZTabBarController *main = tabs();
    main->setSelectedIndex(2);
    auto *mine = qobject_cast<NavigationController *>(main->viewControllers().at(2));
    ASSERT_TRUE(mine);
    // The mine page's first row, its header.
    QWidget *header = KitTesting::findWidget(QStringLiteral("mineRow_0_0"), mine);
    ASSERT_TRUE(header);
    // While logged out, tapping the header pushes the login page onto the mine stack and hides the
    // tab bar; both happen later, so the test polls for them.
    KitTesting::tap(header);
    ASSERT_TRUE(
        TestKit::waitUntil([mine] { return qobject_cast<KZLoginViewController *>(mine->topViewController()); }));
    EXPECT_TRUE(TestKit::waitUntil([main] { return main->isTabBarHidden(); }));
    // Popped without animation so TearDown starts from the stack's root.
    mine->popViewController(false);
}

TEST_F(TabInterfaceTest, AWebAppAskingForALoginGetsTheLoginPage)
{
    delegate->goMainView();
    auto *portal = qobject_cast<NavigationController *>(tabs()->viewControllers().at(0));
    ASSERT_TRUE(portal);
    // A web app page pushed over the portal; pending events are processed before it asks for the
    // login page.
    auto *app = new KZAppWebViewController;
    portal->pushViewController(app, false);
    TestKit::processEvents();
    app->goLoginView();
    ASSERT_TRUE(
        TestKit::waitUntil([portal] { return qobject_cast<KZLoginViewController *>(portal->topViewController()); }));
    // The login page pushed over a web app hides the tab bar.
    EXPECT_TRUE(portal->topViewController()->hidesBottomBarWhenPushed());
    portal->popToRootViewController(false);
    TestKit::processEvents();
}

TEST_F(TabInterfaceTest, ComesBackOnThePortalTabUnlessLoggedIn)
{
    for (const bool loggedIn : {false, true}) {
        GlobalData::shareInstance().isLogin = loggedIn;
        // Each pass builds a new interface, so tabs() is fetched again.
        delegate->goMainView();
        KZTabBarController *main = tabs();
        main->setSelectedIndex(2);
        // Hiding and then showing the window returns a logged-out user to tab 0; a logged-in user
        // stays on tab 2.
        delegate->window()->hide();
        delegate->window()->show();
        EXPECT_EQ(main->selectedIndex(), loggedIn ? 2 : 0) << loggedIn;
    }
}

TEST_F(TabInterfaceTest, GestureLockOnlyAfterAFreshStart)
{
    // A stored pattern under the lock screen's key, so there is a lock to show.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("digest"),
                                                   QLatin1String(KZLockScreenView::kPatternKey));
    for (const bool freshStart : {true, false}) {
        // Each pass starts with the lock hidden; hiding can finish later, and the lock window may
        // not exist at all.
        KZGestureLock::shareInstance()->hideGestureLock();
        ASSERT_TRUE(TestKit::waitUntil([] {
            Window *lock = KZGestureLock::shareInstance()->lockWindow();
            return !lock || !lock->isVisible();
        }));
        GlobalData::shareInstance().isFirstGoingApp = freshStart;
        delegate->goMainView();
        Window *lock = KZGestureLock::shareInstance()->lockWindow();
        // The lock window shows only after a fresh start.
        EXPECT_EQ(lock && lock->isVisible(), freshStart) << freshStart;
    }
}

TEST_F(TabInterfaceTest, ReplacedInterfaceReactsOnceToAShake)
{
    int vibrations = 0;
    // Counts each vibration instead of vibrating.
    const auto motor = TestKit::overrideVibrator([&vibrations] { ++vibrations; });
    delegate->goMainView();
    // The QPointer turns null once the first controller is deleted, which the test waits for
    // further down.
    QPointer<KZTabBarController> first = tabs();
    // The second goMainView replaces the interface; the old controller is deleted later, not here.
    delegate->goMainView();
    ASSERT_NE(first, tabs());

    // At once, while the old interface still waits for its deletion.
    delegate->window()->shake();
    // A single shake gives one vibration and one alert, even while the old interface still exists.
    EXPECT_EQ(vibrations, 1);
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1);
    const auto alert = KitTesting::visibleAlert();
    EXPECT_EQ(alert->title, QString());
    EXPECT_EQ(alert->message, QStringLiteral("请去设置页面绑定摇一摇相关联的应用"));
    EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("确定")});
    // Dismisses the alert, so the count at the end sees only the second shake's alert.
    EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));

    // And once the old one is gone.
    EXPECT_TRUE(TestKit::waitUntil([&] { return first.isNull(); }));
    delegate->window()->shake();
    // The second shake counts 2 in total, so the removed interface left no reaction behind.
    EXPECT_EQ(vibrations, 2);
    EXPECT_EQ(AlertView::visibleAlerts().size(), 1);
}

// One row of the update-mark table: the apps in the database, the quick-launch strip rows, and the
// mark's visibility before and after an update notice.
struct MarkCase {
    const char *name;
    QString nameCode = {};                // blank: a guest
    QList<QPair<QString, bool>> apps;     // app id, update waiting
    QList<QPair<QString, QString>> strip; // owner, app id
    bool markBefore;
    bool markAfter;
};

// Cases print as their names.
void PrintTo(const MarkCase &row, std::ostream *out)
{
    *out << row.name;
}

// Reuses the tab fixture's setup with a MarkCase parameter.
class UpdateMarkTest : public TabInterfaceTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(UpdateMarkTest, FollowsTheQuickLaunchApps)
{
    const MarkCase &c = GetParam();
    // Each app is stored as installed; apps marked for update also get their update message set to
    // 1.
    for (const auto &[appId, update] : c.apps) {
        KZAppModel app;
        app.appId = appId;
        app.appName = appId;
        app.isHasUpdateMsg = update;
        app.state = KZAppStateInstalled;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
        if (update) {
            ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(appId, 1));
        }
    }
    // Strip rows belong to an owner; only rows of the current name code count, and a guest's rows
    // are owned by "guest".
    for (const auto &[owner, appId] : c.strip) {
        KZExpressAppModel entry;
        entry.userId = owner;
        entry.appId = appId;
        ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(entry));
    }
    // Set before goMainView, so the new interface reads strip rows for this user.
    GlobalData::shareInstance().nameCode = c.nameCode;
    delegate->goMainView();
    QLabel *mark = tabs()->badgeView();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->parentWidget(), tabs()->tabBar());
    // The mark is a 10 by 10 dot at (66, 4) on the tab bar itself.
    EXPECT_EQ(mark->geometry(), QRect(66, 4, 10, 10));
    // Showing the mark first lets rows prove that it gets hidden (NoneHasUpdate) or kept
    // (OtherUsersStrip).
    if (c.markBefore) {
        mark->show();
    }
    // After the update notice for a1, the mark shows if a strip app of this user waits for an
    // update. In SecondOfTwoHasUpdate, a2 waits, so it shows; in NoneHasUpdate it hides; in
    // OtherUsersStrip, u1 has no rows, so the mark keeps its earlier state.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppUpdate),
                                                             QStringLiteral("a1"));
    EXPECT_EQ(mark->isVisible(), c.markAfter);
}

INSTANTIATE_TEST_SUITE_P(Marks, UpdateMarkTest,
                         ::testing::Values(MarkCase{.name = "GuestEntryWithUpdate",
                                                    .apps = {{"a1", true}},
                                                    .strip = {{"guest", "a1"}},
                                                    .markBefore = false,
                                                    .markAfter = true},
                                           MarkCase{.name = "SecondOfTwoHasUpdate",
                                                    .nameCode = QStringLiteral("u1"),
                                                    .apps = {{"a1", false}, {"a2", true}},
                                                    .strip = {{"u1", "a1"}, {"u1", "a2"}},
                                                    .markBefore = false,
                                                    .markAfter = true},
                                           MarkCase{.name = "NoneHasUpdate",
                                                    .nameCode = QStringLiteral("u1"),
                                                    .apps = {{"a1", false}, {"a2", false}},
                                                    .strip = {{"u1", "a1"}, {"u1", "a2"}},
                                                    .markBefore = true,
                                                    .markAfter = false},
                                           // Another user's strip: nothing matches, the mark keeps its state.
                                           MarkCase{.name = "OtherUsersStrip",
                                                    .nameCode = QStringLiteral("u1"),
                                                    .apps = {{"a1", true}},
                                                    .strip = {{"guest", "a1"}},
                                                    .markBefore = true,
                                                    .markAfter = true}),
                         TestKit::RowName());

// Theme changes arrive as a notification carrying the theme key; the bar colours of the tab bar
// and of all three stacks follow it.
TEST_F(TabInterfaceTest, ThemeColoursOfTheBars)
{
    delegate->goMainView();
    KZTabBarController *main = tabs();
    // An invalid QColor() means the bar has no tint.
    struct {
        const char *theme;
        QColor bar;
        QColor title;
        QColor selected;
        QColor navigationTitle;
    } const cases[] = {
        {.theme = ThemeManager::kNetGreen,
         .bar = QColor(36, 126, 129),
         .title = QColor(5, 63, 64),
         .selected = QColor(232, 246, 247),
         .navigationTitle = Qt::white},
        {.theme = ThemeManager::kWhiteGreen,
         .bar = QColor(),
         .title = QColor(51, 51, 51),
         .selected = QColor(11, 126, 129),
         .navigationTitle = QColor(51, 51, 51)},
        {.theme = ThemeManager::kWhiteBlue,
         .bar = QColor(),
         .title = QColor(51, 51, 51),
         .selected = QColor(0, 116, 225),
         .navigationTitle = QColor(51, 51, 51)},
        // A key outside the three leaves the colours as they were.
        {.theme = "Dark_Purple",
         .bar = QColor(),
         .title = QColor(51, 51, 51),
         .selected = QColor(0, 116, 225),
         .navigationTitle = QColor(51, 51, 51)},
    };
    // Rows run in order, so the unknown key's row repeats the white-blue row before it.
    for (const auto &c : cases) {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(CoreNotifications::kThemeDidChange),
                                                                 QLatin1String(c.theme));
        EXPECT_EQ(main->tabBar()->barTintColor(), c.bar) << c.theme;
        EXPECT_EQ(main->tabBar()->titleColor(), c.title) << c.theme;
        EXPECT_EQ(main->tabBar()->selectedTitleColor(), c.selected) << c.theme;
        for (KZNavigationController *stack : {main->navPortal(), main->navNews(), main->navMyself()}) {
            EXPECT_EQ(stack->navigationBar()->barTintColor(), c.bar) << c.theme;
            EXPECT_EQ(stack->navigationBar()->titleColor(), c.navigationTitle) << c.theme;
        }
    }
}

// A one-character badge is a 20 by 20 square; longer text widens it to the text's advance plus 7,
// rounded. For example, an advance of 36.4 gives 43.
TEST_F(TabInterfaceTest, CountBadgeWidthFollowsItsText)
{
    TabBarBadageView badge;
    badge.move(5, 6);
    badge.setText(QStringLiteral("5"));
    EXPECT_EQ(badge.geometry(), QRect(5, 6, 20, 20));
    const QString wide = QStringLiteral("12345");
    badge.setText(wide);
    const qreal textWidth = QFontMetricsF(badge.font()).horizontalAdvance(wide);
    // With more than 15 the wide badge is certain to exceed 20, so this case differs from the
    // square.
    ASSERT_GT(textWidth, 15);
    EXPECT_EQ(badge.geometry(), QRect(5, 6, qRound(textWidth + 7), 20));
}

// Screenshots of the news tab with the update mark shown in each of the three themes; none may be
// blank.
TEST_F(TabInterfaceTest, ScreensInTheThreeThemes)
{
    delegate->goMainView();
    KZNavigationController *news = tabs()->navNews();
    tabs()->setSelectedIndex(1);
    tabs()->badgeView()->show();
    for (const char *theme : {ThemeManager::kNetGreen, ThemeManager::kWhiteBlue, ThemeManager::kWhiteGreen}) {
        ThemeManager::sharedInstance().setTheme(QLatin1String(theme));
        // Events are processed so the theme is repainted before the shot.
        TestKit::processEvents();
        const QImage screen =
            KitTesting::screenshot(delegate->window(), QStringLiteral("tabs-%1").arg(QLatin1String(theme)));
        EXPECT_FALSE(KitTesting::isBlank(screen)) << theme;
    }
    // The news stack is still on screen after all three theme changes.
    EXPECT_TRUE(news->isVisible());
}

} // namespace
