// The "mine" tab's side of sharing the download link: the WeChat sends, the
// Sina Weibo post to the test platform's API, the Tencent Weibo post, and the
// SMS and mail composers with the mailto fallback.

#include "AccountOverrides.h"
#include "NetFixture.h"
#include "ScriptedSinaWeibo.h"

#include "DemoData.h"
#include "KZLinkShare.h"
#include "KZMyselfViewController.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "TabBarController.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// The ampersand matters in the form-encoded post below: left unescaped, it would split the status
// value.
const QString kLink = QStringLiteral("https://share.example.cn/app?x=1&y=2");

// The WeChat, Sina, Tencent and composer back ends and the URL opener are replaced by recording or
// scripted doubles, kept in effect by the overrides vector. The Sina client is a real object,
// pointed at the platform by the API host in AppConfig.
class LinkShareTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        testplatform::DemoData::loadWeibo(platform);
        GlobalData::shareInstance().qnServerCode.shareUrl = kLink;
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kSinaWeiboApiHost), platform.host()));
        overrides.push_back(TestKit::overrideBackend<WeChatApi>(weChat));
        overrides.push_back(TestKit::overrideBackend<SinaWeibo>(sina));
        overrides.push_back(TestKit::overrideBackend<WeiboApi>(tencent));
        overrides.push_back(TestKit::overrideBackend<MessageComposer>(composer));
        // Every URL the app asks to open is collected in urls and answered with a default outcome,
        // so the mailto fallback can be read back.
        overrides.push_back(TestKit::overrideURLOpener([this](const QUrl &url) {
            urls << url;
            return KZURLOpener::Outcome{};
        }));
        // The client is created without a parent and held by a QPointer, so TearDown deletes it
        // explicitly. Its token is the one the scripted backend accepts, and it expires an hour
        // from now, so auth starts out valid.
        sinaClient = new SinaWeibo(QStringLiteral("key"), QStringLiteral("secret"), QStringLiteral("uri"), nullptr);
        sinaClient->setAccessToken(QLatin1String(ScriptedSinaWeiboBackend::kToken));
        sinaClient->setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(3600));
        // The link share gets its Sina client from this source, so a test can change the token on
        // the same object later.
        overrides.push_back(TestKit::overrideSinaWeiboSource([this] { return sinaClient.data(); }));

        window = std::make_unique<MainWindow>();
        tabs = new TabBarController;
        mine = new KZMyselfViewController;
        // The controller under test is third, inside its own navigation stack. Selecting index 2
        // and processing events shows it before its link share is fetched.
        tabs->setViewControllers({new NavigationController(new KZBaseViewController), new KZBaseViewController,
                                  new NavigationController(mine)});
        window->setRootViewController(tabs);
        window->show();
        tabs->setSelectedIndex(2);
        TestKit::processEvents();
        share = mine->linkShare();
    }

    void TearDown() override
    {
        // The window goes first so no controller still uses the doubles. Then the Sina client is
        // deleted, queued deletions run, and only then are the overrides and the configuration
        // restored.
        window.reset();
        delete sinaClient.data();
        TestKit::processEvents();
        overrides.clear();
        AppConfig::shared().reset();
        PlatformTest::TearDown();
    }

    static void post(const char *name, const QVariant &object = {})
    {
        // Posts a named notification on the default center, the same way the app's other parts
        // reach the link share.
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(name), object);
    }

    // Waits for an alert, returns "title/message" and dismisses it with its button so the next
    // alert can appear. Returns nullopt if none showed up within the wait. An empty title shows as
    // a leading slash.
    std::optional<QString> alertMessage()
    {
        if (!TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }))
            return std::nullopt;
        const QString text = KitTesting::visibleAlert()->title + QLatin1Char('/') + KitTesting::visibleAlert()->message;
        KitTesting::tapAlertButton(QStringLiteral("确定"));
        return text;
    }

    std::shared_ptr<RecordingWeChatBackend> weChat = std::make_shared<RecordingWeChatBackend>();
    std::shared_ptr<ScriptedSinaWeiboBackend> sina = std::make_shared<ScriptedSinaWeiboBackend>();
    std::shared_ptr<RecordingTencentWeiboBackend> tencent = std::make_shared<RecordingTencentWeiboBackend>();
    std::shared_ptr<RecordingComposerBackend> composer = std::make_shared<RecordingComposerBackend>();
    std::vector<TestKit::ScopedOverride> overrides;
    QPointer<SinaWeibo> sinaClient;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<KZMyselfViewController> mine;
    QPointer<KZLinkShare> share;
    QList<QUrl> urls;
};

