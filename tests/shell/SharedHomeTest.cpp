// An app home that another user of the machine can reach: the URL of a second
// start goes to no other user's listener, the program refuses a home (or its
// configuration, lock or socket) that another user owns or may write, and a
// home it cannot write is named as such. Another user is played by "nobody",
// which needs root; those cases are skipped otherwise.

#include "AppPaths.h"
#include "InstanceLock.h"
#include "KZURLEntry.h"
#include "ScopedOverride.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
}

QString portalPath()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
}

// A folder that every user may enter: the temporary folder of the test made
// passable (QTemporaryDir makes it owner-only).
class OpenScratch {
public:
    OpenScratch() { ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

struct HomeRunOutcome {
    int exitCode = -1;
    QByteArray errors;
};

// Starts the program on the home and waits for it to end on its own.
HomeRunOutcome runPortal(const QString &home, bool asNobody = false)
{
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.remove(QStringLiteral("PORTAL_HOME"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    app.setProcessEnvironment(environment);
    if (asNobody)
        app.setChildProcessModifier([] {
            if (!becomeNobody())
                ::_exit(99);
        });
    app.start(portalPath(), {QStringLiteral("--home"), home});
    HomeRunOutcome run;
    if (!app.waitForStarted())
        return run;
    if (!app.waitForFinished(15000)) {
        app.kill();
        app.waitForFinished();
        run.errors = "still running after 15 s";
        return run;
    }
    run.exitCode = app.exitCode();
    run.errors = app.readAllStandardError();
    return run;
}

// A local listener of user "nobody" at the path: it answers "1" to a URL line,
// as a running instance would, and reports through `report` how many bytes
// it received before the peer went.
class ForeignListener {
public:
    explicit ForeignListener(const QString &socketPath)
    {
        int ready[2];
        int report[2];
        if (::pipe(ready) != 0 || ::pipe(report) != 0)
            return;
        const QByteArray path = QFile::encodeName(socketPath);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the parent has threads.
            ::close(ready[0]);
            ::close(report[0]);
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (!becomeNobody() || server < 0 ||
                ::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) || ::listen(server, 4) != 0)
                ::_exit(1);
            ::write(ready[1], "r", 1);
            const int peer = ::accept(server, nullptr, nullptr);
            long received = 0;
            char buffer[512];
            for (;;) {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                received += n;
                if (std::memchr(buffer, '\n', size_t(n))) {
                    ::send(peer, "1", 1, MSG_NOSIGNAL);
                    break;
                }
            }
            ::write(report[1], &received, sizeof received);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report[1]);
        m_report = report[0];
        char byte = 0;
        m_listening = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_report >= 0)
            ::close(m_report);
    }
    bool listening() const { return m_listening; }
    // Bytes the listener got from its one peer; -1 when it has not reported.
    long received(int timeoutMs) const
    {
        pollfd wait{m_report, POLLIN, 0};
        long count = -1;
        if (::poll(&wait, 1, timeoutMs) == 1 && ::read(m_report, &count, sizeof count) != sizeof count)
            count = -1;
        return count;
    }

private:
    pid_t m_pid = -1;
    int m_report = -1;
    bool m_listening = false;
};

} // namespace

TEST_F(FreshHomeTest, AUrlGoesToNoListenerOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "a listener of another user needs root to switch users";
    // A home that others may write (as a --home folder with mode 1777 is):
    // another user has planted the socket there.
    OpenScratch scratch;
    const QString shared = scratch.path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    bool made = false;
    const TestKit::ScopedOverride sharedHome = TestKit::overrideHome(shared, &made);
    ASSERT_TRUE(made);
    const QString socket = KZURLEntry::serverName();
    ASSERT_TRUE(socket.startsWith(shared));
    {
        ForeignListener planted(socket);
        ASSERT_TRUE(planted.listening());
        EXPECT_FALSE(KZURLEntry::forwardToRunningInstance(QUrl(QStringLiteral("wx1://oauth?code=secret")), 3000));
        EXPECT_EQ(planted.received(5000), 0) << "the URL with its code never reached the other user";
    }
}

namespace {

enum class Plant { Nothing, FileOfOther, OpenMode };

struct HomeCase {
    const char *name;
    // The item of the home that is not the user's alone ("" for the home).
    const char *item;
    Plant plant;
    bool needsRoot;
    const char *error;
};

void PrintTo(const HomeCase &row, std::ostream *out)
{
    *out << row.name;
}

const HomeCase kHomeCases[] = {
    {"HomeOpenToAll", "", Plant::OpenMode, false, "may be written by other users (mode 1777)"},
    {"HomeOfAnotherUser", "", Plant::FileOfOther, true, "belongs to another user (uid 65534)"},
    {"ConfigurationOfAnotherUser", "AppConfig.ini", Plant::FileOfOther, true, "belongs to another user (uid 65534)"},
    {"ConfigurationOthersMayWrite", "AppConfig.ini", Plant::OpenMode, false, "may be written by other users"},
    {"LockOfAnotherUser", "portal.lock", Plant::FileOfOther, true, "belongs to another user (uid 65534)"},
    {"SocketOfAnotherUser", "url-entry.sock", Plant::FileOfOther, true, "belongs to another user (uid 65534)"},
};

class HomeTrustTest : public FreshHomeTest, public ::testing::WithParamInterface<HomeCase> {};

} // namespace

TEST_P(HomeTrustTest, TheProgramRefusesAHomeNotTheUsersAlone)
{
    const HomeCase &row = GetParam();
    if (row.needsRoot && ::getuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to make";
    OpenScratch scratch;
    const QString home = scratch.path(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkdir(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const QString item = QString::fromLatin1(row.item).isEmpty() ? home : home + QLatin1Char('/') + row.item;
    if (item != home) {
        ASSERT_TRUE(TestKit::writeFile(item, QByteArray(row.plant == Plant::OpenMode ? "[platform]\n" : "")));
    }
    const QByteArray name = QFile::encodeName(item);
    if (row.plant == Plant::OpenMode) {
        ASSERT_EQ(::chmod(name.constData(), item == home ? 01777 : 0666), 0);
    } else {
        ASSERT_EQ(::chown(name.constData(), kNobody, kNogroup), 0);
    }

    const HomeRunOutcome run = runPortal(home);
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("refusing the app home")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(row.error)) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(name)) << run.errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Homes, HomeTrustTest, ::testing::ValuesIn(kHomeCases), TestKit::RowName());

// A home that cannot be written is named as such, not taken for a running
// instance.
TEST_F(FreshHomeTest, AReadOnlyHomeIsSaidToBeOne)
{
    OpenScratch scratch;
    const QString home = scratch.path(QStringLiteral("home"));
    {
        bool made = false;
        const TestKit::ScopedOverride used = TestKit::overrideHome(home, &made);
        ASSERT_TRUE(made); // its folders, as a home used before has them
    }
    const bool asNobody = ::getuid() == 0;
    if (asNobody) {
        // Root writes anywhere: the program runs as the home's owner instead.
        QDirIterator all(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (all.hasNext())
            ASSERT_EQ(::chown(QFile::encodeName(all.next()).constData(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kNobody, kNogroup), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0500), 0);

    const HomeRunOutcome run = runPortal(home, asNobody);
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains("another instance")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("cannot be written")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QFile::encodeName(home))) << run.errors.toStdString();
    ::chmod(QFile::encodeName(home).constData(), 0700);
}
