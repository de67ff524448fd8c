// The share, location and phone-call plug-ins called headless: what each
// action drives (the service stand-ins, the QR page, a replayed NMEA log, the
// URL opener) and that none answers where it must not.

#include "AccountNotifications.h"
#include "AccountOverrides.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "CDVPluginCall.h"
#include "GlobalData.h"
#include "KZCDVGetGPS.h"
#include "KZCDVShareURL.h"
#include "KZQRCodeImage.h"
#include "KZScanDecoder.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "RecordingBackends.h"
#include "RecordingCommandDelegate.h"
#include "ScopedOverride.h"
#include "TestKit.h"
#include "WebAppNotifications.h"
#include "WebAppOverrides.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QNmeaPositionInfoSource>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Drives the actions of three plug-ins (KZCDVShareURL, KZCDVGetGPS and CDVPluginCall) directly
// through handle(). The share backends, the URL opener, the Sina client source and the position
// source are replaced through overrides set up by the fixture. Each test then reads what the
// recording backends captured, which alert or action sheet is showing, which URLs the opener
// received and what the RecordingCommandDelegate was answered. The fixture shows a window before
// any action runs, and alerts, sheets and the QR page appear over it. Most tests end by checking
// that the delegate got no answer at all.
const QString kShareAppId = QStringLiteral("demo.webapp.share");
// The link every share case sends; tests compare it byte for byte with what the backends received
// and with what the QR code decodes to.
const QString kLink = QStringLiteral("https://apps.example.cn/bill?id=7&lang=zh");

// Builds a command with a fixed callback id and class name, so only the action and its arguments
// change between calls.
PluginCommand call(const char *action, QJsonArray arguments = {})
{
    return PluginCommand(QStringLiteral("cb-1"), QStringLiteral("Test"), QLatin1String(action), std::move(arguments));
}

// Each test gets a fresh home from FreshHomeTest and, through SetUp, a shown main window plus
// recording replacements for four share backends, the URL opener and the Sina client source.
class SharePluginsTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        // The open app id names the folder under documents that thumbnails are read from;
        // writeAppImage writes under the same id.
        GlobalData::shareInstance().openAppId = kShareAppId;
        // Each override is held in overrides until TearDown clears the vector.
        overrides.push_back(TestKit::overrideBackend<WeChatApi>(weChat));
        overrides.push_back(TestKit::overrideBackend<YixinApi>(yixin));
        overrides.push_back(TestKit::overrideBackend<TencentOAuth>(qq));
        overrides.push_back(TestKit::overrideBackend<SinaWeibo>(sina));
        // The opener records every URL before it answers, so a test sees the URL even when
        // openURLs is false and the opener reports failure.
        overrides.push_back(TestKit::overrideURLOpener([this](const QUrl &url) {
            urls << url;
            return TestKit::openerOutcome(openURLs);
        }));
        // Made without a parent and deleted by hand in TearDown; the QPointer becomes null if
        // something else deletes it first, and the source lambda returns whatever it holds at call
        // time.
        sinaClient = new SinaWeibo(QStringLiteral("key"), QStringLiteral("secret"), QStringLiteral("uri"), nullptr);
        overrides.push_back(TestKit::overrideSinaWeiboSource([this] { return sinaClient.data(); }));
        // The window gets a root view controller and is shown, and events are processed so it is
        // up before the first action.
        window = std::make_unique<MainWindow>();
        window->setRootViewController(new KZBaseViewController);
        window->show();
        TestKit::processEvents();
    }

    void TearDown() override
    {
        // The window goes first, then the Sina client; processing events afterwards runs pending
        // deletions, and because the overrides are cleared last, that work still reaches the
        // recording backends and the opener.
        window.reset();
        delete sinaClient.data();
        TestKit::processEvents();
        overrides.clear();
    }

    // A picture in the open app's folder.
    void writeAppImage(const QString &relative)
    {
        // For "../other.app/secret.png" this resolves to a sibling folder of the app's own. The
        // first test uses that file to show that such a path yields no thumbnail.
        const QString path = AppPaths::documents() + QLatin1Char('/') + kShareAppId + QLatin1Char('/') + relative;
        // The parent folder is created first because QImage::save does not create missing folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // An ASSERT inside a void helper only returns from the helper, so the calling test carries
        // on after a failed save.
        ASSERT_TRUE(image.save(path, "PNG"));
    }

    // Flags on these backends (installed, supportApi) choose the branch a test exercises, and
    // their lists (sentMessages, requests, authorisations, sentTexts) hold what was sent.
    std::shared_ptr<RecordingWeChatBackend> weChat = std::make_shared<RecordingWeChatBackend>();
    std::shared_ptr<RecordingYixinBackend> yixin = std::make_shared<RecordingYixinBackend>();
    std::shared_ptr<RecordingQQBackend> qq = std::make_shared<RecordingQQBackend>();
    std::shared_ptr<RecordingSinaWeiboBackend> sina = std::make_shared<RecordingSinaWeiboBackend>();
    std::vector<TestKit::ScopedOverride> overrides;
    QPointer<SinaWeibo> sinaClient;
    std::unique_ptr<MainWindow> window;
    // Collects every answer the plug-ins send back; tests check that it stays empty where no
    // answer is due.
    RecordingCommandDelegate delegate;
    // Each URL handed to the opener, in order.
    QList<QUrl> urls;
    bool openURLs = true; // whether a program opens them
};

