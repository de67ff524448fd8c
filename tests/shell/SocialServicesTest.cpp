/*
 * Exercises the social-login and URL-handoff code through gtest fixtures. SocialServicesTest
 * stores app ids for six services in AppConfig and swaps each service backend for a recording one.
 * It also collects every WeixinDidAuth notification into didAuth, so its tests can check
 * registration, which backend a return URL reaches, and which alert a share result raises.
 * WeChatLoginTest adds a local TestPlatform as the OAuth host, so the code, token, user info and
 * head image chain can be traced by counting requests per path. URLEntryTest covers KZURLEntry:
 * argument parsing, forwarding a URL over a local socket to a listening instance, and launching
 * the real portal binary as a first and later instance.
 */
#include "AccountNotifications.h"
#include "Analytics.h"
#include "AppConfig.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "CHKeychain.h"
#include "DemoData.h"
#include "InstanceLock.h"
#include "KZDBManager.h"
#include "KZNetFlowRecorder.h"
#include "KZSocialCallbacks.h"
#include "KZThreeDESCrypt.h"
#include "KZURLEntry.h"
#include "KitTesting.h"
#include "NotificationCenter.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "ShellOverrides.h"
#include "SinaWeibo.h"
#include "TencentOAuth.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserDefaults.h"
#include "UserEnvironment.h"
#include "WeChatApi.h"
#include "WeiboApi.h"
#include "YixinApi.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using testplatform::Answer;
using namespace KitTesting;

namespace {

// SetUp stores these ids in AppConfig, and the URL cases build their schemes from the same
// constants, so each return URL in the tables matches exactly one configured service.
const QString kWeChatId = QStringLiteral("wx0123456789abcdef");
const QString kWeChatSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kYixinId = QStringLiteral("yx0123456789abcdef0123456789abcdef");
const QString kQQId = QStringLiteral("1101234567");
const QString kSinaKey = QStringLiteral("3456789012");
const QString kTencentWeiboKey = QStringLiteral("801234567");
// Paths on the test platform; the login tests count requests per path, so these name the steps of
// the login chain the code walks through.
const QString kAccessTokenPath = QStringLiteral("/sns/oauth2/access_token");
const QString kUserInfoPath = QStringLiteral("/sns/userinfo");
const QString kHeadImagePath = QStringLiteral("/sns/demo/headimg.png");
// The demo data accepts this code and answers with this open id; the refused-code case relies on
// any other code being rejected.
const QString kDemoCode = QStringLiteral("demo-wechat-code");
const QString kDemoOpenId = QStringLiteral("demo-wechat-openid");

// Builds a WeChat response for a recording backend's pendingResponses queue; callers pass a code
// only for SendAuth responses, so the default is empty.
WeChatApi::Resp weChatResp(WeChatApi::Resp::Kind kind, int errCode, const QString &code = {})
{
    WeChatApi::Resp response;
    response.kind = kind;
    response.errCode = errCode;
    response.code = code;
    return response;
}

// The Yixin counterpart holds just a kind and a result code, with no authorisation code.
YixinApi::Resp yixinResp(YixinApi::Resp::Kind kind, int code)
{
    YixinApi::Resp response;
    response.kind = kind;
    response.code = code;
    return response;
}

// Shared fixture: the recording backends replace the real ones through ScopedOverride entries in
// backends, and WeixinDidAuth notifications land in didAuth for the tests to inspect.
class SocialServicesTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        AppConfig &config = AppConfig::shared();
        const std::pair<const char *, QString> values[] = {
            {AppConfig::kWeChatAppId, kWeChatId},    {AppConfig::kWeChatAppSecret, kWeChatSecret},
            {AppConfig::kYixinAppId, kYixinId},      {AppConfig::kQQAppId, kQQId},
            {AppConfig::kSinaWeiboAppKey, kSinaKey}, {AppConfig::kTencentWeiboAppKey, kTencentWeiboKey}};
        // Each setValue is asserted to return false; a fatal failure here stops SetUp, and gtest
        // then skips the test body.
        for (const auto &[key, value] : values)
            ASSERT_FALSE(config.setValue(QLatin1String(key), value));
        // The overrides are built from the recording members declared below and stay in force
        // until TearDown clears the vector.
        backends.push_back(TestKit::overrideBackend<WeChatApi>(weChat));
        backends.push_back(TestKit::overrideBackend<YixinApi>(yixin));
        backends.push_back(TestKit::overrideBackend<TencentOAuth>(qq));
        backends.push_back(TestKit::overrideBackend<SinaWeibo>(sina));
        backends.push_back(TestKit::overrideBackend<WeiboApi>(tencentWeibo));
        backends.push_back(TestKit::overrideBackend<Analytics>(analytics));
        // The lambda captures this, so every WeixinDidAuth notification posted while the fixture
        // lives is appended to didAuth.
        NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(AccountNotifications::kWeixinDidAuth),
                                                        [this](const Notification &n) { didAuth.append(n); });
    }

    // Deletes any alert still visible so the next test starts with none, then drops the backend
    // overrides and resets AppConfig.
    void TearDown() override
    {
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        backends.clear();
        AppConfig::shared().reset();
    }

    // Tests read what these backends recorded (registeredIds, openedUrls, startedKeys) and queue
    // the responses they hand back in pendingResponses.
    std::shared_ptr<RecordingWeChatBackend> weChat = std::make_shared<RecordingWeChatBackend>();
    std::shared_ptr<RecordingYixinBackend> yixin = std::make_shared<RecordingYixinBackend>();
    std::shared_ptr<RecordingQQBackend> qq = std::make_shared<RecordingQQBackend>();
    std::shared_ptr<RecordingSinaWeiboBackend> sina = std::make_shared<RecordingSinaWeiboBackend>();
    std::shared_ptr<RecordingTencentWeiboBackend> tencentWeibo = std::make_shared<RecordingTencentWeiboBackend>();
    std::shared_ptr<RecordingAnalyticsBackend> analytics = std::make_shared<RecordingAnalyticsBackend>();
    std::vector<TestKit::ScopedOverride> backends;
    // Serves only as the identity the notification observer is registered under.
    QObject observer;
    QList<Notification> didAuth;
};

} // namespace

