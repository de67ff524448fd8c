// A program the app starts for the user (a browser, a mail composer, a
// partner app, through the desktop's opener) gets what the user's start gave
// the app and nothing of the app's own, before and after the engine has
// loaded: exactly the environment the app was started with (the user's
// HOME, none of the engine's flags or proxy), the app's descriptors 0-2 and
// no other (not the engine's sockets, shared memory or files, not the
// quit-on-signal pair), the umask, blocked and ignored signals and resource
// limits of the start, though the app set its umask to 077 and the engine
// ignores SIGPIPE and raises the open-files limit. Such a program still
// running keeps no engine process alive once the app has ended. The opener
// is a program of the test's (startedprobe), first on the PATH a child of
// this test starts with, which reports what it got and runs on until the
// test lets it end.

#include "KZURLOpener.h"
#include "KZWebView.h"
#include "KitOverrides.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr char kOutVariable[] = "URL_OPENER_OUT";
constexpr char kHoldVariable[] = "URL_OPENER_HOLD";
// The engine's processes of the child, one "PID START" a line.
constexpr char kEngineFile[] = "engine.txt";
constexpr char kEngineProgram[] = "QtWebEngineProcess";

QMap<QString, QString> asMap(const QProcessEnvironment &environment)
{
    QMap<QString, QString> variables;
    for (const QString &name : environment.keys())
        variables.insert(name, environment.value(name));
    return variables;
}

QMap<QString, QString> readEnvironment(const QString &path)
{
    QMap<QString, QString> variables;
    for (const QByteArray &entry : TestKit::readFile(path).split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return variables;
}

// What the probe reported, as its lines; "fd N" lines keyed by N.
struct ProbeState {
    QMap<int, QByteArray> descriptors;
    QByteArrayList lines;
};

ProbeState readState(const QString &path)
{
    ProbeState state;
    for (const QByteArray &line : TestKit::readFile(path).split('\n')) {
        if (line.startsWith("fd ")) {
            const QByteArrayList parts = line.split(' ');
            state.descriptors.insert(parts.value(1).toInt(), line.mid(line.indexOf(' ', 3) + 1));
        } else if (!line.isEmpty()) {
            state.lines.append(line);
        }
    }
    return state;
}

// The same lines for what this process was started with.
QByteArrayList startLines()
{
    const UserEnvironment::Start &start = UserEnvironment::start();
    QByteArrayList lines{"umask " + QByteArray::number(start.umask)};
    for (const auto &[name, set] : {std::pair{"blocked", &start.blocked}, std::pair{"ignored", &start.ignored}}) {
        QByteArray line = name;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(set, signal) == 1)
                line += ' ' + QByteArray::number(signal);
        }
        lines.append(line);
    }
    for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
        if (start.limitKnown[resource])
            lines.append("limit " + QByteArray::number(resource) + ' ' +
                         QByteArray::number(quint64(start.limits[resource].rlim_cur)) + ' ' +
                         QByteArray::number(quint64(start.limits[resource].rlim_max)));
    }
    return lines;
}

QByteArray descriptorTarget(int descriptor)
{
    char target[4096];
    const ssize_t size =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(descriptor)).constData(), target, sizeof target);
    return QByteArray(target, size < 0 ? 0 : size);
}

// The process's start time, as the kernel counts it (field 22 of its stat):
// with its id, names it past a reuse of the id.
QByteArray startTime(const QString &pid)
{
    const QByteArray stat = TestKit::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // After the command's closing parenthesis: the state is field 3.
    const QByteArrayList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(22 - 3);
}

// The engine's processes of this process: theirs is this HOME, the engine's
// folder of this run's app home.
QStringList engineProcesses()
{
    QStringList found;
    const QByteArray home = "HOME=" + QFile::encodeName(QDir::homePath());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        if (!QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QLatin1String(kEngineProgram)))
            continue;
        if (TestKit::readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(home))
            found.append(pid + QLatin1Char(' ') + QString::fromLatin1(startTime(pid)));
    }
    return found;
}

