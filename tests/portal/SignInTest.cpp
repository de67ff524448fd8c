// The sign-in state on the portal: automatic login, login and log-off
// announcements, and the user's picture.

#include "AccountNotifications.h"
#include "DemoPlatform.h"
#include "PortalFixture.h"
#include "SessionNotifications.h"

#include "AutoLoginStore.h"
#include "KZThreeDESCrypt.h"
#include "UserInfoOperations.h"

#include <QTcpServer>

namespace {

using DemoPlatform::kStoredLogin;
// The request a provider login sends; a phone login goes to kStoredLogin instead, as the two
// AutomaticLogin rows show.
const QString kProviderLogin = QStringLiteral("extuser/userLoginV4.do");
// Events travel as requests to this path and are told apart by the opt_type field of their JSON
// body.
const QString kEvent = QStringLiteral("category/uploadappinfo.do");
// The demo user's rows as the demo platform's desktop answer gives them, in strip order.
const QStringList kDemoStrip{kBill, kDevice, kService, kMap, kNotice};

class SignInTest : public PortalTest {
protected:
    void SetUp() override
    {
        PortalTest::SetUp();
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        // The guest's first desktop has been asked for already.
        defaults.setBool(true, QStringLiteral("NotFirstUseFlag"));
        // Auto-login is on for every test; the failure test turns it on again before each row
        // because a refusal turns it off.
        defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
    }

    // Leaves what an automatic phone login reads: the login type "PhoneLogin", the user id
    // encrypted with KZThreeDESCrypt, and the password kept by AutoLoginStore.
    static void storePhoneLogin(const QString &password)
    {
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(QStringLiteral("PhoneLogin"), QStringLiteral("ThirdLoginType"));
        defaults.setObject(KZThreeDESCrypt::encrypt(kDemoUser), QStringLiteral("keyLastUserId"));
        AutoLoginStore::setLastPassword(password);
    }

    // Leaves a provider login of type "4", the same value the login request must carry as
    // loginType, with an open id and the encrypted name that the greeting shows after the login.
    static void storeProviderLogin()
    {
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(QStringLiteral("4"), QStringLiteral("ThirdLoginType"));
        defaults.setObject(QStringLiteral("demo-wechat-openid"), QStringLiteral("thirdopenid"));
        defaults.setObject(KZThreeDESCrypt::encrypt(QStringLiteral("微信用户")), QStringLiteral("loginouserName"));
    }

    // The events of that operation code received so far.
    int events(const QString &code) const
    {
        // The comparison's bool is added, so each matching request counts exactly one and a
        // request with another or no opt_type counts zero.
        int count = 0;
        for (const auto &request : platform.requests(servicePath(kEvent)))
            count += request.jsonBody().value(QStringLiteral("opt_type")).toString() == code;
        return count;
    }

