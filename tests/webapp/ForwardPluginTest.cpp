// The native pages a web app opens: the scan page (answers once per code and
// keeps the callback), the document page and its failure texts, and the
// picture browser of the download server.

#include "SessionFixture.h"

#include "KZCDVForward.h"
#include "KZNativeDialogs.h"
#include "KZQRCodeImage.h"
#include "KZReachabilitySource.h"
#include "KitTesting.h"
#include "NetOverrides.h"
#include "ScopedOverride.h"
#include "WebAppOverrides.h"

#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// A reachability source whose internet and local Wi-Fi status both follow the one flag up: 2 while
// it is true, 0 otherwise; the document-page test flips it per case to reach its no-network text.
class SwitchedNetwork : public KZReachabilitySource {
public:
    int internetStatus() override { return up ? 2 : 0; }
    int localWiFiStatus() override { return up ? 2 : 0; }
    bool up = true;
};

// Fixture: a blank base page is pushed first, so a test can tell that a native page was closed
// when this page is again the navigation's top; the recording delegate collects every answer the
// plug-in sends.
class ForwardPluginTest : public SessionTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, before navigation, window and platform are used below.
        SessionTest::SetUp();
        page = new KZBaseViewController;
        navigation->pushViewController(page, false);
        // The delegate is built on the base page and the plug-in on the delegate, so TearDown
        // resets the plug-in before the delegate it points to.
        delegate = std::make_unique<RecordingCommandDelegate>(page);
        plugin = std::make_unique<KZCDVForward>(delegate.get());
        network = std::make_shared<SwitchedNetwork>();
        reachability = TestKit::overrideReachability(network);
        // The file chooser answers at once with picked: a path, or an empty optional, which the
        // tests use as a cancelled choice.
        chooser = TestKit::overrideFileChooser(
            [this](QWidget *, const QString &, KZNativeDialogs::FileAnswer a) { a(picked); });
        // Picture addresses are this base plus a relative path, e.g. base + "office/doc-1/1.png",
        // as the document and explorer tests expect.
        GlobalData::shareInstance().currentNode.downloadUrl =
            QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
    }

    void TearDown() override
    {
        // Both overrides are restored before the plug-in goes, so no later test sees the fake
        // network or chooser.
        chooser.restore();
        reachability.restore();
        plugin.reset();
        delegate.reset();
        // The download address lives in the shared GlobalData instance; clearing it keeps it from
        // carrying into later tests.
        GlobalData::shareInstance().currentNode.downloadUrl = QString();
        SessionTest::TearDown();
    }

    // Saves the image into the temporary folder, its format taken from the name's suffix; EXPECT
    // rather than ASSERT lets the path still be returned on failure.
    QString imageFile(const QString &name, const QImage &image)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Sends goScan under callbackId and waits for the scan page to be pushed; the pointer may be
    // null, so callers ASSERT on it.
    KZCDVScanViewController *openScan(const QString &callbackId)
    {
        EXPECT_TRUE(plugin->handle(PluginCommand(callbackId, QStringLiteral("Forward"), QStringLiteral("goScan"), {})));
        KZCDVScanViewController *scan = plugin->scanVc();
        EXPECT_TRUE(scan);
        // The push can finish after handle returns, hence the wait rather than a single check.
        EXPECT_TRUE(TestKit::waitUntil([&] { return scan && navigation->topViewController() == scan; }));
        return scan;
    }

    KZBaseViewController *page = nullptr;
    std::unique_ptr<RecordingCommandDelegate> delegate;
    std::unique_ptr<KZCDVForward> plugin;
    std::shared_ptr<SwitchedNetwork> network;
    TestKit::ScopedOverride reachability;
    TestKit::ScopedOverride chooser;
    // The answer the replaced chooser gives; set before each pick.
    std::optional<QString> picked;
    // Removed with the fixture, taking every written picture with it.
    QTemporaryDir dir;
};