TEST_F(LinkShareTest, WeChatSendsCarryTheSceneTitleTextAndThumbnail)
{
    // Each send uses the scene chosen last, so the two sends record scenes 0 and 1 in that order.
    share->changeScene(0);
    share->sendLinkContent();
    share->changeScene(1);
    share->sendLinkContent();
    ASSERT_EQ(weChat->sentMessages.size(), 2);
    EXPECT_EQ(weChat->sentMessages[0].scene, 0);
    EXPECT_EQ(weChat->sentMessages[1].scene, 1);
    const WeChatApi::MediaMessage &message = weChat->sentMessages[0].message;
    EXPECT_FALSE(weChat->sentMessages[0].bText);
    EXPECT_EQ(message.title, QStringLiteral("欢迎使用晴川汇"));
    EXPECT_EQ(message.description, QStringLiteral("晴川汇分享地址:") + kLink);
    EXPECT_EQ(message.webpageUrl, kLink);
    // The thumbnail must decode as PNG; being non-empty is not enough.
    EXPECT_FALSE(QImage::fromData(message.thumbData, "PNG").isNull());
}

// From tab 0 the auth notification opens no action sheet, so the share reacts only while its own
// tab is selected. Back on tab 2, the login notification offers send, revoke and cancel. Sending
// posts the link text and the token to update.json once.
TEST_F(LinkShareTest, SinaWeiboPostReachesTheApiOnlyFromTheMineTab)
{
    tabs->setSelectedIndex(0);
    post("sinaweiDidAuthForShare");
    EXPECT_FALSE(KitTesting::visibleActionSheetButtons().has_value());

    tabs->setSelectedIndex(2);
    post("sinaweiDidLogin");
    ASSERT_EQ(KitTesting::visibleActionSheetButtons(),
              (QStringList{QStringLiteral("发送到新浪微博"), QStringLiteral("取消授权"), QStringLiteral("取消")}));
    KitTesting::tapActionSheetButton(QStringLiteral("发送到新浪微博"));
    EXPECT_EQ(alertMessage(), QStringLiteral("温馨提示/微博已经发送"));
    const auto posts = platform.requests(QStringLiteral("/2/statuses/update.json"));
    ASSERT_EQ(posts.size(), 1);
    // The recorded form body is parsed by QUrlQuery, and FullyDecoded restores the link's
    // ampersands and the non-ASCII text of the status.
    const QUrlQuery form(QString::fromUtf8(posts.first().body));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded),
              QStringLiteral("晴川汇分享地址:") + kLink);
    EXPECT_EQ(form.queryItemValue(QStringLiteral("access_token")), QStringLiteral("demo-weibo-token"));

    // A token the service refuses: the failure text.
    sinaClient->setAccessToken(QStringLiteral("stale"));
    post("sinaweiDidAuthForShare");
    KitTesting::tapActionSheetButton(QStringLiteral("发送到新浪微博"));
    EXPECT_EQ(alertMessage(), QStringLiteral("温馨提示/发送频率过高，或网络出现问题请您过会再发。"));

    // Revoking clears the client's auth and calls the back end's log-out once. Its alert has an
    // empty title.
    post("sinaweiDidAuthForShare");
    KitTesting::tapActionSheetButton(QStringLiteral("取消授权"));
    EXPECT_EQ(alertMessage(), QStringLiteral("/微博授权已注销"));
    EXPECT_FALSE(sinaClient->isAuthValid());
    EXPECT_EQ(sina->logOuts, 1);
}

// The Tencent client arrives as the notification's object. The post request goes out at once, but
// no alert appears until the client is fed a raw answer with ret 0.
TEST_F(LinkShareTest, TencentWeiboSuccessIsShownOnlyOnTheAnswer)
{
    auto *client =
        new WeiboApi(QStringLiteral("801000000"), QStringLiteral("secret"), QStringLiteral("uri"), 0, 0, window.get());
    post("tencentDidAuthFinish", QVariant::fromValue<QObject *>(client));
    KitTesting::tapActionSheetButton(QStringLiteral("发送到腾讯微博"));
    ASSERT_EQ(tencent->requests.size(), 1);
    const WeiboApi::Request request = tencent->requests.first();
    EXPECT_EQ(request.apiName, QStringLiteral("t/add_pic"));
    EXPECT_EQ(request.params.value(QStringLiteral("content")).toString(), QStringLiteral("晴川汇分享地址:") + kLink);
    EXPECT_EQ(request.params.value(QStringLiteral("format")).toString(), QStringLiteral("json"));
    EXPECT_FALSE(KitTesting::visibleAlert().has_value());
    // The reply is tied to the recorded request through its reqNo.
    client->didReceiveRawData(request.reqNo, QByteArrayLiteral("{\"ret\":0}"));
    EXPECT_EQ(alertMessage(), QStringLiteral("温馨提示/微博已经发送"));
}

