// The app's launch to its first painted window from a fresh home, and its
// resident memory after idling 10 s on the tab interface while it talks to
// the test platform (a live node, with its push server), beside the smallest
// Qt Widgets program (build/bench/minimal_window: one empty window, Qt
// Widgets only) launched the same way; the two alternate round by round.
// Both run on the offscreen platform, and again on a real X display (an Xvfb
// server of the bench's own), where the app is also set beside itself
// without OpenGL (QT_XCB_GL_INTEGRATION=none): until a web page opens, what
// OpenGL costs should be nothing. Offscreen, the first frame is the
// program's own trace step, written once its first paint is handled; on the
// X display it is the first drawing the server reports on its screen.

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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#include <xcb/damage.h>
#include <xcb/xcb.h>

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

// Where a program is shown: offscreen, or on the X display `display` (":N"),
// with or without OpenGL.
struct Screen {
    QString display; // empty: offscreen
    bool withoutOpenGL = false;
};

// An Xvfb server of our own, on a free display.
class XServer {
public:
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return false;
        int pipe[2];
        if (::pipe(pipe) != 0)
            return false;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // The server writes the number of the display it took to the pipe,
        // and ends with the bench, which a failure ends without destructors.
        m_process.setChildProcessModifier([fd = pipe[1]] {
            ::fcntl(fd, F_SETFD, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        m_process.start(program, {QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-screen"),
                                  QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                  QStringLiteral("tcp")});
        ::close(pipe[1]);
        QByteArray number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (!m_process.waitForStarted() || number.isEmpty())
            return false;
        m_display = QLatin1Char(':') + QString::fromLatin1(number);
        return true;
    }
    QString display() const { return m_display; }
    ~XServer()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
    }

private:
    QProcess m_process;
    QString m_display;
};

// The first drawing on an X display after a launch, as the DAMAGE extension
// reports it: one event when the root window's damage goes from empty to
// not empty (drawing into any window on the screen counts), re-armed before
// each launch. Qt's windows have no background, so mapping one draws nothing:
// the first report is the program's first frame on screen.
class DamageWatch {
public:
    bool open(const QString &display, QString *why)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(display.toLatin1().constData(), &screenNumber);
        if (xcb_connection_has_error(m_connection)) {
            *why = QStringLiteral("cannot connect to the X display %1").arg(display);
            return false;
        }
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!extension || !extension->present) {
            *why = QStringLiteral("the X server has no DAMAGE extension");
            return false;
        }
        // The extension answers nothing else before its version is asked.
        xcb_damage_query_version_reply_t *version = xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr);
        if (!version) {
            *why = QStringLiteral("the DAMAGE extension does not answer its version");
            return false;
        }
        std::free(version);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) {
            *why = QStringLiteral("the X display has no screen %1").arg(screenNumber);
            return false;
        }
        m_root = screens.data->root;
        m_notify = uint8_t(extension->first_event + XCB_DAMAGE_NOTIFY);
        m_damage = xcb_generate_id(m_connection);
        if (xcb_generic_error_t *error =
                xcb_request_check(m_connection, xcb_damage_create_checked(m_connection, m_damage, m_root,
                                                                          XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
            *why =
                QStringLiteral("the damage of the root window cannot be watched (X error %1)").arg(error->error_code);
            std::free(error);
            return false;
        }
        m_windows = rootChildren();
        if (m_windows < 0) {
            *why = QStringLiteral("the root window's children cannot be read");
            return false;
        }
        return true;
    }

    // Before a launch, outside the time: once the windows of the program
    // before are gone (the root has its own children again), what their
    // going drew (the root's background where they were) is forgotten and
    // the next drawing reports again.
    bool rearm(QString *why)
    {
        QElapsedTimer clock;
        clock.start();
        for (int children = rootChildren(); children != m_windows; children = rootChildren()) {
            if (children < 0 || clock.elapsed() > 10000) {
                *why = QStringLiteral("the windows of the program before are still on the screen after 10 s");
                return false;
            }
            QThread::msleep(2);
        }
        xcb_damage_subtract(m_connection, m_damage, XCB_NONE, XCB_NONE);
        // A round trip: every report sent before the subtraction has arrived.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
        if (xcb_connection_has_error(m_connection)) {
            *why = QStringLiteral("the connection to the X server broke");
            return false;
        }
        return true;
    }

    // Milliseconds on `clock` when the first drawing was reported; none, with
    // why, when the program ended or `timeoutMs` passed before it drew.
    std::optional<double> waitForFirstDrawing(const QElapsedTimer &clock, QProcess &process, int timeoutMs,
                                              QString *why)
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool drawn = (event->response_type & 0x7f) == m_notify;
                std::free(event);
                if (drawn)
                    return double(clock.nsecsElapsed()) / 1e6;
            }
            if (xcb_connection_has_error(m_connection)) {
                *why = QStringLiteral("the connection to the X server broke");
                return std::nullopt;
            }
            if (process.state() != QProcess::Running || process.waitForFinished(0)) {
                *why = QStringLiteral("the program ended before it drew anything on the screen");
                return std::nullopt;
            }
            if (clock.elapsed() > timeoutMs) {
                *why =
                    QStringLiteral("nothing was drawn on the screen within %1 s of the launch").arg(timeoutMs / 1000);
                return std::nullopt;
            }
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 50);
        }
    }

    ~DamageWatch()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

