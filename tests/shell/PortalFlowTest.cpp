// The portal tab in the running shell against the demo platform: a guest's
// first run, automatic login, log-off and a tab rebuild after a node change,
// with the requests the platform received and the strip rows after each.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "SessionNotifications.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "AutoLoginStore.h"
#include "CHKeychain.h"
#include "DemoData.h"
#include "KZBaseViewController.h"
#include "KZExpressAppOperation.h"
#include "KZLogOffView.h"
#include "KZLoginViewController.h"
#include "KZMyselfViewController.h"
#include "KZPortalViewController.h"
#include "KZRecivePhoneViewController.h"
#include "KZTabBarController.h"
#include "KZThreeDESCrypt.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ShellOverrides.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

namespace {

using DemoPlatform::kDesktop;
const QString kDemoUser = QStringLiteral("13800000000");
const QStringList kGuestStrip{QStringLiteral("demo.webapp.bill"), QStringLiteral("demo.webapp.notice")};
const QStringList kDemoStrip{QStringLiteral("demo.webapp.bill"), QStringLiteral("demo.webapp.device"),
                             QStringLiteral("demo.webapp.service"), QStringLiteral("demo.native.map"),
                             QStringLiteral("demo.webapp.notice")};

class PortalFlowTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.loadDemoData();
        GlobalData &state = GlobalData::shareInstance();
        state.isFirstGoingApp = false;
        state.isLogin = false;
        state.loginSucId = QString();
        state.token = QString();
        state.nameCode = QString();
        state.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
        state.qnServerCode.ajaxUrl = QStringLiteral("https://%1").arg(platform.host());
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
    }

    void TearDown() override
    {
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        delegate.reset();
        TestKit::processEvents();
        PlatformTest::TearDown();
    }

    KZPortalViewController *portal() const { return delegate->portalVc(); }

    QStringList rows() const
    {
        QStringList ids;
        if (portal())
            for (const KZExpressAppModel &row : portal()->expressAppData())
                ids << row.appId;
        return ids;
    }

    // The name codes the desktop requests carried, in order.
    QStringList desktopNameCodes() const
    {
        QStringList codes;
        for (const auto &request : platform.requests(servicePath(kDesktop)))
            codes << request.jsonBody().value(QStringLiteral("namecode")).toString();
        return codes;
    }

    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(PortalFlowTest, GuestFirstRunAsksOnceAndKeepsTheStripAfterARebuild)
{
    delegate->goMainView();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return rows() == kGuestStrip; }));
    EXPECT_EQ(desktopNameCodes(), QStringList{QString()});
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("NotFirstUseFlag")));

    delegate->goMainView();
    TestKit::processEvents();
    EXPECT_EQ(rows(), kGuestStrip);
    EXPECT_EQ(desktopNameCodes().size(), 1);
}

struct StartCase {
    const char *name;
    bool provider;
    QString loginPath;
};

void PrintTo(const StartCase &c, std::ostream *out)
{
    *out << c.name;
}

class PortalStart : public PortalFlowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PortalStart, AutomaticLoginLogOffAndNodeChange)
{
    const StartCase &c = GetParam();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(true, QStringLiteral("NotFirstUseFlag"));
    defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
    defaults.setObject(KZThreeDESCrypt::encrypt(kDemoUser), QStringLiteral("keyLastUserId"));
    if (c.provider) {
        defaults.setObject(QStringLiteral("4"), QStringLiteral("ThirdLoginType"));
        defaults.setObject(QStringLiteral("demo-wechat-token"), QStringLiteral("thirdopenid"));
        defaults.setObject(KZThreeDESCrypt::encrypt(QStringLiteral("微信用户")), QStringLiteral("loginouserName"));
    } else {
        defaults.setObject(QStringLiteral("PhoneLogin"), QStringLiteral("ThirdLoginType"));
        AutoLoginStore::setLastPassword(QStringLiteral("demo1234"));
    }

