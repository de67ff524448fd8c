// A package of 2, 20 and 100 MB (--sizes=a,b,… for others) fetched over
// loopback HTTPS from the test platform, its MD5 checked, installed and its
// traffic rows written: our download manager beside curl, md5sum and unzip
// run as child processes on the same package from the same server, the two
// sides alternated round by round. The server runs on a thread of its own,
// so neither side's work slows its answers.

#include "AppConfig.h"
#include "AppPaths.h"
#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"
#include "KZFileManager.h"
#include "KZNetFlowOperation.h"
#include "KZNetFlowRecorder.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "SideBySide.h"
#include "TestPlatform.h"
#include "ZipWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

const QString kAppId = QStringLiteral("bench.package");
const QString kReportPath = QStringLiteral("/zurodirform-web/service/category/uploadappinfo.do");
// The package's files, checked on both sides after each install.
const QString kManifest = QStringLiteral("config.xml");
const QString kLastPicture = QStringLiteral("img/p%1.png");

struct Package {
    int sizeMb = 0;
    qint64 bytes = 0;
    QString url;
    QString md5;
};

testplatform::TestPlatform *g_platform = nullptr;
QObject *g_serverContext = nullptr; // lives on the server's thread

// Runs `work` on the server's thread and waits for it.
void onServer(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(g_serverContext, work, Qt::BlockingQueuedConnection);
}

qsizetype reportsReceived()
{
    qsizetype count = 0;
    onServer([&] { count = g_platform->requests(kReportPath).size(); });
    return count;
}
QString g_workDir;
QString g_certificate;

// Half incompressible bytes, half text that deflates about threefold, as
// pictures and scripts of a web app would.
QByteArray buildPackage(int sizeMb)
{
    std::mt19937 random(20);
    const char *words[] = {"function", "var", "return", "document", "window", "电费",     "账单", "查询", "if",
                           "else",     "for", "length", "this",     "data",   "callback", "{",    "}",    ";"};
    testplatform::ZipWriter zip;
    zip.addDirectory(kAppId + QLatin1Char('/'));
    zip.addFile(kAppId + QLatin1Char('/') + kManifest,
                "<widget><appid>bench.package</appid><appname>bench</appname><version>1</version></widget>");
    for (int i = 0; i < std::max(1, sizeMb / 2); ++i) {
        QByteArray bytes(1024 * 1024, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random());
        zip.addFile(kAppId + QLatin1Char('/') + kLastPicture.arg(i), bytes, false);
        QByteArray text;
        while (text.size() < 1024 * 1024) {
            text += words[random() % std::size(words)];
            text += (random() % 9 == 0) ? '\n' : ' ';
        }
        zip.addFile(kAppId + QStringLiteral("/js/s%1.js").arg(i), text);
    }
    return zip.bytes();
}

bool unpackedWhole(const QString &folder, const Package &package)
{
    const QFileInfo last(folder + QLatin1Char('/') + kLastPicture.arg(std::max(1, package.sizeMb / 2) - 1));
    return QFileInfo(folder + QLatin1Char('/') + kManifest).isFile() && last.size() == 1024 * 1024;
}

bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    // The server answers from this thread: keep its event loop running.
    loop.exec();
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished();
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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

std::optional<double> installOurs(const Package &package, RowCount &rows)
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
    const std::optional<QString> folder = KZFileManager::appPathWithAppId(kAppId);
    if (!seconds || !folder || !unpackedWhole(*folder, package))
        return std::nullopt;
    // Outside the time: the behaviour report the install sends ends, with
    // its own rows, before the next round. Its request's row and its
    // answer's are queued together.
    QDeadlineTimer deadline(20000);
    while (reportsReceived() == reportsBefore || sentRows() == sentBefore) {
        if (deadline.hasExpired())
            return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    const qsizetype written = trafficRows() - rowsBefore;
    if (rows.perInstall >= 0 && rows.perInstall != written)
        rows.steady = false;
    rows.perInstall = written;
    return seconds;
}

