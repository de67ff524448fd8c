// Package download, digest check, safe unpacking and installation against
// the test platform over real HTTPS, with fixtures built by ZipWriter; the
// local installation and the web-app description.

#include "NetFixture.h"
#include "NetNotifications.h"

#include "Analytics.h"
#include "AppPaths.h"
#include "DemoData.h"
#include "FileMD5Hash.h"
#include "KZAppIconCache.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"
#include "KZExpressAppOperation.h"
#include "KZFileManager.h"
#include "KZZipArchive.h"
#include "NotificationCenter.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "SqliteDatabase.h"
#include "WebAppManifest.h"
#include "ZipWriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace {

using testplatform::Answer;
using testplatform::ZipWriter;

// The app id most tests install. serve() names the package <id>.zip, and storedState and
// downloadFolderGone default to it, so a successful install lands in Documents/pkg.test.app.
const QString kPackageAppId = QStringLiteral("pkg.test.app");
// The behaviour-report service. SetUp answers it with state 1; tests expect it to be called after
// an install or an update and never after a refused package.
const QString kBehaviour = QStringLiteral("category/uploadappinfo.do");

// Builds a config.xml whose fields are deliberately untidy: appsize has a fraction, needlogin is
// "+0001" and appcode is padded with blanks. LocalInstall expects these stored as 2048, true and
// "LOCALAPP". Only appid, appname and version come from the arguments.
QByteArray manifestXml(const QString &appId, const QString &name, const QString &version)
{
    // %1, %2 and %3 take appId, name and version in that order; the result is encoded as UTF-8
    // because the name and description hold non-ASCII text.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<widget><appid>%1</appid><appname>%2</appname>"
               "<version>%3</version><icon>icon.png</icon><appsize>2048.9</appsize>"
               "<needlogin>+0001</needlogin><descrip>测试应用</descrip><appcode> LOCALAPP </appcode></widget>")
        .arg(appId, name, version)
        .toUtf8();
}

// Produces a real, decodable PNG so that the icon cache and the demo checks can load icon.png as
// an image.
QByteArray iconPng()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(qRgb(0x20, 0x80, 0xd0));
    QByteArray png;
    // The buffer writes straight into png and must be opened for writing before save() can encode
    // into it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A well-formed package of one version: top folder, manifest, page, icon.
ZipWriter goodPackage(const QString &version = QStringLiteral("1.0"), const QString &appId = kPackageAppId)
{
    // The version appears in the app name, the page body and the name of the only-<version>.txt
    // file, so update tests can tell which version's folder is in place.
    ZipWriter zip;
    // The icon is added with the flag false, like the incompressible entries of manyEntries, so it
    // is stored rather than deflated; the other files use the default.
    zip.addDirectory(QStringLiteral("top/"))
        .addFile(QStringLiteral("top/config.xml"), manifestXml(appId, QStringLiteral("测试") + version, version))
        .addFile(QStringLiteral("top/index.html"), "<html><body>" + version.toUtf8() + "</body></html>")
        .addFile(QStringLiteral("top/only-") + version + QStringLiteral(".txt"), version.toUtf8())
        .addFile(QStringLiteral("top/icon.png"), iconPng(), false);
    return zip;
}

// Lowercase hex MD5, the form serve() puts in apphash; DigestInUpperCase feeds the same digest
// upper-cased and expects a refusal.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Relative path → kind, bytes and date of everything below a folder.
QMap<QString, QString> stampedTreeOf(const QString &root)
{
    // Each path relative to root maps to "dir" or to "<md5> <modification time>", so two trees
    // compare equal only when contents and timestamps both match.
    QMap<QString, QString> tree;
    // Hidden and System make dot-files and special files count too; NoDotAndDotDot keeps "." and
    // ".." out of the map.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo item(it.next());
        const QString relative = QDir(root).relativeFilePath(item.filePath());
        tree.insert(relative, item.isDir() ? QStringLiteral("dir")
                                           : md5(TestKit::readFile(item.filePath())) + QLatin1Char(' ') +
                                                 item.lastModified().toString(Qt::ISODate));
    }
    return tree;
}

// Many entries in nested folders, pictures stored and scripts deflated, a
// few MB in all: enough to be unpacked on several threads.
ZipWriter manyEntries()
{
    // A fixed seed makes every call build identical entries, so the update and failure tests can
    // splice manyEntries().entries() into packages of their own.
    std::mt19937 random(11);
    ZipWriter zip;
    zip.addDirectory(QStringLiteral("top/"));
    zip.addFile(QStringLiteral("top/config.xml"),
                manifestXml(kPackageAppId, QStringLiteral("many"), QStringLiteral("1")));
    for (int i = 0; i < 400; ++i) {
        // By i modulo 5, 7 and 3 the 400 files spread over 105 distinct folders three levels below
        // top; for example i = 8 goes to top/d3/e1/f2/.
        const QString folder = QStringLiteral("top/d%1/e%2/f%3/").arg(i % 5).arg(i % 7).arg(i % 3);
        // Sizes run from 0 to just under 48 KiB, so 400 entries come to a few MB. A zero-length
        // entry is possible and is kept.
        QByteArray bytes(int(random() % (48 * 1024)), Qt::Uninitialized);
        // Odd entries get random bytes and are stored; even entries get letters a to d, which
        // deflate well, and are compressed.
        for (char &b : bytes)
            b = char(i % 2 ? random() : 'a' + random() % 4);
        zip.addFile(folder + QStringLiteral("n%1.bin").arg(i), bytes, i % 2 == 0);
        // An empty folder at i = 0, 50, ..., 350, eight in all, checks that folders without files
        // survive unpacking.
        if (i % 50 == 0)
            zip.addDirectory(QStringLiteral("top/empty%1/").arg(i));
    }
    // A backslashed name: SeveralThreadsGiveTheTreeOfOne expects it unpacked as top/win/style.css.
    zip.addFile(QStringLiteral("top\\win\\style.css"), QByteArray(200 * 1024, 'x'));
    return zip;
}