    // Start-up: the stored user's desktop, then the automatic login and the
    // desktop once more for the logged-in user.
    delegate->goMainView();
    ASSERT_TRUE(portal());
    portal()->autoLoginRequest();
    ASSERT_TRUE(platform.waitForRequests(servicePath(c.loginPath)));
    ASSERT_TRUE(TestKit::waitUntil([] { return GlobalData::shareInstance().isLogin; }));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 2));
    EXPECT_EQ(desktopNameCodes(), (QStringList{kDemoUser, kDemoUser}));
    ASSERT_TRUE(TestKit::waitUntil([&] { return rows() == kDemoStrip; }));
    EXPECT_EQ(KZExpressAppOperation::queryAllExpressAppInfoByUser(kDemoUser).size(), kDemoStrip.size());

    // Log-off: the session goes, and the strip is a guest's.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);
    EXPECT_TRUE(GlobalData::shareInstance().nameCode.isEmpty());
    EXPECT_NE(rows(), kDemoStrip);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 3));
    ASSERT_TRUE(TestKit::waitUntil([&] { return rows() == kGuestStrip; }));
    EXPECT_EQ(desktopNameCodes().last(), QString());

    // Logged in again, then the node changes and the tabs are built anew:
    // one portal answers the next login, once.
    portal()->autoLoginRequest();
    ASSERT_TRUE(platform.waitForRequests(servicePath(c.loginPath), 2));
    ASSERT_TRUE(TestKit::waitUntil([] { return GlobalData::shareInstance().isLogin; }));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 4));
    QPointer<KZPortalViewController> old = portal();
    delegate->serverNodeChanged();
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);
    delegate->goMainView();
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->isDiscarded());
    EXPECT_FALSE(old->carouselTimer()->isActive());
    EXPECT_NE(portal(), old.data());
    // The log-off of the node change asked for a guest's strip; the new
    // portal is a guest's, which after the first use asks nothing more.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 5));
    TestKit::processEvents();
    EXPECT_EQ(desktopNameCodes().size(), 5);
    EXPECT_EQ(desktopNameCodes().last(), QString());
    EXPECT_EQ(rows(), kGuestStrip);

    GlobalData &state = GlobalData::shareInstance();
    state.loginSucId = QStringLiteral("demo-user-1");
    state.token = QStringLiteral("demo-token-1");
    state.nameCode = kDemoUser;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLoginSuccess));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 6));
    ASSERT_TRUE(TestKit::waitUntil([&] { return rows() == kDemoStrip; }));
    TestKit::processEvents();
    EXPECT_EQ(desktopNameCodes().size(), 6);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, PortalStart,
    ::testing::Values(
        StartCase{.name = "Phone", .provider = false, .loginPath = QStringLiteral("extuser/userLoginV3.do")},
        StartCase{.name = "Provider", .provider = true, .loginPath = QStringLiteral("extuser/userLoginV4.do")}),
    TestKit::RowName());

// The log-off with every real observer of the notice in place (portal, main
// page, mine tab), through the mine tab's sheet and through giving up the
// phone binding: each asks first and lets the user turn back, then the
// session ends everywhere and the platform hears who left, not an empty name.
struct LogOffCase {
    const char *name;
    bool givingUpBinding;
};

void PrintTo(const LogOffCase &c, std::ostream *out)
{
    *out << c.name;
}

class LogOffFlow : public PortalFlowTest, public ::testing::WithParamInterface<LogOffCase> {};