TEST_F(SharePluginsTest, WeChatNeedsFourArgumentsAndTakesThumbnailsOnlyFromTheAppFolder)
{
    writeAppImage(QStringLiteral("img/icon.png"));
    writeAppImage(QStringLiteral("../other.app/secret.png"));
    KZCDVShareURL plugin(&delegate);
    // With only three arguments nothing is sent, not even a message without a thumbnail.
    plugin.handle(call("shareToWX", {kLink, QStringLiteral("标题"), QStringLiteral("描述")}));
    EXPECT_TRUE(weChat->sentMessages.isEmpty());

    // A number in the description position is sent as its text, so 12 becomes "12".
    plugin.handle(call("shareToWX", {kLink, QStringLiteral("标题"), 12, QStringLiteral("img/icon.png")}));
    // shareToWXCircle differs only in the scene, 1 rather than 0. Its image path leaves the app
    // folder, so the message goes out without a thumbnail.
    plugin.handle(call("shareToWXCircle",
                       {kLink, QStringLiteral("T"), QStringLiteral("D"), QStringLiteral("../other.app/secret.png")}));
    // A missing file also leaves the thumbnail empty, without stopping the send.
    plugin.handle(call("shareToWX", {kLink, QStringLiteral("T"), QStringLiteral("D"), QStringLiteral("none.png")}));
    ASSERT_EQ(weChat->sentMessages.size(), 3);
    const WeChatApi::SendMessageReq first = weChat->sentMessages[0];
    EXPECT_EQ(first.scene, 0);
    EXPECT_EQ(first.message.title, QStringLiteral("标题"));
    EXPECT_EQ(first.message.description, QStringLiteral("12"));
    EXPECT_EQ(first.message.webpageUrl, kLink);
    // Only the image inside the app folder is read, and its bytes decode to a picture.
    EXPECT_FALSE(QImage::fromData(first.message.thumbData).isNull());
    EXPECT_EQ(weChat->sentMessages[1].scene, 1);
    EXPECT_TRUE(weChat->sentMessages[1].message.thumbData.isEmpty());
    EXPECT_EQ(weChat->sentMessages[2].scene, 0);
    EXPECT_TRUE(weChat->sentMessages[2].message.thumbData.isEmpty());
    EXPECT_TRUE(delegate.answers.isEmpty());
}

