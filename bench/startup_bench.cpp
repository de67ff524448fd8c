// The app's launch to its first painted window from a fresh home, and its
// resident memory after idling 10 s on the tab interface while it talks to
// the test platform (a live node, with its push server), beside the smallest
// Qt Widgets program (build/bench/minimal_window: one empty window, Qt
// Widgets only) launched the same way; the two alternate round by round.
// Both run on the offscreen platform.

#include "AppPaths.h"
#include "CHKeychain.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZHttpRequest.h"
#include "KZServerCodeOperations.h"
#include "SideBySide.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <vector>

namespace {

constexpr const char *kTraceVariable = "PORTAL_LAUNCH_TRACE";
// How long a launched program idles before its memory is read.
constexpr int kIdleMs = 10000;

QString portalPath()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../portal")).absoluteFilePath();
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Launch {
    double firstFrameMs = -1;
    qint64 idleKiB = -1;
};

// Offscreen, quiet, writing its launch steps to `trace`, with the home of
// its arguments only.
QProcessEnvironment launchEnvironment(const QString &trace)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QLatin1String(kTraceVariable), trace);
    environment.remove(QStringLiteral("PORTAL_HOME"));
    return environment;
}

// Starts the program, waits for its first frame (and then for `idleStep`
// when given), measures its memory after `idleMs`, and ends it.
Launch launch(const QString &program, const QStringList &arguments, const QString &home, const char *idleStep,
              int idleMs)
{
    const QString trace = home + QStringLiteral("/trace.txt");
    QFile::remove(trace);
    QProcess process;
    process.setProcessEnvironment(launchEnvironment(trace));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());

    auto reached = [&trace](const char *step) {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray(step) + '\n');
    };
    Launch result;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted())
        return result;
    // Polled: the trace is a file another process appends to.
    while (!reached("firstFrame") && clock.elapsed() < 30000 && process.state() == QProcess::Running)
        QThread::usleep(500);
    if (reached("firstFrame"))
        result.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    if (idleMs > 0 && result.firstFrameMs >= 0) {
        while (idleStep && !reached(idleStep) && clock.elapsed() < 30000 && process.state() == QProcess::Running)
            QThread::msleep(5);
        if (!idleStep || reached(idleStep)) {
            QThread::msleep(idleMs);
            if (process.state() == QProcess::Running)
                result.idleKiB = residentKiB(process.processId());
        }
    }
    process.kill();
    process.waitForFinished();
    return result;
}

