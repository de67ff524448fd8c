// The login page's WeChat, QQ and Sina Weibo logins: scripted authorisations
// through to what the test platform receives, what a success leaves behind,
// and the failure texts.

#include "AccountNotifications.h"
#include "AccountOverrides.h"
#include "DemoPlatform.h"
#include "NetFixture.h"
#include "ScriptedSinaWeibo.h"
#include "SessionNotifications.h"

#include "Analytics.h"
#include "AutoLoginStore.h"
#include "CHKeychain.h"
#include "DemoData.h"
#include "KZLoginViewController.h"
#include "KZReachabilitySource.h"
#include "KZRecivePhoneViewController.h"
#include "KZSessionStart.h"
#include "KZThirdLoginView.h"
#include "KZThreeDESCrypt.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NetOverrides.h"
#include "NotificationCenter.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

// Path of the provider login service. Every lookup and handler wraps it in servicePath, so
// requests recorded by the platform and scripted answers match the same path.
const QString kProviderLogin = QStringLiteral("extuser/userLoginV4.do");
using DemoPlatform::kTestIdentityKey;

// Reachability source that answers the same fixed status for both the internet and the local Wi-Fi
// check. SetUp installs it for every test, so no login path depends on the machine's real network.
class UpNetwork : public KZReachabilitySource {
public:
    int internetStatus() override { return 2; }
    int localWiFiStatus() override { return 2; }
};