TEST_F(SharePluginsTest, MissingAppsShowTheirAlerts)
{
    // Each flag makes one action find its app unusable: weChat and qq report not installed, and
    // yixin reports no API support.
    weChat->installed = false;
    yixin->supportApi = false;
    qq->installed = false;
    KZCDVShareURL plugin(&delegate);
    struct Case {
        const char *action;
        QJsonArray arguments;
        QString message;
        QStringList buttons;
    };
    // Arguments follow each action's order: shareToWX takes link, title, description and image,
    // while shareToYX and shareToQQ take description and then link.
    const Case cases[] = {
        {"shareToWX",
         {kLink, "t", "d", "i"},
         QStringLiteral("你的iPhone上还没有安装微信,无法使用此功能，使用微信可以方便的把你喜欢的作品分享给好友。"),
         {QStringLiteral("取消"), QStringLiteral("免费下载微信")}},
        {"shareToYX",
         {"d", kLink},
         QStringLiteral("你的iPhone上还没有安装易信,无法使用此功能，使用易信可以方便的把你喜欢的作品分享给好友。"),
         {QStringLiteral("取消"), QStringLiteral("免费下载易信")}},
        {"shareToQQ",
         {"d", kLink},
         QStringLiteral("你的iPhone上还没有安装QQ,无法使用此功能，使用QQ可以方便的把你喜欢的作品分享给好友。"),
         {QStringLiteral("取消")}},
    };
    for (const Case &c : cases) {
        plugin.handle(call(c.action, c.arguments));
        ASSERT_TRUE(KitTesting::visibleAlert().has_value()) << c.action;
        EXPECT_EQ(KitTesting::visibleAlert()->message, c.message);
        EXPECT_EQ(KitTesting::visibleAlert()->buttons, c.buttons);
        // The last button is the download button where one is offered, and it opens a store URL;
        // in the shareToQQ alert it is the only button.
        KitTesting::tapAlertButton(c.buttons.last());
        TestKit::processEvents();
    }
    // Two URLs, one from each download button in case order; the shareToQQ alert opens none.
    ASSERT_EQ(urls.size(), 2);
    // The second URL comes from the shareToYX alert's download button.
    EXPECT_EQ(urls[1].path(), QStringLiteral("/cn/app/yi-xin-mian-fei-liao-tian/id683688634"));
    EXPECT_TRUE(weChat->sentMessages.isEmpty());
    EXPECT_TRUE(delegate.answers.isEmpty());
}

TEST_F(SharePluginsTest, YixinSinaAndQQSends)
{
    KZCDVShareURL plugin(&delegate);
    // No image argument is given, yet the message carries a thumbnail, and its title stays empty.
    plugin.handle(call("shareToYX", {QStringLiteral("描述"), kLink}));
    ASSERT_EQ(yixin->sentMessages.size(), 1);
    EXPECT_TRUE(yixin->sentMessages.first().message.title.isEmpty());
    EXPECT_FALSE(yixin->sentMessages.first().message.thumbData.isEmpty());

    // Sina Weibo: a valid authorisation offers the sheet at once; the status is the link alone.
    sinaClient->setAccessToken(QStringLiteral("t"));
    sinaClient->setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(60));
    // The description argument is not posted; the params check below shows the status is only the
    // link.
    plugin.handle(call("shareToSina", {QStringLiteral("不发送"), kLink}));
    ASSERT_TRUE(KitTesting::tapActionSheetButton(QStringLiteral("发送到新浪微博")));
    ASSERT_EQ(sina->requests.size(), 1);
    EXPECT_EQ(sina->requests.first()->params(), (QVariantMap{{QStringLiteral("status"), kLink}}));
    // Finishing the request with an empty result is enough to bring up the success alert.
    sina->requests.first()->finish({});
    ASSERT_TRUE(KitTesting::visibleAlert().has_value());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("微博已经发送"));
    KitTesting::tapAlertButton(QStringLiteral("确定"));

    // QQ: the authorisation starts and the sheet is offered at once; the
    // authorisation is announced as one for sharing, not as a login.
    QStringList posted;
    QObject observer;
    // One observer listens to both names, so the check below shows which of the two the share
    // authorisation posts.
    for (const char *name : {AccountNotifications::kQQDidLogin, WebAppNotifications::kQQShareAuth})
        NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(name),
                                                        [&](const Notification &n) { posted << n.name; });
    plugin.handle(call("shareToQQ", {QStringLiteral("d"), kLink}));
    ASSERT_EQ(qq->authorisations.size(), 1);
    // The authorisation asks for exactly these two permissions, in this order.
    EXPECT_EQ(qq->authorisations.first(), (QStringList{QStringLiteral("get_user_info"), QStringLiteral("add_t")}));
    ASSERT_TRUE(KitTesting::tapActionSheetButton(QStringLiteral("分享应用给好友")));
    // The link alone is sent as text, and it is sent before the authorisation completes.
    EXPECT_EQ(qq->sentTexts, QStringList{kLink});
    // Completing the authorisation afterwards posts only the share notification and not the login
    // one.
    qq->authorising->didLogin(QStringLiteral("open"), QStringLiteral("token"), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(posted, QStringList{QLatin1String(WebAppNotifications::kQQShareAuth)});
    EXPECT_TRUE(delegate.answers.isEmpty());
}

