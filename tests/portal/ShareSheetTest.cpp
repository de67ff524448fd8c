// The share sheet of the download link and its QR page: the six buttons in
// order, what each asks of the sending page, the missing-WeChat alert, the
// Sina Weibo authorisation, and the QR page with a code that reads back.

#include "AccountNotifications.h"
#include "AccountOverrides.h"
#include "GlobalData.h"
#include "KZGlobalView.h"
#include "KZQRCodeImage.h"
#include "KZScanDecoder.h"
#include "KZShareActivityView.h"
#include "KZShareViewController.h"
#include "KZURLOpener.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "QrCodeViewController.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "ShareViewProtocalDelegate.h"
#include "TabBarController.h"
#include "TestKit.h"
#include "ThemeManager.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A share link with a query string, so that '?', '&' and '=' pass through the QR encoding and come
// back out of the decoder.
const QString kShareUrl = QStringLiteral("https://share.example.cn/download/app?from=share&v=3");

// Records each call as a short string in the order it arrives, so a test can compare the exact
// sequence, for example "scene 0" followed by "send".
class RecordingShareDelegate : public ShareViewProtocalDelegate {
public:
    QStringList calls;
    void changeScene(int scene) override { calls << QStringLiteral("scene %1").arg(scene); }
    void sendLinkContent() override { calls << QStringLiteral("send"); }
    void yxChangeScene(int scene) override { calls << QStringLiteral("yx scene %1").arg(scene); }
    void yxSendLinkContent() override { calls << QStringLiteral("yx send"); }
};

// Sets the share link and replaces the WeChat and Sina Weibo backends and the URL opener with
// recording doubles. It also listens for the account notifications and shows a window with three
// tabs, where the sheet is opened.
class ShareSheetTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        // Set before any sheet is built, because the QR page reads the link from GlobalData when
        // its view loads; EmptyLinkGivesNoCode relies on that.
        GlobalData::shareInstance().qnServerCode.shareUrl = kShareUrl;
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        overrides.push_back(TestKit::overrideBackend<WeChatApi>(weChat));
        overrides.push_back(TestKit::overrideBackend<SinaWeibo>(sina));
        overrides.push_back(TestKit::overrideURLOpener([this](const QUrl &url) {
            urls << url;
            return TestKit::openerOutcome(openURLs);
        }));
        // The test owns this client; it has no parent and TearDown deletes it. The source override
        // hands the same object to the sheet, so calling didLogIn or didFailLogIn on it plays the
        // service's answer to the sheet's own log-in.
        sinaClient = new SinaWeibo(QStringLiteral("key"), QStringLiteral("secret"), QStringLiteral("uri"), nullptr);
        overrides.push_back(TestKit::overrideSinaWeiboSource([this] { return sinaClient.data(); }));
        // Every one of these notification names is appended to posted as it is delivered; the
        // tests then check for names with contains.
        for (const char *name :
             {AccountNotifications::kCloseButtonClicked, AccountNotifications::kMessageCompose,
              AccountNotifications::kMailCompose, "sinaweiDidLogin", "sinaweiDidAuthForShare", "backButtonClicked"})
            NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(name),
                                                            [this](const Notification &note) { posted << note.name; });

        window = std::make_unique<MainWindow>();
        tabs = new TabBarController;
        tabs->setViewControllers({new NavigationController(new KZBaseViewController), new KZBaseViewController,
                                  new NavigationController(new KZBaseViewController)});
        window->setRootViewController(tabs);
        window->show();
        TestKit::processEvents();
    }

    void TearDown() override
    {
        // Tears down in order: the sheet, the window, the Sina client, then the event drain. The
        // overrides are cleared last, so the deferred deletions still see the doubles.
        delete sheet.data();
        window.reset();
        delete sinaClient.data();
        TestKit::processEvents();
        overrides.clear();
    }

    // Opens the sheet as the "mine" tab does.
    void open()
    {
        // Each call makes a new sheet, and the sheet pointer then follows only the newest one.
        // shareAction presents the panel that the ASSERT below checks for.
        sheet = new KZShareViewController;
        sheet->setShareDelegate(&delegate);
        sheet->loadViewIfNeeded();
        KZGlobalView::show(sheet);
        sheet->shareAction();
        TestKit::processEvents();
        ASSERT_TRUE(sheet->activityView());
    }

    void tapShare(const QString &text)
    {
        ASSERT_TRUE(sheet && sheet->activityView());
        // Finds the button by its visible text and taps it, then runs events so that its effects
        // have happened before the test checks. If no button carries that text, the test fails.
        for (QToolButton *button : sheet->activityView()->buttons()) {
            if (button->text() == text) {
                KitTesting::tap(button);
                TestKit::processEvents();
                return;
            }
        }
        FAIL() << "no button " << text.toStdString();
    }

    std::shared_ptr<RecordingWeChatBackend> weChat = std::make_shared<RecordingWeChatBackend>();
    std::shared_ptr<RecordingSinaWeiboBackend> sina = std::make_shared<RecordingSinaWeiboBackend>();
    std::vector<TestKit::ScopedOverride> overrides;
    QPointer<SinaWeibo> sinaClient;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<KZShareViewController> sheet;
    RecordingShareDelegate delegate;
    QObject observer;
    QStringList posted;
    bool openURLs = true; // whether a program opens them
    QList<QUrl> urls;
};