class ProviderLoginTest : public PlatformTest {
protected:
    // Demo accounts, WeChat and Weibo data are loaded before any page exists. Each config write is
    // asserted to return false, so a true result stops the setup before a test runs.
    void SetUp() override
    {
        PlatformTest::SetUp();
        testplatform::DemoData::loadAccounts(platform);
        testplatform::DemoData::loadWeChat(platform);
        testplatform::DemoData::loadWeibo(platform);
        ThemeManager::sharedInstance().setTheme(QStringLiteral("White_Blue"));
        AppConfig &config = AppConfig::shared();
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kDesIdentityKey), kTestIdentityKey));
        // The value "1" makes the login page build its provider row. RowIsHiddenUnlessConfigured
        // shows that "0" leaves it out.
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kShowProviderLogin), QStringLiteral("1")));
        // Points the Weibo API host at the test platform, so the users/show request in the Weibo
        // test is recorded there.
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kSinaWeiboApiHost), platform.host()));
        // Each override lives in this vector until TearDown clears it, so every replaced backend
        // stays in place for the whole test, page teardown included.
        overrides.push_back(TestKit::overrideReachability(std::make_shared<UpNetwork>()));
        overrides.push_back(TestKit::overrideBackend<Analytics>(analytics));
        overrides.push_back(TestKit::overrideBackend<WeChatApi>(weChat));
        overrides.push_back(TestKit::overrideBackend<TencentOAuth>(qq));
        overrides.push_back(TestKit::overrideBackend<SinaWeibo>(sina));
        // The client has no parent and is deleted in TearDown. The source lambda reads it through
        // the QPointer, so any call after deletion gets null rather than a dangling pointer.
        sinaClient = new SinaWeibo(QStringLiteral("key"), QStringLiteral("secret"), QStringLiteral("uri"), nullptr);
        overrides.push_back(TestKit::overrideSinaWeiboSource([this] { return sinaClient.data(); }));
        // Shared login state starts logged out with empty ids, so no test sees a login left over
        // from the previous one.
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.loginSucId = QString();
        state.nameCode = QString();
        // One observer collects the names of all four login notifications into posted, in the
        // order they arrive. Tests wait on this list and check that nothing was posted on failure.
        for (const char *name : {AccountNotifications::kWeixinDidLogin, AccountNotifications::kQQDidLogin,
                                 AccountNotifications::kSinaWeiboDidLogin, SessionNotifications::kLoginSuccess})
            NotificationCenter::defaultCenter().addObserver(
                &observer, QLatin1String(name), [this](const Notification &note) { posted.append(note.name); });
    }

    void TearDown() override
    {
        // A login's later step (list request, announcement) runs in the test
        // that logged in, against its platform, not in the next one.
        EXPECT_TRUE(TestKit::waitUntil([] { return !KZSessionStart::stepsPending(); }));
        window.reset();
        delete sinaClient.data();
        TestKit::processEvents();
        overrides.clear();
        AppConfig::shared().reset();
        PlatformTest::TearDown();
    }

    // Builds a three-tab root with the login page pushed onto the third tab's stack. That lets a
    // successful login be seen as the selected tab changing back to 0 and the stack shrinking to
    // its root.
    void openPage()
    {
        window = std::make_unique<MainWindow>();
        tabs = new TabBarController;
        mineStack = new NavigationController(new KZBaseViewController);
        tabs->setViewControllers(
            {new NavigationController(new KZBaseViewController), new KZBaseViewController, mineStack});
        auto *root = new NavigationController(tabs);
        root->setNavigationBarHidden(true);
        window->setRootViewController(root);
        window->show();
        tabs->setSelectedIndex(2);
        page = new KZLoginViewController;
        mineStack->pushViewController(page, false);
        // Runs pending events so the page loads and lays out. Provider login is switched on in
        // SetUp, so the provider row must exist afterwards.
        TestKit::processEvents();
        ASSERT_TRUE(page->activityView());
    }

    // The identity code's open id and the login type of the last provider login.
    std::pair<QString, QString> lastProviderLogin() const
    {
        // With no recorded request the result is a pair of empty strings. Tests comparing against
        // a real open id and type then fail instead of crashing.
        const auto requests = platform.requests(servicePath(kProviderLogin));
        if (requests.isEmpty())
            return {};
        const QJsonObject body = requests.last().jsonBody();
        // If decryption fails, value_or gives an empty string, which parses to an empty object, so
        // the returned id is empty. The open id is read from the "unionId" key of the decrypted
        // identity code.
        const QJsonObject identity =
            QJsonDocument::fromJson(
                KZThreeDESCrypt::decrypt(body.value(QStringLiteral("identiCode")).toString(), kTestIdentityKey)
                    .value_or(QString())
                    .toUtf8())
                .object();
        // Every call also checks that the request carries appCode "1".
        EXPECT_EQ(body.value(QStringLiteral("appCode")).toString(), QStringLiteral("1"));
        return {identity.value(QStringLiteral("unionId")).toString(),
                body.value(QStringLiteral("loginType")).toString()};
    }

    bool waitForPosted(const QString &name)
    {
        // Polls until the observer has recorded the named notification, or until waitUntil gives
        // up and returns false.
        return TestKit::waitUntil([&] { return posted.contains(name); });
    }

    // The fixture keeps these recording backends shared with the overrides, so tests can read what
    // the page sent and drive callbacks afterwards.
    std::shared_ptr<RecordingAnalyticsBackend> analytics = std::make_shared<RecordingAnalyticsBackend>();
    std::shared_ptr<RecordingWeChatBackend> weChat = std::make_shared<RecordingWeChatBackend>();
    std::shared_ptr<RecordingQQBackend> qq = std::make_shared<RecordingQQBackend>();
    std::shared_ptr<ScriptedSinaWeiboBackend> sina = std::make_shared<ScriptedSinaWeiboBackend>();
    std::vector<TestKit::ScopedOverride> overrides;
    QPointer<SinaWeibo> sinaClient;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<NavigationController> mineStack;
    QPointer<KZLoginViewController> page;
    QObject observer;
    QStringList posted;
};