TEST_F(ForwardPluginTest, ScanReadsAPickedPictureAndKeepsTheLatestCallback)
{
    // The text mixes Chinese characters, a space and digits; the answer must return it unchanged
    // after a trip through the code picture.
    const QString text = QStringLiteral("电费账单 2026-12");
    picked = imageFile(QStringLiteral("code.png"), KZQRCodeImage::imageForText(text, 300));

    // Left by the back item: nothing is sent.
    KZCDVScanViewController *first = openScan(QStringLiteral("scan-1"));
    ASSERT_TRUE(first);
    first->backAction();
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == page; }));
    // Lets any late answer arrive before checking that none came.
    TestKit::processEvents();
    EXPECT_TRUE(delegate->answers.isEmpty());

    KZCDVScanViewController *scan = openScan(QStringLiteral("scan-2"));
    ASSERT_TRUE(scan);
    // The second goScan replaces the kept callback id, so the answer below goes to scan-2.
    EXPECT_EQ(plugin->scanCallBackId(), QStringLiteral("scan-2"));
    scan->loadViewIfNeeded();
    EXPECT_EQ(scan->title(), QStringLiteral("二维码扫描"));
    // Without a camera the page shows a label in place of the picture.
    if (!scan->hasCamera()) {
        ASSERT_TRUE(scan->noCameraLabel());
        EXPECT_TRUE(scan->noCameraLabel()->isVisible());
    }
    // The frame and the button under it are centred on the page.
    const QWidget *frame = scan->readLineView()->parentWidget();
    for (const QWidget *part : {frame, static_cast<const QWidget *>(scan->pickButton())}) {
        const QPoint centre = part->mapTo(scan, part->rect().center());
        // A centred part's centre x is (w - 1) / 2 rounded down: with w = 375 it is 187, and 2 *
        // 187 + 1 - 375 = 0; the bound of 1 allows an odd offset.
        EXPECT_LE(std::abs(2 * centre.x() + 1 - scan->width()), 1) << part->objectName().toStdString();
    }
    KitTesting::screenshot(window.get(), QStringLiteral("scan_page"));
    // The click runs the replaced chooser, which hands back the code picture saved above.
    scan->pickButton()->click();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate->answers.isEmpty(); }));
    ASSERT_EQ(delegate->answers.size(), 1);
    EXPECT_EQ(delegate->answers[0].callbackId, QStringLiteral("scan-2"));
    EXPECT_EQ(delegate->answers[0].result.status(), PluginResult::OK);
    EXPECT_EQ(delegate->answers[0].result.message().toString(), text);
    // The answer keeps the callback, and the page closes itself back to the base page.
    EXPECT_TRUE(delegate->answers[0].result.keepCallback());
    EXPECT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == page; }));
}

// The frame's picture fills the centred square (the bundle's come at pixel
// ratio 2), and its line is drawn across it and never leaves it.
TEST_F(ForwardPluginTest, TheScanFrameFillsItsSquareAndItsLineStaysInside)
{
    KZCDVScanViewController *scan = openScan(QStringLiteral("scan"));
    ASSERT_TRUE(scan);
    scan->loadViewIfNeeded();
    QWidget *line = scan->readLineView();
    QWidget *frame = line->parentWidget();
    const int side = KZCDVScanViewController::kFrameSide;
    ASSERT_EQ(frame->size(), QSize(side, side));
    // Paused so that setCurrentTime alone places the line at each checked time.
    auto *sweep = scan->findChild<QPropertyAnimation *>();
    ASSERT_NE(sweep, nullptr);
    sweep->pause();
    // A pixel counts as green with its green channel over 120, red under 100 and blue under 160.
    const auto green = [](QRgb pixel) { return qGreen(pixel) > 120 && qRed(pixel) < 100 && qBlue(pixel) < 160; };
    // The last time before the end: at the end the sweep starts again, the
    // line back at the top.
    const int last = sweep->duration() - 1;
    for (const int time : {0, sweep->duration() / 2, last}) {
        SCOPED_TRACE(time);
        sweep->setCurrentTime(time);
        // Confirms the time was taken, so the line's geometry below belongs to it.
        ASSERT_EQ(sweep->currentTime(), time);
        EXPECT_TRUE(frame->rect().contains(line->geometry())) << line->geometry().y();
        if (time == last) {
            EXPECT_GE(line->geometry().bottom(), side - 2) << "the line does not reach the frame's bottom";
        }
        // The grab comes at the device pixel ratio; scaling to side by side puts its pixels back
        // on the frame's coordinates.
        const QImage drawn = frame->grab().toImage().scaled(side, side);
        // A corner mark in each corner of the square.
        for (const QPoint corner : {QPoint(2, 2), QPoint(side - 3, 2), QPoint(2, side - 3), QPoint(side - 3, side - 3)})
            EXPECT_TRUE(green(drawn.pixel(corner))) << corner.x() << "," << corner.y();
        // The line's brightest part, in the square's middle.
        const int y = line->geometry().center().y();
        // Any of five rows around the line's centre may hold it; qBound keeps rows inside the
        // square, so y = 0 checks rows 0, 0, 0, 1 and 2.
        bool across = false;
        for (int dy = -2; dy <= 2; ++dy)
            across = across || green(drawn.pixel(side / 2, qBound(0, y + dy, side - 1)));
        EXPECT_TRUE(across) << y;
    }
    KitTesting::screenshot(window.get(), QStringLiteral("scan_frame"));
}

