// A package fetched over loopback HTTPS from the test platform, its MD5
// checked, installed and its traffic rows written: our download manager
// beside curl, md5sum and unzip run as child processes on the same package
// from the same server, and beside the same tools followed by sync(1) of
// every file and folder they wrote, as our install syncs its own before it
// answers; the three sides alternated round by round. Two shapes:
// a web app's usual one, hundreds of files of 20 to 150 KB and a few larger
// ones in a tree of folders, at 20 and 100 MB (--webapp-sizes=a,b,…), and
// a few dozen 1 MiB files at 2, 20 and 100 MB (--sizes=a,b,…). After each
// install, outside the time, every installed file is compared by MD5 with
// the package's entry on both sides; a side that fails, or a file that
// differs, ends the run naming it. The test platform runs as a process of
// its own (build/testplatform, serving the packages the bench writes to its
// package folder), so this process holds only our side's work.

#include "AppConfig.h"
#include "AppPaths.h"
#include "BenchPlatform.h"
#include "BenchWait.h"
#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"
#include "KZFileManager.h"
#include "KZNetFlowOperation.h"
#include "KZNetFlowRecorder.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "SideBySide.h"
#include "ZipWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kAppId = QStringLiteral("bench.package");
const QString kReportPath = QStringLiteral("/zurodirform-web/service/category/uploadappinfo.do");
const QString kManifest = QStringLiteral("config.xml");
const QByteArray kManifestBytes =
    "<widget><appid>bench.package</appid><appname>bench</appname><version>1</version></widget>";

enum class Shape {
    WebApp,    // hundreds of files of 20–150 KB, a few larger
    LargeFiles // a few dozen 1 MiB files
};

// The package's files (below the app's folder), their sizes and MD5s,
// checked on both sides after each install.
struct Entry {
    QString name;
    qint64 size = 0;
    QByteArray md5;
};
using Files = QList<Entry>;

Entry entry(const QString &name, const QByteArray &bytes)
{
    return {name, bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5)};
}

struct Package {
    Shape shape = Shape::LargeFiles;
    int sizeMb = 0;
    qint64 bytes = 0;
    Files files;
    QString file; // in the platform's package folder
    QString url;
    QString md5;
};

// The test platform as a process of its own, with its demo answers (the
// behaviour reports' among them), writing every request it receives to its
// log and serving the packages of its package folder.
struct PlatformProcess : bench::PlatformProcess {
    QString packages() const { return folder.filePath(QStringLiteral("packages")); }
    QString log() const { return folder.filePath(QStringLiteral("requests.jsonl")); }
    bool start()
    {
        return folder.isValid() && QDir().mkpath(packages()) &&
               bench::PlatformProcess::start(
                   {QStringLiteral("--packages"), packages(), QStringLiteral("--log"), log()});
    }
};

PlatformProcess *g_platform = nullptr;

// The behaviour reports the platform has received, read from its log.
qsizetype reportsReceived()
{
    QFile log(g_platform->log());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    qsizetype count = 0;
    for (const QByteArray &line : log.readAll().split('\n'))
        if (!line.isEmpty() &&
            QJsonDocument::fromJson(line).object().value(QStringLiteral("path")).toString() == kReportPath)
            ++count;
    return count;
}
QString g_workDir;
QString g_certificate;

// Incompressible bytes, as pictures are.
QByteArray pictureBytes(std::mt19937 &random, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(random());
    return bytes;
}

// Text that deflates about threefold, as scripts and pages do.
QByteArray textBytes(std::mt19937 &random, qint64 size)
{
    static const char *words[] = {"function", "var", "return", "document", "window", "电费",     "账单", "查询", "if",
                                  "else",     "for", "length", "this",     "data",   "callback", "{",    "}",    ";"};
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        text += (random() % 9 == 0) ? '\n' : ' ';
    }
    text.truncate(size);
    return text;
}

