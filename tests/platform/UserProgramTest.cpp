// A program started for the user: started detached (in a session of its
// own, no child of the app's), with the app's descriptors 0-2 though the
// app holds them close-on-exec, and a program that cannot be executed comes
// back as a failure with its reason, as Qt's detached start did. How the
// program ended is learnt later, on the event loop, without the start
// waiting for it; the child that waits holds nothing of the app's. The
// process's descriptors 0-2 closed at its start name /dev/null once it has
// kept its start, so that nothing the app opens later takes their place
// and reaches such a program as its input or output.

#include "UserProgram.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(UserProgram, StartsDetached)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString out = folder.filePath(QStringLiteral("out"));
    // What the kernel says of it: its parent (field 4) and session (6).
    ASSERT_TRUE(UserProgram::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cat /proc/$$/stat > \"$0.part\" && mv \"$0.part\" \"$0\""), out}));
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(out); }, std::chrono::seconds(30)));
    const QByteArray stat = TestKit::readFile(out);
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(fields.size(), 4) << stat.toStdString();
    EXPECT_NE(fields[1].toLongLong(), qint64(::getpid()));
    EXPECT_NE(fields[3].toLongLong(), qint64(::getsid(0))) << "not in a session of its own";
}

// Descriptors 0-2 that the app holds close-on-exec (a library may set it
// on what it opened in their place) still reach the program.
TEST(UserProgram, GetsTheStandardDescriptorsThoughTheyCloseOnExec)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString out = folder.filePath(QStringLiteral("out"));
    QByteArray own;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        char target[4096];
        const ssize_t size = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(descriptor)).constData(),
                                        target, sizeof target);
        ASSERT_GT(size, 0);
        own += QByteArray(target, size) + '\n';
    }
    int flags[3];
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        flags[descriptor] = ::fcntl(descriptor, F_GETFD);
        ::fcntl(descriptor, F_SETFD, flags[descriptor] | FD_CLOEXEC);
    }
    // What the program's own descriptors name, read before it redirects any.
    const bool started = UserProgram::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("set -- \"$0\" \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
                        "\"$(readlink /proc/$$/fd/2)\"; printf '%s\\n' \"$2\" \"$3\" \"$4\" > \"$1.part\"; "
                        "mv \"$1.part\" \"$1\""),
         out});
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        ::fcntl(descriptor, F_SETFD, flags[descriptor]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(out); }, std::chrono::seconds(30)));
    EXPECT_EQ(TestKit::readFile(out), own);
}

struct FailureCase {
    const char *name;
    const char *program; // "~" is a folder of the test's
    int error;
};

void PrintTo(const FailureCase &row, std::ostream *out)
{
    *out << row.name;
}

class UserProgramFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UserProgramFailure, ComesBackWithItsReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(TestKit::writeFile(folder.filePath(QStringLiteral("text")), "#!/bin/sh\n"));
    QString program = QLatin1String(GetParam().program);
    program.replace(QLatin1Char('~'), folder.path());
    errno = 0;
    EXPECT_FALSE(UserProgram::startDetached(program, {QStringLiteral("argument")}));
    EXPECT_EQ(errno, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Programs, UserProgramFailure,
                         ::testing::Values(FailureCase{.name = "missing", .program = "~/missing", .error = ENOENT},
                                           FailureCase{.name = "notExecutable", .program = "~/text", .error = EACCES},
                                           FailureCase{.name = "aFolder", .program = "~", .error = EACCES}),
                         TestKit::RowName());

struct EndingCase {
    const char *name;
    // Run once the test lets it go on; $0 is the folder of the test's.
    const char *script;
    // Let go only once the answer is in: it still runs at the bound.
    bool heldPastTheBound = false;
    // The app's start ignored SIGCHLD, whose children leave no status.
    bool startIgnoresChildren = false;
    UserProgram::Ending::Kind kind;
    int value = 0;
};

void PrintTo(const EndingCase &row, std::ostream *out)
{
    *out << row.name;
}

class UserProgramEnding : public ::testing::TestWithParam<EndingCase> {};