TEST_F(ForwardPluginTest, PicturesWithoutACodeLeaveThePageOpen)
{
    // A white picture decodes but holds no code.
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    // A file with a picture's name and plain text in it.
    ASSERT_TRUE(TestKit::writeFile(broken, "not a picture"));
    const struct Case {
        const char *name;
        std::optional<QString> path;
        QString hud;
    } cases[] = {
        {.name = "cancelled", .path = std::nullopt, .hud = {}},
        {.name = "no code",
         .path = imageFile(QStringLiteral("blank.png"), blank),
         .hud = QStringLiteral("未识别到二维码或条形码")},
        {.name = "not a picture", .path = broken, .hud = QStringLiteral("无法读取该图片")},
    };
    // One scan page serves all three cases; each must leave it open for the next.
    KZCDVScanViewController *scan = openScan(QStringLiteral("scan"));
    ASSERT_TRUE(scan);
    scan->loadViewIfNeeded();
    for (const Case &c : cases) {
        // Set before each pick, so the chooser answers with this case's path.
        picked = c.path;
        scan->pickImage();
        TestKit::processEvents();
        EXPECT_TRUE(delegate->answers.isEmpty()) << c.name;
        EXPECT_EQ(navigation->topViewController(), scan) << c.name;
        EXPECT_FALSE(scan->is_Anmotion()) << c.name;
        // A cancelled pick shows no overlay, so only the two failed reads check its text.
        if (!c.hud.isEmpty()) {
            ASSERT_TRUE(scan->whileProgresHUD()) << c.name;
            EXPECT_EQ(scan->whileProgresHUD()->labelText(), c.hud) << c.name;
        }
    }
}

TEST_F(ForwardPluginTest, ScanReplyWithoutTextHasNoResult)
{
    openScan(QStringLiteral("scan"));
    // Called directly, as if a scan had produced empty text; the answer is NoResult and the
    // callback stays kept.
    plugin->GetResultForScan(QString());
    ASSERT_EQ(delegate->answers.size(), 1);
    EXPECT_EQ(delegate->answers[0].result.status(), PluginResult::NoResult);
    EXPECT_TRUE(delegate->answers[0].result.keepCallback());
}