// Qt's warnings while it lives.
class WarningLog {
public:
    // Installs record as Qt's message handler and keeps the previous handler. s_current points at
    // this instance, so only one WarningLog collects at a time.
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::record)) { s_current = this; }
    ~WarningLog()
    {
        s_current = nullptr;
        // s_current is cleared before the previous handler is restored, so record ignores anything
        // that arrives in between.
        qInstallMessageHandler(m_previous);
    }
    QStringList lines;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // A message that arrives with no live log is neither kept nor passed on.
        if (!s_current)
            return;
        // Only warnings are kept, but every message goes on to the previous handler, so normal
        // output is unchanged.
        if (type == QtWarningMsg)
            s_current->lines.append(text);
        if (s_current->m_previous)
            s_current->m_previous(type, context, text);
    }
    QtMessageHandler m_previous;
    // Static because Qt calls the handler as a plain function with no object of its own.
    static inline WarningLog *s_current = nullptr;
};

TEST_F(SharePluginsTest, QrPageShowsTheLinkAndASecondReplacesTheFirst)
{
    KZCDVShareURL plugin(&delegate);
    // A name without a link makes no page.
    plugin.handle(call("dimension", {QStringLiteral("只有名字")}));
    EXPECT_FALSE(plugin.erCodeViewControl());
    plugin.handle(call("dimension", {QStringLiteral("第一"), QStringLiteral("https://first.example.cn")}));
    QPointer<KZCDVShareToErCode> first = plugin.erCodeViewControl();
    ASSERT_TRUE(first);
    // Collects from here on, so only warnings raised while the second page is built and drawn are
    // checked.
    WarningLog warnings;
    plugin.handle(call("dimension", {QStringLiteral("电费账单"), kLink}));
    QPointer<KZCDVShareToErCode> page = plugin.erCodeViewControl();
    ASSERT_TRUE(page);
    // The second page replaces the first, which is deleted; waitUntil allows for deferred
    // deletion.
    EXPECT_TRUE(TestKit::waitUntil([&] { return !first; }));
    EXPECT_TRUE(page->isVisible());
    // Its back button's style sheet is read as written.
    (void)page->grab();
    EXPECT_FALSE(warnings.lines.join(QLatin1Char('\n')).contains(QStringLiteral("Could not parse stylesheet")))
        << warnings.lines.join(QLatin1Char('\n')).toStdString();
    // The code is shown in a 150 by 150 box, although the image itself is 280 pixels square, as
    // checked below.
    EXPECT_EQ(page->qrImageView()->geometry(), QRect(85, 123, 150, 150));
    EXPECT_EQ(page->qrCodeLab()->text(), QStringLiteral("电费账单"));

    const QImage code = page->qrImageView()->pixmap().toImage();
    ASSERT_EQ(code.size(), QSize(280, 280));
    ASSERT_EQ(KZScanDecoder::decode(code).size(), 1);
    EXPECT_EQ(KZScanDecoder::decode(code).first().data, kLink.toUtf8());
    // One module's pixel width: the code's module count plus 6, which leaves three modules of
    // margin on each side, as the checks below assume. If modulesForBytes returned 25, a module
    // would be 280/31 ≈ 9.03 pixels and y would be 32, the middle of the first module row after
    // the margin.
    const qreal module = 280.0 / (KZQRCodeImage::modulesForBytes(kLink.toUtf8()) + 6);
    const int y = qRound(3.5 * module);
    // 3.5 modules in is the middle of the first dark column of the top-left finder pattern, so it
    // is opaque. One pixel before 3 modules (x = 26 in the example) lies in the transparent
    // margin.
    EXPECT_EQ(qAlpha(code.pixel(qRound(3.5 * module), y)), 255);
    EXPECT_EQ(qAlpha(code.pixel(qFloor(3 * module) - 1, y)), 0);
    // The finder pattern is seven modules wide and starts at module 3, so 9.5 modules falls in its
    // last dark column and 10.5 in the light separator after it; with 9.03-pixel modules these are
    // x = 86 and x = 95.
    EXPECT_EQ(qAlpha(code.pixel(qRound(9.5 * module), y)), 255);
    EXPECT_EQ(qAlpha(code.pixel(qRound(10.5 * module), y)), 0);
    // The whole window's screenshot must also decode to the link, so the code is readable as drawn
    // on screen and not only as a pixmap.
    const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("webapp_share_qr_page"));
    ASSERT_FALSE(KZScanDecoder::decode(shot).isEmpty());
    EXPECT_EQ(KZScanDecoder::decode(shot).first().data, kLink.toUtf8());

    // The back button closes the page, and the page is then deleted.
    KitTesting::tap(page->backButton());
    EXPECT_TRUE(TestKit::waitUntil([&] { return !page; }));
    EXPECT_TRUE(delegate.answers.isEmpty());
}