TEST_P(LogOffFlow, ThePlatformHearsWhoLeft)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(true, QStringLiteral("NotFirstUseFlag"));
    defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
    defaults.setObject(KZThreeDESCrypt::encrypt(kDemoUser), QStringLiteral("keyLastUserId"));
    defaults.setObject(QStringLiteral("PhoneLogin"), QStringLiteral("ThirdLoginType"));
    AutoLoginStore::setLastPassword(QStringLiteral("demo1234"));
    delegate->goMainView();
    ASSERT_TRUE(portal());
    portal()->autoLoginRequest();
    ASSERT_TRUE(TestKit::waitUntil([] { return GlobalData::shareInstance().isLogin; }));
    GlobalData &state = GlobalData::shareInstance();
    ASSERT_EQ(state.nameCode, kDemoUser);
    ASSERT_FALSE(state.loginSucId.isEmpty());

    NavigationController *mine = delegate->mainTabBarViewController()->navMyself();
    ASSERT_TRUE(mine);
    const QString quit = servicePath(QStringLiteral("user/cancleLogin.do"));
    auto stillLoggedIn = [&] {
        EXPECT_TRUE(state.isLogin);
        EXPECT_EQ(state.nameCode, kDemoUser);
        EXPECT_EQ(AutoLoginStore::lastPassword(), QStringLiteral("demo1234"));
        EXPECT_TRUE(platform.requests(quit).isEmpty());
    };
    if (GetParam().givingUpBinding) {
        auto *phoneStep = new KZRecivePhoneViewController;
        phoneStep->setIsBind(true);
        mine->pushViewController(phoneStep, false);
        // "取消" keeps the page and the session.
        phoneStep->back();
        ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
        EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("只有完成手机号绑定才能使用哦!"));
        EXPECT_EQ(KitTesting::visibleAlert()->buttons, (QStringList{QStringLiteral("确定"), QStringLiteral("取消")}));
        ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("取消")));
        EXPECT_EQ(mine->topViewController(), phoneStep);
        stillLoggedIn();

        phoneStep->back();
        ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
        ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    } else {
        // "取消" only slides the sheet away.
        auto *page = qobject_cast<KZMyselfViewController *>(mine->viewControllers().first());
        ASSERT_TRUE(page);
        page->didSelectRowAtIndexPath(5, 0);
        QPointer<KZLogOffView> sheet;
        ASSERT_TRUE(TestKit::waitUntil([&] {
            sheet = delegate->window()->findChild<KZLogOffView *>();
            return sheet && sheet->isVisible() && sheet->y() == 0;
        }));
        EXPECT_EQ(sheet->bgView()->geometry(), QRect(0, MainWindow::kHeight - 182, MainWindow::kWidth, 182));
        EXPECT_EQ(sheet->describeLab()->text(),
                  QStringLiteral("退出后不会删除任何历史数据，下次登录依然可以使用本账号。"));
        KitTesting::tap(sheet->cancelBtn());
        ASSERT_TRUE(TestKit::waitUntil([&] { return sheet.isNull(); }));
        stillLoggedIn();

        // From deeper in the tab, the log-off returns to its first page.
        mine->pushViewController(new KZBaseViewController, false);
        mine->pushViewController(new KZBaseViewController, false);
        sheet = KZLogOffView::showFrom(mine);
        KitTesting::tap(sheet->logoffBtn());
        EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
        EXPECT_TRUE(defaults.boolForKey(QStringLiteral("reloginORsignout")));
    }

    ASSERT_TRUE(platform.waitForRequests(quit));
    const QJsonObject body = platform.requests(quit).first().jsonBody();
    EXPECT_EQ(body.value(QStringLiteral("nameCode")).toString(), kDemoUser);
    EXPECT_EQ(body.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
    EXPECT_TRUE(TestKit::waitUntil([&] { return mine->viewControllers().size() == 1; }));
    EXPECT_FALSE(state.isLogin);
    EXPECT_TRUE(state.nameCode.isEmpty());
    EXPECT_TRUE(state.loginSucId.isEmpty());
    EXPECT_TRUE(state.token.isEmpty());
    EXPECT_TRUE(AutoLoginStore::lastPassword().isEmpty());
    EXPECT_FALSE(CHKeychain::load(QStringLiteral("keyLastPasswd")).isValid());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));

    // The strip is a guest's again, as the platform gives it to a guest.
    EXPECT_NE(rows(), kDemoStrip);
    ASSERT_TRUE(TestKit::waitUntil([&] { return rows() == kGuestStrip; }));
    // The kept rows show at once; the platform is asked for a guest's after.
    // Nothing asked as a guest before (not a first use), so any empty name is
    // that request; an account's request sent before the log-off may still
    // arrive after it on a busy machine, and its answer stays the account's.
    EXPECT_TRUE(TestKit::waitUntil([&] { return desktopNameCodes().contains(QString()); }))
        << desktopNameCodes().join(u',').toStdString();
    EXPECT_EQ(rows(), kGuestStrip);
    // The account's customer numbers went with it: an app that needs one
    // finds the device's own, asked for as a guest, never the account's.
    const auto lists = platform.requests(servicePath(QStringLiteral("extuser/getAccountList.do")));
    const bool guestListAsked =
        !lists.isEmpty() && lists.last().jsonBody().value(QStringLiteral("userType")).toString() == "1003";
    EXPECT_TRUE(guestListAsked || !state.consnoArr.has_value());
    if (!guestListAsked) {
        EXPECT_TRUE(state.publicUserId.isEmpty());
    }

    // Logged out already: the notice still goes out, nothing is sent.
    auto *plain = new KZLogOffView;
    plain->logoffRequest();
    TestKit::processEvents();
    EXPECT_EQ(platform.requests(quit).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, LogOffFlow,
                         ::testing::Values(LogOffCase{.name = "MineSheet", .givingUpBinding = false},
                                           LogOffCase{.name = "GivingUpTheBinding", .givingUpBinding = true}),
                         TestKit::RowName());

} // namespace