// Half the bytes incompressible, half text, in either shape.
QByteArray buildPackage(Shape shape, int sizeMb, Files *files)
{
    std::mt19937 random(20);
    testplatform::ZipWriter zip;
    const QString top = kAppId + QLatin1Char('/');
    zip.addDirectory(top);
    zip.addFile(top + kManifest, kManifestBytes);
    files->append(entry(kManifest, kManifestBytes));
    auto add = [&](const QString &name, const QByteArray &bytes, bool compress) {
        zip.addFile(top + name, bytes, compress);
        files->append(entry(name, bytes));
    };
    if (shape == Shape::LargeFiles) {
        for (int i = 0; i < std::max(1, sizeMb / 2); ++i) {
            add(QStringLiteral("img/p%1.png").arg(i), pictureBytes(random, 1024 * 1024), false);
            add(QStringLiteral("js/s%1.js").arg(i), textBytes(random, 1024 * 1024), true);
        }
        return zip.bytes();
    }
    // A web app's tree: pages, scripts and styles by module, pictures and
    // fonts; one file in 40 is a larger one (a library bundle, a big
    // picture) of 300 KB to 1.5 MB.
    const qint64 total = qint64(sizeMb) * 1000 * 1000;
    qint64 pictures = 0, texts = 0;
    int index = 0;
    QSet<QString> folders;
    while (pictures + texts < total) {
        const bool larger = index % 40 == 39;
        const qint64 size =
            larger ? 300 * 1000 + qint64(random() % (1200 * 1000)) : 20 * 1000 + qint64(random() % (130 * 1000));
        const bool picture = pictures <= texts;
        const int module = index % 12;
        QString name;
        if (picture) {
            static const char *kinds[] = {"png", "jpg", "png", "woff2"};
            const QLatin1String kind(kinds[index / 12 % 4]);
            name = kind == QLatin1String("woff2") ? QStringLiteral("fonts/m%1/f%2.woff2").arg(module).arg(index)
                                                  : QStringLiteral("img/m%1/i%2.%3").arg(module).arg(index).arg(kind);
        } else {
            static const char *kinds[] = {"js", "css", "html", "js", "json"};
            const QLatin1String kind(kinds[index / 12 % 5]);
            name = QStringLiteral("%1/m%2/t%3.%1").arg(kind).arg(module).arg(index);
        }
        // A folder's entry before its first file, as a packer writes them.
        QStringList missing;
        for (QString path = name.section(QLatin1Char('/'), 0, -2); !path.isEmpty() && !folders.contains(path);
             path = path.section(QLatin1Char('/'), 0, -2))
            missing.prepend(path);
        for (const QString &folder : std::as_const(missing)) {
            folders.insert(folder);
            zip.addDirectory(top + folder + QLatin1Char('/'));
        }
        add(name, picture ? pictureBytes(random, size) : textBytes(random, size), !picture);
        (picture ? pictures : texts) += size;
        ++index;
    }
    return zip.bytes();
}

qsizetype folderCount(const Package &package)
{
    QSet<QString> folders;
    for (const Entry &file : package.files)
        folders.insert(file.name.section(QLatin1Char('/'), 0, -2));
    return folders.size();
}

// Every entry of the package there with its content: empty when all are,
// else what is wrong with the first that is not.
QString unpackedWhole(const QString &folder, const Package &package)
{
    for (const Entry &entry : package.files) {
        QFile file(folder + QLatin1Char('/') + entry.name);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 is missing").arg(file.fileName());
        if (file.size() != entry.size)
            return QStringLiteral("%1 has %2 bytes, the package's entry %3")
                .arg(file.fileName())
                .arg(file.size())
                .arg(entry.size);
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (!md5.addData(&file) || md5.result() != entry.md5)
            return QStringLiteral("%1 differs from the package's entry (MD5 %2, expected %3)")
                .arg(file.fileName(), QLatin1String(md5.result().toHex()), QLatin1String(entry.md5.toHex()));
    }
    return {};
}

// Runs a tool to its end; empty when it succeeded, else why not (its exit
// and the start of what it wrote to stderr).
QString runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    loop.exec();
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished();
    if (output)
        *output = process.readAllStandardOutput();
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("%1 did not start (%2)").arg(program, process.errorString());
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return QStringLiteral("%1 %2: %3")
        .arg(program,
             process.exitStatus() == QProcess::NormalExit ? QStringLiteral("exited %1").arg(process.exitCode())
                                                          : QStringLiteral("crashed"),
             QString::fromLocal8Bit(process.readAllStandardError().left(300)).trimmed());
}

qsizetype trafficRows()
{
    KZNetFlowRecorder::shared().queue().sync([] {});
    return KZNetFlowOperation::queryAllNetFlow().size();
}

qsizetype sentRows()
{
    KZNetFlowRecorder::shared().queue().sync([] {});
    qsizetype sent = 0;
    for (const KZNetFlowModel &row : KZNetFlowOperation::queryAllNetFlow())
        sent += row.IOType == KZNetFlowRecorder::kSent ? 1 : 0;
    return sent;
}

// The rows each install wrote, its behaviour report's included; every round
// must write the same number.
struct RowCount {
    qsizetype perInstall = -1;
    bool steady = true;
};