// A Sina auth item already in the keychain must make the Sina client valid at registration, with
// that stored user id; registration also starts analytics with the configured key.
TEST_F(SocialServicesTest, RegistrationAtLaunch)
{
    // Three days ahead, so isAuthValid is expected to be true.
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(3);
    CHKeychain::save(QLatin1String(KZSocialCallbacks::kSinaWeiboAuthItem),
                     QVariantMap{{QStringLiteral("AccessTokenKey"), QStringLiteral("stored-token")},
                                 {QStringLiteral("ExpirationDateKey"), expiry},
                                 {QStringLiteral("UserIDKey"), QStringLiteral("1234")}});
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(Analytics::kAppKeyConfigKey),
                                              QStringLiteral("0123456789abcdef01234567")));
    KZSocialCallbacks callbacks;
    callbacks.thirdShareReg();
    EXPECT_EQ(weChat->registeredIds, QStringList{kWeChatId});
    EXPECT_EQ(yixin->registeredIds, QStringList{kYixinId});
    EXPECT_EQ(analytics->startedKeys, QStringList{QStringLiteral("0123456789abcdef01234567")});
    ASSERT_TRUE(callbacks.sinaWeiBo() && callbacks.wbapi());
    EXPECT_EQ(callbacks.sinaWeiBo()->appKey(), kSinaKey);
    EXPECT_EQ(callbacks.wbapi()->appKey(), kTencentWeiboKey);
    EXPECT_TRUE(callbacks.sinaWeiBo()->isAuthValid());
    EXPECT_EQ(callbacks.sinaWeiBo()->userID(), QStringLiteral("1234"));
}

