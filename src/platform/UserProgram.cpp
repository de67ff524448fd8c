#include "UserProgram.h"

#include "UserEnvironment.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>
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
    // The write end of the pipe the program's ending goes back on, and how
    // long it is waited for; -1: the program is not waited for.
    int ending = -1;
    timespec bound{};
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

// Every descriptor closed but `kept`, 0-2 too.
void closeAllBut(int kept, int limit)
{
    if ((kept == 0 || ::close_range(0, unsigned(kept) - 1, 0) == 0) && ::close_range(unsigned(kept) + 1, ~0U, 0) == 0)
        return;
    for (int descriptor = 0; descriptor < limit; ++descriptor) {
        if (descriptor != kept)
            ::close(descriptor);
    }
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// In the child between the app and the program: waits for the program, for
// the bound at most, and writes how it stood on the ending pipe. It holds
// nothing of the app's meanwhile (neither the engine's sockets nor the
// app's output, which a parent may read to its end). Every signal is
// blocked since the fork, so the program's SIGCHLD stays pending for
// sigtimedwait however early it comes.
[[noreturn]] void reportEnding(const Launch &launch, pid_t program, int limit)
{
    closeAllBut(launch.ending, limit);
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += launch.bound.tv_sec;
    deadline.tv_nsec += launch.bound.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    int ending[2] = {int(UserProgram::Ending::Kind::Running), 0};
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(program, &status, WNOHANG);
        if (got == program) {
            ending[0] =
                int(WIFEXITED(status) ? UserProgram::Ending::Kind::Exited : UserProgram::Ending::Kind::Signalled);
            ending[1] = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            break;
        }
        if (got < 0 && errno != EINTR) {
            ending[0] = int(UserProgram::Ending::Kind::Unknown);
            break;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (!before(now, deadline))
            break;
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            --left.tv_sec;
            left.tv_nsec += 1000000000L;
        }
        ::sigtimedwait(&childEnded, nullptr, &left);
    }
    ssize_t written;
    do
        written = ::write(launch.ending, ending, sizeof ending);
    while (written < 0 && errno == EINTR);
    ::_exit(0);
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

// Reads the middle child's answer on the calling thread's event loop, calls
// back once, and reaps the middle child once it has gone.
class ProgramEndingWatch : public QObject {
public:
    ProgramEndingWatch(pid_t middle, int descriptor, UserProgram::Ended ended)
        : m_middle(middle), m_descriptor(descriptor), m_ended(std::move(ended)),
          m_notifier(descriptor, QSocketNotifier::Read)
    {
        // Gone with the app (the middle child is then no child of anyone
        // here and ends by itself).
        if (QCoreApplication *application = QCoreApplication::instance();
            application && application->thread() == QThread::currentThread())
            setParent(application);
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readAnswer(); });
    }
    ~ProgramEndingWatch() override
    {
        m_notifier.setEnabled(false);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

private:
    void readAnswer()
    {
        int answer[2];
        ssize_t got;
        do
            got = ::read(m_descriptor, answer, sizeof answer);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got == sizeof answer)
            tell({UserProgram::Ending::Kind(answer[0]), answer[1]});
        if (got > 0)
            return; // the end of the pipe comes next
        m_notifier.setEnabled(false);
        ::close(m_descriptor);
        m_descriptor = -1;
        tell({UserProgram::Ending::Kind::Unknown, 0});
        reap();
    }

    void tell(const UserProgram::Ending &ending)
    {
        UserProgram::Ended ended = std::exchange(m_ended, nullptr);
        if (ended)
            ended(ending);
    }

    // The middle child has closed the pipe by ending; it may take a moment
    // longer to become waitable, which is waited for without blocking.
    void reap()
    {
        const pid_t got = ::waitpid(m_middle, nullptr, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR)) {
            QTimer::singleShot(10, this, [this] { reap(); });
            return;
        }
        deleteLater();
    }

    pid_t m_middle;
    int m_descriptor;
    UserProgram::Ended m_ended;
    QSocketNotifier m_notifier;
};

} // namespace

namespace UserProgram {

bool startDetached(const QString &program, const QStringList &arguments, Ended ended, std::chrono::milliseconds bound)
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

    int endingRead = -1;
    if (ended) {
        int ending[2];
        if (::pipe2(ending, O_CLOEXEC) != 0)
            return false;
        endingRead = ending[0];
        launch.ending = ending[1];
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
        launch.bound.tv_sec = time_t(seconds.count());
        launch.bound.tv_nsec = long(std::chrono::nanoseconds(bound - seconds).count());
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int pipeError = errno;
        if (launch.ending >= 0) {
            ::close(endingRead);
            ::close(launch.ending);
        }
        errno = pipeError;
        return false;
    }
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
        // The program in a session of its own, as a child of nobody in the
        // app: the app never waits for it, and it outlives the app.
        ::setsid();
        if (launch.ending >= 0) {
            // Its end known here even where the app's start ignored SIGCHLD
            // (its children then leave no status to wait for).
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            sigemptyset(&standard.sa_mask);
            ::sigaction(SIGCHLD, &standard, nullptr);
        }
        const pid_t started = ::_Fork();
        if (started == 0)
            runProgram(launch, limit);
        if (started < 0)
            reportError(launch.report, errno);
        else if (launch.ending >= 0)
            reportEnding(launch, started, limit);
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (launch.ending >= 0)
        ::close(launch.ending);
    if (middle < 0) {
        ::close(report[0]);
        if (launch.ending >= 0)
            ::close(endingRead);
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
    const bool runs = got != sizeof error;
    if (launch.ending >= 0) {
        // The middle child waits on for the program: it is reaped when its
        // answer is in, and the answer is dropped when the start failed.
        new ProgramEndingWatch(middle, endingRead, runs ? std::move(ended) : Ended());
    } else {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!runs) {
        errno = error;
        return false;
    }
    return true;
}

} // namespace UserProgram
