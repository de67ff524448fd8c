// The one main of every test program: a QApplication on the offscreen
// platform, a fresh temporary user home and app home for the whole run.

#include "AppPaths.h"
#include "DispatchQueue.h"
#include "StartEnvironment.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <execinfo.h>
#include <unistd.h>

namespace {

// A crash in CI leaves only its log: the handler writes the test that ran
// and the stack before the signal takes its usual course.
char g_currentTest[512];

class CurrentTestRecorder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        std::snprintf(g_currentTest, sizeof g_currentTest, "%s.%s", info.test_suite_name(), info.name());
    }
};

class PointerLifter : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { TestKit::liftPointer(); }
};

void writeText(const char *text)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

void onFatalSignal(int signal)
{
    writeText("\n*** fatal signal ");
    writeText(strsignal(signal));
    writeText(" in ");
    writeText(g_currentTest[0] ? g_currentTest : "(no test running)");
    writeText("\n");
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::raise(signal); // the default action, restored by SA_RESETHAND
}

// A tester who watches the tests on a display of theirs keeps its cookie.
void keepTheXAuthority()
{
    const QString authority = QDir::homePath() + QStringLiteral("/.Xauthority");
    if (qEnvironmentVariableIsEmpty("XAUTHORITY") && QFileInfo(authority).isFile())
        qputenv("XAUTHORITY", QFile::encodeName(authority));
}

void installCrashReport()
{
    void *warm[1];
    backtrace(warm, 1); // loads the unwinder now, not inside the handler
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox refuses to run as root; tests run as root in CI.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("PORTAL_QUIET", "1");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && qEnvironmentVariableIsEmpty("PORTAL_TEST_NO_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; CI shells have none.
        const QString runtime = QDir::tempPath() + QStringLiteral("/portal-runtime-%1").arg(::getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }
    // As the app starts: the program is started by a user whose home is a
    // fresh folder of the run's (so that what a test leaves in "the user's
    // home" is seen, and the tester's own is never touched), and settles its
    // environment for its temporary app home before any thread.
    // A test that starts this program as a child may hand it a user's home
    // it made (PORTAL_TEST_USER_HOME), and have the user's session name
    // folders of each kind in it (PORTAL_TEST_USER_XDG: config, data,
    // cache, state, runtime; "config=VALUE" names VALUE as it stands).
    QTemporaryDir run;
    const QString user = qEnvironmentVariableIsEmpty("PORTAL_TEST_USER_HOME")
                             ? run.filePath(QStringLiteral("user"))
                             : qEnvironmentVariable("PORTAL_TEST_USER_HOME");
    if (!run.isValid() || !QDir().mkpath(user)) {
        fprintf(stderr, "test kit: cannot make a temporary home\n");
        return 1;
    }
    keepTheXAuthority();
    qputenv("HOME", QFile::encodeName(user));
    const QStringList kinds = qEnvironmentVariable("PORTAL_TEST_USER_XDG").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const auto &[kind, name] : {std::pair{"config", "XDG_CONFIG_HOME"}, std::pair{"data", "XDG_DATA_HOME"},
                                     std::pair{"cache", "XDG_CACHE_HOME"}, std::pair{"state", "XDG_STATE_HOME"},
                                     std::pair{"runtime", "XDG_RUNTIME_DIR"}}) {
        QString given;
        for (const QString &entry : kinds) {
            if (entry.startsWith(QLatin1String(kind) + QLatin1Char('=')))
                given = entry.section(QLatin1Char('='), 1);
        }
        if (!given.isEmpty()) {
            qputenv(name, QFile::encodeName(given));
        } else if (kinds.contains(QLatin1String(kind))) {
            const QString folder = user + QStringLiteral("/session-") + QLatin1String(kind);
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, QFile::encodeName(folder));
        } else if (qstrcmp(name, "XDG_RUNTIME_DIR") != 0) {
            qunsetenv(name);
        }
    }
    UserEnvironment::capture();
    if (!AppPaths::setHome(run.filePath(QStringLiteral("home")))) {
        fprintf(stderr, "test kit: cannot make a temporary app home\n");
        return 1;
    }
    StartEnvironment::settle();

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CurrentTestRecorder);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PointerLifter);
    installCrashReport();
    const int status = RUN_ALL_TESTS();
    // As the app does: a lasting queue's job (a traffic sample) must not run
    // on while the statics it uses are torn down.
    // A page's storage thread ends on its own, closing its file: waited for
    // before the statics its close uses go, as the app does. One that does
    // not end in time is left with nothing more of the exit run beside it.
    const bool lastingFinished = DispatchQueue::finishLastingQueues(std::chrono::seconds(10));
    const bool queuesGone = DispatchQueue::waitForQueuesGone(std::chrono::seconds(10));
    if (!lastingFinished || !queuesGone) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