// Rewrites the stored size that the local and the central header of each
// entry claim, where claim names one; the data stays as it is.
QByteArray withClaimedStoredSizes(QByteArray zip,
                                  const std::function<std::optional<quint32>(const QByteArray &name)> &claim)
{
    // Little-endian readers over zip. They capture it by reference, so put32 edits the copy that
    // is returned.
    auto u16 = [&](qsizetype at) { return quint32(quint8(zip[at])) | quint32(quint8(zip[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    auto put32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char(value >> (8 * i));
    };
    // The end-of-central-directory record, found by its signature from the back of the archive;
    // its offset 10 holds the entry count and its offset 16 the central directory's start.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const quint32 count = u16(end + 10);
    qsizetype at = u32(end + 16);
    for (quint32 i = 0; i < count; ++i) {
        // Within a central header, offset 28 holds the name length and the name begins at offset
        // 46.
        const quint32 nameLength = u16(at + 28);
        // The claim callback is asked once per entry by raw name; nullopt leaves that entry's
        // headers untouched.
        if (const std::optional<quint32> size = claim(zip.mid(at + 46, nameLength))) {
            // Offset 20 of the central header holds the compressed size.
            put32(at + 20, *size);
            // Offset 42 of the central header points at the local header, whose own
            // compressed-size field sits 18 bytes in. Both copies are changed so the two headers
            // agree.
            put32(qsizetype(u32(at + 42)) + 18, *size);
        }
        // Steps over the 46 fixed bytes, the name, the extra field and the comment to the next
        // central header.
        at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    }
    return zip;
}

// Packages of a few tens of KB whose headers claim far more stored bytes
// than they hold, so that the claimed ratios pass while the real ones are
// hundreds to one. Each ends in incompressible bytes that the inflater may
// read ahead into.
struct LyingPackage {
    // Shown by SCOPED_TRACE; refusedCases picks these packages by index instead.
    const char *name;
    // Built on demand, so each call rebuilds the whole package.
    std::function<QByteArray()> bytes;
};

// appId lets LocalInstall build the same lies for local.app. The filler is 20 KiB of seeded random
// bytes, and the lambdas capture it by value.
std::vector<LyingPackage> lyingPackages(const QString &appId = kPackageAppId)
{
    QByteArray filler(20 * 1024, Qt::Uninitialized);
    std::mt19937 random(5);
    for (char &b : filler)
        b = char(random());
    return {
        // 32 MiB from about 60 KB, each entry claiming 8 KiB.
        {"ManyEntriesClaimMoreStoredBytes",
         [=] {
             // 32 entries of 1 MiB zeros each claim 8 KiB stored, a claimed ratio of 1,048,576 /
             // 8,192 = 128:1. The zero-padded names z00 to z31 all match the "top/z" prefix, while
             // tail.bin does not.
             ZipWriter zip = goodPackage(QStringLiteral("1.0"), appId);
             for (int i = 0; i < 32; ++i)
                 zip.addFile(QStringLiteral("top/z%1.bin").arg(i, 2, 10, QLatin1Char('0')), QByteArray(1 << 20, '\0'));
             // The incompressible tail is stored last, so these bytes follow the lying entries'
             // compressed data in the archive.
             zip.addFile(QStringLiteral("top/tail.bin"), filler, false);
             return withClaimedStoredSizes(zip.bytes(), [](const QByteArray &name) -> std::optional<quint32> {
                 if (name.startsWith("top/z"))
                     return 8 * 1024;
                 return std::nullopt;
             });
         }},
        // 32 MiB from about 60 KB in one entry that claims 2.1 MB.
        {"OneEntryClaims2MB",
         [=] {
             ZipWriter zip = goodPackage(QStringLiteral("1.0"), appId);
             // One 32 MiB run of zeros claims 2,100,000 stored bytes, a claimed ratio of about
             // 33,554,432 / 2,100,000 ≈ 16:1.
             zip.addFile(QStringLiteral("top/big.bin"), QByteArray(32 << 20, '\0'));
             zip.addFile(QStringLiteral("top/tail.bin"), filler, false);
             return withClaimedStoredSizes(zip.bytes(), [](const QByteArray &name) -> std::optional<quint32> {
                 if (name == "top/big.bin")
                     return 2100000;
                 return std::nullopt;
             });
         }},
    };
}

// Every notification of the manager, in order.
struct Heard {
    // Notification name as delivered; count() and runToEnd compare it against the NetNotifications
    // names.
    QString name;
    // The notification's userInfo; tests compare it whole, so an extra or missing key fails them.
    QVariantMap info;
};

// The fixture for downloads through KZDownLoadManager against the HTTPS test platform. Each
// notification is appended to heard in delivery order, and TearDown drains the unpack queue before
// cancelling what is left.
class PackageInstall : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The download root. Relative model addresses such as download/x.zip are completed against
        // it, and addresses already holding it are taken as they are.
        GlobalData::shareInstance().qnServerCode.downloadUrl =
            QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
        GlobalData::shareInstance().nameCode = QString();
        // A state-1 answer is served to every behaviour report, so an install does not fail on its
        // report.
        platform.setAnswer(servicePath(kBehaviour), Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));
        // The progress, success, failure and cancel notifications, with the progress name spelled
        // as the constant stands.
        for (const char *name : {NetNotifications::kUpadteAppProgress, NetNotifications::kUpdateAppSuccess,
                                 NetNotifications::kUpdateAppFailed, NetNotifications::kCancelDownLoadApp}) {
            NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(name),
                                                            [this](const Notification &n) {
                                                                heard.push_back({n.name, n.userInfo});
                                                            });
        }
    }

    void TearDown() override
    {
        // Unsubscribing first keeps notifications raised by the cleanup below out of heard.
        NotificationCenter::defaultCenter().removeObserver(&observer);
        // An empty task on zipQueue returns only once earlier unpack work has run, so no unpacking
        // is still writing files during the cleanup.
        KZDownLoadManager::sharedDownloadManager().zipQueue().sync([] {});
        KZDownLoadManager::sharedDownloadManager().cancelAllDownloadsAndRemoveFiles(false);
        PlatformTest::TearDown();
    }

    // Serves the bytes at download/<file> and returns a record for them.
    std::shared_ptr<KZAppModel> serve(const QByteArray &package, const QString &file = kPackageAppId + ".zip")
    {
        // Registers the bytes at that path; a later call for the same file replaces the answer.
        platform.setAnswer(QStringLiteral("/zurodirform-web/download/") + file,
                           Answer::raw(200, package, "application/zip"));
        auto model = std::make_shared<KZAppModel>();
        model->appId = kPackageAppId;
        model->appName = QStringLiteral("目录名");
        model->downloadUrl = QStringLiteral("download/") + file;
        // The digest of exactly these bytes, so the check passes unless a refused case replaces
        // it.
        model->apphash = md5(package);
        // version 0.9 and newerVersion 1.0 differ so the request header can show which one is
        // sent; GoodPackage expects 1.0.
        model->version = QStringLiteral("0.9");
        model->newerVersion = QStringLiteral("1.0");
        return model;
    }

    int count(const char *name) const
    {
        // name is a C string compared against the stored QString.
        return int(std::count_if(heard.begin(), heard.end(), [name](const Heard &h) { return h.name == name; }));
    }

    // Runs one download to its end notification.
    // A download and unpacking of a few MB: seconds in a sanitizer build on
    // a crowded machine; the wait is for one that never ends.
    bool runToEnd(const std::shared_ptr<KZAppModel> &model)
    {
        // Only notifications after this point count, so an end notification left from an earlier
        // run in the same test does not end the wait.
        const size_t before = heard.size();
        KZDownLoadManager::sharedDownloadManager().downLoadApp(model);
        // Waits up to 60 s for success or failure, whichever comes first.
        const bool ended = TestKit::waitUntil(
            [&] {
                for (size_t i = before; i < heard.size(); ++i)
                    if (heard[i].name == NetNotifications::kUpdateAppSuccess ||
                        heard[i].name == NetNotifications::kUpdateAppFailed)
                        return true;
                return false;
            },
            std::chrono::seconds(60));
        // The end notification can precede the queue's remaining work. Syncing and then processing
        // events lets files and queued notifications settle before the assertions.
        KZDownLoadManager::sharedDownloadManager().zipQueue().sync([] {});
        TestKit::processEvents();
        return ended;
    }

    // Returns -1 when the app has no record, a value distinct from any state the tests expect.
    static qint32 storedState(const QString &appId = kPackageAppId)
    {
        const auto app = KZAppOperations::queryApp(appId);
        return app ? app->state : -1;
    }
    // The per-app scratch folder under the download root, which every finished or refused download
    // must remove.
    static bool downloadFolderGone(const QString &id = kPackageAppId)
    {
        return !QFileInfo::exists(KZDownLoadManager::downloadRootPath() + QLatin1Char('/') + id);
    }

    // Only its address matters, as the key for addObserver and removeObserver.
    QObject observer;
    std::vector<Heard> heard;
};

TEST_F(PackageInstall, GoodPackageIsInstalledRecordedAndAnnounced)
{
    // An express record for the user guest in the downloading state; the end of the test expects
    // the install to move it to installed.
    KZExpressAppModel express;
    express.userId = QStringLiteral("guest");
    express.appId = kPackageAppId;
    express.state = KZAppStateDownloading;
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(express));

    const QByteArray package = goodPackage().bytes();
    auto model = serve(package);
    ASSERT_TRUE(runToEnd(model));

    // The files, with the bridge script put in and nothing left behind.
    EXPECT_EQ(TestKit::readFile(TestKit::inDocuments(kPackageAppId + "/index.html")),
              QByteArray("<html><body>1.0</body></html>"));
    // config.xml is installed alongside the page.
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments(kPackageAppId + "/config.xml")).isFile());
    // hybrid.js is not in the package; the install adds the bridge script.
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments(kPackageAppId + "/hybrid.js")).isFile());
    EXPECT_TRUE(downloadFolderGone());
    // The folder an update sets aside under a dot-name is gone once the swap completes.
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("." + kPackageAppId + ".replaced")));

    // The record and the tables: the manifest's name and version replace the catalogue's.
    EXPECT_EQ(model->state, KZAppStateInstalled);
    // The catalogue name was 目录名; after the install the model carries the manifest's name.
    EXPECT_EQ(model->appName, QStringLiteral("测试1.0"));
    // The relative download/... address is rewritten to the full address under the download root.
    EXPECT_EQ(model->downloadUrl,
              QStringLiteral("https://%1/zurodirform-web/download/%2.zip").arg(platform.host(), kPackageAppId));
    const auto stored = KZAppOperations::queryApp(kPackageAppId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, KZAppStateInstalled);
    EXPECT_EQ(stored->appName, QStringLiteral("测试1.0"));
    EXPECT_EQ(stored->version, QStringLiteral("1.0"));
    EXPECT_EQ(KZExpressAppOperation::queryExpressAppInfoByAppId(kPackageAppId, QStringLiteral("guest")).state,
              KZAppStateInstalled);

    // The request: relative address completed, signed, with the newer version.
    const auto requests = platform.requests(QStringLiteral("/zurodirform-web/download/") + kPackageAppId + ".zip");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_TRUE(requests[0].signatureValid);
    EXPECT_EQ(requests[0].header("version"), QByteArray("1.0"));
    EXPECT_EQ(requests[0].header("APPSERVERCODE"), QByteArray("DOWNLOAD"));

    // Notifications: start at 0, rising progress to 1, then success of a first installation.
    ASSERT_GE(heard.size(), 3u);
    // The first notification is progress 0, formatted with six decimals, with type "1", the app id
    // and the catalogue name.
    EXPECT_EQ(heard.front().name, QLatin1String(NetNotifications::kUpadteAppProgress));
    EXPECT_EQ(heard.front().info.value("kProgress").toString(), QStringLiteral("0.000000"));
    EXPECT_EQ(heard.front().info.value("kAppDownLoadType").toString(), QStringLiteral("1"));
    EXPECT_EQ(heard.front().info.value("kCurrentAppId").toString(), kPackageAppId);
    EXPECT_EQ(heard.front().info.value("kCurrentAppName").toString(), QStringLiteral("目录名"));
    double last = 0;
    // Every notification but the last must be progress, with values that never decrease.
    for (size_t i = 0; i + 1 < heard.size(); ++i) {
        ASSERT_EQ(heard[i].name, QLatin1String(NetNotifications::kUpadteAppProgress));
        const double progress = heard[i].info.value("kProgress").toString().toDouble();
        EXPECT_GE(progress, last);
        last = progress;
    }
    // The last progress before success reports "1.000000".
    EXPECT_EQ(heard[heard.size() - 2].info.value("kProgress").toString(), QStringLiteral("1.000000"));
    const Heard &end = heard.back();
    EXPECT_EQ(end.name, QLatin1String(NetNotifications::kUpdateAppSuccess));
    // The success info has exactly three keys, no kProgress, and type "0" for a first install,
    // though the progress notifications carried "1".
    EXPECT_EQ(
        end.info,
        (QVariantMap{{"kAppDownLoadType", "0"}, {"kCurrentAppId", kPackageAppId}, {"kCurrentAppName", "测试1.0"}}));

    // The behaviour event "1" reaches the platform.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour)));
    // The report is sent after the success notification, hence the wait above. opt_type "1" marks
    // an install; the update test expects "2".
    const QJsonObject event = platform.requests(servicePath(kBehaviour)).first().jsonBody();
    EXPECT_EQ(event.value("opt_type").toString(), QStringLiteral("1"));
    EXPECT_EQ(event.value("appid").toString(), kPackageAppId);
    // After the end, the percent for the app reads 1.0 and the address no longer counts as
    // downloading.
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().getOperationDownloadPercent(kPackageAppId), 1.0f);
    EXPECT_FALSE(KZDownLoadManager::sharedDownloadManager().judgeURLisDownLoading(model->downloadUrl));
}

// One package the download must refuse, named for gtest's parameter output.
struct RefusedCase {
    const char *name;
    // Receives AppPaths::home() so absolute and symlink entries can aim at the real home folder.
    std::function<QByteArray(const QString &home)> package;
    // A default-constructed function keeps the true md5 that serve() sets.
    std::function<QString(const QByteArray &package)> digest = {}; // the catalogue's; default the true one
    // Empty means no escape path is checked.
    QString escapee = {};                                          // a path (below the home) that must not appear
};