    QString hudText() const
    {
        const auto huds = KitTesting::visibleHuds(portalStack);
        // An empty string means no notice is visible; the failure cases use it for a notice that
        // is already gone.
        return huds.isEmpty() ? QString() : huds.last()->labelText();
    }
};

// One AutomaticLogin row: provider picks the stored login, path is the request it must send,
// shownName is what the greeting must end with.
struct AutoLoginCase {
    const char *name;
    bool provider;
    QString path;
    QString shownName;
};

// Lets googletest print a row by its name rather than by its bytes.
void PrintTo(const AutoLoginCase &c, std::ostream *out)
{
    *out << c.name;
}

class AutomaticLogin : public SignInTest, public ::testing::WithParamInterface<AutoLoginCase> {};

TEST_P(AutomaticLogin, StoresTheUserShowsTheNameLoadsTheStripAndReportsOnce)
{
    const AutoLoginCase &c = GetParam();
    if (c.provider)
        storeProviderLogin();
    else
        storePhoneLogin(QStringLiteral("demo1234"));
    KZPortalViewController *portal = showPortal();
    // SetUp has set NotFirstUseFlag, so showing the portal asks for no desktop; the first desktop
    // request must come from the login.
    EXPECT_TRUE(desktopRequests().isEmpty());

    portal->autoLoginRequest();
    EXPECT_EQ(hudText(), QStringLiteral("正在登录..."));
    ASSERT_TRUE(platform.waitForRequests(servicePath(c.path)));
    const QJsonObject body = platform.requests(servicePath(c.path)).first().jsonBody();
    if (c.provider) {
        // Only the provider row carries the stored type "4"; the phone row is checked for
        // autoLogin "0" and userType "1002" instead.
        EXPECT_EQ(body.value(QStringLiteral("loginType")).toString(), QStringLiteral("4"));
        EXPECT_EQ(body.value(QStringLiteral("appCode")).toString(), QStringLiteral("1"));
    } else {
        EXPECT_EQ(body.value(QStringLiteral("autoLogin")).toString(), QStringLiteral("0"));
        EXPECT_EQ(body.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
    }
    // Waiting for the session flag keeps the checks below from racing the answer's handling.
    ASSERT_TRUE(TestKit::waitUntil([] { return GlobalData::shareInstance().isLogin; }));
    EXPECT_EQ(hudText(), QStringLiteral("登录成功"));
    EXPECT_EQ(greeting(portal), QStringLiteral("欢迎您,") + c.shownName);
    // A successful login leaves exactly one user record.
    EXPECT_EQ(UserInfoOperations::queryAllUserInfo().size(), 1);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktopPath)));
    // Logged in, the desktop is asked for by the user's name code instead of a guest's empty one.
    EXPECT_EQ(desktopRequests().first().jsonBody().value(QStringLiteral("namecode")).toString(), kDemoUser);
    ASSERT_TRUE(TestKit::waitUntil([&] { return rowIds(portal) == kDemoStrip; }));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kEvent)));
    // Anything still queued is let through before counting, so a second "306" event would break
    // the count of one.
    TestKit::processEvents();
    EXPECT_EQ(events(QStringLiteral("306")), 1);

    // Logged in already: nothing at all, not even the notice.
    platform.clearRequests();
    for (ProgressHud *hud : KitTesting::visibleHuds(portalStack))
        hud->hide(false);
    TestKit::processEvents();
    portal->autoLoginRequest();
    EXPECT_TRUE(KitTesting::visibleHuds(portalStack).isEmpty());
    TestKit::processEvents();
    EXPECT_TRUE(platform.requests(servicePath(c.path)).isEmpty());

    if (!c.provider) {
        // Only the phone row takes this screenshot of the logged-in portal, which must not be
        // blank.
        const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("portal-logged-in"));
        EXPECT_FALSE(KitTesting::isBlank(shot));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AutomaticLogin,
                         ::testing::Values(AutoLoginCase{.name = "Phone",
                                                         .provider = false,
                                                         .path = kStoredLogin,
                                                         .shownName = QStringLiteral("13800000000")},
                                           AutoLoginCase{.name = "Provider",
                                                         .provider = true,
                                                         .path = kProviderLogin,
                                                         .shownName = QStringLiteral("微信用户")}),
                         TestKit::RowName());