TEST_F(SocialServicesTest, ReturnUrlsGoToTheServiceOfTheirScheme)
{
    KZSocialCallbacks callbacks;
    callbacks.thirdShareReg();
    sina->handleUrls = false; // its answer, not a fixed one, comes back
    struct Case {
        QString url;
        bool answer;
        // Counts default to zero, so each row names only the backend expected to receive its URL.
        int weChat = {}, yixin = {}, qq = {}, sina = {}, tencentWeibo = {};
    };
    // The last two rows reach no backend yet return true: "tencent9999999999" does not equal
    // "tencent" plus the configured QQ id, and an https URL matches no service.
    const Case cases[] = {
        {.url = kWeChatId + QStringLiteral("://oauth?code=1"), .answer = false, .weChat = 1},
        {.url = kYixinId + QStringLiteral("://platformId=yixin"), .answer = false, .yixin = 1},
        {.url = QStringLiteral("tencent%1://qzapp").arg(kQQId), .answer = true, .qq = 1},
        {.url = QStringLiteral("sinaweibosso.%1://response").arg(kSinaKey), .answer = false, .sina = 1},
        {.url = QStringLiteral("wb%1://auth").arg(kTencentWeiboKey), .answer = true, .tencentWeibo = 1},
        {.url = QStringLiteral("tencent9999999999://qzapp"), .answer = true},
        {.url = QStringLiteral("https://www.example.com/"), .answer = true},
    };
    // Every backend's list is cleared per row, so the counts reflect only this row's URL.
    for (const Case &c : cases) {
        weChat->openedUrls.clear();
        yixin->openedUrls.clear();
        qq->openedUrls.clear();
        sina->openedUrls.clear();
        tencentWeibo->openedUrls.clear();
        EXPECT_EQ(callbacks.handleOpenURL(QUrl(c.url)), c.answer) << c.url.toStdString();
        EXPECT_EQ(weChat->openedUrls.size(), c.weChat) << c.url.toStdString();
        EXPECT_EQ(yixin->openedUrls.size(), c.yixin) << c.url.toStdString();
        EXPECT_EQ(qq->openedUrls.size(), c.qq) << c.url.toStdString();
        EXPECT_EQ(sina->openedUrls.size(), c.sina) << c.url.toStdString();
        EXPECT_EQ(tencentWeibo->openedUrls.size(), c.tencentWeibo) << c.url.toStdString();
    }

    // A service without a configured id claims no scheme.
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kQQAppId), QString()));
    // With the QQ id blank, "tencent" plus the empty id is exactly "tencent", the scheme of this
    // URL; it must still not reach the QQ backend.
    qq->openedUrls.clear();
    EXPECT_TRUE(callbacks.handleOpenURL(QUrl(QStringLiteral("tencent://qzapp"))));
    EXPECT_TRUE(qq->openedUrls.isEmpty());
}

// Share results from WeChat and Yixin map to alert texts by result code. Codes without a text (-6
// for WeChat, 3 for Yixin) raise no alert.
TEST_F(SocialServicesTest, ShareResultsAreShownInAnAlert)
{
    // Held for the whole test so the delegate's hooks stay overridden while it routes URLs.
    const auto delegateHooks = TestKit::overrideDelegateHooks();
    AppDelegate delegate; // routes as the platform hands URLs over
    delegate.thirdShareReg();
    const QUrl weChatUrl(kWeChatId + QStringLiteral("://platformId=wechat"));
    const QUrl yixinUrl(kYixinId + QStringLiteral("://platformId=yixin"));
    struct Case {
        bool yixinService;
        int code = {};
        QString text; // empty: no alert
    };
    // Rows that omit code use 0.
    const Case cases[] = {
        {.yixinService = false, .text = QStringLiteral("发送成功")},
        {.yixinService = false, .code = -1, .text = QStringLiteral("普通错误类型")},
        {.yixinService = false, .code = -2, .text = QStringLiteral("取消发送")},
        {.yixinService = false, .code = -3, .text = QStringLiteral("发送失败")},
        {.yixinService = false, .code = -4, .text = QStringLiteral("授权失败")},
        {.yixinService = false, .code = -5, .text = QStringLiteral("微信不支持")},
        {.yixinService = false, .code = -6, .text = QString()},
        {.yixinService = true, .text = QStringLiteral("发送成功")},
        {.yixinService = true, .code = -2, .text = QStringLiteral("取消发送")},
        {.yixinService = true, .code = -5, .text = QStringLiteral("易信不支持")},
        {.yixinService = true, .code = 3, .text = QString()},
    };
    // Queues one response, then opens that service's URL; the alert is checked right after openURL
    // returns, with no waiting.
    for (const Case &c : cases) {
        if (c.yixinService) {
            yixin->pendingResponses.append(yixinResp(YixinApi::Resp::Kind::SendMessage, c.code));
            EXPECT_TRUE(delegate.openURL(yixinUrl));
        } else {
            weChat->pendingResponses.append(weChatResp(WeChatApi::Resp::Kind::SendMessage, c.code));
            EXPECT_TRUE(delegate.openURL(weChatUrl));
        }
        const std::optional<AlertContent> alert = visibleAlert();
        const std::string label = QStringLiteral("%1 %2").arg(c.yixinService).arg(c.code).toStdString();
        if (c.text.isEmpty()) {
            EXPECT_FALSE(alert) << label;
            continue;
        }
        ASSERT_TRUE(alert) << label;
        EXPECT_EQ(alert->title, QStringLiteral("温馨提示")) << label;
        EXPECT_EQ(alert->message, c.text) << label;
        EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("确定")}) << label;
        // Dismisses the alert and waits until none is visible, so the next row's visibleAlert sees
        // only its own.
        EXPECT_TRUE(tapAlertButton(QStringLiteral("确定")));
        EXPECT_TRUE(TestKit::waitUntil([] { return AlertView::visibleAlerts().isEmpty(); }));
    }
    // Answers of other kinds show nothing.
    weChat->pendingResponses.append(weChatResp(WeChatApi::Resp::Kind::Other, 0));
    yixin->pendingResponses.append(yixinResp(YixinApi::Resp::Kind::Other, 0));
    // The return values are not checked here; only the absence of an alert matters.
    delegate.openURL(weChatUrl);
    delegate.openURL(yixinUrl);
    EXPECT_FALSE(visibleAlert());
}

