#include "Logging.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

constexpr const char *kExitChild = "PORTAL_TEST_LOG_AT_EXIT";

} // namespace

TEST(Logging, RollingFileRecordsSourceAndKeepsAtMostTheGivenFiles)
{
    QTemporaryDir dir;
    // Older files beyond the limit go when a new file is opened.
    for (int i = 0; i < 7; ++i)
        TestKit::writeFile(dir.path() + QStringLiteral("/portal 2020-01-0%1--00-00-00-000.log").arg(i + 1), "old");
    const QString file = Logging::addRollingFileLog(dir.path(), 7200, 5);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList({"portal *.log"}, QDir::Files).size(), 5);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(dir.path() + "/portal 2020-01-01--00-00-00-000.log"));

    KZLOG_WARN("rolling {} {}", QStringLiteral("文本"), 7);
    Logging::flush();
    const QByteArray text = TestKit::readFile(file);
    EXPECT_TRUE(text.contains("rolling 文本 7"));
    EXPECT_TRUE(text.contains("LoggingTest.cpp")) << text.constData();
    EXPECT_TRUE(text.contains("warning"));
}

// The child's side: an exit handler registered before the first line is
// logged logs one more, as the database queue's end does when a test or a
// quit leaves a write queued.
TEST(LoggingAtExit, ChildLogsFromAnEarlierExitHandler)
{
    if (!qEnvironmentVariableIsSet(kExitChild))
        GTEST_SKIP() << "runs only as the child of AnExitHandlerStillLogs";
    std::atexit([] {
        KZLOG_ERROR("logged at exit");
        Logging::flush();
    });
    KZLOG_ERROR("logged before exit");
}

TEST(LoggingAtExit, AnExitHandlerStillLogs)
{
    QProcess child;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(kExitChild, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=LoggingAtExit.ChildLogsFromAnEarlierExitHandler"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(child.exitCode(), 0) << errors.constData();
    EXPECT_TRUE(errors.contains("logged before exit")) << errors.constData();
    EXPECT_TRUE(errors.contains("logged at exit")) << errors.constData();
}