TEST_F(SharePluginsTest, ScannedBytesBecomeText)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    const QByteArray gb = QByteArray::fromHex("b5e7b7d1d5cbb5a5"); // "电费账单" in GB 18030
    const Case cases[] = {
        {"Ascii", "HELLO-123", QStringLiteral("HELLO-123")},
        {"Utf8Chinese", QStringLiteral("电费账单").toUtf8(), QStringLiteral("电费账单")},
        {"Gb18030", gb, QStringLiteral("电费账单")},
        {"Binary", QByteArray::fromHex("00ff80fe"), QString::fromLatin1(QByteArray::fromHex("00ff80fe"))},
    };
    for (const Case &c : cases) {
        // Each byte string is encoded at 300 pixels and decoded again; the bytes must come back
        // unchanged before textOf turns them into text.
        const QImage image = KZQRCodeImage::imageForBytes(c.bytes, 300);
        const QList<KZScanDecoder::Symbol> symbols = KZScanDecoder::decode(image);
        ASSERT_EQ(symbols.size(), 1) << c.name;
        EXPECT_EQ(symbols.first().data, c.bytes) << c.name;
        // ASCII and UTF-8 bytes read as themselves, the GB 18030 bytes give the same Chinese text
        // as the UTF-8 case, and bytes that fit neither come back as Latin-1, one character per
        // byte.
        EXPECT_EQ(KZScanDecoder::textOf(symbols.first().data), c.text) << c.name;
    }
}

// Wraps a sentence body as one NMEA line: '$', the body, '*', the checksum and CRLF.
QByteArray nmea(const QByteArray &body)
{
    // The checksum is the XOR of every body byte. For the body "AB" it is 0x41 ^ 0x42 = 0x03,
    // which the line below writes as "03".
    char sum = 0;
    for (char ch : body)
        sum ^= ch;
    // The uchar cast keeps a negative char from being formatted as a signed number; rightJustified
    // pads a single hex digit to two, and toUpper gives capitals.
    return '$' + body + '*' + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() + "\r\n";
}