namespace {

// Adds a local TestPlatform that acts as the WeChat OAuth host, pinned by its own certificate, and
// registers the services once per test.
class WeChatLoginTest : public SocialServicesTest {
protected:
    void SetUp() override
    {
        SocialServicesTest::SetUp();
        KZDBManager::initDBSettings(); // the traffic of the requests is recorded there
        // The certificate is written into home and pinned, and the OAuth host is pointed at the
        // platform, before registration, so every login request goes to this platform.
        ASSERT_TRUE(platform.start());
        const QString pem = home.path() + QStringLiteral("/pinned.pem");
        ASSERT_TRUE(platform.writeCertificate(pem));
        AppConfig &config = AppConfig::shared();
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kPinnedCertificates), pem));
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kWeChatOAuthHost), platform.host()));
        testplatform::DemoData::loadWeChat(platform);
        callbacks.thirdShareReg();
        // An earlier login's picture, which a failed picture must not leave behind.
        defaults().setObject(QByteArray("old picture"), QLatin1String(KZSocialCallbacks::kLoginHeadIcon));
    }
    // Stops the platform, then runs an empty task through the net-flow recorder's queue so work
    // already queued there is done before the database is closed.
    void TearDown() override
    {
        platform.stop();
        KZNetFlowRecorder::shared().queue().sync([] {});
        KZDBManager::closeDB();
        SocialServicesTest::TearDown();
    }

    static UserDefaults &defaults() { return UserDefaults::standardUserDefaults(); }
    // Decrypts the stored user name; an absent or undecryptable value gives an empty string, which
    // the tests read as "no name stored yet".
    static QString storedName()
    {
        return KZThreeDESCrypt::decrypt(defaults().stringForKey(QLatin1String(KZSocialCallbacks::kLoginUserName)))
            .value_or(QString());
    }
    // The WeChat app hands an authorisation code back.
    void authorised(const QString &code)
    {
        weChat->pendingResponses.append(weChatResp(WeChatApi::Resp::Kind::SendAuth, 0, code));
        ASSERT_TRUE(callbacks.handleOpenURL(QUrl(kWeChatId + QStringLiteral("://oauth?code=x"))));
    }
    // Requests the platform has received on that path since the last clearRequests.
    int count(const QString &path) const { return int(platform.requests(path).size()); }

    testplatform::TestPlatform platform;
    KZSocialCallbacks callbacks;
};

} // namespace

