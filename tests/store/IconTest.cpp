/*
 * Checks how app icons reach the screen and the disk through KZAppIconView, KZImageLoader and
 * KZAppIconCache, with the demo platform answering icon requests. Each test begins with the icon
 * cache's loaded images and the loader's memory cache emptied, so an icon can only come from a
 * stored file or a new request. Results are read from three places: the view's image (compared to
 * the placeholder by cacheKey), the requests the platform recorded, and the file at iconFilePath.
 */
#include "StoreFixture.h"

#include "KZImageLoader.h"

#include <QPushButton>

namespace {

// A 40 by 40 image of one colour, so the pixel at (5, 5) tells which tile an icon came from.
QImage tile(QRgb colour)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

class IconTest : public StoreTest {
protected:
    // Runs after the fixture's own setup and empties both memory caches, so no icon loaded by an
    // earlier test is served here.
    void SetUp() override
    {
        StoreTest::SetUp();
        KZAppIconCache::unloadImages();
        KZImageLoader::shared().clearMemoryCache();
    }
    // The server path the platform records for an app's icon; for kBill it is
    // /zurodirform-web/icons/demo.webapp.bill.png, the path part of downloadRoot() plus
    // icons/<appId>.png.
    QString iconPath(const QString &appId) const { return QStringLiteral("/zurodirform-web/icons/%1.png").arg(appId); }
};

// The red tile is on disk before the first view loads. The blue tile written after it must not
// reach the second view, which shows the second read was served from memory. No request goes out
// because the file was already there.
TEST_F(IconTest, AStoredIconIsReadOnceAndNothingIsRequested)
{
    KZAppIconCache::saveAppIconToDisk(tile(qRgb(200, 0, 0)), QStringLiteral("stored"));
    KZAppIconView first;
    KZAppIconView second;
    first.setAppIconWithAppId(QStringLiteral("stored"), downloadRoot() + QStringLiteral("icons/stored.png"));
    // The file changes; the icon read before stays for this run.
    KZAppIconCache::saveAppIconToDisk(tile(qRgb(0, 0, 200)), QStringLiteral("stored"));
    second.setAppIconWithAppId(QStringLiteral("stored"), downloadRoot() + QStringLiteral("icons/stored.png"));
    // Lets any queued loads finish before the pixels are read.
    TestKit::processEvents();
    EXPECT_EQ(first.image().toImage().pixel(5, 5), qRgb(200, 0, 0));
    EXPECT_EQ(second.image().toImage().pixel(5, 5), qRgb(200, 0, 0));
    EXPECT_TRUE(platform.requests().isEmpty());
}

// With no stored file the view shows the placeholder at once. The request then goes out with the
// platform headers, and the answer is both shown and written to disk as a PNG, which is recognised
// by its signature bytes.
TEST_F(IconTest, AMissingIconIsFetchedWithSignedHeadersAndStored)
{
    KZAppIconView view;
    view.setAppIconWithAppId(kBill, downloadRoot() + QStringLiteral("icons/demo.webapp.bill.png"));
    EXPECT_EQ(view.image().cacheKey(), KZAppIconView::placeholder().cacheKey());
    ASSERT_TRUE(platform.waitForRequests(iconPath(kBill)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return view.image().cacheKey() != KZAppIconView::placeholder().cacheKey(); }));
    const auto request = platform.requests(iconPath(kBill)).first();
    EXPECT_EQ(request.header("Accept"), QByteArray("image/*"));
    EXPECT_EQ(request.header("APPCODE"), QByteArray("ZURODIR"));
    EXPECT_EQ(request.header("APPSERVERCODE"), QByteArray("DOWNLOAD"));
    // Only its presence is checked, not its value.
    EXPECT_FALSE(request.header("HASH").isEmpty());
    const QImage stored(KZAppIconCache::iconFilePath(kBill));
    EXPECT_FALSE(stored.isNull());
    EXPECT_TRUE(TestKit::readFile(KZAppIconCache::iconFilePath(kBill)).startsWith("\x89PNG"));
}

// carriesPlatformHeaders needs scheme, host and port all to match the platform. Each refused case
// differs from the platform in port, host or scheme.
TEST_F(IconTest, SignedHeadersGoOnlyToTheDownloadAddress)
{
    struct Case {
        const char *name;
        QString address;
        bool signedHeaders;
    };
    const QString host = platform.host();
    const Case cases[] = {
        {.name = "same scheme, host and port", .address = "https://" + host + "/x.png", .signedHeaders = true},
        {.name = "other port", .address = "https://127.0.0.1:1/x.png", .signedHeaders = false},
        {.name = "other host",
         .address = "https://example.test:" + QString::number(platform.port()) + "/x.png",
         .signedHeaders = false},
        {.name = "plain http", .address = "http://" + host + "/x.png", .signedHeaders = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KZImageLoader::carriesPlatformHeaders(QUrl(c.address)), c.signedHeaders);
    }
}