TEST_F(ShareSheetTest, PanelHasSixButtonsInOneLine)
{
    open();
    KZShareActivityView *panel = sheet->activityView();
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("分享到"));
    QStringList texts;
    QSet<int> rows;
    for (QToolButton *button : panel->buttons()) {
        texts << button->text();
        // All six buttons share one y exactly when this set ends up with a single entry, which is
        // the one-line check below.
        rows.insert(button->y());
        EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("微信"), QStringLiteral("微信朋友圈"), QStringLiteral("新浪微博"),
                                  QStringLiteral("短信"), QStringLiteral("邮件"), QStringLiteral("二维码扫描")}));
    EXPECT_EQ(rows.size(), 1);
    // The sheet must cover exactly the root view controller's area.
    EXPECT_EQ(sheet->geometry(), window->rootViewController()->rect());
    const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("share_sheet"));
    EXPECT_FALSE(KitTesting::isBlank(shot));
}

TEST_F(ShareSheetTest, WeChatButtonsSetTheSceneBeforeTheSendAndCloseThePanel)
{
    open();
    tapShare(QStringLiteral("微信"));
    // The panel closes asynchronously, so the test waits for the close notification before
    // checking that no panel is visible.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return posted.contains(QLatin1String(AccountNotifications::kCloseButtonClicked)); }));
    EXPECT_FALSE(sheet && sheet->activityView() && sheet->activityView()->isVisible());
    open();
    tapShare(QStringLiteral("微信朋友圈"));
    // Each WeChat tap sets its scene before sending: 0 for the chat button and 1 for the moments
    // button.
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("scene 0"), QStringLiteral("send"), QStringLiteral("scene 1"),
                                           QStringLiteral("send")}));
}