// A good code must lead to one token request, one user-info request, a stored name, a 64 by 64 PNG
// head image and a single notification that carries the open id.
TEST_F(WeChatLoginTest, CodeTokenUserInfoAndNotification)
{
    authorised(kDemoCode);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !didAuth.isEmpty(); }));
    ASSERT_EQ(didAuth.size(), 1);
    // The notification has no object; the open id travels only in userInfo.
    EXPECT_FALSE(didAuth.first().object.isValid());
    EXPECT_EQ(didAuth.first().userInfo, (QVariantMap{{QStringLiteral("thirdopenid"), kDemoOpenId}}));
    EXPECT_EQ(storedName(), QStringLiteral("演示微信用户"));
    const QImage picture = QImage::fromData(
        defaults().objectForKey(QLatin1String(KZSocialCallbacks::kLoginHeadIcon)).toByteArray(), "PNG");
    EXPECT_EQ(picture.size(), QSize(64, 64));

    // The keys in the order WeChat expects them; nothing but GET.
    const auto tokenRequests = platform.requests(kAccessTokenPath);
    ASSERT_EQ(tokenRequests.size(), 1);
    EXPECT_EQ(tokenRequests.first().method, QByteArray("GET"));
    // QUrlQuery keeps the items in their order, so the key list below checks order as well as
    // presence.
    const QUrlQuery query(tokenRequests.first().query);
    QStringList keys;
    for (const auto &item : query.queryItems())
        keys << item.first;
    EXPECT_EQ(keys, (QStringList{QStringLiteral("appid"), QStringLiteral("secret"), QStringLiteral("code"),
                                 QStringLiteral("grant_type")}));
    // value(0) yields a default request when none arrived, so a missing user-info request fails
    // the open-id check instead of crashing.
    const QUrlQuery infoQuery(platform.requests(kUserInfoPath).value(0).query);
    EXPECT_EQ(infoQuery.queryItemValue(QStringLiteral("openid")), kDemoOpenId);
}

// Each failure is paired with a good login. Every row expects two token requests, one per login. A
// failure before user info adds no further requests, giving 1 and 1. A user-info failure adds one
// user-info request but no head image, giving 2 and 1.
TEST_F(WeChatLoginTest, FailuresEndTheLoginSilently)
{
    // Each failure is followed by a good login; once that has arrived, the
    // failed one has long been answered.
    struct Case {
        const char *name;
        QString code = {};
        QString path; // answered once with `answer`
        Answer answer;
        int userInfoRequests;  // including the good login's
        int headImageRequests; // including the good login's
    };
    const Case cases[] = {
        {.name = "refused code",
         .code = QStringLiteral("wrong-code"),
         .path = QString(),
         .answer = Answer(),
         .userInfoRequests = 1,
         .headImageRequests = 1},
        {.name = "token fetch fails",
         .code = kDemoCode,
         .path = kAccessTokenPath,
         .answer = Answer::raw(500, "busy"),
         .userInfoRequests = 1,
         .headImageRequests = 1},
        {.name = "token answer no JSON",
         .code = kDemoCode,
         .path = kAccessTokenPath,
         .answer = Answer::raw(200, "<html>", "text/html"),
         .userInfoRequests = 1,
         .headImageRequests = 1},
        {.name = "token answer without open id",
         .code = kDemoCode,
         .path = kAccessTokenPath,
         .answer = Answer::json(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("t")}}),
         .userInfoRequests = 1,
         .headImageRequests = 1},
        {.name = "user information refused",
         .code = kDemoCode,
         .path = kUserInfoPath,
         .answer = Answer::json(QJsonObject{{QStringLiteral("errcode"), 40001}}),
         .userInfoRequests = 2,
         .headImageRequests = 1},
        {.name = "user information fetch fails",
         .code = kDemoCode,
         .path = kUserInfoPath,
         .answer = Answer::raw(404, "gone"),
         .userInfoRequests = 2,
         .headImageRequests = 1},
    };
    // Requests, notifications and the stored name are reset per row, so each row's counts start
    // from zero.
    for (const Case &c : cases) {
        platform.clearRequests();
        didAuth.clear();
        defaults().removeObjectForKey(QLatin1String(KZSocialCallbacks::kLoginUserName));
        // An empty path queues nothing: the wrong code is refused by the platform's demo data
        // alone.
        if (!c.path.isEmpty())
            platform.queueAnswer(c.path, c.answer);
        authorised(c.code);
        // The failing step has been reached before the good login starts.
        ASSERT_TRUE(platform.waitForRequests(c.path.isEmpty() ? kAccessTokenPath : c.path, 1)) << c.name;
        authorised(kDemoCode);
        ASSERT_TRUE(TestKit::waitUntil([&] { return !didAuth.isEmpty(); })) << c.name;
        // Exactly one notification, so the failed login posted none.
        EXPECT_EQ(didAuth.size(), 1) << c.name;
        EXPECT_EQ(count(kAccessTokenPath), 2) << c.name;
        EXPECT_EQ(count(kUserInfoPath), c.userInfoRequests) << c.name;
        EXPECT_EQ(count(kHeadImagePath), c.headImageRequests) << c.name;
    }
}

