// What a committed write survives: the process killed right after the commit
// (SIGKILL of a child process that keeps the file open).

#include "KZDBManager.h"
#include "SqliteDatabase.h"
#include "UserEnvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

constexpr const char *kChildDatabase = "PORTAL_TEST_CRASH_DATABASE";
constexpr int kRows = 200;

} // namespace

// The child's side: commits the rows, one transaction each as the table
// classes do, says so and waits to be killed with the file open.
TEST(DBCrash, ChildCommitsAndWaits)
{
    const QString path = qEnvironmentVariable(kChildDatabase);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledAfterCommitLosesNothing";
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.execute("CREATE TABLE IF NOT EXISTS T_CRASH (n integer)"));
    for (int n = 0; n < kRows; ++n)
        ASSERT_TRUE(db.execute("INSERT INTO T_CRASH (n) VALUES (?)", {n}));
    std::printf("committed\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(DBCrash, KilledAfterCommitLosesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.sqlite");
    QProcess child;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(kChildDatabase, path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DBCrash.ChildCommitsAndWaits"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("committed\n") && child.waitForReadyRead(30000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("committed\n")) << out.toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();

    SqliteDatabase db;
    ASSERT_TRUE(db.open(path));
    const auto mode = db.query("PRAGMA journal_mode");
    ASSERT_TRUE(mode && mode->size() == 1);
    EXPECT_EQ(mode->first().text("journal_mode"), "wal");
    const auto rows = db.query("SELECT count(*) AS c FROM T_CRASH");
    ASSERT_TRUE(rows.has_value()) << db.lastError().toStdString();
    EXPECT_EQ(rows->first().integer("c"), kRows);
}

// Every connection writes through the WAL with NORMAL syncing, whether its
// file is new or an older one in rollback mode.
TEST(DBDurability, ConnectionsUseWalWithNormalSync)
{
    QTemporaryDir dir;
    const QString rollbackFile = dir.filePath("rollback.sqlite");
    {
        SqliteDatabase old;
        ASSERT_TRUE(old.open(rollbackFile));
        ASSERT_TRUE(old.executeScript("PRAGMA journal_mode=DELETE; CREATE TABLE T_OLD (n integer)"));
    }
    for (const QString &path : {dir.filePath("new.sqlite"), rollbackFile}) {
        SCOPED_TRACE(path.toStdString());
        SqliteDatabase db;
        ASSERT_TRUE(db.open(path));
        const auto mode = db.query("PRAGMA journal_mode");
        const auto sync = db.query("PRAGMA synchronous");
        ASSERT_TRUE(mode && mode->size() == 1 && sync && sync->size() == 1);
        EXPECT_EQ(mode->first().text("journal_mode"), "wal");
        EXPECT_EQ(sync->first().integer("synchronous"), 1); // NORMAL
    }
}