TEST(URLOpenerChild, StartsTheOpenerWithTheUsersStart)
{
    const QString out = qEnvironmentVariable(kOutVariable);
    if (out.isEmpty())
        GTEST_SKIP() << "runs only as the child of URLOpener.TheProgramStartedForTheUserGetsTheUsersStart";
    // As the app does once it has kept its start.
    ::umask(077);
    ASSERT_NE(UserEnvironment::start().umask, 077u);
    ASSERT_EQ(sigismember(&UserEnvironment::start().ignored, SIGHUP), 1);
    ASSERT_EQ(sigismember(&UserEnvironment::start().blocked, SIGUSR2), 1);

    auto opened = [&out] { return QDir(out).entryList({QStringLiteral("*.env")}, QDir::Files); };
    const QUrl urls[] = {QUrl(QStringLiteral("https://update.example/portal?version=2")),
                         QUrl(QStringLiteral("mailto:service@example.com"))};
    KZWebView view;
    // Once before the engine loads, once after.
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        if (url.scheme() == QLatin1String("mailto")) {
            QSignalSpy finished(&view, &KZWebView::loadFinished);
            view.setHtml(QStringLiteral("<html><body>page</body></html>"));
            ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(KZWebView::isEngineLoaded());
        }
        const QStringList before = opened();
        KZURLOpener::openURL(url);
        ASSERT_TRUE(TestKit::waitUntil([&] { return opened().size() > before.size(); }, std::chrono::seconds(30)))
            << "the opener did not run";
        QStringList added = opened();
        for (const QString &old : before)
            added.removeAll(old);
        ASSERT_EQ(added.size(), 1);
        const QString name = out + QLatin1Char('/') + QFileInfo(added.first()).completeBaseName();
        EXPECT_EQ(readEnvironment(name + QStringLiteral(".env")), asMap(UserEnvironment::environment()));
        EXPECT_EQ(TestKit::readFile(name + QStringLiteral(".url")), url.toEncoded());
        const ProbeState state = readState(name + QStringLiteral(".state"));
        // This process's own 0-2, and nothing else.
        const QMap<int, QByteArray> ownStandard{
            {0, descriptorTarget(0)}, {1, descriptorTarget(1)}, {2, descriptorTarget(2)}};
        EXPECT_EQ(state.descriptors, ownStandard);
        EXPECT_EQ(state.lines, startLines());
    }
    // What this process runs with is the engine's.
    EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--proxy-server=http://127.0.0.1:"));
    EXPECT_NE(QDir::homePath(), UserEnvironment::home());
    // For the parent, which sees whether they outlive this process.
    const QStringList engine = engineProcesses();
    EXPECT_FALSE(engine.isEmpty());
    ASSERT_TRUE(TestKit::writeFile(out + QLatin1Char('/') + QLatin1String(kEngineFile), engine.join('\n').toLatin1()));
}

// The processes ("PID START" each), watched through descriptors of their
// own (pidfd), which become readable when they end: no reading of /proc
// while they end (polling a process's /proc entries as its parent reaps it
// can keep the parent in the kernel for minutes on a busy processor). One
// that had ended before is not watched.
class Processes {
public:
    explicit Processes(const QStringList &processes)
    {
        for (const QString &process : processes) {
            const QString pid = process.section(QLatin1Char(' '), 0, 0);
            const int watched = int(::syscall(SYS_pidfd_open, pid.toInt(), 0));
            if (watched < 0)
                continue;
            // The id not reused since it was named: the same start time.
            if (startTime(pid) != process.section(QLatin1Char(' '), 1, 1).toLatin1()) {
                ::close(watched);
                continue;
            }
            m_watched.push_back(watched);
        }
    }
    ~Processes()
    {
        for (const int watched : m_watched)
            ::close(watched);
    }
    Processes(const Processes &) = delete;
    Processes &operator=(const Processes &) = delete;

    qsizetype count() const { return qsizetype(m_watched.size()); }
    // Whether every one has ended within `timeout`.
    bool ended(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::vector<pollfd> waiting;
            for (const int watched : m_watched) {
                if (!m_ended.contains(watched))
                    waiting.push_back(pollfd{.fd = watched, .events = POLLIN, .revents = 0});
            }
            if (waiting.empty())
                return true;
            const qint64 left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            const int ready = ::poll(waiting.data(), waiting.size(), int(std::max<qint64>(left, 0)));
            if (ready < 0 && errno != EINTR)
                return false;
            for (const pollfd &watched : waiting) {
                if (watched.revents != 0)
                    m_ended.insert(watched.fd);
            }
            if (ready == 0 && left <= 0)
                return false;
        }
    }
    bool noneEnded() { return !ended(std::chrono::milliseconds(0)) && m_ended.isEmpty(); }

private:
    std::vector<int> m_watched;
    QSet<int> m_ended;
};