// When the head image cannot be fetched or decoded, the name is still stored, the earlier picture
// is removed and no notification is posted.
TEST_F(WeChatLoginTest, AHeadImageThatCannotBeHadStoresTheNameOnly)
{
    // A file URL naming AppConfig.ini inside the app home, used as the head image address.
    const QString localFile = QStringLiteral("file://") + AppPaths::home() + QStringLiteral("/AppConfig.ini");
    struct Case {
        const char *name;
        std::optional<Answer> headImage;   // answered once
        std::optional<QString> headimgurl; // replaces the address
    };
    const Case cases[] = {
        {.name = "unreachable picture", .headImage = Answer::raw(404, "gone"), .headimgurl = std::nullopt},
        {.name = "no picture in the answer",
         .headImage = Answer::raw(200, "not an image", "image/png"),
         .headimgurl = std::nullopt},
        {.name = "address of a local file", .headImage = std::nullopt, .headimgurl = localFile},
        {.name = "no address", .headImage = std::nullopt, .headimgurl = QString()},
    };
    for (const Case &c : cases) {
        didAuth.clear();
        defaults().removeObjectForKey(QLatin1String(KZSocialCallbacks::kLoginUserName));
        // The old picture is restored per row, so the check below shows that each row removes it.
        defaults().setObject(QByteArray("old picture"), QLatin1String(KZSocialCallbacks::kLoginHeadIcon));
        if (c.headImage)
            platform.queueAnswer(kHeadImagePath, *c.headImage);
        // Replaces one user-info answer so the head image address becomes the row's value, or
        // empty for the no-address row.
        if (c.headimgurl)
            platform.queueAnswer(kUserInfoPath, Answer::json(QJsonObject{
                                                    {QStringLiteral("openid"), kDemoOpenId},
                                                    {QStringLiteral("nickname"), QStringLiteral("演示微信用户")},
                                                    {QStringLiteral("headimgurl"), *c.headimgurl},
                                                }));
        authorised(kDemoCode);
        // Waits for the stored name rather than a notification, because no notification is
        // expected.
        ASSERT_TRUE(TestKit::waitUntil([] { return !storedName().isEmpty(); })) << c.name;
        EXPECT_EQ(storedName(), QStringLiteral("演示微信用户")) << c.name;
        EXPECT_FALSE(defaults().objectForKey(QLatin1String(KZSocialCallbacks::kLoginHeadIcon)).isValid()) << c.name;
        EXPECT_TRUE(didAuth.isEmpty()) << c.name;
    }
}

// The base fixture never sets kWeChatOAuthHost, so an authorisation response must post no
// notification.
TEST_F(SocialServicesTest, NoOAuthHostNoLogin)
{
    KZSocialCallbacks callbacks;
    weChat->pendingResponses.append(weChatResp(WeChatApi::Resp::Kind::SendAuth, 0, kDemoCode));
    EXPECT_TRUE(callbacks.handleOpenURL(QUrl(kWeChatId + QStringLiteral("://oauth"))));
    // Lets queued work run before checking that nothing was posted.
    TestKit::processEvents();
    EXPECT_TRUE(didAuth.isEmpty());
}

// ---- the URL entry ----

