// The app's launch to its first painted window from a fresh home, and its
// resident memory idling on the tab interface before any web app opens,
// beside the smallest Qt Widgets window (this program started with
// --smallest-window) launched the same way, alternately, in the same run.
// Both run on the offscreen platform; the app talks to a closed local port.

#include "AppPaths.h"
#include "CHKeychain.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZHttpRequest.h"
#include "KZServerCodeOperations.h"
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

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char *kSmallestWindowFlag = "--smallest-window";
constexpr const char *kTraceVariable = "PORTAL_LAUNCH_TRACE";
// How long a launched program idles before its memory is read.
constexpr int kIdleMs = 1500;

// The reference: one empty top-level widget, reporting its first paint the
// way the app does.
class SmallestWindow : public QWidget {
protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    QFile trace(qEnvironmentVariable(kTraceVariable));
                    if (trace.open(QIODevice::Append))
                        trace.write("firstFrame\n");
                },
                Qt::QueuedConnection);
        }
        return handled;
    }

private:
    bool m_reported = false;
};

int runSmallestWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    SmallestWindow window;
    window.resize(375, 667);
    window.show();
    return app.exec();
}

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

// Starts the program, waits for the named trace step, then for the idle time,
// and reads its memory.
Launch launch(const QString &program, const QStringList &arguments, const QString &home, const char *idleStep)
{
    const QString trace = home + QStringLiteral("/trace.txt");
    QFile::remove(trace);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QLatin1String(kTraceVariable), trace);
    environment.remove(QStringLiteral("PORTAL_HOME"));
    process.setProcessEnvironment(environment);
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
    while (idleStep && !reached(idleStep) && clock.elapsed() < 30000 && process.state() == QProcess::Running)
        QThread::msleep(5);
    QThread::msleep(kIdleMs);
    result.idleKiB = residentKiB(process.processId());
    process.kill();
    process.waitForFinished();
    return result;
}

// A home whose nodes and province are chosen, so the app goes straight to the
// tab interface; the nodes point at a closed local port.
bool prepareTabHome(const QString &home)
{
    if (!AppPaths::setHome(home))
        return false;
    const QString host = QStringLiteral("127.0.0.1:9");
    QFile config(home + QStringLiteral("/AppConfig.ini"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral("[platform]\nnodeDirectoryHost=%1\nserviceCodeHost=%1\n").arg(host).toUtf8());
    config.close();
    KZDBManager::initDBSettings();
    auto node = [&host](const char *comCode, const char *proCode) {
        return KZHttpRequest::nodeFromEntry(QJsonObject{{QStringLiteral("id"), QLatin1String(comCode)},
                                                        {QStringLiteral("comCode"), QLatin1String(comCode)},
                                                        {QStringLiteral("comName"), QStringLiteral("节点")},
                                                        {QStringLiteral("proCode"), QLatin1String(proCode)},
                                                        {QStringLiteral("zurodirUrlHttps"), host}},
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

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One iteration launches the reference and then the app, so both see the
// same machine load; the counters are the medians over all iterations.
void BM_FirstPaintedWindow_FreshHome(benchmark::State &state)
{
    std::vector<double> app;
    std::vector<double> reference;
    for (auto _ : state) {
        QTemporaryDir home;
        const Launch smallest =
            launch(QCoreApplication::applicationFilePath(), {QLatin1String(kSmallestWindowFlag)}, home.path(), nullptr);
        QTemporaryDir appHome;
        const Launch portal = launch(portalPath(), {QStringLiteral("--home"), appHome.path()}, appHome.path(), nullptr);
        if (smallest.firstFrameMs < 0 || portal.firstFrameMs < 0) {
            state.SkipWithError("a program did not paint");
            return;
        }
        reference.push_back(smallest.firstFrameMs);
        app.push_back(portal.firstFrameMs);
        state.SetIterationTime(portal.firstFrameMs / 1000);
    }
    state.counters["app_ms"] = median(app);
    state.counters["smallest_window_ms"] = median(reference);
    state.counters["ratio"] = median(app) / median(reference);
}

void BM_IdleMemory_TabInterface(benchmark::State &state)
{
    std::vector<double> app;
    std::vector<double> reference;
    for (auto _ : state) {
        QTemporaryDir home;
        const Launch smallest =
            launch(QCoreApplication::applicationFilePath(), {QLatin1String(kSmallestWindowFlag)}, home.path(), nullptr);
        QTemporaryDir appHome;
        if (!prepareTabHome(appHome.path())) {
            state.SkipWithError("cannot prepare the app home");
            return;
        }
        const Launch portal =
            launch(portalPath(), {QStringLiteral("--home"), appHome.path()}, appHome.path(), "badgeCleared");
        if (smallest.idleKiB < 0 || portal.idleKiB < 0) {
            state.SkipWithError("a program's memory could not be read");
            return;
        }
        reference.push_back(double(smallest.idleKiB) / 1024);
        app.push_back(double(portal.idleKiB) / 1024);
        state.SetIterationTime(1);
    }
    state.counters["app_MiB"] = median(app);
    state.counters["smallest_window_MiB"] = median(reference);
    state.counters["ratio"] = median(app) / median(reference);
}

BENCHMARK(BM_FirstPaintedWindow_FreshHome)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemory_TabInterface)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kSmallestWindowFlag) == 0)
        return runSmallestWindow(argc, argv);
    QCoreApplication app(argc, argv);
    if (!QFileInfo::exists(portalPath())) {
        std::fprintf(stderr, "build the portal program first: %s\n", qPrintable(portalPath()));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