// What the parent changes around the child's start, and gives back after.
class StartOfTheChild {
public:
    StartOfTheChild()
    {
        m_umask = ::umask(0027);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, &m_hangUp);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &m_blocked);
        // A desktop's usual soft limit, below what the engine raises it to.
        ::getrlimit(RLIMIT_NOFILE, &m_files);
        if (m_files.rlim_max > 1024) {
            rlimit lower = m_files;
            lower.rlim_cur = 1024;
            ::setrlimit(RLIMIT_NOFILE, &lower);
        }
    }
    ~StartOfTheChild()
    {
        ::setrlimit(RLIMIT_NOFILE, &m_files);
        ::pthread_sigmask(SIG_SETMASK, &m_blocked, nullptr);
        ::sigaction(SIGHUP, &m_hangUp, nullptr);
        ::umask(m_umask);
    }

private:
    mode_t m_umask;
    struct sigaction m_hangUp {};
    sigset_t m_blocked{};
    rlimit m_files{};
};

TEST(URLOpener, TheProgramStartedForTheUserGetsTheUsersStart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bin = folder.filePath(QStringLiteral("bin"));
    const QString out = folder.filePath(QStringLiteral("out"));
    const QString hold = folder.filePath(QStringLiteral("hold"));
    ASSERT_TRUE(QDir().mkpath(out) && QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(QStringLiteral(STARTEDPROBE_PATH), bin + QStringLiteral("/xdg-open")));
    TestKit::ChildRun child;
    {
        const StartOfTheChild start;
        child = TestKit::runChildTest(
            QStringLiteral("URLOpenerChild.*"),
            {{QLatin1String(kOutVariable), out},
             {QLatin1String(kHoldVariable), hold},
             {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString()},
             {QStringLiteral("PATH"),
              bin + QLatin1Char(':') + UserEnvironment::environment().value(QStringLiteral("PATH"))}});
    }
    EXPECT_TRUE(child.passed) << child.output.toStdString();
    // Read here too: the user's HOME, no engine flags.
    const QStringList written = QDir(out).entryList({QStringLiteral("*.env")}, QDir::Files);
    EXPECT_EQ(written.size(), 2);
    QStringList started;
    for (const QString &name : written) {
        const QMap<QString, QString> environment = readEnvironment(out + QLatin1Char('/') + name);
        EXPECT_FALSE(environment.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))) << name.toStdString();
        EXPECT_FALSE(environment.value(QStringLiteral("HOME")).endsWith(QLatin1String("/Library/WebEngine")))
            << environment.value(QStringLiteral("HOME")).toStdString();
        const QString pid = QFileInfo(name).completeBaseName();
        started.append(pid + QLatin1Char(' ') + QString::fromLatin1(startTime(pid)));
    }
    // The app has ended; the programs it started run on. Its engine ends
    // with it (in about 2 s), whatever they hold: one of them holding the
    // engine's sockets kept it alive for as long as it ran.
    Processes programs(started);
    EXPECT_EQ(programs.count(), 2) << "the started programs ended first";
    Processes engine(QString::fromLatin1(TestKit::readFile(out + QLatin1Char('/') + QLatin1String(kEngineFile)))
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    EXPECT_GT(engine.count(), 0);
    EXPECT_TRUE(engine.ended(std::chrono::seconds(60))) << "the engine outlived the app";
    EXPECT_TRUE(programs.noneEnded()) << "the started programs ended first";
    ASSERT_TRUE(TestKit::writeFile(hold, "end"));
    EXPECT_TRUE(programs.ended(std::chrono::seconds(30)));
}

// The outcome reaches the caller later, on the event loop (never inside the
// call, whose caller may still be building what the answer writes into),
// and not at all once the page it was for is gone.
TEST(URLOpener, AnswersLaterAndOnlyToAPageThatIsStillThere)
{
    using Outcome = KZURLOpener::Outcome;
    const auto opener = TestKit::overrideURLOpener([](const QUrl &) {
        return Outcome{.kind = Outcome::Kind::Failed, .program = QStringLiteral("/bin/xdg-open"), .exitStatus = 3};
    });
    QStringList told;
    auto page = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    const QUrl url(QStringLiteral("tel:95598"));
    KZURLOpener::openURL(url, page.get(), [&told](const Outcome &outcome) {
        told << QStringLiteral("page %1").arg(outcome.exitStatus);
    });
    KZURLOpener::openURL(url, gone.get(), [&told](const Outcome &) { told << QStringLiteral("gone"); });
    KZURLOpener::openURL(url, nullptr, [&told](const Outcome &) { told << QStringLiteral("no page"); });
    EXPECT_TRUE(told.isEmpty());
    gone.reset();
    ASSERT_TRUE(TestKit::waitUntil([&told] { return told.size() == 2; }));
    TestKit::processEvents();
    EXPECT_EQ(told, (QStringList{QStringLiteral("page 3"), QStringLiteral("no page")}));
}

} // namespace