std::optional<double> installTools(const Package &package)
{
    const QString zip = g_workDir + QStringLiteral("/tools/package.zip");
    const QString out = g_workDir + QStringLiteral("/tools/unpacked");
    QDir().mkpath(g_workDir + QStringLiteral("/tools"));
    QFile::remove(zip);
    return bench::timed([&] {
        QByteArray digest;
        return runTool(QStringLiteral("curl"),
                       {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), g_certificate,
                        QStringLiteral("-o"), zip, package.url}) &&
               runTool(QStringLiteral("md5sum"), {zip}, &digest) && digest.startsWith(package.md5.toLatin1()) &&
               QDir(out).removeRecursively() &&
               runTool(QStringLiteral("unzip"),
                       {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), out}) &&
               unpackedWhole(out + QLatin1Char('/') + kAppId, package);
    });
}

Package servePackage(int sizeMb)
{
    Package package;
    package.sizeMb = sizeMb;
    const QByteArray bytes = buildPackage(sizeMb);
    package.bytes = bytes.size();
    package.md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    const QString path = QStringLiteral("/zurodirform-web/download/%1-%2.zip").arg(kAppId).arg(sizeMb);
    onServer([&] { g_platform->setAnswer(path, testplatform::Answer::raw(200, bytes, "application/zip")); });
    package.url = QStringLiteral("https://%1%2").arg(g_platform->host(), path);
    return package;
}

} // namespace

int main(int argc, char **argv)
{
    QList<int> sizes{2, 20, 100};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            for (const QString &size : QString::fromLatin1(argv[i] + 8).split(QLatin1Char(',')))
                sizes.append(std::max(1, size.toInt()));
        }
    }
    const int rounds = bench::roundsArgument(argc, argv, 5);
    qputenv("PORTAL_QUIET", "1");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !AppPaths::setHome(dir.filePath(QStringLiteral("home"))))
        bench::fail("package", "cannot make an app home");
    KZDBManager::initDBSettings();

    QThread serverThread;
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    serverThread.start();
    g_serverContext = &serverContext;
    bool started = false;
    onServer([&] {
        g_platform = new testplatform::TestPlatform;
        started = g_platform->start();
        g_platform->setAnswer(kReportPath, testplatform::Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));
    });
    if (!started)
        bench::fail("package", "the test platform does not start");
    testplatform::TestPlatform &platform = *g_platform;
    g_workDir = dir.path();
    g_certificate = dir.filePath(QStringLiteral("platform.pem"));
    platform.writeCertificate(g_certificate);
    AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), g_certificate);

    GlobalData &global = GlobalData::shareInstance();
    global.deviceUUID = QStringLiteral("bench-device");
    global.qnServerCode.zurOdirUrl = QStringLiteral("https://%1/zurodirform-web/service/").arg(platform.host());
    global.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());

    for (const int sizeMb : sizes) {
        const Package package = servePackage(sizeMb);
        const std::string path = "package install " + std::to_string(sizeMb) + " MB";
        RowCount rows;
        const bench::Rounds measured = bench::alternate(
            path, rounds, [&] { return installOurs(package, rows); }, [&] { return installTools(package); });
        if (!rows.steady)
            bench::fail(path, "the traffic rows per install changed from round to round");
        std::printf("%s: %.1f MB package, %lld traffic rows per install in every round\n", path.c_str(),
                    double(package.bytes) / 1e6, static_cast<long long>(rows.perInstall));
        char method[320];
        std::snprintf(method, sizeof method,
                      "%d MB of files in a %.1f MB zip downloaded over loopback HTTPS from the test platform (on its "
                      "own thread), MD5 checked, unzipped into place and its %lld traffic rows written, beside curl, "
                      "md5sum and unzip as child processes on the same package",
                      sizeMb, double(package.bytes) / 1e6, static_cast<long long>(rows.perInstall));
        bench::report(path, "curl + md5sum + unzip", measured, {"ms", 1000}, bench::Ratio::OursOverReference, 0.8,
                      method);
        onServer([&] { platform.setAnswer(QUrl(package.url).path(), testplatform::Answer::raw(404, QByteArray())); });
    }
    onServer([&] {
        platform.stop();
        delete g_platform;
    });
    serverThread.quit();
    serverThread.wait();
    KZDBManager::closeDB();
    return 0;
}