// Cases print as their names.
void PrintTo(const RefusedCase &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<RefusedCase> refusedCases()
{
    // The good package plus one extra entry, so the refusal can come from that entry alone.
    auto withEntry = [](const ZipWriter::Entry &entry) {
        ZipWriter zip = goodPackage();
        zip.addEntry(entry);
        return zip.bytes();
    };
    // A file entry holding "evil" with its flag true and both optional fields empty.
    auto file = [](const QString &name) { return ZipWriter::Entry{name, ZipWriter::Kind::File, "evil", true, {}, {}}; };
    // Cases: a wrong digest, the right digest upper-cased, no digest, bytes that start with PK
    // without being an archive, entries climbing with .., slashes or backslashes, an absolute
    // name, a drive prefix, a symlink, a missing config.xml or top folder, 10,000 extra entries,
    // overstated and understated sizes, the two lying packages, and a damaged entry.
    return {
        {.name = "DigestMismatch",
         .package = [](const QString &) { return goodPackage().bytes(); },
         .digest = [](const QByteArray &) { return md5("other bytes"); }},
        {.name = "DigestInUpperCase",
         .package = [](const QString &) { return goodPackage().bytes(); },
         .digest = [](const QByteArray &p) { return md5(p).toUpper(); }},
        {.name = "NoDigestInCatalogue",
         .package = [](const QString &) { return goodPackage().bytes(); },
         .digest = [](const QByteArray &) { return QString(); }},
        {.name = "NotAZip", .package = [](const QString &) { return QByteArray("PK but not really a zip file"); }},
        {.name = "DotDotEntry",
         .package = [=](const QString &) { return withEntry(file(QStringLiteral("../evil.txt"))); },
         .escapee = QStringLiteral("Library/Caches/DOWNLOAD_ROOT_DIRECTORY/pkg.test.app/evil.txt")},
        {.name = "DeepDotDotEntry",
         .package = [=](const QString &) { return withEntry(file(QStringLiteral("top/../../../../evil.txt"))); },
         .escapee = QStringLiteral("Library/evil.txt")},
        {.name = "AbsoluteEntry",
         .package = [=](const QString &home) { return withEntry(file(home + QStringLiteral("/evil.txt"))); },
         .escapee = QStringLiteral("evil.txt")},
        {.name = "BackslashClimb",
         .package = [=](const QString &) { return withEntry(file(QStringLiteral("top\\..\\..\\..\\..\\evil.txt"))); },
         .escapee = QStringLiteral("Library/evil.txt")},
        {.name = "DrivePrefix",
         .package = [=](const QString &) { return withEntry(file(QStringLiteral("C:/evil.txt"))); }},
        {.name = "SymlinkEntry",
         .package =
             [=](const QString &home) {
                 // The link points at home and the next entry is a file under that link. The
                 // escapee checks that nothing is written through it into home.
                 ZipWriter zip;
                 zip.addDirectory(QStringLiteral("top/")).addSymlink(QStringLiteral("top/link"), home);
                 zip.addFile(QStringLiteral("top/link/evil.txt"), "evil");
                 zip.addFile(QStringLiteral("top/config.xml"), manifestXml(kPackageAppId, "x", "1"));
                 return zip.bytes();
             },
         .escapee = QStringLiteral("evil.txt")},
        {.name = "NoConfigXml",
         .package =
             [](const QString &) {
                 // A top folder without config.xml.
                 ZipWriter zip;
                 zip.addDirectory(QStringLiteral("top/")).addFile(QStringLiteral("top/index.html"), "<html></html>");
                 return zip.bytes();
             }},
        {.name = "NoTopFolder",
         .package =
             [](const QString &) {
                 // config.xml and the page sit at the archive's root, with no top folder.
                 ZipWriter zip;
                 zip.addFile(QStringLiteral("config.xml"), manifestXml(kPackageAppId, "x", "1"))
                     .addFile(QStringLiteral("index.html"), "<html></html>");
                 return zip.bytes();
             }},
        {.name = "TooManyEntries",
         .package =
             [](const QString &) {
                 // 10,000 empty entries with the flag false on top of the good package's own.
                 ZipWriter zip = goodPackage();
                 for (int i = 0; i < 10000; ++i)
                     zip.addFile(QStringLiteral("top/f%1").arg(i), QByteArray(), false);
                 return zip.bytes();
             }},
        {.name = "DeclaresTooManyBytes",
         .package =
             [=](const QString &) {
                 // Declares 513 × 1024 × 1024 = 537,919,488 bytes for an entry holding only "x".
                 return withEntry({QStringLiteral("top/big.bin"), ZipWriter::Kind::File, "x", false,
                                   quint64(513) * 1024 * 1024, std::nullopt});
             }},
        {.name = "LargerThanItDeclares",
         .package =
             [=](const QString &) {
                 // Holds 100 bytes while declaring 10.
                 return withEntry({QStringLiteral("top/lie.bin"), ZipWriter::Kind::File, QByteArray(100, 'a'), false,
                                   10, std::nullopt});
             }},
        {.name = "ManyEntriesClaimMoreStoredBytes",
         .package = [](const QString &) { return lyingPackages().at(0).bytes(); }},
        {.name = "OneEntryClaims2MB", .package = [](const QString &) { return lyingPackages().at(1).bytes(); }},
        {.name = "DamagedEntry",
         .package =
             [=](const QString &) {
                 // An entry with its last field forced to a fixed value; unpacking reports such an
                 // entry as damaged.
                 return withEntry(
                     {QStringLiteral("top/crc.bin"), ZipWriter::Kind::File, "data", false, std::nullopt, 0xdeadbeef});
             }},
    };
}

// Runs one FailsAndChangesNothing per refusedCases row, with the PackageInstall fixture.
class RefusedPackage : public PackageInstall, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackage, FailsAndChangesNothing)
{
    const RefusedCase &c = GetParam();
    // The guard below catches a builder that produced nothing.
    const QByteArray package = c.package(AppPaths::home());
    ASSERT_FALSE(package.isEmpty());
    auto model = serve(package);
    // Only cases that set digest replace the true md5.
    if (c.digest)
        model->apphash = c.digest(package);
    ASSERT_TRUE(runToEnd(model));

    EXPECT_EQ(count(NetNotifications::kUpdateAppSuccess), 0);
    // Exactly one failure and no success.
    ASSERT_EQ(count(NetNotifications::kUpdateAppFailed), 1);
    // The failure info keeps the catalogue name 目录名, because the manifest was never applied.
    EXPECT_EQ(
        heard.back().info,
        (QVariantMap{{"kAppDownLoadType", "0"}, {"kCurrentAppId", kPackageAppId}, {"kCurrentAppName", "目录名"}}));
    // Both the model and the stored record stay not-installed, with no install folder and no
    // scratch left behind.
    EXPECT_EQ(model->state, KZAppStateNotInstalled);
    EXPECT_EQ(storedState(), KZAppStateNotInstalled);
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments(kPackageAppId)));
    EXPECT_TRUE(downloadFolderGone());
    if (!c.escapee.isEmpty()) {
        // The escapee path resolved under home must not exist.
        EXPECT_FALSE(QFileInfo::exists(AppPaths::home() + QLatin1Char('/') + c.escapee));
    }
    // Nothing was announced to the platform as installed.
    TestKit::processEvents();
    // Events were processed above so that a queued report would already have been sent; none must
    // have reached the platform.
    EXPECT_TRUE(platform.requests(servicePath(kBehaviour)).isEmpty());
}

// RowName names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Packages, RefusedPackage, ::testing::ValuesIn(refusedCases()), TestKit::RowName());

TEST_F(PackageInstall, UpdateReplacesTheWholeFolderAndAFailedOneKeepsTheOldApp)
{
    // A first install of 1.0 gives the update something to replace.
    auto model = serve(goodPackage(QStringLiteral("1.0")).bytes());
    ASSERT_TRUE(runToEnd(model));
    ASSERT_EQ(storedState(), KZAppStateInstalled);
    const QByteArray oldIndex = TestKit::readFile(TestKit::inDocuments(kPackageAppId + "/index.html"));

    // An update that breaks off halfway through unpacking, on several
    // threads: a damaged entry among a few MB of good ones.
    ZipWriter broken = goodPackage(QStringLiteral("2.0"));
    // Index 0 and 1 of manyEntries are top/ and its config.xml, which the 2.0 package already has,
    // hence the loop starting at 2.
    const QList<ZipWriter::Entry> many = manyEntries().entries();
    for (qsizetype i = 2; i < many.size(); ++i) {
        // The damaged entry goes into the middle, so unpacking breaks off after many files are
        // written.
        if (i == many.size() / 2)
            broken.addEntry(
                {QStringLiteral("top/zz.bin"), ZipWriter::Kind::File, "data", false, std::nullopt, 0xdeadbeef});
        broken.addEntry(many.at(i));
    }
    // serve() records the digest of the broken bytes, so the failure comes from unpacking rather
    // than the digest check.
    auto update = serve(broken.bytes());
    update->isHasUpdateMsg = true;
    update->newerVersion = QStringLiteral("2.0");
    // Marks the stored app as updatable with the new address, version and digest before the update
    // runs.
    ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(kPackageAppId, 1, update->downloadUrl, QStringLiteral("2.0"),
                                                    KZAppStateUpdatable, update->apphash, false));
    // Clearing heard makes the counts and heard.back() cover this run only.
    heard.clear();
    ASSERT_TRUE(runToEnd(update));
    ASSERT_EQ(count(NetNotifications::kUpdateAppFailed), 1);
    // A failed update reports type "1", where a failed first install reports "0".
    EXPECT_EQ(heard.back().info.value("kAppDownLoadType").toString(), QStringLiteral("1"));
    // The app falls back to updatable, not to not-installed.
    EXPECT_EQ(update->state, KZAppStateUpdatable);
    EXPECT_EQ(storedState(), KZAppStateUpdatable);
    // The old app still opens: its files are all there, none of the new ones.
    EXPECT_EQ(TestKit::readFile(TestKit::inDocuments(kPackageAppId + "/index.html")), oldIndex);
    // The old version's marker file and bridge script remain, and the new version's marker is
    // absent.
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments(kPackageAppId + "/only-1.0.txt")).isFile());
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments(kPackageAppId + "/hybrid.js")).isFile());
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments(kPackageAppId + "/only-2.0.txt")));
    EXPECT_TRUE(downloadFolderGone());

    // A sound update replaces the folder whole and records the update as done.
    auto good = serve(goodPackage(QStringLiteral("2.0")).bytes());
    // A sound 2.0 package, marked as an update.
    good->isHasUpdateMsg = true;
    good->newerVersion = QStringLiteral("2.0");
    heard.clear();
    ASSERT_TRUE(runToEnd(good));
    ASSERT_EQ(count(NetNotifications::kUpdateAppSuccess), 1);
    EXPECT_EQ(
        heard.back().info,
        (QVariantMap{{"kAppDownLoadType", "1"}, {"kCurrentAppId", kPackageAppId}, {"kCurrentAppName", "测试2.0"}}));
    // The whole folder is replaced: 2.0's marker is present and 1.0's is gone.
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments(kPackageAppId + "/only-2.0.txt")).isFile());
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments(kPackageAppId + "/only-1.0.txt")));
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("." + kPackageAppId + ".replaced")));
    const auto stored = KZAppOperations::queryApp(kPackageAppId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, KZAppStateInstalled);
    EXPECT_EQ(stored->version, QStringLiteral("2.0"));
    // A completed update clears the pending-update flag.
    EXPECT_FALSE(stored->isHasUpdateMsg);
    // Two reports, the install and then the update; the update's opt_type is "2".
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 2));
    EXPECT_EQ(platform.requests(servicePath(kBehaviour)).last().jsonBody().value("opt_type").toString(),
              QStringLiteral("2"));
}

