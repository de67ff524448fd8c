#include "Analytics.h"
#include "MessageComposer.h"
#include "RecordingBackends.h"
#include "SinaWeibo.h"
#include "TencentOAuth.h"
#include "TestKit.h"
#include "WeChatApi.h"
#include "WeiboApi.h"
#include "YixinApi.h"

#include <gtest/gtest.h>

namespace {

// One object that hears every library's callbacks.
class Listener : public QObject,
                 public TencentSessionDelegate,
                 public SinaWeiboDelegate,
                 public SinaWeiboRequestDelegate,
                 public WeiboRequestDelegate,
                 public WeChatApi::Delegate,
                 public MessageComposeViewControllerDelegate,
                 public MailComposeViewControllerDelegate {
public:
    // Each callback appends one string in arrival order, so a test checks both which delegates
    // fired and in what order.
    QStringList calls;

    void tencentDidLogin() override { calls << QStringLiteral("tencentDidLogin"); }
    void tencentDidNotLogin(bool cancelled) override
    {
        // The bool formats as 0 or 1, so a failure that was not cancelled reads
        // "tencentDidNotLogin 0".
        calls << QStringLiteral("tencentDidNotLogin %1").arg(cancelled);
    }
    void tencentDidNotNetWork() override { calls << QStringLiteral("tencentDidNotNetWork"); }
    void sinaweiboDidLogIn(SinaWeibo *) override { calls << QStringLiteral("sinaweiboDidLogIn"); }
    // This overload, with a message string, is the login failure and is recorded as
    // "logInDidFail".
    void sinaweibo(SinaWeibo *, const QString &) override { calls << QStringLiteral("logInDidFail"); }
    // The two request overloads differ only by argument: a result map records success, an error
    // string records failure.
    void request(SinaWeiboRequest *, const QVariantMap &) override { calls << QStringLiteral("requestFinished"); }
    void request(SinaWeiboRequest *, const QString &) override { calls << QStringLiteral("requestFailed"); }
    // The request number is recorded so a test can match it with the number requestWithParams
    // returned.
    void didReceiveRawData(const QByteArray &, int reqNo) override { calls << QStringLiteral("rawData %1").arg(reqNo); }
    void didFailWithError(const QString &, int reqNo) override { calls << QStringLiteral("failed %1").arg(reqNo); }
    void onReceiveRequest(const WeChatApi::Req &) override { calls << QStringLiteral("onReceiveRequest"); }
    void onResp(const WeChatApi::Resp &response) override
    {
        // errCode is recorded as a number; the scripted WXErrCodeUserCancel appears as -2.
        calls << QStringLiteral("onResp %1").arg(response.errCode);
    }
    void messageComposeViewController(const MessageComposeViewController &controller,
                                      MessageComposeResult result) override
    {
        // The result is recorded as an int; MessageComposeResult::Sent appears as 1 in the doubles
        // test.
        calls << QStringLiteral("sms %1 %2").arg(controller.body).arg(int(result));
    }
    void mailComposeController(const MailComposeViewController &controller, MailComposeResult result,
                               const QString &) override
    {
        // Likewise, MailComposeResult::Saved appears as 1.
        calls << QStringLiteral("mail %1 %2").arg(controller.subject).arg(int(result));
    }
};

using SocialStandInTest = FreshHomeTest;

} // namespace