// An empty 200 body decodes to no image. The view and a second loader caller share one request,
// the view keeps its placeholder, no file is written, and the failure is not remembered, so a
// later view asks again.
TEST_F(IconTest, AnAnswerThatIsNoImageStoresNothing)
{
    platform.setAnswer(QStringLiteral("/zurodirform-web/icons/empty.png"), Answer::raw(200, QByteArray(), "image/png"));
    KZAppIconView view;
    view.setAppIconWithAppId(QStringLiteral("empty"), downloadRoot() + QStringLiteral("icons/empty.png"));
    // A second asker of the same address is told after the view.
    bool answered = false;
    QObject context;
    KZImageLoader::shared().load(downloadRoot() + QStringLiteral("icons/empty.png"), &context,
                                 [&](const QImage &) { answered = true; });
    ASSERT_TRUE(TestKit::waitUntil([&] { return answered; }));
    // Two askers of one address cause a single request.
    EXPECT_EQ(platform.requests(QStringLiteral("/zurodirform-web/icons/empty.png")).size(), 1);
    EXPECT_EQ(view.image().cacheKey(), KZAppIconView::placeholder().cacheKey());
    EXPECT_FALSE(QFileInfo::exists(KZAppIconCache::iconFilePath(QStringLiteral("empty"))));
    // The next display tries again.
    KZAppIconView again;
    again.setAppIconWithAppId(QStringLiteral("empty"), downloadRoot() + QStringLiteral("icons/empty.png"));
    EXPECT_TRUE(platform.waitForRequests(QStringLiteral("/zurodirform-web/icons/empty.png"), 2));
}

// An empty app id still loads and shows the icon, but the icon folder must stay empty.
TEST_F(IconTest, AnIconWithoutAppIdIsShownButNotStored)
{
    KZAppIconView view;
    view.setAppIconWithAppId(QString(), downloadRoot() + QStringLiteral("icons/demo.webapp.bill.png"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return view.image().cacheKey() != KZAppIconView::placeholder().cacheKey(); }));
    EXPECT_TRUE(QDir(KZFileManager::appIconPath()).entryList(QDir::Files).isEmpty());
}

// The package folder's icon.png is used before the cached icon file: the button shows green, not
// red. No request goes out, because the address given is empty.
TEST_F(IconTest, AButtonPrefersThePackageIcon)
{
    const QString folder = AppPaths::documents() + QStringLiteral("/pkg.app");
    QDir().mkpath(folder);
    ASSERT_TRUE(tile(qRgb(0, 200, 0)).save(folder + QStringLiteral("/icon.png")));
    KZAppIconCache::saveAppIconToDisk(tile(qRgb(200, 0, 0)), QStringLiteral("pkg.app"));
    QPushButton button;
    setButtonIconWithAppId(&button, QStringLiteral("pkg.app"), QString());
    EXPECT_EQ(button.icon().pixmap(40, 40).toImage().pixel(5, 5), qRgb(0, 200, 0));
    EXPECT_TRUE(platform.requests().isEmpty());
}

// A red icon is stored and also loaded into memory, so the install has to drop both. After the
// install the icon is requested again and the new file no longer holds the red tile.
TEST_F(IconTest, AnInstallRefreshesTheIcon)
{
    KZAppIconCache::saveAppIconToDisk(tile(qRgb(200, 0, 0)), kNotice);
    KZAppIconCache::loadImage(KZAppIconCache::iconFilePath(kNotice));
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kNotice);
    ASSERT_TRUE(cell);
    KitTesting::tap(cell->stateButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return cell->stateButton()->text() == QStringLiteral("打开"); },
                                   std::chrono::seconds(10)));
    // The old icon went; the platform's is fetched and stored again.
    ASSERT_TRUE(platform.waitForRequests(iconPath(kNotice)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFileInfo::exists(KZAppIconCache::iconFilePath(kNotice)); }));
    EXPECT_NE(QImage(KZAppIconCache::iconFilePath(kNotice)).pixel(60, 60), qRgb(200, 0, 0));
}