TEST_F(ShareSheetTest, MissingWeChatOffersTheDownloadPage)
{
    // With the WeChat API reported as unsupported, tapping WeChat shows the alert in place of
    // asking the delegate.
    weChat->supportApi = false;
    open();
    tapShare(QStringLiteral("微信"));
    ASSERT_TRUE(KitTesting::visibleAlert().has_value());
    const KitTesting::AlertContent alert = *KitTesting::visibleAlert();
    EXPECT_EQ(
        alert.message,
        QStringLiteral("你的iPhone上还没有安装微信,无法使用此功能，使用微信可以方便的把你喜欢的作品分享给好友。"));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("免费下载微信")}));
    KitTesting::tapAlertButton(QStringLiteral("取消"));
    // Cancelling the alert opens no URL.
    EXPECT_TRUE(urls.isEmpty());

    open();
    tapShare(QStringLiteral("微信"));
    KitTesting::tapAlertButton(QStringLiteral("免费下载微信"));
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.first().scheme(), QStringLiteral("itms-apps"));
    EXPECT_EQ(urls.first().path(), QStringLiteral("/cn/app/wei-xin/id414478124"));
    EXPECT_EQ(urls.first().query(), QStringLiteral("mt=8"));
    // The download path never reaches the delegate and leaves no alert behind.
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_FALSE(KitTesting::visibleAlert().has_value());

    // No program opens the store page: the user is told.
    openURLs = false;
    open();
    tapShare(QStringLiteral("微信"));
    KitTesting::tapAlertButton(QStringLiteral("免费下载微信"));
    // The failed attempt is still recorded, so the count reaches 2. The failure alert appears
    // later, which is why the test waits for it.
    ASSERT_EQ(urls.size(), 2);
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("无法打开下载页面"));
    KitTesting::tapAlertButton(QStringLiteral("确定"));
}

TEST_F(ShareSheetTest, SinaWeiboAuthorisesForSharingWithoutALogin)
{
    open();
    tapShare(QStringLiteral("新浪微博"));
    // The first tap starts one log-in. The share authorisation is posted only once the service
    // answers.
    EXPECT_EQ(sina->logIns, 1);
    EXPECT_FALSE(posted.contains(QLatin1String(AccountNotifications::kSinaWeiboShareAuth)));
    // The service's answer to the log-in.
    sinaClient->didLogIn(QStringLiteral("token"), QStringLiteral("uid"), QDateTime::currentDateTimeUtc().addSecs(60));
    EXPECT_TRUE(posted.contains(QLatin1String(AccountNotifications::kSinaWeiboShareAuth)));

    posted.clear();
    open();
    tapShare(QStringLiteral("新浪微博"));
    // With the valid token the second tap skips the log-in: logIns stays at 1, and the
    // authorisation is posted without a log-in notification.
    EXPECT_EQ(sina->logIns, 1);
    EXPECT_TRUE(posted.contains(QLatin1String(AccountNotifications::kSinaWeiboShareAuth)));
    EXPECT_FALSE(posted.contains(QLatin1String(AccountNotifications::kSinaWeiboDidLogin)));

    // The authorisation fails: the user is told.
    posted.clear();
    // Logging out drops the token, so the next tap must log in again, which brings logIns to 2.
    sinaClient->logOut();
    open();
    tapShare(QStringLiteral("新浪微博"));
    EXPECT_EQ(sina->logIns, 2);
    EXPECT_FALSE(KitTesting::visibleAlert().has_value());
    sinaClient->didFailLogIn(QStringLiteral("not available"));
    ASSERT_TRUE(KitTesting::visibleAlert().has_value());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("SinaWeibo登录失败"));
    KitTesting::tapAlertButton(QStringLiteral("确定"));
    EXPECT_FALSE(posted.contains(QLatin1String(AccountNotifications::kSinaWeiboShareAuth)));
}

TEST_F(ShareSheetTest, SmsAndMailAreHandedToThePage)
{
    open();
    tapShare(QStringLiteral("短信"));
    open();
    tapShare(QStringLiteral("邮件"));
    EXPECT_TRUE(posted.contains(QLatin1String(AccountNotifications::kMessageCompose)));
    EXPECT_TRUE(posted.contains(QLatin1String(AccountNotifications::kMailCompose)));
}