TEST_F(SignInTest, FailedAutomaticLoginsEndTheNoticeAndOnlyARefusalEndsTheAutomaticLogin)
{
    int locks = 0;
    // The first callback answers false; the second counts each call for a remote lock, which only
    // the "device locked" row makes, hence one at the end.
    TestKit::ScopedOverride lockHook = TestKit::overrideRemoteLockHook([] { return false; }, [&] { ++locks; });
    KZPortalViewController *portal = showPortal();
    // A loopback port nobody listens on.
    QTcpServer closed;
    // Listening on port 0 takes a free loopback port; closing it at once leaves a port that nobody
    // answers on.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedRoot = QStringLiteral("https://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    // Kept so each reachable row can point back at the demo platform after the unreachable one.
    const QString platformRoot = GlobalData::shareInstance().qnServerCode.zurOdirUrl;
    struct Case {
        const char *name;
        std::optional<Answer> answer;
        bool unreachable; // the head office's port is closed
        QString shown;    // the notice's last text; empty: gone at once
        bool autoLoginAfter;
    };
    // Only the platform's two refusals, the wrong password and the other error code, turn
    // auto-login off; a device lock, a 503 and an unreachable platform keep it on.
    const Case cases[] = {
        {.name = "wrong password",
         .answer = std::nullopt,
         .unreachable = false,
         .shown = QStringLiteral("用户名或密码错误"),
         .autoLoginAfter = false},
        {.name = "other refusal",
         .answer = Answer::failure(QStringLiteral("2000000"), QStringLiteral("别的")),
         .unreachable = false,
         .shown = QStringLiteral("登录失败"),
         .autoLoginAfter = false},
        {.name = "device locked",
         .answer = Answer::failure(QStringLiteral("1000004"), QStringLiteral("设备已锁定")),
         .unreachable = false,
         .shown = QString(),
         .autoLoginAfter = true},
        {.name = "server error",
         .answer = Answer::raw(503, "", "text/plain"),
         .unreachable = false,
         .shown = QStringLiteral("登录失败"),
         .autoLoginAfter = true},
        {.name = "platform unreachable",
         .answer = std::nullopt,
         .unreachable = true,
         .shown = QStringLiteral("登录失败"),
         .autoLoginAfter = true},
    };
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row stores the password "wrong"; the first row queues no answer, so it gets the
        // platform's own answer to that password.
        storePhoneLogin(QStringLiteral("wrong"));
        // An earlier row's refusal turned auto-login off, so it is turned on again before each
        // row.
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("keyIsAutoLogin"));
        GlobalData::shareInstance().qnServerCode.zurOdirUrl = c.unreachable ? closedRoot : platformRoot;
        // The root changes between rows; the client instances are dropped so this row's request is
        // not sent through one made for the previous root.
        AppHttpClient::destoryAllInstance();
        if (c.answer)
            platform.queueAnswer(servicePath(kStoredLogin), *c.answer);
        portal->autoLoginRequest();
        // The unreachable row's request never reaches the demo platform, so sent rises only for
        // the other four rows and the count after the loop must be four.
        if (!c.unreachable) {
            ASSERT_TRUE(platform.waitForRequests(servicePath(kStoredLogin), ++sent));
        }
        // Waiting for the logging-in text to go covers both a new message and a notice that
        // vanished, which hudText reports as empty.
        ASSERT_TRUE(TestKit::waitUntil([&] { return hudText() != QStringLiteral("正在登录..."); }));
        EXPECT_EQ(hudText(), c.shown);
        EXPECT_FALSE(GlobalData::shareInstance().isLogin);
        EXPECT_EQ(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("keyIsAutoLogin")), c.autoLoginAfter);
        // Every notice is hidden so that one row's message is never read as the next row's.
        for (ProgressHud *hud : KitTesting::visibleHuds(portalStack))
            hud->hide(false);
        TestKit::processEvents();
    }
    EXPECT_EQ(platform.requests(servicePath(kStoredLogin)).size(), sent);
    // Exactly one lock over all five rows, from the "device locked" answer.
    EXPECT_EQ(locks, 1);
    // After every failure the greeting is still the guest's.
    EXPECT_EQ(greeting(portal), QStringLiteral("欢迎您,请登录"));
}

TEST_F(SignInTest, AnnouncementsMarkTheSessionOnlyAfterAPlatformLogin)
{
    KZPortalViewController *portal = showPortal();
    GlobalData &state = GlobalData::shareInstance();
    // A share sheet's Weibo session is no login.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kSinaWeiboDidLogin));
    EXPECT_FALSE(state.isLogin);
    TestKit::processEvents();
    // The Weibo announcement does not even bring a desktop request.
    EXPECT_TRUE(desktopRequests().isEmpty());

    struct Case {
        const char *name;
        bool phone;
        int tab;
        QString greeting;
    };
    int requests = 0;
    // The provider announcement renames the greeting only while the portal's tab, index 0, is
    // selected; the phone one does so from tab 1 as well. Every row marks the session and asks for
    // the desktop.
    for (const Case &c :
         {Case{
              .name = "provider on another tab", .phone = false, .tab = 2, .greeting = QStringLiteral("欢迎您,请登录")},
          Case{.name = "provider on the portal",
          .phone = false,
          .tab = 0,
          .greeting = QStringLiteral("欢迎您,微信用户")},
          Case{.name = "phone on another tab",
          .phone = true,
          .tab = 1,
          .greeting = QStringLiteral("欢迎您,13800000000")}}) {
        SCOPED_TRACE(c.name);
        // Each row starts logged out with an empty name, so the greeting check sees only this
        // row's announcement.
        state.isLogin = false;
        portal->leftNavBtn()->setUserName(QString());
        if (c.phone)
            storePhoneLogin(QStringLiteral("demo1234"));
        else
            storeProviderLogin();
        // These are the session values a platform login leaves; the announcement itself only marks
        // the session logged in.
        state.loginSucId = QStringLiteral("demo-user-1");
        state.token = QStringLiteral("demo-token-1");
        state.nameCode = kDemoUser;
        tabs->setSelectedIndex(c.tab);
        NotificationCenter::defaultCenter().postNotificationName(
            c.phone ? QLatin1String(SessionNotifications::kLoginSuccess)
                    : QLatin1String(AccountNotifications::kWeixinDidLogin));
        EXPECT_TRUE(state.isLogin);
        EXPECT_EQ(greeting(portal), c.greeting);
        // requests grows by one per row because each announcement asks for the desktop again.
        ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktopPath), ++requests));
    }
    // The answer to the last desktop request fills the strip with the demo user's rows.
    ASSERT_TRUE(TestKit::waitUntil([&] { return rowIds(portal) == kDemoStrip; }));
}