// Outside the time, before each side: what the other side left unwritten
// goes to the disk now, so that our install's syncs do not write it.
void settleDisk()
{
    const int fd = ::open(QFile::encodeName(g_workDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// Each side ends the run, naming what went wrong, when it does not succeed.
std::optional<double> installOurs(const std::string &path, const Package &package, RowCount &rows)
{
    KZDownLoadManager &manager = KZDownLoadManager::sharedDownloadManager();
    QObject observer;
    QEventLoop loop;
    bool succeeded = false;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(&observer, QLatin1String(NetNotifications::kUpdateAppSuccess), [&](const Notification &) {
        succeeded = true;
        loop.quit();
    });
    center.addObserver(&observer, QLatin1String(NetNotifications::kUpdateAppFailed), [&](const Notification &) {
        succeeded = false;
        loop.quit();
    });
    const qsizetype rowsBefore = trafficRows();
    const qsizetype sentBefore = sentRows();
    const qsizetype reportsBefore = reportsReceived();
    settleDisk();
    const std::optional<double> seconds = bench::timed([&] {
        auto model = std::make_shared<KZAppModel>();
        model->appId = kAppId;
        model->appName = kAppId;
        model->downloadUrl = package.url;
        model->apphash = package.md5;
        manager.downLoadApp(model);
        loop.exec();
        manager.zipQueue().sync([] {});
        // The download's traffic rows are part of its cost.
        KZNetFlowRecorder::shared().queue().sync([] {});
        return succeeded;
    });
    center.removeObserver(&observer);
    if (!seconds)
        bench::fail(path, "our side: the download manager reported the install failed");
    const std::optional<QString> folder = KZFileManager::appPathWithAppId(kAppId);
    if (!folder)
        bench::fail(path, "our side: the app has no folder after its install");
    if (const QString wrong = unpackedWhole(*folder, package); !wrong.isEmpty())
        bench::fail(path, "our side: " + wrong.toStdString());
    // Outside the time: the behaviour report the install sends ends, with
    // its own rows, before the next round. Its request's row and its
    // answer's are queued together.
    if (!bench::waitUntil([&] { return reportsReceived() != reportsBefore && sentRows() != sentBefore; }, 20000, 10))
        bench::fail(path, "our side: no behaviour report and its traffic rows within 20 s of the install");
    const qsizetype written = trafficRows() - rowsBefore;
    if (rows.perInstall >= 0 && rows.perInstall != written)
        rows.steady = false;
    rows.perInstall = written;
    return seconds;
}

enum class Sync { None, EveryFileAndFolder };

std::optional<double> installTools(const std::string &path, const Package &package, Sync sync)
{
    const QString zip = g_workDir + QStringLiteral("/tools/package.zip");
    const QString out = g_workDir + QStringLiteral("/tools/unpacked");
    QDir().mkpath(g_workDir + QStringLiteral("/tools"));
    QFile::remove(zip);
    settleDisk();
    // The earlier round's files go in the time, as ours replaces its earlier
    // installation in its time.
    QString wrong;
    const std::optional<double> seconds = bench::timed([&] {
        QByteArray digest;
        wrong = runTool(QStringLiteral("curl"),
                        {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), g_certificate,
                         QStringLiteral("-o"), zip, package.url});
        if (wrong.isEmpty())
            wrong = runTool(QStringLiteral("md5sum"), {zip}, &digest);
        if (wrong.isEmpty() && !digest.startsWith(package.md5.toLatin1()))
            wrong = QStringLiteral("md5sum gave %1, the package's MD5 is %2")
                        .arg(QString::fromLatin1(digest.left(32)), package.md5);
        if (wrong.isEmpty() && !QDir(out).removeRecursively())
            wrong = QStringLiteral("the earlier round's files in %1 could not be removed").arg(out);
        if (wrong.isEmpty())
            wrong = runTool(QStringLiteral("unzip"),
                            {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), out});
        // What unzip wrote, on the disk: each file's data (fdatasync), each
        // folder's entries and the folder that holds them (fsync).
        if (wrong.isEmpty() && sync == Sync::EveryFileAndFolder)
            wrong = runTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                   QStringLiteral("find \"$1\" -type f -exec sync --data {} + && "
                                                                  "find \"$1\" -type d -exec sync \"$2\" {} +"),
                                                   QStringLiteral("sh"), out, QFileInfo(out).path()});
        return wrong.isEmpty();
    });
    const std::string side = sync == Sync::None ? "the reference: " : "the synced reference: ";
    if (!seconds)
        bench::fail(path, side + wrong.toStdString());
    if (const QString differs = unpackedWhole(out + QLatin1Char('/') + kAppId, package); !differs.isEmpty())
        bench::fail(path, side + differs.toStdString());
    return seconds;
}

// Writes the package to the platform's package folder, where the platform
// reads it when asked.
Package servePackage(Shape shape, int sizeMb)
{
    Package package;
    package.shape = shape;
    package.sizeMb = sizeMb;
    const QByteArray bytes = buildPackage(shape, sizeMb, &package.files);
    package.bytes = bytes.size();
    package.md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    const QString name = QStringLiteral("%1-%2-%3.zip")
                             .arg(kAppId)
                             .arg(shape == Shape::WebApp ? QLatin1String("webapp") : QLatin1String("large"))
                             .arg(sizeMb);
    QFile file(g_platform->packages() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        bench::fail("package", "cannot write the package " + file.fileName().toStdString());
    package.file = file.fileName();
    package.url = QStringLiteral("https://%1/zurodirform-web/download/%2").arg(g_platform->host, name);
    return package;
}

} // namespace