TEST_F(SocialStandInTest, DefaultsTakeTheNotInstalledPath)
{
    // With no backend overridden, every query takes the not-installed answer; only
    // messageComposerAvailable is true, while canSendText is false.
    EXPECT_FALSE(WeChatApi::isWXAppInstalled());
    EXPECT_FALSE(WeChatApi::isWXAppSupportApi());
    EXPECT_FALSE(WeChatApi::sendReq(WeChatApi::SendAuthReq{QStringLiteral("snsapi_userinfo"), QStringLiteral("s")}));
    EXPECT_FALSE(YixinApi::isYXAppInstalled());
    EXPECT_FALSE(YixinApi::sendReq(YixinApi::SendMessageReq{}));
    EXPECT_FALSE(TencentOAuth::iphoneQQInstalled());
    EXPECT_EQ(QQApiInterface::sendReq({QStringLiteral("link")}), QQApiInterface::EQQAPIQQNOTINSTALLED);
    EXPECT_TRUE(MessageComposer::messageComposerAvailable());
    EXPECT_FALSE(MessageComposer::canSendText());
    EXPECT_FALSE(MessageComposer::mailComposerAvailable());
    EXPECT_FALSE(MessageComposer::canSendMail());
    Analytics::event(QStringLiteral("phone_login_count")); // counted nowhere, and harmless

    // What needs the service fails later, through the delegates.
    Listener listener;
    TencentOAuth oauth(QStringLiteral("1101234567"), &listener);
    // authorize reports true even though nothing is installed; the failure arrives afterwards as
    // tencentDidNotLogin with cancelled false.
    EXPECT_TRUE(oauth.authorize({QStringLiteral("get_user_info")}, false));
    EXPECT_FALSE(oauth.getUserInfo());
    SinaWeibo weibo(QStringLiteral("3456789012"), QStringLiteral("secret"), QStringLiteral("https://r"), &listener);
    EXPECT_FALSE(weibo.isAuthValid());
    weibo.logIn();
    weibo.requestWithURL(QStringLiteral("statuses/update.json"), {{QStringLiteral("status"), QStringLiteral("x")}},
                         QStringLiteral("POST"), &listener);
    WeiboApi wbapi(QStringLiteral("801234567"), QStringLiteral("secret"), QStringLiteral("http://r"), 0, 0);
    const int reqNo = wbapi.requestWithParams({}, QStringLiteral("t/add_pic"), QStringLiteral("POST"), &listener);
    // Checked straight after the four calls, so any delegate called synchronously would already
    // appear here.
    EXPECT_TRUE(listener.calls.isEmpty()) << "answers come later, never from inside the call";
    // Waits on the event loop until all four failures arrive. They come in the order the calls
    // were made, and the WeiboApi failure carries the number its request returned.
    ASSERT_TRUE(TestKit::waitUntil([&] { return listener.calls.size() == 4; }));
    EXPECT_EQ(listener.calls, (QStringList{QStringLiteral("tencentDidNotLogin 0"), QStringLiteral("logInDidFail"),
                                           QStringLiteral("requestFailed"), QStringLiteral("failed %1").arg(reqNo)}));
}

TEST_F(SocialStandInTest, ADelegateThatIsGoneIsNotCalled)
{
    // Heap-allocated so it can be deleted while its login answer is still pending.
    auto *listener = new Listener;
    SinaWeibo weibo(QStringLiteral("3456789012"), QString(), QString(), listener);
    weibo.logIn();
    delete listener;
    Listener witness;
    TencentOAuth oauth(QString(), &witness);
    oauth.authorize({}, false);
    // The later answer finds the Sina Weibo delegate gone; the witness shows both answers went out.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !witness.calls.isEmpty(); }));
    // Drains any events still queued, so a late call to the deleted listener would happen inside
    // this test.
    TestKit::processEvents();
}