TEST_F(ForwardPluginTest, DocumentPageFetchesPicturesOrSaysWhyNot)
{
    const QString base = GlobalData::shareInstance().currentNode.downloadUrl;
    const struct Case {
        const char *name;
        QString id;
        bool networkUp;
        QString hud; // the text the busy overlay ends with, empty for none
        QStringList photos;
    } cases[] = {
        {.name = "blank id", .id = QStringLiteral("  "), .networkUp = true, .hud = {}, .photos = {}},
        {.name = "no network",
         .id = QStringLiteral("doc-1"),
         .networkUp = false,
         .hud = QStringLiteral("抱歉，当前没有网络。"),
         .photos = {}},
        {.name = "unknown id",
         .id = QStringLiteral("nope"),
         .networkUp = true,
         .hud = QStringLiteral("网络异常"),
         .photos = {}},
        {.name = "no pictures",
         .id = QStringLiteral("doc-empty"),
         .networkUp = true,
         .hud = QStringLiteral("获取失败"),
         .photos = {}},
        {.name = "two pictures",
         .id = QStringLiteral("doc-1"),
         .networkUp = true,
         .hud = {},
         .photos = {base + QStringLiteral("office/doc-1/1.png"), base + QStringLiteral("office/doc-1/2.png")}},
    };
    for (const Case &c : cases) {
        // Answers are cleared per case, so the final check sees only this case's.
        delegate->answers.clear();
        ASSERT_TRUE(plugin->handle(
            PluginCommand(QStringLiteral("pdf"), QStringLiteral("Forward"), QStringLiteral("goPDFBrowser"), {})));
        // Each case opens a fresh document page through goPDFBrowser.
        KZCDVPDFViewController *pdf = plugin->pdfVc();
        ASSERT_TRUE(pdf) << c.name;
        ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == pdf; })) << c.name;
        pdf->loadViewIfNeeded();
        EXPECT_EQ(pdf->title(), QStringLiteral("PDF预览页"));
        EXPECT_EQ(pdf->idField()->placeholderText(), QStringLiteral("输入id"));
        // Set after the page is open and before the click, which is where the network is
        // consulted.
        network->up = c.networkUp;
        // Taken before the click, so the blank-id case can show that no request was made.
        const int requests = int(platform.requests().size());
        pdf->idField()->setText(c.id);
        if (!c.photos.isEmpty())
            KitTesting::screenshot(window.get(), QStringLiteral("document_page"));
        pdf->getURLBtn()->click();
        if (!c.photos.isEmpty()) {
            // Two pictures: the page builds a browser over the two addresses, indexed from 0, with
            // index 2 giving an empty string.
            ASSERT_TRUE(TestKit::waitUntil([&] { return pdf->browser() != nullptr; })) << c.name;
            EXPECT_EQ(pdf->photos(), c.photos);
            EXPECT_EQ(pdf->browser()->numberOfPhotos(), 2);
            EXPECT_EQ(pdf->browser()->photoAtIndex(1), c.photos[1]);
            EXPECT_TRUE(pdf->browser()->photoAtIndex(2).isEmpty());
            ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == pdf->browser(); }));
            ASSERT_TRUE(TestKit::waitUntil(
                [&] { return pdf->browser()->pictureLabel() && !pdf->browser()->pictureLabel()->pixmap().isNull(); }));
            KitTesting::screenshot(window.get(), QStringLiteral("photo_browser"));
        } else if (c.networkUp && !c.hud.isEmpty()) {
            // With the network up the failure text comes after a request, so the overlay's text is
            // awaited.
            ASSERT_TRUE(TestKit::waitUntil([&] {
                return pdf->progressHUD() && pdf->progressHUD()->labelText() == c.hud;
            })) << c.name;
        } else if (!c.hud.isEmpty()) {
            // With the network down the overlay is already shown when the click returns.
            ASSERT_TRUE(pdf->whileProgresHUD()) << c.name;
            EXPECT_EQ(pdf->whileProgresHUD()->labelText(), c.hud) << c.name;
        } else {
            // A blank id sends nothing: the request count must be unchanged after events run.
            TestKit::processEvents();
            EXPECT_EQ(int(platform.requests().size()), requests) << c.name;
        }
        EXPECT_TRUE(delegate->answers.isEmpty()) << c.name;
        // Pops every page above the base page, so each case starts from the same navigation.
        while (navigation->topViewController() != page)
            navigation->popViewController(false);
    }
}

TEST_F(ForwardPluginTest, FileExplorerShowsOnePictureOfTheDownloadServer)
{
    // Without a path no browser opens and nothing is returned.
    const auto nothing = call(*plugin, *delegate, QStringLiteral("goFileExplorer"), {}, 0);
    EXPECT_TRUE(nothing.isEmpty());
    EXPECT_FALSE(plugin->browser());
    call(*plugin, *delegate, QStringLiteral("goFileExplorer"),
         QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("office/doc-1/1.png")}}}, 0);
    ASSERT_TRUE(plugin->browser());
    // The given relative path is joined to the download address, giving one picture.
    EXPECT_EQ(plugin->photos(),
              QStringList{GlobalData::shareInstance().currentNode.downloadUrl + QStringLiteral("office/doc-1/1.png")});
    EXPECT_TRUE(delegate->answers.isEmpty());
}

} // namespace
