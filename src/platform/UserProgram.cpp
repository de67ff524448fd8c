#include "UserProgram.h"

#include "UserEnvironment.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// All the started program gets, made before the fork: between the fork and
// the exec only async-signal-safe calls run, and nothing is allocated.
struct Launch {
    QByteArrayList strings;
    std::vector<char *> arguments;
    std::vector<char *> environment;
    UserEnvironment::Start start;
    // The limits the process changed since its start.
    std::array<bool, RLIMIT_NLIMITS> limitChanged{};
    // The write end of the pipe the exec's failure goes back on.
    int report = -1;
};

void reportError(int descriptor, int error)
{
    ssize_t written;
    do
        written = ::write(descriptor, &error, sizeof error);
    while (written < 0 && errno == EINTR);
}

// Every descriptor above 2 closed but `kept`.
void closeAbove2(int kept, int limit)
{
    if ((kept == 3 || ::close_range(3, unsigned(kept) - 1, 0) == 0) && ::close_range(unsigned(kept) + 1, ~0U, 0) == 0)
        return;
    // A kernel without close_range (before 5.9).
    for (int descriptor = 3; descriptor < limit; ++descriptor) {
        if (descriptor != kept)
            ::close(descriptor);
    }
}

[[noreturn]] void runProgram(const Launch &launch, int limit)
{
    // The signals as the start had them before any is let through: a
    // handler of the app's never runs here, and what the engine ignores
    // (SIGPIPE) is not ignored by the program.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        struct sigaction action {};
        action.sa_handler = sigismember(&launch.start.ignored, signal) == 1 ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr); // the C library's own signals refuse: they stay
    }
    for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
        if (launch.limitChanged[resource])
            ::setrlimit(static_cast<__rlimit_resource_t>(resource), &launch.start.limits[resource]);
    }
    ::umask(launch.start.umask);
    closeAbove2(launch.report, limit);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags > 0)
            ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::pthread_sigmask(SIG_SETMASK, &launch.start.blocked, nullptr);
    ::execve(launch.arguments[0], launch.arguments.data(), launch.environment.data());
    reportError(launch.report, errno);
    ::_exit(127);
}

} // namespace

namespace UserProgram {

bool startDetached(const QString &program, const QStringList &arguments)
{
    Launch launch;
    launch.strings.append(QFile::encodeName(program));
    for (const QString &argument : arguments)
        launch.strings.append(argument.toLocal8Bit());
    const qsizetype argumentCount = launch.strings.size();
    launch.strings.append(UserEnvironment::entries());
    for (qsizetype i = 0; i < launch.strings.size(); ++i)
        (i < argumentCount ? launch.arguments : launch.environment).push_back(launch.strings[i].data());
    launch.arguments.push_back(nullptr);
    launch.environment.push_back(nullptr);
    launch.start = UserEnvironment::start();
    for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
        rlimit now{};
        const rlimit &then = launch.start.limits[resource];
        launch.limitChanged[resource] = launch.start.limitKnown[resource] &&
                                        ::getrlimit(static_cast<__rlimit_resource_t>(resource), &now) == 0 &&
                                        (now.rlim_cur != then.rlim_cur || now.rlim_max != then.rlim_max);
    }
    rlimit files{};
    const int limit =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 1 << 20 ? int(files.rlim_cur) : 1 << 20;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    launch.report = report[1];
    // No signal reaches a handler of the app's in the children; their own
    // mask is set just before the exec.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // _Fork runs no fork handler and is safe in a process with threads.
    const pid_t middle = ::_Fork();
    if (middle == 0) {
        // The program in a session of its own, as a child of nobody here:
        // the app never waits for it, and it outlives the app.
        ::setsid();
        const pid_t started = ::_Fork();
        if (started == 0)
            runProgram(launch, limit);
        if (started < 0)
            reportError(launch.report, errno);
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (middle < 0) {
        ::close(report[0]);
        errno = forkError;
        return false;
    }
    // Closed at the exec; an error number when it failed.
    int error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof error) {
        errno = error;
        return false;
    }
    return true;
}

} // namespace UserProgram
