// A program started for the user: started detached (in a session of its
// own, no child of the app's), with the app's descriptors 0-2 though the
// app holds them close-on-exec, and a program that cannot be executed comes
// back as a failure with its reason, as Qt's detached start did. The
// process's descriptors 0-2 closed at its start name /dev/null once it has
// kept its start, so that nothing the app opens later takes their place
// and reaches such a program as its input or output.

#include "UserProgram.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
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