TEST_F(PackageInstall, WebviewPackageGoesToItsOwnFolderWithItsVersion)
{
    // The app name webview sends the install to Documents/webview instead of a folder named by the
    // app id.
    auto model = serve(goodPackage().bytes(), QStringLiteral("portal-page.zip"));
    model->appName = QStringLiteral("webview");
    // The header carries this version rather than serve()'s newerVersion 1.0.
    model->version = QStringLiteral("3.1");
    // An address that holds the download root already is taken as it is.
    model->downloadUrl = QStringLiteral("https://%1/zurodirform-web/download/portal-page.zip").arg(platform.host());
    KZDownLoadManager::sharedDownloadManager().downLoadApp(model);
    // The address counts as downloading as soon as downLoadApp returns.
    EXPECT_TRUE(KZDownLoadManager::sharedDownloadManager().judgeURLisDownLoading(model->downloadUrl));
    ASSERT_TRUE(TestKit::waitUntil([&] { return count(NetNotifications::kUpdateAppSuccess) == 1; }));
    KZDownLoadManager::sharedDownloadManager().zipQueue().sync([] {});
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments("webview/index.html")).isFile());
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments(kPackageAppId)));
    const auto requests = platform.requests(QStringLiteral("/zurodirform-web/download/portal-page.zip"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("version"), QByteArray("3.1"));
}

TEST_F(PackageInstall, AddressesOnAnotherHostAreFetchedWithoutTheSignedHeaders)
{
    // The port part of "host:port". localhost reaches the same server under a different host name.
    const QString port = platform.host().section(QLatin1Char(':'), 1);
    const QString root = GlobalData::shareInstance().qnServerCode.downloadUrl;
    const struct {
        const char *name;
        QString address;
    } cases[] = {
        // The node's address inside another host's address.
        {.name = "holds the root",
         .address =
             QStringLiteral("https://localhost:%1/zurodirform-web/download/%2.zip#%3").arg(port, kPackageAppId, root)},
        {.name = "plain other host",
         .address = QStringLiteral("https://localhost:%1/zurodirform-web/download/%2.zip").arg(port, kPackageAppId)},
    };
    for (const auto &c : cases) {
        platform.clearRequests();
        heard.clear();
        auto model = serve(goodPackage().bytes());
        // This address replaces the relative one that serve() set.
        model->downloadUrl = c.address;
        ASSERT_TRUE(runToEnd(model)) << c.name;
        EXPECT_EQ(count(NetNotifications::kUpdateAppSuccess), 1) << c.name;
        // Apart from the fragment, the address is kept as given and not rewritten under the root.
        EXPECT_EQ(model->downloadUrl.section(QLatin1Char('#'), 0, 0),
                  QStringLiteral("https://localhost:%1/zurodirform-web/download/%2.zip").arg(port, kPackageAppId))
            << c.name;
        const auto requests = platform.requests(QStringLiteral("/zurodirform-web/download/") + kPackageAppId + ".zip");
        ASSERT_EQ(requests.size(), 1) << c.name;
        // The request reaches the server under the localhost host name.
        EXPECT_TRUE(requests[0].header("Host").startsWith("localhost")) << c.name;
        // None of the signing headers is sent to another host.
        for (const char *header : {"HASH", "deviceId", "TIMESTAMP", "APPCODE"})
            EXPECT_TRUE(requests[0].header(header).isEmpty()) << c.name << " " << header;
    }
}

TEST_F(PackageInstall, PlainHttpIsRefusedUnlessConfigured)
{
    // A loopback listener that never answers; a refused address must not even connect to it.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    auto model = serve(goodPackage().bytes());
    model->downloadUrl =
        QStringLiteral("http://127.0.0.1:%1/download/%2.zip").arg(peer.serverPort()).arg(kPackageAppId);
    ASSERT_TRUE(runToEnd(model));
    EXPECT_EQ(count(NetNotifications::kUpdateAppFailed), 1);
    // No connection arrived, so the download was refused before any transfer.
    EXPECT_FALSE(peer.hasPendingConnections());
    EXPECT_EQ(storedState(), KZAppStateNotInstalled);

    // Allowed: the transfer goes out.
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kAllowPlainDownloads), QStringLiteral("1")));
    EXPECT_TRUE(AppConfig::shared().setValue(QLatin1String(AppConfig::kAllowPlainDownloads), QStringLiteral("yes")));
    auto allowed = serve(goodPackage().bytes());
    allowed->downloadUrl = model->downloadUrl;
    // Only the outgoing connection is checked; the listener never replies.
    KZDownLoadManager::sharedDownloadManager().downLoadApp(allowed);
    EXPECT_TRUE(TestKit::waitUntil([&] { return peer.hasPendingConnections(); }));
}

TEST_F(PackageInstall, EachDownloadIsCounted)
{
    // The override routes Analytics events to the recorder while scoped is alive.
    auto analytics = std::make_shared<RecordingAnalyticsBackend>();
    const TestKit::ScopedOverride scoped = TestKit::overrideBackend<Analytics>(analytics);
    auto model = serve(goodPackage().bytes());
    ASSERT_TRUE(runToEnd(model));
    auto blank = serve(goodPackage().bytes());
    // A blank id is refused without any notification, yet the download is still counted, which
    // makes two events against one success.
    blank->appId.clear();
    KZDownLoadManager::sharedDownloadManager().downLoadApp(blank);
    EXPECT_EQ(analytics->events,
              (QStringList{QStringLiteral("app_download_count"), QStringLiteral("app_download_count")}));
    EXPECT_EQ(count(NetNotifications::kUpdateAppSuccess), 1);
}

TEST_F(PackageInstall, TheInstallationReadsNoSessionStateOffTheMainThread)
{
    // The counter is read before the run; the install must not raise it.
    const int before = GlobalData::readsOffMainThread();
    auto model = serve(goodPackage().bytes());
    ASSERT_TRUE(runToEnd(model));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour)));
    EXPECT_EQ(count(NetNotifications::kUpdateAppSuccess), 1);
    // The installation works on copies; its report is sent from the main thread.
    EXPECT_EQ(GlobalData::readsOffMainThread(), before);
}

TEST_F(PackageInstall, SecondCallForOneAddressQueuesNoSecondTransfer)
{
    auto model = serve(goodPackage().bytes());
    KZDownLoadManager &manager = KZDownLoadManager::sharedDownloadManager();
    // The second call for the same address queues nothing and makes no second request.
    manager.downLoadApp(model);
    manager.downLoadApp(model);
    EXPECT_EQ(manager.downloadCount(), 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return count(NetNotifications::kUpdateAppSuccess) == 1; }));
    manager.zipQueue().sync([] {});
    EXPECT_EQ(platform.requests(QStringLiteral("/zurodirform-web/download/") + kPackageAppId + ".zip").size(), 1);
    // Each call announces a start at progress 0, so two zero-progress notifications arrive for one
    // transfer.
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                            [](const Heard &h) { return h.info.value("kProgress") == QStringLiteral("0.000000"); }),
              2);
}

TEST_F(PackageInstall, TwoAddressesOfOneAppFillPartialFilesOfTheirOwn)
{
    // The first address drips for a second; the second is fetched and
    // installed meanwhile. Sharing one partial file, the second would delete
    // the first one's file under it.
    auto slow = serve(goodPackage(QStringLiteral("1.0")).bytes(), QStringLiteral("slow.zip"));
    // The slow package is sent in paced pieces 1000 ms apart.
    Answer dripping = Answer::raw(200, goodPackage(QStringLiteral("1.0")).bytes(), "application/zip");
    dripping.paceMilliseconds = 1000;
    platform.setAnswer(QStringLiteral("/zurodirform-web/download/slow.zip"), dripping);
    auto fast = serve(goodPackage(QStringLiteral("2.0")).bytes(), QStringLiteral("fast.zip"));
    // The captured log is printed when the failure check fails.
    TestKit::LogCapture log;
    KZDownLoadManager &manager = KZDownLoadManager::sharedDownloadManager();
    manager.downLoadApp(slow);
    manager.downLoadApp(fast);
    // Both addresses are queued although they belong to one app.
    EXPECT_EQ(manager.downloadCount(), 2);
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return count(NetNotifications::kUpdateAppSuccess) + count(NetNotifications::kUpdateAppFailed) == 2; }));
    manager.zipQueue().sync([] {});
    EXPECT_EQ(count(NetNotifications::kUpdateAppSuccess), 2);
    // Both installs succeed, so neither download's partial file was removed by the other.
    EXPECT_EQ(count(NetNotifications::kUpdateAppFailed), 0) << log.text();
}