// The test platform as its own process, with its push server.
struct Platform {
    QTemporaryDir folder;
    QProcess process;
    QString host;
    QString pushAddress;
    QString pushCertificate;

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TESTPLATFORM_PATH),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--push"),
                       QStringLiteral("--data"), folder.path()});
        if (!process.waitForStarted())
            return false;
        // "testplatform listening on https://127.0.0.1:PORT", then "push server on HOST:PORT".
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (said.count('\n') < 2 && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            said += process.readAllStandardOutput();
        }
        const QList<QByteArray> lines = said.split('\n');
        if (lines.size() < 3 || !lines[0].contains("https://") || !lines[1].startsWith("push server"))
            return false;
        host = QString::fromLatin1(lines[0].mid(lines[0].indexOf("https://") + 8).trimmed());
        pushAddress = QString::fromLatin1(lines[1].mid(lines[1].lastIndexOf(' ') + 1).trimmed());
        pushCertificate = folder.filePath(QStringLiteral("push/cert.pem"));
        return QFileInfo::exists(folder.filePath(QStringLiteral("cert.pem")));
    }
    ~Platform()
    {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

// The app's configuration in `home`: every host of the platform is the test
// platform, and its certificates are trusted.
bool writeConfig(const QString &home, const Platform &platform)
{
    QFile config(home + QStringLiteral("/AppConfig.ini"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    const QString text =
        QStringLiteral("[platform]\nnodeDirectoryHost=%1\nserviceCodeHost=%1\npinnedCertificates=%2\n"
                       "[push]\ncaCertificates=%3\n[support]\nhelpHost=%1\nwebHost=%1\n")
            .arg(platform.host, platform.folder.filePath(QStringLiteral("cert.pem")), platform.pushCertificate);
    return config.write(text.toUtf8()) > 0;
}

// A home whose nodes and province are chosen, so the app goes straight to the
// tab interface; the nodes are the test platform.
bool prepareTabHome(const QString &home, const Platform &platform)
{
    if (!AppPaths::setHome(home) || !writeConfig(home, platform))
        return false;
    const QString host = platform.host;
    const QString push = platform.pushAddress;
    KZDBManager::initDBSettings();
    // Each node names the platform's push server, so the idle app keeps a
    // push stream open as a user's would.
    auto node = [&host, &push](const char *comCode, const char *proCode) {
        return KZHttpRequest::nodeFromEntry(QJsonObject{{QStringLiteral("id"), QLatin1String(comCode)},
                                                        {QStringLiteral("comCode"), QLatin1String(comCode)},
                                                        {QStringLiteral("comName"), QStringLiteral("节点")},
                                                        {QStringLiteral("proCode"), QLatin1String(proCode)},
                                                        {QStringLiteral("zurodirUrlHttps"), host},
                                                        {QStringLiteral("pushserverUrl"), push}},
                                            QStringLiteral("3201"));
    };
    bool ok = KZServerCodeOperations::insertServerCodeQN(node("000000", "00")) &&
              KZServerCodeOperations::insertServerCode(node("320101", "3201"));
    for (const auto &[id, parent, code] : {std::tuple{"1", "0", "32"}, std::tuple{"11", "32", "3201"}}) {
        KZAreaModel area;
        area.proId = QLatin1String(id);
        area.parentPro = QLatin1String(parent);
        area.proCode = QLatin1String(code);
        area.proName = QStringLiteral("江苏");
        area.isSelected = area.proCode == QLatin1String("3201") ? 1 : 0;
        ok = ok && KZAreaOperations::insertAreaData(area);
    }
    KZDBManager::closeDB();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(true, QStringLiteral("NotFirstUseFlag"));
    ok = ok && defaults.synchronize();
    UserDefaults::resetStandardUserDefaults();
    return ok;
}

// The children of a process, read from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &child : file.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    children.append(child.trimmed().toLongLong());
    }
    return children;
}

// One idle run on the tab interface under a profiler that starts the program
// as its child ("heaptrack -o FILE"): 10 s after the launch is over, the app
// is asked to end (SIGTERM) so that the profiler writes what it saw.
int profileIdle(const QString &wrapper, Platform &platform)
{
    QTemporaryDir home;
    if (!prepareTabHome(home.path(), platform))
        bench::fail("idle profile", "the tab home cannot be prepared");
    const QString trace = home.path() + QStringLiteral("/trace.txt");
    QProcess process;
    process.setProcessEnvironment(launchEnvironment(trace));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList command = QProcess::splitCommand(wrapper);
    const QString program = command.takeFirst();
    process.start(program, command + QStringList{portalPath(), QStringLiteral("--home"), home.path()});
    if (!process.waitForStarted())
        bench::fail("idle profile", "the profiler does not start");
    QElapsedTimer clock;
    clock.start();
    auto reached = [&trace] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("badgeCleared\n");
    };
    while (!reached() && clock.elapsed() < 300000 && process.state() == QProcess::Running)
        QThread::msleep(50);
    if (!reached())
        bench::fail("idle profile", "the app did not finish its launch");
    QThread::msleep(kIdleMs);
    // Only the app: the profiler's own helpers must finish writing.
    for (qint64 child : childrenOf(process.processId()))
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).canonicalFilePath() ==
            QFileInfo(portalPath()).canonicalFilePath())
            ::kill(pid_t(child), SIGTERM);
    if (!process.waitForFinished(300000))
        bench::fail("idle profile", "the profiled app did not end");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 7);
    QCoreApplication app(argc, argv);
    const QString reference = QStringLiteral(MINIMAL_WINDOW_PATH);
    if (!QFileInfo::exists(portalPath()) || !QFileInfo::exists(reference))
        bench::fail("start-up", "build the portal and minimal_window programs first");
    Platform platform;
    if (!platform.start())
        bench::fail("start-up", "the test platform does not start");
    // STARTUP_BENCH_IDLE_PROFILER="heaptrack -o FILE": one profiled idle run instead of the benchmark.
    if (const QString wrapper = qEnvironmentVariable("STARTUP_BENCH_IDLE_PROFILER"); !wrapper.isEmpty())
        return profileIdle(wrapper, platform);

    const bench::Rounds frames = bench::alternate(
        "first painted window", rounds,
        [&]() -> std::optional<double> {
            QTemporaryDir home;
            if (!writeConfig(home.path(), platform))
                return std::nullopt;
            const Launch portal =
                launch(portalPath(), {QStringLiteral("--home"), home.path()}, home.path(), nullptr, 0);
            return portal.firstFrameMs < 0 ? std::nullopt : std::optional<double>(portal.firstFrameMs / 1000);
        },
        [&]() -> std::optional<double> {
            QTemporaryDir home;
            const Launch smallest = launch(reference, {}, home.path(), nullptr, 0);
            return smallest.firstFrameMs < 0 ? std::nullopt : std::optional<double>(smallest.firstFrameMs / 1000);
        });
    bench::report("first painted window", "minimal Qt Widgets program", frames, {"ms", 1000},
                  bench::Ratio::OursOverReference, 1.5,
                  "launch from a fresh home to the first painted frame (offscreen), beside a program of one empty "
                  "QWidget window launched the same way");

    const bench::Rounds memory = bench::alternate(
        "idle memory, tab interface", std::max(5, rounds - 2),
        [&]() -> std::optional<double> {
            QTemporaryDir home;
            if (!prepareTabHome(home.path(), platform))
                return std::nullopt;
            const Launch portal =
                launch(portalPath(), {QStringLiteral("--home"), home.path()}, home.path(), "badgeCleared", kIdleMs);
            return portal.idleKiB < 0 ? std::nullopt : std::optional<double>(double(portal.idleKiB));
        },
        [&]() -> std::optional<double> {
            QTemporaryDir home;
            const Launch smallest = launch(reference, {}, home.path(), nullptr, kIdleMs);
            return smallest.idleKiB < 0 ? std::nullopt : std::optional<double>(double(smallest.idleKiB));
        },
        0);
    bench::report("idle memory, tab interface", "minimal Qt Widgets program", memory, {"MiB", 1.0 / 1024},
                  bench::Ratio::OursOverReference, 2.0,
                  "resident memory after 10 s on the tab interface talking to the test platform and its push "
                  "server, beside the same program of one empty window after 10 s");
    return 0;
}