int main(int argc, char **argv)
{
    QList<int> sizes{2, 20, 100};
    QList<int> webAppSizes{20, 100};
    auto readSizes = [](const char *text) {
        QList<int> read;
        for (const QString &size : QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts))
            read.append(std::max(1, size.toInt()));
        return read;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0)
            sizes = readSizes(argv[i] + 8);
        else if (std::strncmp(argv[i], "--webapp-sizes=", 15) == 0)
            webAppSizes = readSizes(argv[i] + 15);
    }
    const int rounds = bench::roundsArgument(argc, argv, 5);
    qputenv("PORTAL_QUIET", "1");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !AppPaths::setHome(dir.filePath(QStringLiteral("home"))))
        bench::fail("package", "cannot make an app home");
    KZDBManager::initDBSettings();

    PlatformProcess platform;
    if (!platform.start())
        bench::fail("package", "the test platform does not start (build/testplatform)");
    g_platform = &platform;
    g_workDir = dir.path();
    g_certificate = platform.certificate();
    AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), g_certificate);

    GlobalData &global = GlobalData::shareInstance();
    global.deviceUUID = QStringLiteral("bench-device");
    global.qnServerCode.zurOdirUrl = QStringLiteral("https://%1/zurodirform-web/service/").arg(platform.host);
    global.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(platform.host);

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const std::string processors = usable == 1 ? "1 processor" : std::to_string(usable) + " processors";

    QList<std::pair<Shape, int>> runs;
    for (const int sizeMb : std::as_const(webAppSizes))
        runs.append({Shape::WebApp, sizeMb});
    for (const int sizeMb : std::as_const(sizes))
        runs.append({Shape::LargeFiles, sizeMb});
    for (const auto &[shape, sizeMb] : std::as_const(runs)) {
        const Package package = servePackage(shape, sizeMb);
        const bool webApp = shape == Shape::WebApp;
        // Ours unpacks on threads of its own: the processors it may use are
        // part of the figure.
        const std::string path = "package install " + std::to_string(sizeMb) + " MB" +
                                 (webApp ? " of 20–150 KB files" : " of 1 MiB files") + ", " + processors;
        RowCount rows;
        const std::vector<std::vector<double>> sides = bench::alternateEach(
            path, rounds,
            {{"our side", [&] { return installOurs(path, package, rows); }},
             {"the reference", [&] { return installTools(path, package, Sync::None); }},
             {"the synced reference", [&] { return installTools(path, package, Sync::EveryFileAndFolder); }}});
        if (!rows.steady)
            bench::fail(path, "the traffic rows per install changed from round to round");
        std::printf("%s: %.1f MB package of %lld files, %lld traffic rows per install in every round\n", path.c_str(),
                    double(package.bytes) / 1e6, static_cast<long long>(package.files.size()),
                    static_cast<long long>(rows.perInstall));
        const QString files = webApp ? QStringLiteral("a web app's %1 files (20–150 KB, one in 40 of 0.3–1.5 MB) in "
                                                      "%2 folders")
                                           .arg(package.files.size())
                                           .arg(folderCount(package))
                                     : QStringLiteral("%1 files of 1 MiB").arg(package.files.size() - 1);
        char method[640];
        std::snprintf(method, sizeof method,
                      "%d MB of files, %s, in a %.1f MB zip downloaded over loopback HTTPS from the test platform (a "
                      "process of its own, reading the zip from its folder when asked), MD5 checked, unzipped into "
                      "place (replacing the earlier round's) and its %lld "
                      "traffic rows written, beside curl, md5sum and unzip as child processes on the same package; "
                      "after each install every file compared by MD5 with the package's entry on both sides",
                      sizeMb, files.toUtf8().constData(), double(package.bytes) / 1e6,
                      static_cast<long long>(rows.perInstall));
        bench::report(path, "curl + md5sum + unzip", {sides[0], sides[1]}, {"ms", 1000},
                      bench::Ratio::OursOverReference, 0.8, method);
        // Ours syncs every file and folder it unpacked before it answers;
        // this reference does the same work.
        bench::report(path + ", beside a synced unzip", "curl + md5sum + unzip + sync", {sides[0], sides[2]},
                      {"ms", 1000}, bench::Ratio::OursOverReference, 1.0,
                      std::string(method) + "; the reference then syncs every file it wrote (sync --data) and every "
                                            "folder, the one that holds them included (sync)");
        QFile::remove(package.file);
    }
    KZDBManager::closeDB();
    return 0;
}