TEST_F(SharePluginsTest, LocationAnswersOnceFromAReplayedLog)
{
    auto *log = new QBuffer;
    // One GGA and one RMC sentence for the same position. 3114.400 N is 31 degrees 14.4 minutes,
    // so 31 + 14.4/60 = 31.24, and 12128.800 E gives 121 + 28.8/60 = 121.48, the values expected
    // below.
    log->setData(nmea("GPGGA,123519,3114.400,N,12128.800,E,1,08,0.9,45.0,M,0.0,M,,") +
                 nmea("GPRMC,123519,A,3114.400,N,12128.800,E,000.0,000.0,131226,,,A"));
    // The factory builds a simulation-mode source that replays the buffer. The buffer is
    // reparented to the source so it is freed with it, and since it is opened and attached on
    // every call, it serves a single source.
    overrides.push_back(TestKit::overridePositionSourceFactory([log](QObject *parent) -> QGeoPositionInfoSource * {
        auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
        log->setParent(source);
        log->open(QIODevice::ReadOnly);
        source->setDevice(log);
        return source;
    }));
    KZCDVGetGPS plugin(&delegate);
    plugin.handle(call("getGPSLocation"));
    // The answer arrives through the event loop, so the test waits for it; one more round of
    // events gives any second answer a chance to appear before the count is checked.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate.answers.isEmpty(); }));
    TestKit::processEvents();
    ASSERT_EQ(delegate.answers.size(), 1);
    const PluginResult &result = delegate.answers.first().result;
    EXPECT_EQ(result.status(), PluginResult::OK);
    const QJsonObject fix = result.message().toObject();
    EXPECT_EQ(fix.value(QStringLiteral("result")).toString(), QStringLiteral("OK"));
    // Coordinates come as text with six decimals.
    EXPECT_EQ(fix.value(QStringLiteral("latitude")).toString(), QStringLiteral("31.240000"));
    EXPECT_EQ(fix.value(QStringLiteral("longitude")).toString(), QStringLiteral("121.480000"));
    // Altitude is checked only for its form: an optional sign and six decimals.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-?[0-9]+\\.[0-9]{6}$"))
                    .match(fix.value(QStringLiteral("altitude")).toString())
                    .hasMatch());
    // The time is built from the RMC sentence's time and date fields and given in UTC.
    EXPECT_EQ(fix.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-13 12:35:19 +0000"));
    // Exactly five keys, with nothing beyond those checked above.
    EXPECT_EQ(fix.size(), 5);
}