TEST_F(ShareSheetTest, QrPageShowsTheLinkOverEverythingUntilBack)
{
    open();
    tapShare(QStringLiteral("二维码扫描"));
    // The panel has closed and the opener took the sheet away; the sheet lives on for its page.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return posted.contains(QLatin1String(AccountNotifications::kCloseButtonClicked)); }));
    // The test itself removes the sheet from the global view; the QPointer staying set shows the
    // sheet was not deleted with it.
    KZGlobalView::remove(sheet);
    TestKit::processEvents();
    ASSERT_TRUE(sheet);
    QPointer<QrCodeViewController> page = sheet->qrCodeView();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->geometry(), window->rootViewController()->rect());
    EXPECT_EQ(page->qrImageView()->geometry(), QRect(85, 103, 150, 150));
    EXPECT_EQ(page->qrCodeLab()->text(), QStringLiteral("请扫描上方二维码 下载“晴川汇”app。"));
    EXPECT_EQ(page->backButton()->text(), QStringLiteral("返回"));

    // The code reads back as the link; the module size follows the quiet zone of 3.
    const QImage code = page->qrImageView()->pixmap().toImage();
    EXPECT_EQ(code.size(), QSize(280, 280));
    const QList<KZScanDecoder::Symbol> symbols = KZScanDecoder::decode(code);
    ASSERT_EQ(symbols.size(), 1);
    EXPECT_EQ(symbols.first().data, kShareUrl.toUtf8());
    const int modules = KZQRCodeImage::modulesForBytes(kShareUrl.toUtf8());
    // The image width is the symbol's modules plus a quiet zone of 3 modules on each side. With 29
    // modules, for example, one module is 280/35 = 8 pixels and the finder starts at pixel 24.
    const qreal module = 280.0 / (modules + 6);
    // The finder pattern's top-left corner starts after the quiet zone.
    const QImage grab = KitTesting::screenshot(window.get(), QStringLiteral("share_qr_page"));
    EXPECT_FALSE(KitTesting::isBlank(grab));
    // Samples the middle of the finder's first module, (3 + 0.5) × module. With 8-pixel modules
    // that is pixel 28, and pixel 23 just before it lies in the quiet zone. Dark modules are
    // opaque and light ones are transparent.
    const QPoint corner(qRound(3 * module + module / 2), qRound(3 * module + module / 2));
    EXPECT_EQ(qAlpha(code.pixel(corner)), 255);
    EXPECT_EQ(qAlpha(code.pixel(qFloor(3 * module) - 1, corner.y())), 0);
    // Seven dark modules across the finder, then a light one.
    EXPECT_EQ(qAlpha(code.pixel(qRound((3 + 6.5) * module), corner.y())), 255);
    EXPECT_EQ(qAlpha(code.pixel(qRound((3 + 7.5) * module), corner.y())), 0);
    // Decoding the screenshot as well checks that the code on screen, and not only the image,
    // reads back as the link.
    ASSERT_FALSE(KZScanDecoder::decode(grab).isEmpty());
    EXPECT_EQ(KZScanDecoder::decode(grab).first().data, kShareUrl.toUtf8());

    KitTesting::tap(page->backButton());
    TestKit::processEvents();
    EXPECT_TRUE(posted.contains(QLatin1String(AccountNotifications::kBackButtonClicked)));
    // Tapping back posts the notification and deletes the page. The sheet is deleted afterwards,
    // which the second wait checks.
    EXPECT_TRUE(TestKit::waitUntil([&] { return !page; }));
    // With its page gone the sheet goes too.
    EXPECT_TRUE(TestKit::waitUntil([&] { return !sheet; }));
}

TEST_F(ShareSheetTest, EmptyLinkGivesNoCode)
{
    // An empty text gives a null image, and with an empty share link the page shows no pixmap.
    EXPECT_TRUE(KZQRCodeImage::imageForText(QString(), 280).isNull());
    GlobalData::shareInstance().qnServerCode.shareUrl = QString();
    auto page = std::make_unique<QrCodeViewController>();
    page->loadViewIfNeeded();
    EXPECT_TRUE(page->qrImageView()->pixmap().isNull());
}

} // namespace