// With the flag at "0", the page is only loaded, not shown, because the missing row is visible
// without a window. It is deleted before the flag is set back to "1".
TEST_F(ProviderLoginTest, RowIsHiddenUnlessConfigured)
{
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kShowProviderLogin), QStringLiteral("0")));
    auto *hidden = new KZLoginViewController;
    hidden->loadViewIfNeeded();
    EXPECT_EQ(hidden->activityView(), nullptr);
    delete hidden;

    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kShowProviderLogin), QStringLiteral("1")));
    openPage();
    KZThirdLoginView *row = page->activityView();
    ASSERT_EQ(row->buttons().size(), 3);
    // a = (320 - 240) / 4 = 20: icons at a, 2a + 80 and 3a + 160.
    EXPECT_EQ(row->weixinBtn()->x(), 20);
    EXPECT_EQ(row->QQBtn()->x(), 120);
    EXPECT_EQ(row->sinaBtn()->x(), 220);
    EXPECT_EQ(row->weixinBtn()->text(), QStringLiteral("微信账号登录"));
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("还可以选择以下方式登录"));
    // The named screenshot must not be blank, which catches a row that lays out but never paints.
    const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("login_provider_row"));
    EXPECT_FALSE(KitTesting::isBlank(shot));
}

// The tap only sends the WeChat authorisation. The login itself starts when the notification below
// arrives, so the test posts it the way the application side would.
TEST_F(ProviderLoginTest, WeChatLogsInToTheRootAndKeepsTheOpenIdInTheKeychain)
{
    openPage();
    KitTesting::tap(page->activityView()->weixinBtn());
    ASSERT_EQ(weChat->sentAuths.size(), 1);
    EXPECT_EQ(weChat->sentAuths.first().scope, QStringLiteral("snsapi_userinfo"));

    // The application delegate's side ends in "weixinDidAuth".
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(AccountNotifications::kWeixinDidAuth), {},
        {{QStringLiteral("thirdopenid"), QStringLiteral("demo-wechat-openid")}});
    ASSERT_TRUE(waitForPosted(QLatin1String(AccountNotifications::kWeixinDidLogin)));
    // WeChat logins go out with login type "4".
    EXPECT_EQ(lastProviderLogin(), std::make_pair(QStringLiteral("demo-wechat-openid"), QStringLiteral("4")));
    // Success selects the first tab and pops the third tab's stack back to its root view
    // controller.
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(mineStack->viewControllers().size(), 1);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ThirdLoginType")), QStringLiteral("4"));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));
    // The open id must not stay in the defaults; AutoLoginStore reports it instead.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("thirdopenid")).isValid());
    EXPECT_EQ(AutoLoginStore::providerOpenId(), QStringLiteral("demo-wechat-openid"));
    // A provider login posts its own notification and not the general login success one.
    EXPECT_FALSE(posted.contains(QLatin1String(SessionNotifications::kLoginSuccess)));
    EXPECT_EQ(analytics->events, QStringList{QStringLiteral("phone_login_count")});
    // After login, a further request to uploadappinfo.do reaches the platform. TearDown waits for
    // such pending steps.
    EXPECT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("category/uploadappinfo.do"))));
}

TEST_F(ProviderLoginTest, QQLoginStoresTheAvatarAndNickName)
{
    openPage();
    KitTesting::tap(page->activityView()->QQBtn());
    // One authorisation with 13 permissions, led by get_user_info.
    ASSERT_EQ(qq->authorisations.size(), 1);
    EXPECT_EQ(qq->authorisations.first().size(), 13);
    EXPECT_EQ(qq->authorisations.first().first(), QStringLiteral("get_user_info"));
    ASSERT_TRUE(qq->authorising);
    // Simulates the QQ SDK callback with a token valid for one hour. It must trigger exactly one
    // user-info request before the login can go on.
    qq->authorising->didLogin(QStringLiteral("demo-qq-openid"), QStringLiteral("qq-token"),
                              QDateTime::currentDateTimeUtc().addSecs(3600));
    EXPECT_EQ(qq->userInfoRequests, 1);
    // The avatar URL points at the test platform, so fetching the image stays inside the test. The
    // stored bytes are later checked to decode as an image.
    qq->authorising->didGetUserInfo(
        {{QStringLiteral("nickname"), QStringLiteral("QQ演示")},
         {QStringLiteral("figureurl_qq_1"), QStringLiteral("https://%1/sns/demo/headimg.png").arg(platform.host())}});

    ASSERT_TRUE(waitForPosted(QLatin1String(AccountNotifications::kQQDidLogin)));
    // QQ logins go out with login type "5".
    EXPECT_EQ(lastProviderLogin(), std::make_pair(QStringLiteral("demo-qq-openid"), QStringLiteral("5")));
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ThirdLoginType")), QStringLiteral("5"));
    EXPECT_FALSE(QImage::fromData(defaults.objectForKey(QStringLiteral("loginheadIcon")).toByteArray()).isNull());
    // The nickname is stored encrypted, so the test decrypts it before comparing.
    EXPECT_EQ(KZThreeDESCrypt::decrypt(defaults.stringForKey(QStringLiteral("loginouserName"))),
              QStringLiteral("QQ演示"));
}

