// The portal tab in the running shell against the demo platform: a guest's
// first run, automatic login, log-off and a tab rebuild after a node change,
// with the requests the platform received and the strip rows after each.

#include "NetFixture.h"
#include "SessionNotifications.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "AutoLoginStore.h"
#include "DemoData.h"
#include "KZExpressAppOperation.h"
#include "KZLogOffView.h"
#include "KZLoginViewController.h"
#include "KZMyselfViewController.h"
#include "KZPortalViewController.h"
#include "KZRecivePhoneViewController.h"
#include "KZTabBarController.h"
#include "KZThreeDESCrypt.h"
#include "KitTesting.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ShellOverrides.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

namespace {

const QString kDesktop = QStringLiteral("app/getDesktopInfo.do");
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

    // Log-off: the session goes, the strip stays until its next refresh.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);
    EXPECT_TRUE(GlobalData::shareInstance().nameCode.isEmpty());
    EXPECT_EQ(rows(), kDemoStrip);

    // Logged in again, then the node changes and the tabs are built anew:
    // one portal answers the next login, once.
    portal()->autoLoginRequest();
    ASSERT_TRUE(platform.waitForRequests(servicePath(c.loginPath), 2));
    ASSERT_TRUE(TestKit::waitUntil([] { return GlobalData::shareInstance().isLogin; }));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 3));
    QPointer<KZPortalViewController> old = portal();
    delegate->serverNodeChanged();
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);
    delegate->goMainView();
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->isDiscarded());
    EXPECT_FALSE(old->carouselTimer()->isActive());
    EXPECT_NE(portal(), old.data());
    // The new portal is a guest's: after the first use it asks nothing.
    TestKit::processEvents();
    EXPECT_EQ(desktopNameCodes().size(), 3);
    EXPECT_EQ(rows(), QStringList());

    GlobalData &state = GlobalData::shareInstance();
    state.loginSucId = QStringLiteral("demo-user-1");
    state.token = QStringLiteral("demo-token-1");
    state.nameCode = kDemoUser;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLoginSuccess));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktop), 4));
    ASSERT_TRUE(TestKit::waitUntil([&] { return rows() == kDemoStrip; }));
    TestKit::processEvents();
    EXPECT_EQ(desktopNameCodes().size(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, PortalStart,
    ::testing::Values(
        StartCase{.name = "Phone", .provider = false, .loginPath = QStringLiteral("extuser/userLoginV3.do")},
        StartCase{.name = "Provider", .provider = true, .loginPath = QStringLiteral("extuser/userLoginV4.do")}),
    TestKit::RowName());

// The log-off with every real observer of the notice in place (portal, main
// page, mine tab): the platform must hear who left, not an empty name.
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
    ASSERT_EQ(GlobalData::shareInstance().nameCode, kDemoUser);

    NavigationController *mine = delegate->mainTabBarViewController()->navMyself();
    ASSERT_TRUE(mine);
    if (GetParam().givingUpBinding) {
        auto *phoneStep = new KZRecivePhoneViewController;
        phoneStep->setIsBind(true);
        mine->pushViewController(phoneStep, false);
        phoneStep->back();
        ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
        ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    } else {
        auto *page = qobject_cast<KZMyselfViewController *>(mine->viewControllers().first());
        ASSERT_TRUE(page);
        page->didSelectRowAtIndexPath(5, 0);
        KZLogOffView *sheet = nullptr;
        ASSERT_TRUE(TestKit::waitUntil([&] {
            sheet = delegate->window()->findChild<KZLogOffView *>();
            return sheet && sheet->isVisible();
        }));
        KitTesting::tap(sheet->logoffBtn());
    }

    const QString quit = servicePath(QStringLiteral("user/cancleLogin.do"));
    ASSERT_TRUE(platform.waitForRequests(quit));
    const QJsonObject body = platform.requests(quit).first().jsonBody();
    EXPECT_EQ(body.value(QStringLiteral("nameCode")).toString(), kDemoUser);
    EXPECT_EQ(body.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);
    EXPECT_TRUE(GlobalData::shareInstance().nameCode.isEmpty());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));
}

INSTANTIATE_TEST_SUITE_P(Ways, LogOffFlow,
                         ::testing::Values(LogOffCase{.name = "MineSheet", .givingUpBinding = false},
                                           LogOffCase{.name = "GivingUpTheBinding", .givingUpBinding = true}),
                         TestKit::RowName());

} // namespace