TEST_F(SignInTest, LogOffClearsTheSessionAndEndsAWeiboSession)
{
    KZPortalViewController *portal = showPortal();
    GlobalData &state = GlobalData::shareInstance();
    struct Case {
        const char *name;
        QString kind;
        int weiboLogOuts;
    };
    // A row owned by the demo user, so the account's strip is not empty before the log-off.
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, kBill)));
    for (const Case &c : {Case{.name = "Sina Weibo", .kind = QStringLiteral("6"), .weiboLogOuts = 1},
                          Case{.name = "phone", .kind = QStringLiteral("PhoneLogin"), .weiboLogOuts = 1}}) {
        SCOPED_TRACE(c.name);
        // Every row starts from a full session: the flag, the ids, one user record and auto-login
        // on.
        state.isLogin = true;
        state.loginSucId = QStringLiteral("demo-user-1");
        state.token = QStringLiteral("demo-token-1");
        state.nameCode = kDemoUser;
        UserInfoModel user;
        user.userId = QStringLiteral("demo-user-1");
        ASSERT_TRUE(UserInfoOperations::addUserInfo(user));
        UserDefaults::standardUserDefaults().setObject(c.kind, QStringLiteral("ThirdLoginType"));
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("keyIsAutoLogin"));
        // Reloads the strip so that before holds the account's rows rather than the guest's.
        portal->updateapp(); // the strip shows the user's rows
        const QStringList before = rowIds(portal);

        // This one announcement must clear all of it: session fields, the user table, auto-login
        // and the greeting.
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
        EXPECT_FALSE(state.isLogin);
        EXPECT_TRUE(state.loginSucId.isEmpty());
        EXPECT_TRUE(state.token.isEmpty());
        EXPECT_TRUE(state.nameCode.isEmpty());
        EXPECT_TRUE(UserInfoOperations::queryAllUserInfo().isEmpty());
        EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("keyIsAutoLogin")));
        EXPECT_EQ(greeting(portal), QStringLiteral("欢迎您,请登录"));
        EXPECT_EQ(weiboLogOuts, c.weiboLogOuts);
        // The strip is a guest's from now on, never the account's.
        EXPECT_FALSE(before.isEmpty());
        EXPECT_NE(rowIds(portal), before);
    }
}

TEST_F(SignInTest, NewPictureIsFetchedStoredAndShown)
{
    storePhoneLogin(QStringLiteral("demo1234"));
    KZPortalViewController *portal = showPortal();
    GlobalData &state = GlobalData::shareInstance();
    state.isLogin = true;
    state.nameCode = kDemoUser;
    // Only the announcement starts the download; the session is marked logged in with the demo
    // user's name code beforehand.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kHeadChangeSuccess));
    const QString path = QStringLiteral("/zurodirform-web//category/download.do");
    ASSERT_TRUE(platform.waitForRequests(path));
    const auto request = platform.requests(path).first();
    // The picture is asked for by name code with type 9, and without the APPCODE header.
    EXPECT_EQ(request.query, QStringLiteral("nameCode=13800000000&type=9"));
    EXPECT_FALSE(request.hasHeader("APPCODE"));
    // The picture bytes land under kLastHeadIcon once the answer is handled, so the test polls for
    // them.
    ASSERT_TRUE(TestKit::waitUntil([] {
        return !UserDefaults::standardUserDefaults()
                    .objectForKey(QStringLiteral("kLastHeadIcon"))
                    .toByteArray()
                    .isEmpty();
    }));
    QImage stored;
    ASSERT_TRUE(stored.loadFromData(
        UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("kLastHeadIcon")).toByteArray()));
    // The stored bytes must decode as a 120 by 120 image.
    EXPECT_EQ(stored.size(), QSize(120, 120));
    EXPECT_EQ(greeting(portal), QStringLiteral("欢迎您,13800000000"));

    // No picture for another user: nothing changes.
    state.nameCode = QStringLiteral("13900000000&type=1");
    // Asks again for the picture, this time with the changed name code.
    portal->refreshHeadIconRequest();
    ASSERT_TRUE(platform.waitForRequests(path, 2));
    // The name code goes out encoded, "&" as %26 and "=" as %3D, so the query still holds a single
    // nameCode and a single type=9.
    EXPECT_EQ(platform.requests(path).last().query, QStringLiteral("nameCode=13900000000%26type%3D1&type=9"));
}

} // namespace