TEST_F(PackageInstall, CancelStopsTheTransferAndRestoresTheStateBefore)
{
    KZDownLoadManager &manager = KZDownLoadManager::sharedDownloadManager();
    // Cancelling must restore whichever state is passed, first not-installed and then updatable.
    for (const qint32 before : {qint32(KZAppStateNotInstalled), qint32(KZAppStateUpdatable)}) {
        heard.clear();
        // 4 MiB of one byte that is never unpacked; its size keeps the transfer running long
        // enough to cancel.
        auto model = serve(QByteArray(4 * 1024 * 1024, 'z'));
        manager.downLoadApp(model);
        ASSERT_TRUE(manager.judgeURLisDownLoading(model->downloadUrl));
        // The state passed here is the one restored.
        manager.cancelDownLoadWithUrl(model->downloadUrl, kPackageAppId, before);
        EXPECT_FALSE(manager.judgeURLisDownLoading(model->downloadUrl));
        EXPECT_EQ(manager.downloadCount(), 0);
        ASSERT_EQ(count(NetNotifications::kCancelDownLoadApp), 1);
        // The cancel info holds the type, "0" or "1" according to the restored state, and the app
        // id, but no app name.
        EXPECT_EQ(heard.back().info,
                  (QVariantMap{{"kAppDownLoadType", before == 0 ? "0" : "1"}, {"kCurrentAppId", kPackageAppId}}));
        EXPECT_EQ(storedState(), before == 0 ? KZAppStateNotInstalled : KZAppStateUpdatable);
        // Neither block runs for a cancelled transfer.
        TestKit::processEvents();
        manager.zipQueue().sync([] {});
        TestKit::processEvents();
        EXPECT_EQ(count(NetNotifications::kUpdateAppFailed) + count(NetNotifications::kUpdateAppSuccess), 0);
        EXPECT_TRUE(downloadFolderGone());
    }
    // An address that is not queued: nothing happens.
    heard.clear();
    // An address that was never queued raises no notification.
    manager.cancelDownLoadWithUrl(QStringLiteral("download/none.zip"), kPackageAppId, 0);
    EXPECT_TRUE(heard.empty());
}

TEST_F(PackageInstall, TransferFailureAndBlankRecords)
{
    auto model = serve(QByteArray());
    // Nothing is served at this path, so the platform answers 404 and the download fails.
    model->downloadUrl = QStringLiteral("download/missing.zip"); // 404
    ASSERT_TRUE(runToEnd(model));
    ASSERT_EQ(count(NetNotifications::kUpdateAppFailed), 1);
    EXPECT_EQ(storedState(), KZAppStateNotInstalled);
    EXPECT_TRUE(downloadFolderGone());

    heard.clear();
    // An empty id, a climbing id and two reserved names are refused inside downLoadApp: no
    // notification, no queued transfer and no state change.
    for (const QString &id :
         {QString(), QStringLiteral("../escape"), QStringLiteral("USER_ID"), QStringLiteral("vfs.new")}) {
        auto blank = serve(goodPackage().bytes());
        blank->appId = id;
        KZDownLoadManager::sharedDownloadManager().downLoadApp(blank);
        EXPECT_EQ(blank->state, KZAppStateNotInstalled);
    }
    TestKit::processEvents();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().downloadCount(), 0);
}

TEST_F(PackageInstall, DemoPackagesInstallWithTheirPublishedDigests)
{
    // Loads the platform's demo catalogue and its packages.
    platform.loadDemoData();
    for (const QString &appId : testplatform::DemoData::packageAppIds()) {
        auto model = std::make_shared<KZAppModel>();
        model->appId = appId;
        model->appName = appId;
        model->downloadUrl = QStringLiteral("download/%1.zip").arg(appId);
        model->apphash = testplatform::DemoData::packageMD5(appId);
        // The published digests are 32 hex digits, the length of md5().
        EXPECT_EQ(model->apphash.size(), 32);
        ASSERT_TRUE(runToEnd(model)) << appId.toStdString();
        EXPECT_EQ(heard.back().name, QLatin1String(NetNotifications::kUpdateAppSuccess)) << appId.toStdString();
        const QString page = QString::fromUtf8(TestKit::readFile(TestKit::inDocuments(appId + "/index.html")));
        // Each demo page declares UTF-8, and each icon decodes to a non-empty image.
        EXPECT_TRUE(page.contains(QStringLiteral("<meta charset=\"utf-8\">")));
        EXPECT_TRUE(QImage(TestKit::inDocuments(appId + "/icon.png")).width() > 0);
        const WebAppManifest manifest = WebAppManifest::fromFile(TestKit::inDocuments(appId + "/config.xml"));
        EXPECT_EQ(manifest.appId(), appId);
        // One name wherever the app is shown: the store's and the installed one.
        EXPECT_FALSE(testplatform::DemoData::catalogueName(appId).isEmpty()) << appId.toStdString();
        // The installed name and description match the catalogue's, and the recorded version
        // equals the catalogue version, so no update is offered right after install.
        EXPECT_EQ(manifest.appName(), testplatform::DemoData::catalogueName(appId));
        EXPECT_EQ(manifest.descrip(), testplatform::DemoData::catalogueSummary(appId));
        // Installed at the version the catalogue lists: the store offers no
        // update right after the install.
        EXPECT_FALSE(testplatform::DemoData::catalogueVersion(appId).isEmpty()) << appId.toStdString();
        EXPECT_EQ(KZAppOperations::queryApp(appId)->version, testplatform::DemoData::catalogueVersion(appId))
            << appId.toStdString();
    }
    // The same bytes every time.
    EXPECT_EQ(testplatform::DemoData::packageMD5(QStringLiteral("demo.webapp.bill")),
              md5(testplatform::DemoData::packageBytes(QStringLiteral("demo.webapp.bill"))));
}

// ---- local installation

class LocalInstall : public PackageInstall {};

TEST_F(LocalInstall, InstallsFromLocalAppFileWithIconAndRecord)
{
    // Local packages are read from Documents/LocalAppFile, and installLocationFile works
    // synchronously.
    const QString zip = TestKit::inDocuments("LocalAppFile/local.zip");
    ASSERT_TRUE(QDir().mkpath(TestKit::inDocuments("LocalAppFile")));
    ASSERT_TRUE(goodPackage(QStringLiteral("1.5"), QStringLiteral("local.app")).write(zip));
    ASSERT_TRUE(KZDownLoadManager::installLocationFile(zip));

    EXPECT_TRUE(QFileInfo(TestKit::inDocuments("local.app/index.html")).isFile());
    EXPECT_TRUE(QFileInfo(TestKit::inDocuments("local.app/hybrid.js")).isFile());
    // The unpack scratch folder, LocalAppFile/LocalAppFile, is removed afterwards.
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("LocalAppFile/LocalAppFile")));
    // The icon from the package is in the icon cache under the app id.
    EXPECT_FALSE(QImage(KZAppIconCache::iconFilePath(QStringLiteral("local.app"))).isNull());
    const auto stored = KZAppOperations::queryApp(QStringLiteral("local.app"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, KZAppStateInstalled);
    EXPECT_EQ(stored->appName, QStringLiteral("测试1.5"));
    EXPECT_EQ(stored->version, QStringLiteral("1.5"));
    // appsize 2048.9 is stored as 2048, and needlogin +0001 as true.
    EXPECT_EQ(stored->fileSize, 2048);
    EXPECT_TRUE(stored->isNeedLogin);
    // The description keeps its non-ASCII text.
    EXPECT_EQ(stored->appDescription, QStringLiteral("测试应用"));
    // Its own server knows it by the package's code.
    EXPECT_EQ(stored->appCode, QStringLiteral("LOCALAPP"));

    // A new package of the same local app brings its code along.
    ZipWriter renamed;
    // A minimal manifest with only appid, appname and appcode.
    renamed.addDirectory(QStringLiteral("top/"))
        .addFile(QStringLiteral("top/config.xml"),
                 "<widget><appid>local.app</appid><appname>x</appname><appcode>OTHER</appcode></widget>");
    ASSERT_TRUE(renamed.write(zip));
    ASSERT_TRUE(KZDownLoadManager::installLocationFile(zip));
    // Reinstalling the same app id updates the stored app code to OTHER.
    EXPECT_EQ(KZAppOperations::queryApp(QStringLiteral("local.app"))->appCode, QStringLiteral("OTHER"));
}

