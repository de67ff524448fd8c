// A package (20 MB, or --size-mb=N) fetched over loopback HTTPS from the test
// platform, its MD5 checked and installed, its traffic rows written: our
// download manager beside curl, md5sum and unzip run as child processes on
// the same package from the same server.

#include "AppConfig.h"
#include "AppPaths.h"
#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"
#include "KZNetFlowOperation.h"
#include "KZNetFlowRecorder.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "TestPlatform.h"
#include "ZipWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

const QString kAppId = QStringLiteral("bench.package");

struct Setup {
    testplatform::TestPlatform *platform = nullptr;
    QString certificate;
    QString workDir;
    QString url;
    QString md5;
    qint64 packageSize = 0;
    int sizeMb = 20;
};
Setup g_setup;

struct Totals {
    double seconds = 0;
    qint64 iterations = 0;
    double perIteration() const { return iterations ? seconds / double(iterations) : 0; }
};
Totals g_ours;
Totals g_tools;

// Half incompressible bytes, half text that deflates about threefold, as
// pictures and scripts of a web app would.
QByteArray buildPackage()
{
    std::mt19937 random(20);
    const char *words[] = {"function", "var", "return", "document", "window", "电费",     "账单", "查询", "if",
                           "else",     "for", "length", "this",     "data",   "callback", "{",    "}",    ";"};
    testplatform::ZipWriter zip;
    zip.addDirectory(kAppId + QLatin1Char('/'));
    zip.addFile(kAppId + QStringLiteral("/config.xml"),
                "<widget><appid>bench.package</appid><appname>bench</appname><version>1</version></widget>");
    for (int i = 0; i < std::max(1, g_setup.sizeMb / 2); ++i) {
        QByteArray bytes(1024 * 1024, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random());
        zip.addFile(kAppId + QStringLiteral("/img/p%1.png").arg(i), bytes, false);
        QByteArray text;
        while (text.size() < 1024 * 1024) {
            text += words[random() % std::size(words)];
            text += (random() % 9 == 0) ? '\n' : ' ';
        }
        zip.addFile(kAppId + QStringLiteral("/js/s%1.js").arg(i), text);
    }
    return zip.bytes();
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

void BM_Install_Ours(benchmark::State &state)
{
    KZDownLoadManager &manager = KZDownLoadManager::sharedDownloadManager();
    g_ours = {}; // the last (measured) run counts, not the trial runs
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
    const qsizetype rowsBefore = KZNetFlowOperation::queryAllNetFlow().size();
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto model = std::make_shared<KZAppModel>();
        model->appId = kAppId;
        model->appName = kAppId;
        model->downloadUrl = g_setup.url;
        model->apphash = g_setup.md5;
        manager.downLoadApp(model);
        loop.exec();
        manager.zipQueue().sync([] {});
        // The traffic rows the download caused are part of its cost.
        KZNetFlowRecorder::shared().queue().sync([] {});
        g_ours.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ++g_ours.iterations;
        if (!succeeded) {
            state.SkipWithError("installation failed");
            break;
        }
    }
    state.counters["traffic_rows_per_install"] = double(KZNetFlowOperation::queryAllNetFlow().size() - rowsBefore) /
                                                 double(std::max<qint64>(1, state.iterations()));
    state.SetBytesProcessed(state.iterations() * g_setup.packageSize);
}

void BM_Install_CurlMd5sumUnzip(benchmark::State &state)
{
    const QString zip = g_setup.workDir + QStringLiteral("/tools/package.zip");
    const QString out = g_setup.workDir + QStringLiteral("/tools/unpacked");
    QDir().mkpath(g_setup.workDir + QStringLiteral("/tools"));
    g_tools = {};
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        QByteArray digest;
        const bool ok = runTool(QStringLiteral("curl"),
                                {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                 g_setup.certificate, QStringLiteral("-o"), zip, g_setup.url}) &&
                        runTool(QStringLiteral("md5sum"), {zip}, &digest) &&
                        digest.startsWith(g_setup.md5.toLatin1()) && QDir(out).removeRecursively() &&
                        runTool(QStringLiteral("unzip"),
                                {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), out});
        g_tools.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ++g_tools.iterations;
        if (!ok) {
            state.SkipWithError("curl, md5sum or unzip failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * g_setup.packageSize);
}

BENCHMARK(BM_Install_Ours)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Install_CurlMd5sumUnzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--size-mb=", 10) == 0)
            g_setup.sizeMb = std::max(1, std::atoi(argv[i] + 10));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !AppPaths::setHome(dir.filePath(QStringLiteral("home")))) {
        std::fprintf(stderr, "package_bench: cannot make an app home\n");
        return 1;
    }
    KZDBManager::initDBSettings();

    testplatform::TestPlatform platform;
    if (!platform.start()) {
        std::fprintf(stderr, "package_bench: the test platform does not start\n");
        return 1;
    }
    g_setup.platform = &platform;
    g_setup.workDir = dir.path();
    g_setup.certificate = dir.filePath(QStringLiteral("platform.pem"));
    platform.writeCertificate(g_setup.certificate);
    AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), g_setup.certificate);

    const QByteArray package = buildPackage();
    g_setup.packageSize = package.size();
    g_setup.md5 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    const QString path = QStringLiteral("/zurodirform-web/download/%1.zip").arg(kAppId);
    platform.setAnswer(path, testplatform::Answer::raw(200, package, "application/zip"));
    platform.setAnswer(QStringLiteral("/zurodirform-web/service/category/uploadappinfo.do"),
                       testplatform::Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));
    g_setup.url = QStringLiteral("https://%1%2").arg(platform.host(), path);

    GlobalData &global = GlobalData::shareInstance();
    global.deviceUUID = QStringLiteral("bench-device");
    global.qnServerCode.zurOdirUrl = QStringLiteral("https://%1/zurodirform-web/service/").arg(platform.host());
    global.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
    std::printf("package: %.1f MB\n", double(g_setup.packageSize) / 1e6);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_ours.iterations && g_tools.iterations) {
        std::printf("download + MD5 + install, per package: ours %.0f ms, curl + md5sum + unzip %.0f ms, "
                    "ratio %.2f (target: at most 1.00)\n",
                    g_ours.perIteration() * 1000, g_tools.perIteration() * 1000,
                    g_ours.perIteration() / g_tools.perIteration());
    }
    platform.stop();
    KZDBManager::closeDB();
    return 0;
}