TEST_F(ProviderLoginTest, SinaWeiboAccountWithoutPhoneGoesToTheBindingStep)
{
    // The scripted Weibo backend authorises as this user id. The users/show request then asks the
    // platform for that user, whose demo account has no phone.
    sina->userId = QStringLiteral("demo-weibo-nophone");
    openPage();
    KitTesting::tap(page->activityView()->sinaBtn());
    ASSERT_TRUE(waitForPosted(QLatin1String(AccountNotifications::kSinaWeiboDidLogin)));

    const auto shows = platform.requests(QStringLiteral("/2/users/show.json"));
    ASSERT_EQ(shows.size(), 1);
    const QUrlQuery query(shows.first().query);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("uid")), QStringLiteral("demo-weibo-nophone"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("access_token")), QStringLiteral("demo-weibo-token"));
    // Weibo logins go out with login type "6", using the Weibo uid as the open id.
    EXPECT_EQ(lastProviderLogin(), std::make_pair(QStringLiteral("demo-weibo-nophone"), QStringLiteral("6")));

    // Instead of returning to the root, the stack shows the phone page in binding mode, and
    // automatic login stays off.
    auto *bind = qobject_cast<KZRecivePhoneViewController *>(mineStack->topViewController());
    ASSERT_TRUE(bind);
    EXPECT_TRUE(bind->isBind());
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));
    EXPECT_EQ(KZThreeDESCrypt::decrypt(defaults.stringForKey(QStringLiteral("loginouserName"))),
              QStringLiteral("演示微博用户"));
}

// One failure row. It holds the alert text expected and whether a login request reaches the
// platform, which decides the request count and the automatic-login checks.
struct FailureCase {
    const char *name;
    // Scripts the failure and starts the login.
    std::function<void(const QString &loginPath, testplatform::TestPlatform &, RecordingQQBackend &,
                       ScriptedSinaWeiboBackend &)>
        script;
    QString text;
    bool reachesPlatform = false;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const FailureCase &row, std::ostream *out)
{
    *out << row.name;
}

class ProviderLoginFailureTest : public ProviderLoginTest, public ::testing::WithParamInterface<FailureCase> {};

// Posts the same authorisation notification as the WeChat success test. This starts a WeChat login
// without tapping the button, which is how the WeChat failure rows begin.
void weChatAuth()
{
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(AccountNotifications::kWeixinDidAuth), {},
        {{QStringLiteral("thirdopenid"), QStringLiteral("demo-wechat-openid")}});
}