// The program's database damaged after two apps were installed through the
// installer (cut short, random bytes over a page of one table, or over the
// first leaf of its list of tables): the salvage keeps every table that
// still reads, the install records and a table this version does not know
// (with its index) among them, and tells the records it cannot read, with
// their table and their count. So the next start, with the two apps' folders
// swapped by another process, records neither app with the other's folder.
TEST_F(LocalInstall, ASalvagedDatabaseKeepsTheInstallRecordsAndEveryTable)
{
    // Cut removes the file's end; PageOfKeys overwrites a middle leaf of the key/value table;
    // LeafOfTheList overwrites the first leaf of sqlite_schema.
    enum class Harm { Cut, PageOfKeys, LeafOfTheList };
    for (const Harm harm : {Harm::Cut, Harm::PageOfKeys, Harm::LeafOfTheList}) {
        const bool cut = harm == Harm::Cut;
        SCOPED_TRACE(cut                        ? "cut short"
                     : harm == Harm::PageOfKeys ? "random bytes over a page"
                                                : "random bytes over a leaf of the list of tables");
        // Ids carry the harm's number, so each round installs apps the earlier rounds did not.
        const QString apps[] = {QStringLiteral("salvage.one.%1").arg(int(harm)),
                                QStringLiteral("salvage.two.%1").arg(int(harm))};
        QString identities[2];
        ASSERT_TRUE(QDir().mkpath(TestKit::inDocuments("LocalAppFile")));
        for (int i = 0; i < 2; ++i) {
            const QString zip = TestKit::inDocuments("LocalAppFile/" + apps[i] + ".zip");
            ASSERT_TRUE(goodPackage(QStringLiteral("1.0"), apps[i]).write(zip));
            ASSERT_TRUE(KZDownLoadManager::installLocationFile(zip));
            // An identity recorded for each installed folder, compared after the salvage and after
            // the folder swap.
            identities[i] = KZAppOperations::recordedInstall(apps[i]);
            ASSERT_FALSE(identities[i].isEmpty());
        }
        // A table and a column of a later version, then rows on pages of
        // their own.
        if (cut) {
            ASSERT_TRUE(KZDBManager::execute("ALTER TABLE T_DB_APPS ADD COLUMN laterColumn text"));
        }
        ASSERT_TRUE(KZDBManager::execute("UPDATE T_DB_APPS SET laterColumn = 'later' WHERE appId = ?", {apps[0]}));
        // T_LATER and its index exist only here; 400 rows of 60-character values make
        // T_DB_SHAREKEYVALUE span several leaf pages.
        ASSERT_TRUE(KZDBManager::transaction([](SqliteDatabase &db) {
            bool ok = db.execute("DROP TABLE IF EXISTS T_LATER") &&
                      db.execute("CREATE TABLE T_LATER(k text PRIMARY KEY, kind integer)") &&
                      db.execute("CREATE INDEX T_LATER_kind ON T_LATER(kind)") &&
                      db.execute("INSERT INTO T_LATER VALUES ('later', 7)") &&
                      db.execute("DELETE FROM T_DB_SHAREKEYVALUE");
            for (int n = 0; ok && n < 400; ++n)
                ok = db.execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES (?, ?)",
                                {QStringLiteral("key%1").arg(n), QString(60, QLatin1Char('v'))});
            return ok;
        }));
        // Closing must leave no -wal file, so the main file holds every row before its bytes are
        // harmed.
        KZDBManager::closeDB();
        const QString path = KZDBManager::databasePath();
        ASSERT_FALSE(QFileInfo::exists(path + "-wal"));
        QByteArray bytes = TestKit::readFile(path);
        if (cut) {
            // Drops the last 8192 bytes, two pages at the 4096-byte page size the overwrite below
            // assumes.
            bytes.chop(8192);
        } else {
            // A leaf in the middle of the key/value table's, or the first of
            // the list's (the apps' entry on it).
            qint64 page = 0;
            {
                SqliteDatabase db;
                ASSERT_TRUE(db.openReadOnly(path));
                // dbstat lists pages per table; ordering by path puts leaves in tree order.
                const auto leaves =
                    db.query("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path",
                             {harm == Harm::PageOfKeys ? QStringLiteral("T_DB_SHAREKEYVALUE")
                                                       : QStringLiteral("sqlite_schema")});
                // The key table needs at least three leaves so the middle one has neighbours; the
                // schema needs at least one.
                ASSERT_TRUE(leaves && leaves->size() > (harm == Harm::PageOfKeys ? 2 : 1));
                page = leaves->at(harm == Harm::PageOfKeys ? leaves->size() / 2 : 0).integer("pageno");
            }
            std::mt19937 random(7);
            // Pages count from 1. Page p spans (p − 1) × 4096 to p × 4096, and the loop spares 100
            // bytes at each end; for p = 5 that is bytes 16,484 to 20,379.
            for (qint64 at = (page - 1) * 4096 + 100; at < page * 4096 - 100; ++at)
                bytes[at] = char(random());
        }
        ASSERT_TRUE(TestKit::writeFile(path, bytes));

        // Captures error-level messages, where the salvage reports what it could not read.
        const TestKit::LogCapture log(spdlog::level::err);
        KZDBManager::initDBSettings();
        // The damaged file is set aside under IMDB.sqlite.damaged-*, which shows a salvage took
        // place.
        const QStringList aside = QFileInfo(path).dir().entryList({QStringLiteral("IMDB.sqlite.damaged-*")});
        ASSERT_FALSE(aside.isEmpty()) << "salvaged";
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(KZAppOperations::recordedInstall(apps[i]), identities[i]) << apps[i].toStdString();
        EXPECT_EQ(KZDBManager::query("SELECT k FROM T_LATER WHERE kind = 7").size(), 1) << "a table this version lacks";
        if (harm == Harm::LeafOfTheList) {
            // The apps' table found by its pages: the later column's values
            // are told, not kept.
            EXPECT_EQ(KZDBManager::query("SELECT 1 FROM T_DB_APPS WHERE appId = ?", {apps[0]}).size(), 1);
            // Once the schema leaf is lost, the table is found by its pages and the extra column's
            // values are reported in the log rather than kept.
            EXPECT_NE(log.text().find("T_DB_APPS: its records hold 1 more column than this version knows"),
                      std::string::npos)
                << log.text();
        } else {
            EXPECT_EQ(KZDBManager::query("SELECT 1 FROM T_DB_APPS WHERE appId = ? AND laterColumn = 'later'", {apps[0]})
                          .size(),
                      1)
                << "a column this version lacks";
        }
        EXPECT_EQ(
            KZDBManager::query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'T_LATER_kind'").size(), 1)
            << "its index";
        const qsizetype kept = KZDBManager::query("SELECT shareKey FROM T_DB_SHAREKEYVALUE").size();
        if (harm == Harm::LeafOfTheList) {
            // Losing the schema leaf costs no key/value row; the other harms lose some rows but
            // keep more than one.
            EXPECT_EQ(kept, 400);
        } else {
            EXPECT_GT(kept, 1);
            EXPECT_LT(kept, 400);
        }
        if (harm == Harm::PageOfKeys) {
            // key399, the last row inserted, survives the damaged middle page.
            EXPECT_EQ(KZDBManager::query("SELECT 1 FROM T_DB_SHAREKEYVALUE WHERE shareKey = 'key399'").size(), 1)
                << "the rows past the damaged page";
        }
        // Each record lost is counted, by the table's keys or its index's.
        const std::string told = log.text();
        if (harm != Harm::LeafOfTheList) {
            // The log gives the number of lost key/value records, 400 minus the number kept.
            EXPECT_NE(told.find("T_DB_SHAREKEYVALUE: " + std::to_string(400 - kept) + " records"), std::string::npos)
                << told;
        }
        // The next start, the two folders swapped: neither app takes the other's.
        const QByteArray one = QFile::encodeName(TestKit::inDocuments(apps[0]));
        const QByteArray two = QFile::encodeName(TestKit::inDocuments(apps[1]));
        // RENAME_EXCHANGE swaps the two app folders in one step. The next start must not record
        // either app with the other's folder.
        ASSERT_EQ(::renameat2(AT_FDCWD, one.constData(), AT_FDCWD, two.constData(), RENAME_EXCHANGE), 0);
        KZDownLoadManager::repairInterruptedInstalls();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(KZAppOperations::recordedInstall(apps[i]), identities[i])
                << "after a start, " << apps[i].toStdString();
        // Swaps back and removes the set-aside files, so the next round's check finds only its
        // own.
        ASSERT_EQ(::renameat2(AT_FDCWD, one.constData(), AT_FDCWD, two.constData(), RENAME_EXCHANGE), 0);
        for (const QString &name : aside)
            QFile::remove(QFileInfo(path).dir().filePath(name));
    }
}

TEST_F(LocalInstall, RefusesPackagesWithoutIdOrWithHostileEntries)
{
    ASSERT_TRUE(QDir().mkpath(TestKit::inDocuments("LocalAppFile")));
    // A manifest without appid; it must be refused and leave no unpack scratch.
    const QString noId = TestKit::inDocuments("LocalAppFile/noid.zip");
    ZipWriter zip;
    zip.addDirectory(QStringLiteral("top/")).addFile(QStringLiteral("top/config.xml"), "<w><appname>x</appname></w>");
    ASSERT_TRUE(zip.write(noId));
    const QString scratch = TestKit::inDocuments("LocalAppFile/LocalAppFile");
    EXPECT_FALSE(KZDownLoadManager::installLocationFile(noId));
    EXPECT_FALSE(QFileInfo::exists(scratch)) << "a refused package leaves nothing unpacked";

    // Climbing and reserved ids are refused. The folder check below is skipped for ids with a
    // slash and for USER_ID.
    for (const QString &id : {QStringLiteral("../x"), QStringLiteral("USER_ID"), QStringLiteral("vfs.new"),
                              QStringLiteral("ContentCompression"), QStringLiteral("client.p12.Ab3dE9")}) {
        const QString badId = TestKit::inDocuments("LocalAppFile/badid.zip");
        ZipWriter bad;
        bad.addDirectory(QStringLiteral("top/")).addFile(QStringLiteral("top/config.xml"), manifestXml(id, "x", "1"));
        ASSERT_TRUE(bad.write(badId));
        EXPECT_FALSE(KZDownLoadManager::installLocationFile(badId)) << id.toStdString();
        EXPECT_FALSE(QFileInfo::exists(scratch)) << id.toStdString();
        if (!id.contains(QLatin1Char('/')) && id != QLatin1String("USER_ID")) {
            EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments(id))) << id.toStdString();
        }
    }

    const QString hostile = TestKit::inDocuments("LocalAppFile/hostile.zip");
    ZipWriter climb = goodPackage(QStringLiteral("1.0"), QStringLiteral("local.app"));
    // One entry climbing above the top folder refuses the whole package: no file outside, no
    // install folder, no record.
    climb.addFile(QStringLiteral("../../evil.txt"), "evil");
    ASSERT_TRUE(climb.write(hostile));
    EXPECT_FALSE(KZDownLoadManager::installLocationFile(hostile));
    EXPECT_FALSE(QFileInfo::exists(scratch));
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("evil.txt")));
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("local.app")));
    EXPECT_FALSE(KZAppOperations::queryAppIsAlreadyExist(QStringLiteral("local.app")));
}

TEST_F(LocalInstall, RefusesPackagesThatLieAboutTheirStoredSizes)
{
    ASSERT_TRUE(QDir().mkpath(TestKit::inDocuments("LocalAppFile")));
    // Each lying package, built for local.app, is refused without unpacking anything or recording
    // the app.
    for (const LyingPackage &lying : lyingPackages(QStringLiteral("local.app"))) {
        SCOPED_TRACE(lying.name);
        const QString zip = TestKit::inDocuments("LocalAppFile/lying.zip");
        ASSERT_TRUE(TestKit::writeFile(zip, lying.bytes()));
        EXPECT_FALSE(KZDownLoadManager::installLocationFile(zip));
        EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("LocalAppFile/LocalAppFile")));
        EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("local.app")));
        EXPECT_FALSE(KZAppOperations::queryAppIsAlreadyExist(QStringLiteral("local.app")));
    }
}

// ---- the unpacker and the description on their own