private:
    int rootChildren()
    {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return -1;
        const int children = tree->children_len;
        std::free(tree);
        return children;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_notify = 0;
    int m_windows = 0; // the root's children while no program of ours runs
};

// Quiet, writing its launch steps to `trace`, with the home of its arguments
// only, on `screen`.
QProcessEnvironment launchEnvironment(const QString &trace, const Screen &screen)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (screen.display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), screen.display);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_WIDGETS_RHI"));
        if (screen.withoutOpenGL)
            environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        else
            environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    }
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QLatin1String(kTraceVariable), trace);
    environment.remove(QStringLiteral("PORTAL_HOME"));
    return environment;
}

// Starts the program, waits for its first frame (the trace step, or the
// first drawing `damage` reports when given; and then for `idleStep` when
// given), measures its memory after `idleMs`, and ends it.
Launch launch(const QString &program, const QStringList &arguments, const QString &home, const char *idleStep,
              int idleMs, const Screen &screen, DamageWatch *damage = nullptr)
{
    const QString trace = home + QStringLiteral("/trace.txt");
    QFile::remove(trace);
    QProcess process;
    process.setProcessEnvironment(launchEnvironment(trace, screen));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());

    auto reached = [&trace](const char *step) {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray(step) + '\n');
    };
    Launch result;
    QString why;
    if (damage && !damage->rearm(&why)) {
        std::fprintf(stderr, "startup_bench: %s\n", qPrintable(why));
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "startup_bench: %s does not start\n", qPrintable(program));
        return result;
    }
    if (damage) {
        if (const std::optional<double> drawn = damage->waitForFirstDrawing(clock, process, 30000, &why))
            result.firstFrameMs = *drawn;
        else
            std::fprintf(stderr, "startup_bench: %s: %s\n", qPrintable(program), qPrintable(why));
    } else {
        // Polled: the trace is a file another process appends to.
        while (!reached("firstFrame") && clock.elapsed() < 30000 && process.state() == QProcess::Running)
            QThread::usleep(500);
        if (reached("firstFrame"))
            result.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
        else
            std::fprintf(stderr, "startup_bench: %s: no first frame traced within 30 s\n", qPrintable(program));
    }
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
        // Ends with the bench, which a failure ends without destructors.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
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
int profileIdle(const QString &wrapper, Platform &platform, const Screen &screen)
{
    QTemporaryDir home;
    if (!prepareTabHome(home.path(), platform))
        bench::fail("idle profile", "the tab home cannot be prepared");
    const QString trace = home.path() + QStringLiteral("/trace.txt");
    QProcess process;
    process.setProcessEnvironment(launchEnvironment(trace, screen));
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

// The rows of one screen: the first painted window and the idle memory
// beside the minimal window, and on an X display beside the app without
// OpenGL too; there `damage` watches the screen for the first frames.
// `before`: another build of the app (its `portal`), whose rows are set
// beside this one's too.
void measure(Platform &platform, int rounds, const Screen &screen, DamageWatch *damage, const QString &before)
{
    const QString portal = portalPath();
    const QString reference = QStringLiteral(MINIMAL_WINDOW_PATH);
    const bool x = !screen.display.isEmpty();
    const std::string where = x ? ", under Xvfb" : "";
    const std::string how = x ? "on an Xvfb display of 24 bits, software OpenGL" : "offscreen";
    const std::string firstFrameHow = x ? "; the first frame is the first drawing the X server reports on its "
                                          "screen, by the DAMAGE extension on the root window, re-armed before "
                                          "each launch"
                                        : "";
    auto firstFrame = [&platform, damage](const QString &program, const QStringList &arguments,
                                          const Screen &on) -> std::optional<double> {
        QTemporaryDir home;
        if (!arguments.isEmpty() && !writeConfig(home.path(), platform))
            return std::nullopt;
        QStringList withHome = arguments;
        if (!withHome.isEmpty())
            withHome << home.path();
        const Launch run = launch(program, withHome, home.path(), nullptr, 0, on, damage);
        return run.firstFrameMs < 0 ? std::nullopt : std::optional<double>(run.firstFrameMs / 1000);
    };
    auto idle = [&platform](const QString &program, bool tabHome, const Screen &on) -> std::optional<double> {
        QTemporaryDir home;
        if (tabHome && !prepareTabHome(home.path(), platform))
            return std::nullopt;
        const Launch run =
            tabHome ? launch(program, {QStringLiteral("--home"), home.path()}, home.path(), "badgeCleared", kIdleMs, on)
                    : launch(program, {}, home.path(), nullptr, kIdleMs, on);
        return run.idleKiB < 0 ? std::nullopt : std::optional<double>(double(run.idleKiB));
    };
    const QStringList app{QStringLiteral("--home")};
    Screen withoutOpenGL = screen;
    withoutOpenGL.withoutOpenGL = true;

    const std::string frame = "first painted window" + where;
    const bench::Rounds frames = bench::alternate(
        frame, rounds, [&] { return firstFrame(portal, app, screen); },
        [&] { return firstFrame(reference, {}, screen); });
    bench::report(frame, "minimal Qt Widgets program", frames, {"ms", 1000}, bench::Ratio::OursOverReference, 3.0,
                  "launch from a fresh home to the first painted frame (" + how + firstFrameHow +
                      "), beside a program of one empty QWidget window launched the same way");
    if (x) {
        const std::string plain = "first painted window, under Xvfb, beside the app without OpenGL";
        const bench::Rounds plainFrames = bench::alternate(
            plain, rounds, [&] { return firstFrame(portal, app, screen); },
            [&] { return firstFrame(portal, app, withoutOpenGL); });
        bench::report(plain, "the app without OpenGL", plainFrames, {"ms", 1000}, bench::Ratio::OursOverReference, 1.1,
                      "launch from a fresh home to the first painted frame (" + how + firstFrameHow +
                          "), beside the same program launched the same way with QT_XCB_GL_INTEGRATION=none");
    }

    if (!before.isEmpty()) {
        for (const bool openGL : {true, false}) {
            if (!openGL && !x)
                continue;
            const Screen on = openGL ? screen : withoutOpenGL;
            const std::string row =
                "first painted window" + where + (openGL ? "" : ", without OpenGL") + ", beside the build before";
            const bench::Rounds pair = bench::alternate(
                row, rounds, [&] { return firstFrame(portal, app, on); }, [&] { return firstFrame(before, app, on); });
            bench::report(row, "the build before", pair, {"ms", 1000}, bench::Ratio::OursOverReference, 1.1,
                          "launch from a fresh home to the first painted frame (" + how + firstFrameHow +
                              "), beside the build before launched the same way");
            const std::string memoryRow =
                "idle memory, tab interface" + where + (openGL ? "" : ", without OpenGL") + ", beside the build before";
            const bench::Rounds memory = bench::alternate(
                memoryRow, std::max(5, rounds - 2), [&] { return idle(portal, true, on); },
                [&] { return idle(before, true, on); }, 0);
            bench::report(
                memoryRow, "the build before", memory, {"MiB", 1.0 / 1024}, bench::Ratio::OursOverReference, 1.1,
                "resident memory after 10 s on the tab interface " + how + ", beside the build before the same way");
        }
        return;
    }

    const std::string memoryRow = "idle memory, tab interface" + where;
    const bench::Rounds memory = bench::alternate(
        memoryRow, std::max(5, rounds - 2), [&] { return idle(portal, true, screen); },
        [&] { return idle(reference, false, screen); }, 0);
    bench::report(memoryRow, "minimal Qt Widgets program", memory, {"MiB", 1.0 / 1024}, bench::Ratio::OursOverReference,
                  2.0,
                  "resident memory after 10 s on the tab interface talking to the test platform and its push "
                  "server (" +
                      how + "), beside the same program of one empty window after 10 s");
    if (x) {
        const std::string plain = "idle memory, tab interface, under Xvfb, beside the app without OpenGL";
        const bench::Rounds plainMemory = bench::alternate(
            plain, std::max(5, rounds - 2), [&] { return idle(portal, true, screen); },
            [&] { return idle(portal, true, withoutOpenGL); }, 0);
        bench::report(plain, "the app without OpenGL", plainMemory, {"MiB", 1.0 / 1024},
                      bench::Ratio::OursOverReference, 1.1,
                      "resident memory after 10 s on the tab interface " + how +
                          ", beside the same program with QT_XCB_GL_INTEGRATION=none");
    }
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
    // --screens=offscreen,xvfb (both by default); --beside=PORTAL: the app's
    // rows beside another build of it alone (the tree before a change).
    QString screens = QStringLiteral("offscreen,xvfb");
    QString before;
    for (int i = 1; i < argc; ++i) {
        const QLatin1String argument(argv[i]);
        if (argument.startsWith(QLatin1String("--screens=")))
            screens = QString::fromLatin1(argv[i] + 10);
        else if (argument.startsWith(QLatin1String("--beside=")))
            before = QFileInfo(QString::fromLocal8Bit(argv[i] + 9)).absoluteFilePath();
    }
    if (!before.isEmpty() && !QFileInfo(before).isExecutable())
        bench::fail("start-up", "--beside names no program");
    XServer xserver;
    Screen x;
    DamageWatch damage;
    if (screens.contains(QLatin1String("xvfb"))) {
        if (!xserver.start())
            bench::fail("start-up", "no Xvfb server (package xvfb)");
        x.display = xserver.display();
        if (QString why; !damage.open(x.display, &why))
            bench::fail("start-up", why.toStdString());
    }
    // STARTUP_BENCH_IDLE_PROFILER="heaptrack -o FILE": one profiled idle run instead of the benchmark,
    // on the X display when --screens names xvfb alone (STARTUP_BENCH_WITHOUT_OPENGL=1: without OpenGL).
    if (const QString wrapper = qEnvironmentVariable("STARTUP_BENCH_IDLE_PROFILER"); !wrapper.isEmpty()) {
        Screen profiled = screens == QLatin1String("xvfb") ? x : Screen();
        profiled.withoutOpenGL =
            !profiled.display.isEmpty() && !qEnvironmentVariableIsEmpty("STARTUP_BENCH_WITHOUT_OPENGL");
        return profileIdle(wrapper, platform, profiled);
    }
    if (screens.contains(QLatin1String("offscreen")))
        measure(platform, rounds, Screen(), nullptr, before);
    if (!x.display.isEmpty())
        measure(platform, rounds, x, &damage, before);
    return 0;
}