TEST(URLEntryArguments, TheUrlAfterTheOption)
{
    // A nullopt url means no URL is expected from those arguments.
    struct Case {
        QStringList arguments;
        std::optional<QString> url;
    };
    // The option with no value, no option at all, and a value without a scheme each give no URL.
    const Case cases[] = {
        {.arguments = {QStringLiteral("portal"), QStringLiteral("--open-url"), QStringLiteral("wx1://oauth?code=a")},
         .url = QStringLiteral("wx1://oauth?code=a")},
        {.arguments = {QStringLiteral("portal"), QStringLiteral("--home"), QStringLiteral("/h"),
                       QStringLiteral("--open-url"), QStringLiteral("sinaweibosso.1://r")},
         .url = QStringLiteral("sinaweibosso.1://r")},
        {.arguments = {QStringLiteral("portal"), QStringLiteral("--open-url")}, .url = std::nullopt},
        {.arguments = {QStringLiteral("portal")}, .url = std::nullopt},
        {.arguments = {QStringLiteral("portal"), QStringLiteral("--open-url"), QStringLiteral("no scheme here")},
         .url = std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = KZURLEntry::urlFromArguments(c.arguments);
        // Checked before dereferencing, so a mismatch stops this iteration's comparison.
        ASSERT_EQ(url.has_value(), c.url.has_value()) << c.arguments.join(QLatin1Char(' ')).toStdString();
        if (url) {
            EXPECT_EQ(url->toString(), *c.url);
        }
    }
}

namespace {

// The handler records every URL it gets and refuses only URLs whose scheme is "refused".
class URLEntryTest : public FreshHomeTest {
protected:
    KZURLEntry entry{[this](const QUrl &url) {
        received.append(url);
        return url.scheme() != QLatin1String("refused");
    }};
    QList<QUrl> received;
};

} // namespace

TEST_F(URLEntryTest, ASecondStartHandsItsUrlOver)
{
    ASSERT_TRUE(entry.listen());
    // The socket path lies inside the app home.
    EXPECT_TRUE(QFileInfo(KZURLEntry::serverName()).absolutePath().startsWith(AppPaths::home()))
        << "the socket sits in the owner-only app home";

    // In this process, from another thread: the call blocks for the answer.
    std::atomic<int> answer = -1;
    std::thread second([&answer] {
        // answer stays -1 until the call returns, then holds 1 for true and 0 for false.
        answer = KZURLEntry::forwardToRunningInstance(QUrl(QStringLiteral("wx1://oauth?code=abc"))) ? 1 : 0;
    });
    ASSERT_TRUE(TestKit::waitUntil([&] { return answer != -1; }));
    second.join();
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), QUrl(QStringLiteral("wx1://oauth?code=abc")));

    // A real second program on the same home forwards and ends at once.
    InstanceLock running(AppPaths::home());
    // Holding the instance lock on this home makes the launched portal act as a later instance.
    ASSERT_TRUE(running.tryLock());
    // The portal binary is expected two folders above the test binary's folder.
    const QString portal =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
    ASSERT_TRUE(QFileInfo::exists(portal)) << portal.toStdString();
    QProcess app;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    // PORTAL_HOME is removed, so only --home chooses the home the child uses.
    environment.remove(QStringLiteral("PORTAL_HOME"));
    app.setProcessEnvironment(environment);
    app.start(portal, {QStringLiteral("--home"), AppPaths::home(), QStringLiteral("--open-url"),
                       QStringLiteral("sinaweibosso.1://response?x=1")});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(TestKit::waitUntil([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The child's URL arrived through this process's listener, after the one forwarded from the
    // thread.
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.last(), QUrl(QStringLiteral("sinaweibosso.1://response?x=1")));
}

// A folder counts as private only if it is a real folder owned by this user with no access for
// others. A home too long for a socket path moves the socket into that private folder.
TEST_F(URLEntryTest, SocketsOfLongHomesLiveInAPrivateFolderAndPeersMustBeThisUser)
{
    QTemporaryDir scratch;
    const QString open = scratch.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkdir(open));
    // Owner read/write/execute plus read and execute for others, so the folder is not private.
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::ExeOther));
    EXPECT_FALSE(KZURLEntry::isPrivateFolder(open));
    const QString link = scratch.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(scratch.path(), link));
    EXPECT_FALSE(KZURLEntry::isPrivateFolder(link)) << "a link is never taken for the folder";
    const QString folder = KZURLEntry::privateSocketFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(KZURLEntry::isPrivateFolder(folder));
    // Only root can hand a folder to another owner, so this part runs only as root.
    if (::getuid() == 0) {
        // A folder planted by another user is refused.
        const QString planted = scratch.path() + QStringLiteral("/planted");
        ASSERT_TRUE(QDir().mkdir(planted));
        ASSERT_TRUE(QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
        EXPECT_FALSE(KZURLEntry::isPrivateFolder(planted));
    }

    // A home too long for a socket path still takes forwarded URLs.
    bool made = false;
    const TestKit::ScopedOverride longHome =
        TestKit::overrideHome(scratch.path() + QLatin1Char('/') + QString(120, QLatin1Char('h')), &made);
    ASSERT_TRUE(made);
    EXPECT_TRUE(KZURLEntry::serverName().startsWith(folder + QLatin1Char('/')));
    {
        KZURLEntry longEntry([&](const QUrl &url) {
            received.append(url);
            return true;
        });
        ASSERT_TRUE(longEntry.listen());
        std::atomic<int> answer = -1;
        std::thread second(
            [&answer] { answer = KZURLEntry::forwardToRunningInstance(QUrl(QStringLiteral("wx1://long"))) ? 1 : 0; });
        ASSERT_TRUE(TestKit::waitUntil([&] { return answer != -1; }));
        second.join();
        EXPECT_EQ(answer, 1);
    }
}