TEST_F(SocialStandInTest, DoublesRecordAndAnswerAsScripted)
{
    auto weChat = std::make_shared<RecordingWeChatBackend>();
    // The returned guard is held for the whole test, keeping the recording double installed while
    // it runs.
    const auto weChatInstalled = TestKit::overrideBackend<WeChatApi>(weChat);
    Listener listener;
    WeChatApi::SendMessageReq message;
    message.message.title = QStringLiteral("欢迎使用晴川汇");
    message.scene = WeChatApi::WXSceneTimeline;
    EXPECT_TRUE(WeChatApi::sendReq(message));
    ASSERT_EQ(weChat->sentMessages.size(), 1);
    // WXSceneTimeline is recorded as scene 1.
    EXPECT_EQ(weChat->sentMessages.first().scene, 1);
    EXPECT_FALSE(WeChatApi::handleOpenURL(QUrl(QStringLiteral("wx1://x")), &listener)) << "nothing queued";
    WeChatApi::Resp cancelled;
    cancelled.kind = WeChatApi::Resp::Kind::SendMessage;
    cancelled.errCode = WeChatApi::WXErrCodeUserCancel;
    // A queued response is handed to the listener's onResp by the next handleOpenURL, which then
    // returns true.
    weChat->pendingResponses.append(cancelled);
    EXPECT_TRUE(WeChatApi::handleOpenURL(QUrl(QStringLiteral("wx1://x")), &listener));
    EXPECT_EQ(listener.calls, QStringList{QStringLiteral("onResp -2")});

    auto qq = std::make_shared<RecordingQQBackend>();
    const auto qqInstalled = TestKit::overrideBackend<TencentOAuth>(qq);
    TencentOAuth oauth(QStringLiteral("1101234567"), &listener);
    EXPECT_TRUE(oauth.reauthorizeWithPermissions({QStringLiteral("get_user_info"), QStringLiteral("add_t")}));
    // The double keeps the TencentOAuth being authorised, so the test can play the login answer
    // itself.
    ASSERT_EQ(qq->authorising, &oauth);
    qq->authorising->didLogin(QStringLiteral("open-1"), QStringLiteral("token-1"), QDateTime());
    EXPECT_EQ(oauth.openId(), QStringLiteral("open-1"));
    // getUserInfo succeeds only after didLogin, and the double counts each request.
    EXPECT_TRUE(oauth.getUserInfo());
    EXPECT_EQ(qq->userInfoRequests, 1);

    const auto sinaInstalled = TestKit::overrideBackend<SinaWeibo>(std::make_shared<RecordingSinaWeiboBackend>());
    SinaWeibo weibo(QStringLiteral("3456789012"), QString(), QString(), &listener);
    // A token expiring tomorrow is valid; moving the expiry one second into the past makes it
    // invalid.
    weibo.didLogIn(QStringLiteral("token"), QStringLiteral("uid"), QDateTime::currentDateTimeUtc().addDays(1));
    EXPECT_TRUE(weibo.isAuthValid());
    weibo.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-1));
    EXPECT_FALSE(weibo.isAuthValid()) << "an expired token";
    weibo.logOut();
    EXPECT_TRUE(weibo.accessToken().isEmpty());

    auto composers = std::make_shared<RecordingComposerBackend>();
    const auto composersInstalled = TestKit::overrideBackend<MessageComposer>(composers);
    MessageComposer::presentMessageComposer({QStringLiteral("晴川汇分享地址：x"), {QString()}}, &listener);
    MailComposeViewController mail;
    mail.subject = QStringLiteral("欢迎使用晴川汇");
    MessageComposer::presentMailComposer(mail, &listener);
    // finishMessage and finishMail answer the pending composer's delegate with the given result
    // and return true only while a composer is pending.
    EXPECT_TRUE(composers->finishMessage(MessageComposeResult::Sent));
    EXPECT_TRUE(composers->finishMail(MailComposeResult::Saved));
    EXPECT_FALSE(composers->finishMail(MailComposeResult::Sent)) << "each composer finishes once";
    // mid(3) skips the three callbacks recorded earlier in this test.
    EXPECT_EQ(listener.calls.mid(3),
              (QStringList{QStringLiteral("sms 晴川汇分享地址：x 1"), QStringLiteral("mail 欢迎使用晴川汇 1")}));

    auto analytics = std::make_shared<RecordingAnalyticsBackend>();
    const auto analyticsInstalled = TestKit::overrideBackend<Analytics>(analytics);
    // The analytics double records event names in order.
    Analytics::event(QStringLiteral("register_user_count"));
    EXPECT_EQ(analytics->events, QStringList{QStringLiteral("register_user_count")});
}