// In the first two rows the alert carries the platform's message. With code 2000001 it shows the
// fixed text "登录失败" instead. The QQ row needs the authorisation already started, and the Sina row
// must be scripted before its tap.
const FailureCase kFailures[] = {
    {.name = "UnboundAccount",
     .script =
         [](const QString &loginPath, auto &platform, auto &, auto &) {
             platform.setHandler(loginPath, [](const auto &) {
                 return Answer::failure(QStringLiteral("1000007"), QStringLiteral("第三方账号未绑定"));
             });
             weChatAuth();
         },
     .text = QStringLiteral("第三方账号未绑定"),
     .reachesPlatform = true},
    {.name = "ServerMessage",
     .script =
         [](const QString &loginPath, auto &platform, auto &, auto &) {
             platform.setHandler(loginPath, [](const auto &) {
                 return Answer::failure(QStringLiteral("1000000"), QStringLiteral("账号已冻结"));
             });
             weChatAuth();
         },
     .text = QStringLiteral("账号已冻结"),
     .reachesPlatform = true},
    {.name = "OtherCode",
     .script =
         [](const QString &loginPath, auto &platform, auto &, auto &) {
             platform.setHandler(loginPath, [](const auto &) {
                 return Answer::failure(QStringLiteral("2000001"), QStringLiteral("内部错误"));
             });
             weChatAuth();
         },
     .text = QStringLiteral("登录失败"),
     .reachesPlatform = true},
    {.name = "QQCancelled",
     .script = [](auto &, auto &, RecordingQQBackend &qq, auto &) { qq.authorising->didNotLogin(true); },
     .text = QStringLiteral("OAuth登录失败")},
    {.name = "SinaWeiboLoginFailed",
     .script = [](auto &, auto &, auto &, ScriptedSinaWeiboBackend &sina) { sina.succeed = false; },
     .text = QStringLiteral("SinaWeibo登录失败")},
};

TEST_P(ProviderLoginFailureTest, ShowsItsTextAndSwitchesTheAutomaticLoginOff)
{
    // The flag is switched on first, so rows that reach the platform prove that the failure
    // switched it off.
    const FailureCase &c = GetParam();
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("keyIsAutoLogin"));
    openPage();
    // QQ's authorising object exists only after the tap, so its row is scripted after tapping.
    // Sina's failure flag must be set before the tap, so that row is tapped after scripting.
    // WeChat rows start from their script.
    if (QString::fromLatin1(c.name).startsWith(QLatin1String("QQ")))
        KitTesting::tap(page->activityView()->QQBtn());
    c.script(servicePath(kProviderLogin), platform, *qq, *sina);
    if (QString::fromLatin1(c.name).startsWith(QLatin1String("Sina")))
        KitTesting::tap(page->activityView()->sinaBtn());

    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    EXPECT_EQ(KitTesting::visibleAlert()->message, c.text);
    KitTesting::tapAlertButton(QStringLiteral("确定"));
    // Rows that reach the platform send exactly one login request. QQ and Sina rows fail before
    // sending any.
    EXPECT_EQ(platform.requests(servicePath(kProviderLogin)).size(), c.reachesPlatform ? 1 : 0);
    // The login page is still on top after any failure.
    EXPECT_EQ(mineStack->topViewController(), page.data());
    if (c.reachesPlatform) {
        EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("keyIsAutoLogin")));
        // Written before the request, kept after the failure.
        EXPECT_EQ(AutoLoginStore::providerOpenId(), QStringLiteral("demo-wechat-openid"));
    }
    // No login notification of any kind is posted on failure.
    EXPECT_TRUE(posted.isEmpty());
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Cases, ProviderLoginFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProviderLoginTest, WeChatMissingShowsTheAlertAndSendsNothing)
{
    weChat->installed = false;
    openPage();
    KitTesting::tap(page->activityView()->weixinBtn());
    // The alert is shown during the tap itself, so the test checks at once without waiting.
    ASSERT_TRUE(KitTesting::visibleAlert().has_value());
    EXPECT_EQ(KitTesting::visibleAlert()->message,
              QStringLiteral("你的iPhone上还没有安装微信,请先下载微信再使用此功能。"));
    KitTesting::tapAlertButton(QStringLiteral("确定"));
    // With WeChat missing, no authorisation request is sent.
    EXPECT_TRUE(weChat->sentAuths.isEmpty());
}

TEST_F(ProviderLoginTest, OpenIdLeftInTheDefaultsMovesToTheKeychain)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("old-openid"), QStringLiteral("thirdopenid"));
    // Reading the open id moves a value left under "thirdopenid" in the defaults into the
    // keychain. After the read the defaults key is gone and the keychain holds the value.
    EXPECT_EQ(AutoLoginStore::providerOpenId(), QStringLiteral("old-openid"));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("thirdopenid")).isValid());
    EXPECT_EQ(CHKeychain::load(QStringLiteral("thirdopenid")).toString(), QStringLiteral("old-openid"));
}

} // namespace