TEST(ZipArchive, EntryNames)
{
    // Backslashes become slashes and a name merely starting with ".." is kept. Climbs, absolute
    // paths, drive prefixes, an empty name and an embedded NUL all map to an empty string.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("top/a.txt"), QStringLiteral("top/a.txt")},
        {QStringLiteral("top\\sub\\a.txt"), QStringLiteral("top/sub/a.txt")},
        {QStringLiteral("top/..a/b"), QStringLiteral("top/..a/b")},
        {QStringLiteral("../a"), QString()},
        {QStringLiteral("top/../../a"), QString()},
        {QStringLiteral("..\\a"), QString()},
        {QStringLiteral("/etc/passwd"), QString()},
        {QStringLiteral("\\etc\\passwd"), QString()},
        {QStringLiteral("c:/x"), QString()},
        {QStringLiteral("C:\\x"), QString()},
        {QString(), QString()},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QString()},
    };
    for (const auto &[raw, safe] : cases)
        EXPECT_EQ(KZZipArchive::safeEntryName(raw), safe) << raw.toStdString();
}

TEST(ZipArchive, KeepsModificationDatesAndReturnsTheTopFolder)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("p.zip"));
    ASSERT_TRUE(goodPackage().write(zip));
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    // Result carries ok, error and topFolder; the top folder is out + "/top".
    const KZZipArchive::Result first = KZZipArchive::unzipFile(zip, out);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_EQ(first.topFolder, out + QStringLiteral("/top"));
    // The modification time comes from the archive entry, not from when the file was unpacked.
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/top/index.html")).lastModified(),
              QDateTime(QDate(2026, 1, 1), QTime(8, 0)));
    // No memory between calls: a second run reports its own top folder.
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    // A second run into another folder reports that folder's top.
    EXPECT_EQ(KZZipArchive::unzipFile(zip, other).topFolder, other + QStringLiteral("/top"));
}

TEST(ZipArchive, RefusesAnEntryThatExpandsImplausibly)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    struct Case {
        const char *name;
        QByteArray content;
        bool ok;
        int entries = 1;
    };
    // Random letters: deflate gets them down to about 60 %.
    QByteArray mixed(4 * 1024 * 1024, 'a');
    std::mt19937 random(7);
    for (char &b : mixed)
        b = char('a' + random() % 26);
    // Zeros at about 1000:1 are refused; letters pass; 512 KiB of zeros pass as a small entry; 300
    // such small-sized MiB entries are refused on their total.
    for (const Case &c :
         {Case{.name = "8 MB of one byte (about 1,000:1)", .content = QByteArray(8 << 20, '\0'), .ok = false},
          Case{.name = "text deflating a few times", .content = mixed, .ok = true},
          Case{.name = "small entries are exempt", .content = QByteArray(512 * 1024, '\0'), .ok = true},
          Case{.name = "300 entries of 1 MiB zeros (each exempt, 300 MiB from a few hundred KB)",
          .content = QByteArray(1 << 20, '\0'),
          .ok = false,
          .entries = 300}}) {
        SCOPED_TRACE(c.name);
        const QString zip = dir.filePath(QStringLiteral("p.zip"));
        ZipWriter writer;
        writer.addDirectory(QStringLiteral("top/"));
        for (int i = 0; i < c.entries; ++i)
            writer.addFile(QStringLiteral("top/big%1.bin").arg(i), c.content);
        ASSERT_TRUE(writer.write(zip));
        const KZZipArchive::Result result = KZZipArchive::unzipFile(zip, out);
        EXPECT_EQ(result.ok, c.ok) << result.error.toStdString();
        if (!c.ok) {
            // A refusal names the expansion and leaves out empty.
            EXPECT_TRUE(result.error.contains(QStringLiteral("expands"))) << result.error.toStdString();
            EXPECT_TRUE(QDir(out).isEmpty()) << "refused before a byte is written";
        }
        // out is emptied between cases, so each case's emptiness check sees only its own run.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
}

// The ratios are taken against the bytes really stored, on one thread or
// several: the package is refused before a byte is written.
TEST(ZipArchive, StoredSizesThatTheHeadersOverstateDoNotCount)
{
    QTemporaryDir dir;
    for (const LyingPackage &lying : lyingPackages()) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(lying.name) + " on " + std::to_string(threads));
            const QString zip = dir.filePath(QStringLiteral("p.zip"));
            ASSERT_TRUE(TestKit::writeFile(zip, lying.bytes()));
            const QString out = dir.filePath(QStringLiteral("out"));
            QDir(out).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(out));
            // The empty braces leave the third argument at its default; the last argument is the
            // thread count.
            const KZZipArchive::Result result = KZZipArchive::unzipFile(zip, out, {}, threads);
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.error.contains(QStringLiteral("expands"))) << result.error.toStdString();
            EXPECT_TRUE(QDir(out).isEmpty()) << "refused before a byte is written";
        }
    }
}

TEST(ZipArchive, SeveralThreadsGiveTheTreeOfOne)
{
    const ZipWriter package = manyEntries();
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("p.zip"));
    ASSERT_TRUE(package.write(zip));
    QMap<QString, QString> plain;
    // The single-threaded tree must come first, since the later runs compare against it.
    for (const int threads : {1, 4, 0}) {
        SCOPED_TRACE(threads);
        const QString out = dir.filePath(QStringLiteral("out%1").arg(threads));
        ASSERT_TRUE(QDir().mkpath(out));
        const KZZipArchive::Result result = KZZipArchive::unzipFile(zip, out, {}, threads);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.topFolder, out + QStringLiteral("/top"));
        const QMap<QString, QString> tree = stampedTreeOf(out);
        if (threads == 1) {
            plain = tree;
            // More than 400 entries: 401 files plus folders. The backslashed style.css appears
            // under top/win.
            EXPECT_GT(plain.size(), 400);
            EXPECT_TRUE(plain.contains(QStringLiteral("top/win/style.css")));
        } else {
            EXPECT_EQ(tree, plain);
        }
    }
}

TEST(ZipArchive, AnEntryThatFailsOnAnyThreadFailsTheWholeRun)
{
    QTemporaryDir dir;
    // The damaged entry goes first, in the middle, or near the end of the 411 entries.
    for (const int position : {0, 200, 401}) {
        SCOPED_TRACE(position);
        ZipWriter zip;
        const QList<ZipWriter::Entry> entries = manyEntries().entries();
        for (int i = 0; i < entries.size(); ++i) {
            if (i == position)
                zip.addEntry({QStringLiteral("top/crc.bin"), ZipWriter::Kind::File, QByteArray(64 * 1024, 'd'), false,
                              std::nullopt, 0xdeadbeef});
            zip.addEntry(entries.at(i));
        }
        const QString path = dir.filePath(QStringLiteral("p.zip"));
        ASSERT_TRUE(zip.write(path));
        const QString out = dir.filePath(QStringLiteral("out"));
        QDir(out).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out));
        const KZZipArchive::Result result = KZZipArchive::unzipFile(path, out, {}, 4);
        EXPECT_FALSE(result.ok);
        // Whatever thread meets it, the run fails with this exact message.
        EXPECT_EQ(result.error, QStringLiteral("entry \"top/crc.bin\" is damaged"));
    }
}

TEST(WebAppManifestTest, ReadsByElementName)
{
    // Elements are read by name under any root element, and the first appid wins. appname joins
    // the text of its nested element, and appsize is truncated to 2048.
    const WebAppManifest manifest = WebAppManifest::fromData(
        "<?xml version=\"1.0\"?><anything><appid>a.b</appid><appname>名<b>称</b></appname><appid>second</appid>"
        "<appsize>2048.9</appsize><needlogin> +0001</needlogin><historybutton>1</historybutton>"
        "<whitelist>x</whitelist><whitelist>y</whitelist></anything>");
    EXPECT_TRUE(manifest.isValid());
    EXPECT_EQ(manifest.appId(), QStringLiteral("a.b"));
    EXPECT_EQ(manifest.appName(), QStringLiteral("名称"));
    EXPECT_EQ(manifest.appSize(), 2048);
    EXPECT_TRUE(manifest.needLogin());
    EXPECT_TRUE(manifest.historyButton());
    // Elements that are absent give false or nullopt, and whitelist returns every occurrence in
    // order.
    EXPECT_FALSE(manifest.refreshButton());
    EXPECT_EQ(manifest.version(), std::nullopt);
    EXPECT_EQ(manifest.texts(QStringLiteral("whitelist")), (QStringList{"x", "y"}));

    for (const QByteArray &bad :
         {QByteArray(), QByteArray("<a><appid>x</appid>"), QByteArray("<a><appid>\xff</appid></a>")}) {
        const WebAppManifest broken = WebAppManifest::fromData(bad);
        EXPECT_FALSE(broken.isValid());
        EXPECT_EQ(broken.appId(), std::nullopt);
        EXPECT_EQ(broken.appSize(), 0);
    }
    EXPECT_FALSE(WebAppManifest::fromFile(QStringLiteral("/nonexistent/config.xml")).isValid());
}

TEST(WebAppManifestTest, LoadsNoExternalEntities)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(TestKit::writeFile(secret, "SECRET"));
    // One external entity names a local file and one internal entity holds text; neither may be
    // expanded into the fields.
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY e SYSTEM \"file://" + secret.toUtf8() +
                           "\"><!ENTITY i \"inner\">]><w><appname>a&e;b</appname><descrip>&i;</descrip></w>";
    const WebAppManifest manifest = WebAppManifest::fromData(xml);
    EXPECT_FALSE(manifest.appName().value_or(QString()).contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(manifest.descrip().value_or(QString()).contains(QStringLiteral("inner")));
}

TEST(WebAppManifestTest, FlagsAndNumbers)
{
    // Blanks and a sign are skipped and any non-zero number is true; yes is true in either case.
    // 000, + and the empty string are false.
    const std::vector<std::pair<const char *, bool>> flags = {
        {"true", true},   {"1", true},  {"YES", true}, {" \t+0001", true}, {"-0009", true}, {"yes", true},
        {"false", false}, {"0", false}, {"no", false}, {"", false},        {"000", false},  {"+", false}};
    for (const auto &[text, expected] : flags)
        EXPECT_EQ(WebAppManifest::boolValue(QString::fromUtf8(text)), expected) << text;
    // Reads the longest leading number: "  12abc" gives 12, "1e" gives 1, and no number gives 0.
    const std::vector<std::pair<const char *, double>> numbers = {
        {"2048.9", 2048.9}, {"  12abc", 12}, {"abc", 0}, {"", 0}, {"-3.5e2", -350}, {".5", 0.5}, {"1e", 1}};
    for (const auto &[text, expected] : numbers)
        EXPECT_DOUBLE_EQ(WebAppManifest::doubleValue(QString::fromUtf8(text)), expected) << text;
}