TEST_F(SharePluginsTest, LocationFailsWithoutASourceOrAFixInTime)
{
    overrides.push_back(
        TestKit::overridePositionSourceFactory([](QObject *) -> QGeoPositionInfoSource * { return nullptr; }));
    KZCDVGetGPS plugin(&delegate);
    plugin.handle(call("getGPSLocation"));
    // With no source at all, the error answer comes at once, without the event loop running.
    ASSERT_EQ(delegate.answers.size(), 1);
    EXPECT_EQ(delegate.answers.first().result.status(), PluginResult::Error);

    // A source that never has a fix: the configured time-out answers.
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kLocationTimeoutSeconds), QStringLiteral("1")));
    overrides.push_back(TestKit::overridePositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
        // An empty buffer gives no sentence and so never a position, leaving only the time-out to
        // answer.
        auto *empty = new QBuffer(source);
        empty->open(QIODevice::ReadOnly);
        source->setDevice(empty);
        return source;
    }));
    plugin.handle(call("getGPSLocation"));
    // Waits up to five seconds, well beyond the one-second time-out.
    ASSERT_TRUE(TestKit::waitUntil([&] { return delegate.answers.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(delegate.answers.last().result.status(), PluginResult::Error);
    // Undoes the time-out setting made above.
    AppConfig::shared().reset();

    // The alerts follow whether a source exists.
    struct Case {
        const char *action;
        QString message;
    };
    // While no source exists, both setting actions show an alert with a single acknowledge button;
    // each case installs a factory override that returns null.
    for (const Case &c : {Case{"openGPSSetting", QStringLiteral("请进入系统设置-隐私-定位服务，打开定位服务")},
                          Case{"closeGPSSetting", QStringLiteral("手机gps定位未开启")}}) {
        overrides.push_back(
            TestKit::overridePositionSourceFactory([](QObject *) -> QGeoPositionInfoSource * { return nullptr; }));
        plugin.handle(call(c.action));
        ASSERT_TRUE(KitTesting::visibleAlert().has_value());
        EXPECT_EQ(KitTesting::visibleAlert()->message, c.message);
        EXPECT_EQ(KitTesting::visibleAlert()->buttons, QStringList{QStringLiteral("知道了")});
        KitTesting::tapAlertButton(QStringLiteral("知道了"));
    }
    // The alerts add no answer, so the count is still the two location answers.
    EXPECT_EQ(delegate.answers.size(), 2);
}

TEST_F(SharePluginsTest, PhoneCallsOnlyDialableNumbersAfterConfirmation)
{
    struct Case {
        const char *name;
        QJsonArray arguments;
        QString opened; // empty: nothing is offered
    };
    // Digits pass. A JSON number is written without decimals, so 13800000000.0 becomes
    // tel:13800000000. '+', '*' and '#' are kept, with '#' percent-encoded as %23 in the fully
    // encoded form. A space, a script URL, empty text, a missing argument and an object are
    // refused, and no confirmation is shown for them.
    const Case cases[] = {
        {"Digits", {QStringLiteral("95598")}, QStringLiteral("tel:95598")},
        {"Number", {13800000000.0}, QStringLiteral("tel:13800000000")},
        {"PlusStarHash", {QStringLiteral("+86*10#")}, QStringLiteral("tel:+86*10%23")},
        {"Space", {QStringLiteral("955 98")}, QString()},
        {"Script", {QStringLiteral("javascript:alert(1)")}, QString()},
        {"Empty", {QString()}, QString()},
        {"NoArgument", {}, QString()},
        {"Object", {QJsonObject{}}, QString()},
    };
    CDVPluginCall plugin(&delegate);
    for (const Case &c : cases) {
        // Cleared each round so the size check sees only this case's URL.
        urls.clear();
        plugin.handle(call("getCall", c.arguments));
        if (c.opened.isEmpty()) {
            EXPECT_FALSE(KitTesting::visibleAlert().has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(KitTesting::visibleAlert().has_value()) << c.name;
        // Nothing is opened until the user confirms in the alert.
        EXPECT_TRUE(urls.isEmpty()) << c.name;
        KitTesting::tapAlertButton(QStringLiteral("呼叫"));
        ASSERT_EQ(urls.size(), 1) << c.name;
        EXPECT_EQ(urls.first().toString(QUrl::FullyEncoded), c.opened) << c.name;
    }
    // "取消" dials nothing.
    urls.clear();
    plugin.handle(call("getCall", {QStringLiteral("95598")}));
    KitTesting::tapAlertButton(QStringLiteral("取消"));
    EXPECT_TRUE(urls.isEmpty());
    // No program dials: the user is told.
    openURLs = false;
    plugin.handle(call("getCall", {QStringLiteral("95598")}));
    KitTesting::tapAlertButton(QStringLiteral("呼叫"));
    ASSERT_EQ(urls.size(), 1);
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("无法拨打电话"));
    KitTesting::tapAlertButton(QStringLiteral("确定"));
    // No phone call answers the delegate.
    EXPECT_TRUE(delegate.answers.isEmpty());
}

} // namespace