// The start returns while the program waits for the test's word, so the
// answer can only come from the event loop; the program's parent is the
// child that waits, which holds the one pipe it answers on and nothing
// else; and once it has answered, no child of the test's is left behind.
TEST_P(UserProgramEnding, ComesBackOnTheEventLoop)
{
    const EndingCase &row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString go = folder.filePath(QStringLiteral("go"));
    const QString parent = folder.filePath(QStringLiteral("parent"));
    // However the test ends, the program is let go before its folder goes.
    const std::unique_ptr<const QString, void (*)(const QString *)> letGo(
        &go, [](const QString *path) { TestKit::writeFile(*path, "go"); });
    // One of the test's descriptors that its children must not keep.
    int kept[2];
    ASSERT_EQ(::pipe(kept), 0);
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    if (row.startIgnoresChildren)
        ::sigaction(SIGCHLD, &ignore, &before);
    std::optional<UserProgram::Ending> ending;
    // Two minutes at most, whatever becomes of the test.
    const QString script =
        QStringLiteral("echo $PPID $$ > \"$0/parent.part\" && mv \"$0/parent.part\" \"$0/parent\"; n=0; "
                       "while [ ! -e \"$0/go\" ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n + 1)); done; ") +
        QLatin1String(row.script);
    const bool started = UserProgram::startDetached(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, folder.path()},
        [&ending](const UserProgram::Ending &answer) { ending = answer; },
        row.heldPastTheBound ? std::chrono::milliseconds(200) : std::chrono::milliseconds(std::chrono::minutes(2)));
    if (row.startIgnoresChildren)
        ::sigaction(SIGCHLD, &before, nullptr);
    ::close(kept[1]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(parent); }, std::chrono::seconds(30)));
    const QList<QByteArray> ids = TestKit::readFile(parent).trimmed().split(' ');
    const QString waiting = QString::fromLatin1(ids.value(0));
    const QString programProcess = QStringLiteral("/proc/") + QString::fromLatin1(ids.value(1));
    EXPECT_NE(waiting.toLongLong(), qint64(::getpid()));
    if (!row.heldPastTheBound) {
        // It lets go of the rest as it starts to wait (and waits on while
        // the program does).
        const QString heldFolder = QStringLiteral("/proc/%1/fd").arg(waiting);
        auto held = [&heldFolder] { return QDir(heldFolder).entryList(QDir::Files | QDir::System); };
        EXPECT_TRUE(TestKit::waitUntil([&] { return held().size() == 1; })) << held().join(' ').toStdString();
        EXPECT_TRUE(
            QFile::symLinkTarget(heldFolder + QLatin1Char('/') + held().value(0)).contains(QLatin1String("pipe:")));
    }
    // Nobody but the test held the write end: its reader sees the end.
    ::fcntl(kept[0], F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_TRUE(TestKit::waitUntil([&] { return ::read(kept[0], &byte, 1) == 0; }));
    ::close(kept[0]);
    if (!row.heldPastTheBound) {
        EXPECT_FALSE(ending.has_value());
        ASSERT_TRUE(TestKit::writeFile(go, "go"));
    }
    ASSERT_TRUE(TestKit::waitUntil([&] { return ending.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(int(ending->kind), int(row.kind));
    EXPECT_EQ(ending->value, row.value);
    if (row.heldPastTheBound) {
        ASSERT_TRUE(TestKit::writeFile(go, "go"));
    }
    // Gone before its folder goes.
    EXPECT_TRUE(TestKit::waitUntil([&] { return !QFile::exists(programProcess); }, std::chrono::seconds(30)));
    // The waiting child reaped: no child of the test's left, ended or not
    // (the program is the waiting child's).
    EXPECT_TRUE(TestKit::waitUntil([] {
        siginfo_t info{};
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, UserProgramEnding,
    ::testing::Values(EndingCase{.name = "exitsWithAFailure",
                                 .script = "exit 3",
                                 .kind = UserProgram::Ending::Kind::Exited,
                                 .value = 3},
                      EndingCase{.name = "exitsWell", .script = "exit 0", .kind = UserProgram::Ending::Kind::Exited},
                      EndingCase{.name = "killed",
                                 .script = "kill -TERM $$",
                                 .kind = UserProgram::Ending::Kind::Signalled,
                                 .value = SIGTERM},
                      EndingCase{.name = "stillRunningAtTheBound",
                                 .script = "exit 3",
                                 .heldPastTheBound = true,
                                 .kind = UserProgram::Ending::Kind::Running},
                      EndingCase{.name = "startIgnoredChildren",
                                 .script = "exit 3",
                                 .startIgnoresChildren = true,
                                 .kind = UserProgram::Ending::Kind::Exited,
                                 .value = 3}),
    TestKit::RowName());

// A program that cannot start is told by the start alone.
TEST(UserProgram, NoEndingIsToldOfAProgramThatCouldNotStart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int answers = 0;
    errno = 0;
    EXPECT_FALSE(UserProgram::startDetached(
        folder.filePath(QStringLiteral("missing")), {}, [&answers](const UserProgram::Ending &) { ++answers; },
        std::chrono::seconds(30)));
    EXPECT_EQ(errno, ENOENT);
    // The waiting child answers and is reaped, the answer dropped.
    EXPECT_TRUE(TestKit::waitUntil([] {
        siginfo_t info{};
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
    }));
    TestKit::processEvents();
    EXPECT_EQ(answers, 0);
}

TEST(UserEnvironmentChild, StandardDescriptorsClosedAtStartNameNothing)
{
    if (qEnvironmentVariableIsEmpty("STANDARD_CLOSED_CHILD"))
        GTEST_SKIP() << "runs only as the child of UserEnvironment.StandardDescriptorsClosedAtStartNameNothing";
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/0")), QStringLiteral("/dev/null"));
    QTemporaryDir folder;
    const int opened = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GT(opened, 2);
    ::close(opened);
}

TEST(UserEnvironment, StandardDescriptorsClosedAtStartNameNothing)
{
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("STANDARD_CLOSED_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Its input closed as it starts.
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec 0<&-; exec \"$0\" --gtest_filter=UserEnvironmentChild.*"),
                 QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