// The SMS body uses a full-width colon, unlike the other channels, and the recipient list holds
// one empty string. A sent result shows no alert.
TEST_F(LinkShareTest, SmsComposerCarriesTheLinkAfterAFullWidthColon)
{
    post("MessageComposeViewController");
    ASSERT_EQ(composer->presentedMessages.size(), 1);
    EXPECT_EQ(composer->presentedMessages.first().body, QStringLiteral("晴川汇分享地址：") + kLink);
    EXPECT_EQ(composer->presentedMessages.first().recipients, QStringList{QString()});
    composer->finishMessage(MessageComposeResult::Sent);
    EXPECT_FALSE(KitTesting::visibleAlert().has_value());

    // With text messaging unavailable, an alert replaces the composer. Then the composer class is
    // removed too, and its own alert shows while both are off, so the class is checked before the
    // capability.
    composer->textCapable = false;
    post("MessageComposeViewController");
    EXPECT_EQ(alertMessage(), QStringLiteral("温馨提示/该设备不支持短信功能"));
    composer->messageClass = false;
    post("MessageComposeViewController");
    EXPECT_EQ(alertMessage(), QStringLiteral("温馨提示/iOS版本过低,iOS4.0以上才支持程序内发送短信"));
}

// The mail carries a plain-text body and one PNG attachment with an empty MIME type. Cancelled
// shows nothing, Saved shows an alert with no title, and a device that cannot send mail shows
// another alert.
TEST_F(LinkShareTest, MailComposerAndItsResults)
{
    post("mailComposeViewController");
    ASSERT_EQ(composer->presentedMails.size(), 1);
    const MailComposeViewController mail = composer->presentedMails.first();
    EXPECT_EQ(mail.subject, QStringLiteral("欢迎使用晴川汇"));
    EXPECT_EQ(mail.messageBody, QStringLiteral("晴川汇分享地址:") + kLink);
    EXPECT_FALSE(mail.isHTML);
    ASSERT_EQ(mail.attachments.size(), 1);
    EXPECT_EQ(mail.attachments.first().fileName, QStringLiteral("iconShare.png"));
    EXPECT_TRUE(mail.attachments.first().mimeType.isEmpty());
    EXPECT_FALSE(QImage::fromData(mail.attachments.first().data, "PNG").isNull());
    composer->finishMail(MailComposeResult::Cancelled);
    EXPECT_FALSE(KitTesting::visibleAlert().has_value());
    post("mailComposeViewController");
    composer->finishMail(MailComposeResult::Saved);
    EXPECT_EQ(alertMessage(), QStringLiteral("/邮件保存成功"));

    composer->mailCapable = false;
    post("mailComposeViewController");
    EXPECT_EQ(alertMessage(), QStringLiteral("/你的邮件功能未激活，请激活后使用"));
}

// With no mail composer class, a mailto URL goes to the URL opener instead, addressed to the
// recipient from AppConfig. The encoded-form check pins the exact encoding: the space becomes %20,
// the ! stays literal, and the body's non-ASCII text is percent-encoded UTF-8. No composer is
// presented.
TEST_F(LinkShareTest, WithoutAMailComposerAWellFormedMailtoOpens)
{
    composer->mailClass = false;
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kShareMailRecipient),
                                              QStringLiteral("share@example.cn")));
    post("mailComposeViewController");
    ASSERT_EQ(urls.size(), 1);
    const QUrl url = urls.first();
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("share@example.cn"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("my email!"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("邮件没有指定发送用户"));
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded)
                    .startsWith(QStringLiteral("mailto:share@example.cn?subject=my%20email!&body=%E9")));
    EXPECT_TRUE(composer->presentedMails.isEmpty());
}

} // namespace