// With nothing listening, forwarding returns false.
TEST_F(URLEntryTest, NoRunningInstanceNoForwarding)
{
    EXPECT_FALSE(KZURLEntry::forwardToRunningInstance(QUrl(QStringLiteral("wx1://x")), 500));
}

TEST_F(URLEntryTest, AnOverlongLineIsDropped)
{
    ASSERT_TRUE(entry.listen());
    std::atomic<int> answer = -1;
    // Ten characters over kMaxUrlBytes: forwarding must return false and the handler must never
    // run.
    const QUrl huge(QStringLiteral("wx1://x?") + QString(KZURLEntry::kMaxUrlBytes + 10, QLatin1Char('a')));
    std::thread second([&answer, huge] { answer = KZURLEntry::forwardToRunningInstance(huge) ? 1 : 0; });
    ASSERT_TRUE(TestKit::waitUntil([&] { return answer != -1; }));
    second.join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(received.isEmpty());
}

// Launches the real portal. The URL given at first start must be routed after the launch step, a
// later start with a URL must hand it over, and a later start without one must exit with code 1.
TEST_F(URLEntryTest, TheUrlOfTheFirstStartIsRoutedAfterLaunch)
{
    const QString portal =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
    ASSERT_TRUE(QFileInfo::exists(portal)) << portal.toStdString();
    // The app writes its steps to this file when started with kLaunchTraceVariable set, one step
    // per line.
    const QString trace = home.path() + QStringLiteral("/launch-trace.txt");
    QProcess app;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QLatin1String(AppDelegate::kLaunchTraceVariable), trace);
    environment.remove(QStringLiteral("PORTAL_HOME"));
    app.setProcessEnvironment(environment);
    app.start(portal, {QStringLiteral("--home"), home.path(), QStringLiteral("--open-url"),
                       QStringLiteral("wb801234567://auth")});
    ASSERT_TRUE(app.waitForStarted());
    // Rereads the trace on each call, since the app keeps appending.
    auto lines = [&] { return QString::fromUtf8(TestKit::readFile(trace)).split(QLatin1Char('\n')); };
    ASSERT_TRUE(TestKit::waitUntil([&] { return lines().contains(QStringLiteral("openURL wb801234567")); },
                                   std::chrono::seconds(20)));
    const QStringList steps = lines();
    EXPECT_LT(steps.indexOf(QStringLiteral("badgeCleared")), steps.indexOf(QStringLiteral("openURL wb801234567")))
        << "after the launch";

    // While it runs, a second start hands its URL over instead of launching.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(portal, {QStringLiteral("--home"), home.path(), QStringLiteral("--open-url"),
                          QStringLiteral("tencent1101234567://qzapp")});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(TestKit::waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(TestKit::waitUntil([&] { return lines().contains(QStringLiteral("openURL tencent1101234567")); }));
    // Still one badgeCleared line, so the second start forwarded instead of launching.
    EXPECT_EQ(lines().count(QStringLiteral("badgeCleared")), 1) << "no second launch";

    // Without a URL a second start has nothing to hand over: it says why and ends.
    QProcess third;
    third.setProcessEnvironment(environment);
    third.start(portal, {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(third.waitForFinished(15000));
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_TRUE(third.readAllStandardError().contains("another instance"));
    EXPECT_EQ(lines().count(QStringLiteral("badgeCleared")), 1) << "no second launch";

    // What the app wrote is the user's alone; the folder it was given keeps its mode.
    QDirIterator files(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    int checked = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.startsWith(home.path() + QStringLiteral("/platform")))
            continue;
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << path.toStdString();
        ++checked;
    }
    // At least six entries must be checked, so the loop cannot pass by finding nothing.
    EXPECT_GT(checked, 5);

    // The first instance is terminated last and must still exit with code 0.
    app.terminate();
    ASSERT_TRUE(TestKit::waitUntil([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
    EXPECT_EQ(app.exitCode(), 0);
}