TEST(AppIconCache, WritesPngUnderTheAppIdAndRefusesHostileIds)
{
    // Gives the test a home folder of its own.
    TestKit::FreshHome home;
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString folder = KZAppIconCache::saveAppIconToDisk(image, QStringLiteral("icon.app"));
    EXPECT_EQ(folder, KZFileManager::appIconPath());
    // The file is named .jpeg but holds PNG bytes, as its signature shows.
    const QByteArray bytes = TestKit::readFile(folder + QStringLiteral("/icon.app.jpeg"));
    EXPECT_TRUE(bytes.startsWith("\x89PNG"));
    // A climbing id writes nothing: no escape.jpeg outside the folder, and only the one icon
    // inside it.
    KZAppIconCache::saveAppIconToDisk(image, QStringLiteral("../escape"));
    EXPECT_FALSE(QFileInfo::exists(KZFileManager::userFilePath() + QStringLiteral("/escape.jpeg")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("icon.app.jpeg")});
}

} // namespace

// A crash between the two renames of an update leaves the old version set
// aside; the next start puts it back, or drops it when the new one is in.
TEST_F(PackageInstall, UpdateCutOffBetweenItsRenamesIsRepairedAtTheNextStart)
{
    // newInPlace false: the install folder is missing and only the set-aside copy holds the old
    // files. true: both folders exist.
    struct Case {
        const char *name;
        bool newInPlace;
    };
    for (const Case c : {Case{.name = "crash after the old one went aside", .newInPlace = false},
                         Case{.name = "crash before the aside copy was deleted", .newInPlace = true}}) {
        SCOPED_TRACE(c.name);
        const QString install = TestKit::inDocuments(kPackageAppId);
        const QString aside = TestKit::inDocuments("." + kPackageAppId + ".replaced");
        QDir(install).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(aside));
        ASSERT_TRUE(TestKit::writeFile(aside + "/index.html", "old"));
        if (c.newInPlace) {
            ASSERT_TRUE(TestKit::writeFile(install + "/index.html", "new"));
        }

        // Repair returns the number of folders it put back: 1 when the old copy returns, 0 when
        // the copy is simply dropped.
        EXPECT_EQ(KZDownLoadManager::repairInterruptedInstalls(), c.newInPlace ? 0 : 1);
        EXPECT_EQ(TestKit::readFile(install + "/index.html"), c.newInPlace ? "new" : "old");
        EXPECT_FALSE(QFileInfo::exists(aside));
    }
}

// What an earlier version could leave: an installed app without its bridge
// script (a crash between the swap and the copy), and scratch of unpacking.
TEST_F(PackageInstall, TheNextStartPutsTheScriptBackAndDeletesScratch)
{
    // An installed folder with config.xml but no bridge script.
    ASSERT_TRUE(
        TestKit::writeFile(TestKit::inDocuments(kPackageAppId + "/config.xml"), manifestXml(kPackageAppId, "x", "1")));
    // A folder without config.xml, which is not an app and must not receive the script.
    ASSERT_TRUE(TestKit::writeFile(TestKit::inDocuments("notanapp/readme.txt"), "no config.xml here"));
    ASSERT_TRUE(TestKit::writeFile(TestKit::inDocuments("LocalAppFile/LocalAppFile/top/index.html"), "half"));
    // A user's zip in LocalAppFile must survive the scratch cleanup beside it.
    ASSERT_TRUE(TestKit::writeFile(TestKit::inDocuments("LocalAppFile/mine.zip"), "the user's"));
    const QString scratch = KZDownLoadManager::downloadRootPath() + QLatin1Char('/') + kPackageAppId;
    // A half-unpacked tree and a .zip.part under the download root, both expected gone.
    ASSERT_TRUE(TestKit::writeFile(scratch + "/" + kPackageAppId + "/top/index.html", "half"));
    ASSERT_TRUE(TestKit::writeFile(scratch + "/" + kPackageAppId + ".zip.part", "part"));

    // Putting back the script restores no folder, so the count is 0.
    EXPECT_EQ(KZDownLoadManager::repairInterruptedInstalls(), 0);
    // The copied script matches the bundled bridge script byte for byte.
    EXPECT_EQ(TestKit::readFile(TestKit::inDocuments(kPackageAppId + "/hybrid.js")),
              TestKit::readFile(AppPaths::bundleFile(QLatin1String(KZFileManager::kBridgeScriptBundlePath))));
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("notanapp/hybrid.js")));
    EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("LocalAppFile/LocalAppFile")));
    EXPECT_EQ(TestKit::readFile(TestKit::inDocuments("LocalAppFile/mine.zip")), "the user's");
    EXPECT_TRUE(QDir(KZDownLoadManager::downloadRootPath()).isEmpty());
}

// An app without an install record (an earlier version installed it, or a
// damaged database lost the record) has the folder at its path recorded at
// the start, once, only where the folder's own description names the app
// (for "webview", the app the catalogue installs there); a folder that names
// another app or none, reads its description through a link, or is a link,
// is recorded for no app, and a recorded folder is kept.
TEST_F(PackageInstall, TheStartRecordsOnlyAFolderWhoseDescriptionNamesItsApp)
{
    // A folder outside Documents, target of the link cases.
    const QString elsewhere = AppPaths::home() + QStringLiteral("/elsewhere");
    struct Case {
        const char *name;
        QString folder;
        // An empty description means no config.xml is written.
        QByteArray description{};  // empty: none written
        QString descriptionLink{}; // config.xml a link to this instead
        QString folderLink{};      // the folder a link to this instead
        bool recorded = false;
    };
    const QString home = QStringLiteral("home.page.app");
    const QString plain = QStringLiteral("plain.app");
    // Each case names a folder under Documents and whether the start should record it.
    const Case cases[] = {
        {.name = "its own id",
         .folder = kPackageAppId,
         .description = manifestXml(kPackageAppId, "x", "1"),
         .recorded = true},
        {.name = "its id between blanks, as the launcher reads it",
         .folder = "spaced.app",
         .description = "<widget><appid>\n  spaced.app\t</appid></widget>",
         .recorded = true},
        {.name = "another app's id", .folder = "named.other", .description = manifestXml(kPackageAppId, "x", "1")},
        {.name = "no id", .folder = "no.id", .description = "<widget><appname>no.id</appname></widget>"},
        {.name = "not a description", .folder = "broken.app", .description = "<widget><appid>broken.app"},
        {.name = "its description a link out of the folder",
         .folder = "linked.description",
         .descriptionLink = elsewhere + "/linked.description.xml"},
        {.name = "a link in the folder's place", .folder = "linked.folder", .folderLink = elsewhere + "/linked.folder"},
        {.name = "the home page's folder, the catalogue's home page app",
         .folder = "webview",
         .description = manifestXml(home, "webview", "1"),
         .recorded = true},
        {.name = "no description, no app's folder", .folder = "notanapp"},
    };
    ASSERT_TRUE(TestKit::writeFile(elsewhere + "/linked.description.xml", manifestXml("linked.description", "x", "1")));
    ASSERT_TRUE(TestKit::writeFile(elsewhere + "/linked.folder/config.xml", manifestXml("linked.folder", "x", "1")));
    // Records for the home page app, named webview, and for plain.app, installed but without
    // install records.
    for (const auto &[appId, name] : {std::pair{home, QStringLiteral("webview")}, std::pair{plain, plain}}) {
        KZAppModel app;
        app.appId = appId;
        app.appName = name;
        app.state = KZAppStateInstalled;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    }
    QMap<QString, QString> identities;
    for (const Case &c : cases) {
        const QString folder = TestKit::inDocuments(c.folder);
        if (!c.folderLink.isEmpty()) {
            // The folder is a link, so no identity is taken and none is expected.
            ASSERT_TRUE(QFile::link(c.folderLink, folder)) << c.name;
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(folder)) << c.name;
        ASSERT_TRUE(TestKit::writeFile(folder + "/index.html", "x")) << c.name;
        if (!c.description.isEmpty()) {
            ASSERT_TRUE(TestKit::writeFile(folder + "/config.xml", c.description)) << c.name;
        }
        if (!c.descriptionLink.isEmpty()) {
            ASSERT_TRUE(QFile::link(c.descriptionLink, folder + "/config.xml")) << c.name;
        }
        // Opens the folder by path only, to read the identity the start is expected to record.
        const int held = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        identities.insert(c.folder, KZFileManager::folderIdentity(held));
        ::close(held);
    }
    // A folder recorded for another app stays its.
    const QString other = QStringLiteral("other.app");
    ASSERT_TRUE(TestKit::writeFile(TestKit::inDocuments(other + "/config.xml"), manifestXml(other, "x", "1")));
    // other.app already has identity "1:2", which the start must keep.
    ASSERT_TRUE(KZAppOperations::recordInstall(other, QStringLiteral("1:2")));

    KZDownLoadManager::repairInterruptedInstalls();
    for (const Case &c : cases)
        EXPECT_EQ(KZAppOperations::recordedInstall(c.folder), c.recorded ? identities.value(c.folder) : QString())
            << c.name;
    EXPECT_EQ(KZAppOperations::recordedInstall(other), QStringLiteral("1:2"));
    // Nothing is recorded under the home page app's own id.
    EXPECT_TRUE(KZAppOperations::recordedInstall(home).isEmpty());

    // The home page's folder holding an ordinary app's package is not it.
    ASSERT_TRUE(KZAppOperations::deleteInstallRecord(QStringLiteral("webview")));
    // With webview's record deleted, a description naming plain.app does not make the folder the
    // home page's, so nothing is recorded.
    ASSERT_TRUE(TestKit::writeFile(TestKit::inDocuments("webview/config.xml"), manifestXml(plain, "plain", "1")));
    KZDownLoadManager::repairInterruptedInstalls();
    EXPECT_TRUE(KZAppOperations::recordedInstall(QStringLiteral("webview")).isEmpty());
}
