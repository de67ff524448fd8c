/*
 * Exercises the application's SQLite layer through KZDBManager, its queue and SqliteDatabase. It
 * covers the schema and default rows a new file gets, and how start-up treats each stored version
 * as well as damaged, dropped-table and unindexed files. It also checks how queued, threaded and
 * transactional statements are ordered. Most tests use the DBTest fixture's helpers (sql, count,
 * columns, tables, versions) and rely on KZDBManager reopening the database at the next call after
 * closeDB. Start-up is modelled by calling initDBSettings after deleting or closing the file, and
 * several tests check log output by substring through TestKit::LogCapture.
 */
#include "AppPaths.h"
#include "DBFixture.h"
#include "KZDBTables.h"
#include "KZThreeDESCrypt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <sys/mount.h>

namespace {

// Every table a new database holds, in byte-wise name order; tests compare tables() to this list
// with EXPECT_EQ, so both the set and the order must match.
const QStringList kAllTables = {"T_DB_APPS",        "T_DB_APP_MESSAGE",    "T_DB_AREA",          "T_DB_EXPRESS_APP",
                                "T_DB_GESTURE",     "T_DB_MESSAGE",        "T_DB_NETFLOW",       "T_DB_NOURL_MSG",
                                "T_DB_SERVER_CODE", "T_DB_SERVER_CODE_QN", "T_DB_SHAREKEYVALUE", "T_DB_SHARE_FIRST",
                                "T_DB_SHELLCONFIG", "T_DB_USER",           "T_DB_VERSION"};

// Maps each named table to the column list the callback returns for it, so two whole schemas can
// be compared with a single EXPECT_EQ.
QHash<QString, QStringList> schemaOf(const QStringList &tableNames, const std::function<QStringList(QString)> &columns)
{
    QHash<QString, QStringList> schema;
    for (const QString &table : tableNames)
        schema.insert(table, columns(table));
    return schema;
}

} // namespace

TEST_F(DBTest, NewDatabaseHasEveryTableOneVersionRowAndTheDefaultRows)
{
    // A new file gets exactly one version row, "6", and selectVersionValue reads the same value.
    EXPECT_EQ(tables(), kAllTables);
    EXPECT_EQ(versions(), QStringList{"6"});
    EXPECT_EQ(VersionOperations::selectVersionValue(), "6");
    // Entries are column name plus declared type; the entries from isUseWebview on are the seven
    // that the version 2 downgrade below drops.
    EXPECT_EQ(columns("T_DB_SERVER_CODE"), (QStringList{"comId text",
                                                        "comCode text",
                                                        "comName text",
                                                        "proCode text",
                                                        "zurOdirUrl text",
                                                        "downloadUrl text",
                                                        "uploadUrl text",
                                                        "pushServerUrl text",
                                                        "serverHostPort integer",
                                                        "ajaxUrl text",
                                                        "shareUrl text",
                                                        "portalType integer",
                                                        "portalAddress text",
                                                        "isUseWebview integer",
                                                        "useWebviewUrl text",
                                                        "needSafeConnect integer",
                                                        "safeConnectAddress text",
                                                        "safeConnectPort text",
                                                        "appConnectAddress text",
                                                        "appConnectPort text"}));
    // The QN table must match T_DB_SERVER_CODE column for column, order included.
    EXPECT_EQ(columns("T_DB_SERVER_CODE_QN"), columns("T_DB_SERVER_CODE"));
    // mid(23) skips the first 23 columns, so matching exactly four entries also pins the table at
    // 27 columns, with the four newest columns last.
    EXPECT_EQ(columns("T_DB_APPS").mid(23),
              (QStringList{"isDefaultApp integer", "app_type integer", "app_url text", "appCode text"}));
    EXPECT_EQ(columns("T_DB_EXPRESS_APP"),
              (QStringList{"userId text", "appId text", "appName text", "expressAppType integer", "appIconUrl text",
                           "app_type integer", "app_url text", "appCode text", "state integer"}));

    // A new database holds one default settings row with its userId stored as plain text.
    const auto settings = KZDBManager::query("SELECT * FROM T_DB_SHELLCONFIG");
    ASSERT_EQ(settings.size(), 1);
    EXPECT_EQ(settings[0].text("userId"), "549797");
    const auto gesture = KZDBManager::query("SELECT * FROM T_DB_GESTURE");
    ASSERT_EQ(gesture.size(), 1);
    // The default gesture row stores the same userId enciphered; decrypting it must give the
    // settings row's plain value.
    EXPECT_EQ(KZThreeDESCrypt::decrypt(gesture[0].text("userId")), "549797");
}

// How start-up treats each stored version. The fixture starts from a new
// database, marks it with a row, then sets the version (and, for the older
// versions, takes away what the later steps add).
TEST_F(DBTest, StartUpDecisionByStoredVersion)
{
    // Reference schema of a new database, taken once before any case runs; cases that end at "6"
    // with the express table are compared against it.
    const auto freshSchema = schemaOf(kAllTables, columns);
    // Kept means the marker row in T_DB_AREA survives the second start-up; Recreated means the
    // file was rebuilt and the marker is gone.
    enum Outcome { Kept, Recreated };
    struct Case {
        const char *name;
        std::function<void()> prepare;
        Outcome outcome;
        QStringList versionsAfter; // empty: do not check
        // Whether T_DB_EXPRESS_APP exists after start-up, which shows whether step 5 ran or the
        // file was rebuilt.
        bool expressTableAfter;
    };
    // Replaces every version row with the given values in order; an empty list leaves the table
    // with no rows.
    auto setVersions = [](const QStringList &values) {
        sql("DELETE FROM T_DB_VERSION");
        for (const QString &v : values)
            sql("INSERT INTO T_DB_VERSION (VersionValue) VALUES (?)", {v});
    };
    // Undoes what steps 2 to 5 add: the four newest T_DB_APPS columns, the seven newest columns of
    // both server code tables and the express app table, then stores version "2".
    auto downgradeToVersion2 = [&] {
        for (const char *column : {"isDefaultApp", "app_type", "app_url", "appCode"})
            ASSERT_TRUE(sql(QStringLiteral("ALTER TABLE T_DB_APPS DROP COLUMN %1").arg(column)));
        for (const char *table : {"T_DB_SERVER_CODE", "T_DB_SERVER_CODE_QN"})
            for (const char *column : {"isUseWebview", "useWebviewUrl", "needSafeConnect", "safeConnectAddress",
                                       "safeConnectPort", "appConnectAddress", "appConnectPort"})
                ASSERT_TRUE(sql(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(table, column)));
        sql("DROP TABLE T_DB_EXPRESS_APP");
        setVersions({"2"});
    };
    // Expected outcomes by the last stored version row: "6" is left alone; "2" and "5" keep their
    // rows, run the remaining steps and append "6"; "7" is kept with "6" appended, yet its express
    // table stays absent; "2.0" is kept untouched; "1.0", "0.5", no row and no table rebuild the
    // file with a single "6".
    const Case cases[] = {
        {.name = "current", .prepare = [&] {}, .outcome = Kept, .versionsAfter = {"6"}, .expressTableAfter = true},
        {.name = "2 runs steps 2 to 5",
         .prepare = downgradeToVersion2,
         .outcome = Kept,
         .versionsAfter = {"2", "6"},
         .expressTableAfter = true},
        {.name = "5 runs step 5 only",
         .prepare =
             [&] {
                 // With the express table dropped, its return shows that step 5 ran.
                 sql("DROP TABLE T_DB_EXPRESS_APP");
                 setVersions({"5"});
             },
         .outcome = Kept,
         .versionsAfter = {"5", "6"},
         .expressTableAfter = true},
        {.name = "7 runs nothing",
         .prepare =
             [&] {
                 // Same drop as for "5", so the table staying absent shows no step ran for "7".
                 sql("DROP TABLE T_DB_EXPRESS_APP");
                 setVersions({"7"});
             },
         .outcome = Kept,
         .versionsAfter = {"7", "6"},
         .expressTableAfter = false},
        {.name = "last row counts",
         .prepare =
             [&] {
                 // Only the last row decides: "1.0" alone would rebuild the file, but a later "6"
                 // keeps it with both rows.
                 setVersions({"1.0", "6"});
             },
         .outcome = Kept,
         .versionsAfter = {"1.0", "6"},
         .expressTableAfter = true},
        {.name = "1.0 recreates",
         .prepare = [&] { setVersions({"1.0"}); },
         .outcome = Recreated,
         .versionsAfter = {"6"},
         .expressTableAfter = true},
        {.name = "0.5 recreates",
         .prepare = [&] { setVersions({"0.5"}); },
         .outcome = Recreated,
         .versionsAfter = {"6"},
         .expressTableAfter = true},
        {.name = "2.0 stays",
         .prepare =
             [&] {
                 // "2.0" is a different string from "2": no step runs, no "6" row is appended and
                 // the file is not rebuilt.
                 sql("DROP TABLE T_DB_EXPRESS_APP");
                 setVersions({"2.0"});
             },
         .outcome = Kept,
         .versionsAfter = {"2.0"},
         .expressTableAfter = false},
        {.name = "no version row recreates",
         .prepare = [&] { setVersions({}); },
         .outcome = Recreated,
         .versionsAfter = {"6"},
         .expressTableAfter = true},
        {.name = "no version table recreates",
         .prepare = [&] { sql("DROP TABLE T_DB_VERSION"); },
         .outcome = Recreated,
         .versionsAfter = {"6"},
         .expressTableAfter = true},
    };
    // Each case starts from a deleted file, so the first initDBSettings builds a new database and
    // no case sees another's changes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(KZDBManager::databasePath());
        KZDBManager::initDBSettings();
        // Marker row: it survives only if the second start-up keeps the file rather than
        // rebuilding it.
        ASSERT_TRUE(sql("INSERT INTO T_DB_AREA (proId, proName) VALUES ('marker', 'kept')"));
        c.prepare();
        // Second start-up, which makes the keep, upgrade or rebuild decision on the prepared file.
        KZDBManager::initDBSettings();
        EXPECT_EQ(count("T_DB_AREA"), c.outcome == Kept ? 1 : 0);
        EXPECT_EQ(versions(), c.versionsAfter);
        EXPECT_EQ(tables().contains("T_DB_EXPRESS_APP"), c.expressTableAfter);
        // Checked only where the last row is "6"; in the "7" case, whose rows are "7" then "6",
        // this also shows selectVersionValue takes the last row.
        if (c.versionsAfter.last() == "6") {
            EXPECT_EQ(VersionOperations::selectVersionValue(), "6");
        }
        // The full-schema comparison is skipped for "7" and "2.0", whose express table is expected
        // to be absent.
        if (c.versionsAfter.last() == "6" && c.expressTableAfter) {
            EXPECT_EQ(schemaOf(kAllTables, columns), freshSchema);
        }
        // Start-up again changes nothing more.
        const QStringList before = versions();
        // A third start-up must append no further version row, whatever the case led to.
        KZDBManager::initDBSettings();
        EXPECT_EQ(versions(), before);
    }
}

TEST_F(DBTest, AFileThatCannotBeReadIsKept)
{
    // Closed first so the garbage is written over the file while no connection holds it.
    KZDBManager::closeDB();
    // 4096 bytes of 'x' form no valid SQLite header, so the file cannot be read as a database.
    const QByteArray garbage(4096, 'x');
    ASSERT_TRUE(TestKit::writeFile(KZDBManager::databasePath(), garbage));
    KZDBManager::initDBSettings();
    KZDBManager::closeDB();
    // Kept beside under a name of its own; fresh tables take its place.
    const QFileInfo database(KZDBManager::databasePath());
    // The unreadable file is renamed beside the database with a ".damaged-" suffix; exactly one
    // such file must exist, holding the original bytes.
    const QStringList aside = database.dir().entryList({database.fileName() + ".damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestKit::readFile(database.dir().filePath(aside.first())), garbage);
    // The next start-up finds the new database built in its place, at kCurrentVersion.
    KZDBManager::initDBSettings();
    EXPECT_EQ(versions(), QStringList{KZDBManager::kCurrentVersion});
}

TEST_F(DBTest, RunningAStepAgainOnlyFailsItsAlters)
{
    const auto before = schemaOf(kAllTables, columns);
    // Runs the upgrade steps again over a database that already has their columns; the ALTERs
    // fail, but the schema and the default settings row stay as they were, and another "6" row is
    // appended.
    KZDBManager::updateDBTable("6", "2");
    EXPECT_EQ(schemaOf(kAllTables, columns), before);
    EXPECT_EQ(versions(), (QStringList{"6", "6"}));
    EXPECT_EQ(count("T_DB_SHELLCONFIG"), 1);
}

TEST_F(DBTest, AMissingDefaultRowComesBackAtStartUp)
{
    sql("DELETE FROM T_DB_SHELLCONFIG");
    sql("DELETE FROM T_DB_GESTURE");
    // With both default rows deleted, start-up inserts one of each again, and exactly one.
    KZDBManager::initDBSettings();
    EXPECT_EQ(count("T_DB_SHELLCONFIG"), 1);
    EXPECT_EQ(count("T_DB_GESTURE"), 1);
}

TEST_F(DBTest, ClosedQueueReopensAndReentryDoesNotDeadlock)
{
    // After closeDB, the next call reopens the database instead of failing.
    KZDBManager::closeDB();
    EXPECT_EQ(count("T_DB_GESTURE"), 1);
    bool inner = false;
    // count inside inDatabase re-enters the queue from the thread already running a block; it must
    // run there instead of waiting on itself.
    KZDBManager::getDBQueue()->inDatabase([&](SqliteDatabase &) { inner = count("T_DB_GESTURE") == 1; });
    EXPECT_TRUE(inner);
    // Table operations inside a transaction are part of it.
    EXPECT_FALSE(KZDBManager::transaction([](SqliteDatabase &) {
        return sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('inner', 'v')") && false;
    }));
    EXPECT_TRUE(KZDBManager::query("SELECT * FROM T_DB_SHAREKEYVALUE WHERE shareKey = 'inner'").isEmpty());
}

// Callers run their blocks on their own thread when nothing is queued; a
// block queued for later still goes before a caller that comes after it,
// and a transaction on one thread keeps another thread's statements out.
TEST_F(DBTest, QueuedWritesGoBeforeLaterCallsAndTransactionsStayWhole)
{
    const std::shared_ptr<KZDBQueue> queue = KZDBManager::getDBQueue();
    constexpr int kLater = 200;
    // Queues 200 inserts for later; the count issued right after must see all 200, so a later
    // caller waits until the queued blocks have run.
    for (int i = 0; i < kLater; ++i)
        queue->inDatabaseLater([i](SqliteDatabase &db) {
            db.execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES (?, 'later')",
                       {QString::number(i)});
        });
    EXPECT_EQ(count("T_DB_SHAREKEYVALUE"), kLater);

    // begun tells the main thread that the transaction has deleted the rows; release lets the
    // transaction go on to its insert.
    std::promise<void> begun;
    std::promise<void> release;
    std::thread holder([&] {
        KZDBManager::transaction([&](SqliteDatabase &db) {
            db.execute("DELETE FROM T_DB_SHAREKEYVALUE");
            begun.set_value();
            // The transaction stays open here, between its DELETE and its INSERT, while the main
            // thread starts a count.
            release.get_future().wait();
            return db.execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('one', 'v')");
        });
    });
    begun.get_future().wait();
    // The count runs on another thread while the transaction is paused; if it ran between the two
    // statements it would see 0 rows, but it must wait for the commit and see 1.
    std::future<qint64> seen = std::async(std::launch::async, [] { return count("T_DB_SHAREKEYVALUE"); });
    release.set_value();
    holder.join();
    EXPECT_EQ(seen.get(), 1) << "a statement came between the transaction's two";
}

TEST_F(DBTest, StatementsFromSeveralThreadsInterleaveWithoutLoss)
{
    constexpr int kPerThread = 300;
    // Each writer inserts 300 rows tagged netStatus = kind and reads the count at i = 0, 50, ...,
    // 250, so reads mix with the other threads' writes.
    auto writer = [](int kind) {
        for (int i = 0; i < kPerThread; ++i) {
            sql("INSERT INTO T_DB_NETFLOW (netFlow, netStatus, timeStamp, IOType) VALUES (?, ?, ?, ?)",
                {QString::number(i), kind, QStringLiteral("t"), 0});
            if (i % 50 == 0)
                count("T_DB_NETFLOW");
        }
    };
    std::thread first(writer, 1);
    std::thread second(writer, 2);
    // The main thread acts as a third writer, kind 0, alongside the two threads.
    writer(0);
    first.join();
    second.join();
    // Three writers of 300 rows each make 900, and each kind must have all 300 of its own rows.
    EXPECT_EQ(count("T_DB_NETFLOW"), 3 * kPerThread);
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_NETFLOW WHERE netStatus = ?", {kind}).size(), kPerThread);
}

TEST_F(DBTest, TransactionLeavesOldRowsWhenAStatementFails)
{
    sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('k', 'old')");
    const bool committed = KZDBManager::transaction([](SqliteDatabase &db) {
        // The DELETE succeeds and the INSERT into a missing table fails, so the block returns
        // false and the transaction rolls back, leaving the old row.
        return db.execute("DELETE FROM T_DB_SHAREKEYVALUE") && db.execute("INSERT INTO T_DB_NO_SUCH_TABLE VALUES (1)");
    });
    EXPECT_FALSE(committed);
    const auto rows = KZDBManager::query("SELECT * FROM T_DB_SHAREKEYVALUE");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].text("shareValue"), "old");
}

TEST_F(DBTest, ValuesAreBoundSoHostileTextsComeBackUnchanged)
{
    // Quotes, the LIKE wildcards % and _, an SQL fragment, non-ASCII text and the empty string;
    // bound as values, none is parsed as SQL. Keys are text + "k", so the empty text gets the key
    // "k".
    const QStringList texts = {"it's", "say \"hi\"", "100%", "a_b", "'); DROP TABLE T_DB_USER; --", "文本", ""};
    for (const QString &text : texts)
        ASSERT_TRUE(sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES (?, ?)", {text + "k", text}));
    // The DROP TABLE inside a value must not have run.
    EXPECT_TRUE(tables().contains("T_DB_USER"));
    for (const QString &text : texts) {
        const auto rows = KZDBManager::query("SELECT * FROM T_DB_SHAREKEYVALUE WHERE shareKey = ?", {text + "k"});
        ASSERT_EQ(rows.size(), 1) << text.toStdString();
        EXPECT_EQ(rows[0].text("shareValue"), text);
        // The empty string must come back empty but not null, unlike the NULL case below.
        EXPECT_FALSE(rows[0].text("shareValue").isNull());
    }
    // An absent text is NULL, and an old "(null)" reads as absent too.
    sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('absent', ?)", {QString()});
    // Stored as the literal text "(null)", so IS NULL below matches only the 'absent' row, yet
    // text() still reads it back as a null QString.
    sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('legacy', '(null)')");
    EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_SHAREKEYVALUE WHERE shareValue IS NULL").size(), 1);
    for (const char *key : {"absent", "legacy"})
        EXPECT_TRUE(KZDBManager::query("SELECT * FROM T_DB_SHAREKEYVALUE WHERE shareKey = ?", {QString(key)})[0]
                        .text("shareValue")
                        .isNull());
}

// Tables dropped from a database of the current version come back, empty and
// with every column, at the next start; the other tables keep their rows.
TEST_F(DBTest, DroppedTablesAreMadeAgainAtStartUp)
{
    // Column list captured before the drop, to check that the rebuilt T_DB_APPS has the same
    // columns in the same order.
    const QStringList appColumns = columns("T_DB_APPS");
    ASSERT_TRUE(sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('kept', 'v')"));
    ASSERT_TRUE(sql("DROP TABLE T_DB_APPS"));
    ASSERT_TRUE(sql("DROP TABLE T_DB_EXPRESS_APP"));
    // Captures log output from here on, covering both the failing insert and the start-up report.
    TestKit::LogCapture log;
    // Writing to a dropped table fails, and the reason "no such table" is logged.
    EXPECT_FALSE(sql("INSERT INTO T_DB_APPS (appId) VALUES ('x')"));
    EXPECT_NE(log.text().find("no such table"), std::string::npos) << "reported at error level";

    // Restarted with the version still "6", so the tables come back without any upgrade step.
    KZDBManager::closeDB();
    KZDBManager::initDBSettings();
    EXPECT_EQ(tables(), kAllTables);
    EXPECT_EQ(columns("T_DB_APPS"), appColumns);
    EXPECT_EQ(count("T_DB_SHAREKEYVALUE"), 1);
    EXPECT_EQ(versions(), QStringList{"6"});
    // Start-up logs the recreated tables as one comma-separated list in table order.
    EXPECT_NE(log.text().find("T_DB_APPS, T_DB_EXPRESS_APP"), std::string::npos) << log.text();
}

// A file made before the indexes existed gets them at start-up, whatever
// its version, and keeps its rows.
TEST_F(DBTest, AnOlderFileIsIndexedAtStartUpAndKeepsItsRows)
{
    // Every index whose name starts with T_DB_, in name order.
    const QStringList indexes = {"T_DB_APP_MESSAGE_appId", "T_DB_APP_MESSAGE_listed", "T_DB_AREA_parentPro",
                                 "T_DB_AREA_proCode",      "T_DB_NETFLOW_kindTime",   "T_DB_NOURL_MSG_appId"};
    const auto present = [] {
        QStringList names;
        // Underscores are escaped because '_' matches any single character in LIKE; ORDER BY makes
        // the result comparable with indexes.
        for (const SqlRow &row : KZDBManager::query("SELECT name FROM sqlite_master WHERE type = 'index' AND name "
                                                    "LIKE 'T\\_DB\\_%' ESCAPE '\\' ORDER BY name"))
            names << row.text("name");
        return names;
    };
    EXPECT_EQ(present(), indexes);
    // Version "6" runs no upgrade step and "5" runs step 5; the indexes must come back in both
    // cases.
    for (const char *version : {"6", "5"}) {
        SCOPED_TRACE(version);
        for (const QString &index : indexes)
            ASSERT_TRUE(sql("DROP INDEX " + index));
        ASSERT_TRUE(sql("DELETE FROM T_DB_VERSION"));
        ASSERT_TRUE(KZDBManager::execute("INSERT INTO T_DB_VERSION (VersionValue) VALUES (?)", {version}));
        // A row added before the restart shows that start-up indexes the file in place instead of
        // rebuilding it.
        ASSERT_TRUE(sql("INSERT INTO T_DB_NETFLOW (netFlow, netStatus, timeStamp, IOType) VALUES "
                        "('7', 1, '2024-03-01 10:00:00', 1)"));
        // The count also includes rows from the earlier iteration; start-up must leave it
        // unchanged.
        const int samples = count("T_DB_NETFLOW");
        ASSERT_TRUE(present().isEmpty());
        KZDBManager::closeDB();
        KZDBManager::initDBSettings();
        EXPECT_EQ(present(), indexes);
        EXPECT_EQ(count("T_DB_NETFLOW"), samples);
    }
}

// A write the disk refuses (the process's file-size limit stands in for a
// full disk) is reported with its reason, and what was committed stays.
TEST_F(DBTest, AWriteTheDiskRefusesIsReportedAndLosesNothing)
{
    ASSERT_TRUE(sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('kept', 'v')"));
    TestKit::LogCapture log;
    bool written = true;
    {
        // Caps the process's file size at the database's current size, so any write that grows the
        // file fails; the cap is lifted when this block ends, before the checks below.
        const TestKit::FileSizeLimit fullDisk(QFileInfo(KZDBManager::databasePath()).size());
        // 1 << 20 = 1048576 characters, which cannot fit without growing the file.
        written = sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('big', ?)",
                      {QString(1 << 20, QLatin1Char('x'))});
    }
    EXPECT_FALSE(written);
    EXPECT_NE(log.text().find("the database cannot be written"), std::string::npos) << log.text();
    // Reopening after the close shows that only the committed row 'kept' is on disk.
    KZDBManager::closeDB();
    const auto rows = KZDBManager::query("SELECT shareKey FROM T_DB_SHAREKEYVALUE");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().text("shareKey"), "kept");
}

// A database on a file system that turned read-only (a tmpfs remounted; the
// test needs the right to mount, as root in CI): failures are reported at
// error level with the reason, and nothing committed is lost.
TEST_F(DBTest, ADatabaseThatCannotBeWrittenIsReportedAndLosesNothing)
{
    // Closed before mounting, since the tmpfs hides the folder's existing files; the database
    // started below lives only on the tmpfs.
    KZDBManager::closeDB();
    const QString folder = QFileInfo(KZDBManager::databasePath()).absolutePath();
    const QByteArray target = QFile::encodeName(folder);
    // Mounting needs privilege; without it the test is skipped, not failed.
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // On every exit path: close the database, then detach the tmpfs lazily so that remaining
    // handles do not block the unmount.
    const auto unmount = qScopeGuard([&] {
        KZDBManager::closeDB();
        ::umount2(target.constData(), MNT_DETACH);
    });
    KZDBManager::initDBSettings();
    ASSERT_TRUE(sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('kept', 'v')"));
    // Read-only needs no file open for writing.
    KZDBManager::closeDB();
    // Remounts in place as read-only; MS_REMOUNT keeps the mounted contents.
    ASSERT_EQ(::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    TestKit::LogCapture log;
    // The write fails, and the log must state the reason.
    EXPECT_FALSE(sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('lost', 'v')"));
    EXPECT_NE(log.text().find("the database cannot be written"), std::string::npos) << log.text();
    // A database in WAL mode cannot even be read there: said too.
    EXPECT_TRUE(KZDBManager::query("SELECT shareKey FROM T_DB_SHAREKEYVALUE").isEmpty());
    EXPECT_NE(log.text().find("the database cannot be read"), std::string::npos) << log.text();

    // Writable again: nothing committed was lost, and writes work.
    KZDBManager::closeDB();
    // Back to writable in place; the next statement reopens the database.
    ASSERT_EQ(::mount(nullptr, target.constData(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(sql("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('later', 'v')"));
    QStringList keys;
    for (const SqlRow &row : KZDBManager::query("SELECT shareKey FROM T_DB_SHAREKEYVALUE ORDER BY rowid"))
        keys << row.text("shareKey");
    // Only 'kept' and 'later', in insert order: the failed 'lost' insert left no row and the
    // read-only period lost nothing.
    EXPECT_EQ(keys, (QStringList{"kept", "later"}));
}

TEST_F(DBTest, NamedParametersAndAFileConfinedToItself)
{
    // A standalone connection, not the one KZDBManager shares, opened on a file of its own.
    SqliteDatabase db;
    const QString path = AppPaths::documents() + "/confined.db";
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.confineToOwnFile());
    ASSERT_TRUE(db.execute("CREATE TABLE t(a, b, c)"));
    // The placeholders use all three SQLite prefixes; keys match with or without the prefix ("a",
    // "@b", "c"), and an invalid QVariant binds NULL.
    ASSERT_TRUE(db.queryNamed("INSERT INTO t VALUES (:a, @b, $c)", {{"a", 1}, {"@b", "it's"}, {"c", QVariant()}}));
    const auto rows = db.query("SELECT a, b, c FROM t");
    ASSERT_TRUE(rows && rows->size() == 1);
    // Integers read back as qint64, so the expected hash holds qint64(1) for the values to compare
    // equal.
    EXPECT_EQ(rows->at(0).values(), (QHash<QString, QVariant>{{"a", qint64(1)}, {"b", "it's"}, {"c", QVariant()}}));
    EXPECT_FALSE(db.queryNamed("INSERT INTO t VALUES (:a, :b, :c)", {{"a", 1}})) << "every parameter needs a value";
    EXPECT_FALSE(db.queryNamed("INSERT INTO t VALUES (?, ?, ?)", {{"a", 1}})) << "no names to bind by";
    const QString copy = AppPaths::documents() + "/copy.db";
    // After confineToOwnFile, statements that reach another database or file or load an extension
    // are refused: ATTACH, VACUUM INTO and load_extension all fail.
    for (const QString &statement : {QStringLiteral("ATTACH ':memory:' AS m"), "VACUUM INTO '" + copy + "'",
                                     QStringLiteral("SELECT load_extension('x')")})
        EXPECT_FALSE(db.execute(statement)) << statement.toStdString();
    // The refused VACUUM INTO must not have created the copy.
    EXPECT_FALSE(QFile::exists(copy));
}

// A long list read row by row gets each value as a row read whole gives it,
// and a failing query is told.
TEST_F(DBTest, RowsReadOneByOneReadAsWholeRows)
{
    SqliteDatabase db;
    ASSERT_TRUE(db.open(AppPaths::documents() + "/cursor.db"));
    ASSERT_TRUE(db.execute("CREATE TABLE t(v)"));
    // NULL, empty text, the text "(null)", plain text, an integer, a real, text with a leading
    // number and a blob, so that every conversion rule is compared.
    const QVariantList values = {QVariant(), "", "(null)", "text", qint64(42), 3.7, "12abc", QByteArray("hi")};
    for (const QVariant &value : values)
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?)", {value}));
    const auto whole = db.query("SELECT v FROM t WHERE rowid > ? ORDER BY rowid", {0});
    ASSERT_TRUE(whole && whole->size() == values.size());
    qsizetype i = 0;
    // queryEach calls the block once per row with a cursor; ASSERT_LT only returns from the
    // lambda, so the count check after the call catches too many or too few rows.
    ASSERT_TRUE(db.queryEach("SELECT v FROM t WHERE rowid > ? ORDER BY rowid", {0}, [&](const SqlCursor &row) {
        ASSERT_LT(i, whole->size());
        const SqlRow &expected = whole->at(i++);
        // The cursor's text and integer conversions must match those of the whole-row read for the
        // same row, null or not.
        EXPECT_EQ(row.text(0), expected.text("v")) << i;
        EXPECT_EQ(row.text(0).isNull(), expected.text("v").isNull()) << i;
        EXPECT_EQ(row.integer(0), expected.integer("v")) << i;
    }));
    EXPECT_EQ(i, values.size());
    // A missing table and a placeholder left without a value both make queryEach return false.
    EXPECT_FALSE(db.queryEach("SELECT v FROM missing", {}, [](const SqlCursor &) {}));
    EXPECT_FALSE(db.queryEach("SELECT v FROM t WHERE rowid > ?", {}, [](const SqlCursor &) {}));
}

// The message lists read by app through an index, which a file made before
// the index existed gets at start-up with its rows kept; the app message
// list's counts (all, unread) read only an index, not the rows.
TEST_F(DBTest, MessageListsAreReadByAppThroughAnIndexAlsoInAnOlderFile)
{
    auto setVersions = [](const QStringList &values) {
        sql("DELETE FROM T_DB_VERSION");
        for (const QString &v : values)
            sql("INSERT INTO T_DB_VERSION (VersionValue) VALUES (?)", {v});
    };
    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    // Both later cases fill the tables, drop the app message indexes and restart; the version 5
    // case also stores "5" so that an upgrade step runs first.
    const Case cases[] = {
        {"fresh", [] {}},
        {"current file without the indexes", [] {}},
        {"version 5 file without the indexes", [&] { setVersions({"5"}); }},
    };
    const QStringList tablesRead = {"T_DB_APP_MESSAGE", "T_DB_NOURL_MSG"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(KZDBManager::databasePath());
        KZDBManager::initDBSettings();
        for (const QString &table : tablesRead)
            ASSERT_TRUE(sql(QStringLiteral("INSERT INTO %1 (appId, content) VALUES ('A', 'kept')").arg(table)));
        // The fresh case checks the indexes a new file gets; the other cases remove them and start
        // up again.
        if (qstrcmp(c.name, "fresh") != 0) {
            for (const QString &table : tablesRead)
                ASSERT_TRUE(sql(QStringLiteral("DROP INDEX %1_appId").arg(table)));
            ASSERT_TRUE(sql("DROP INDEX T_DB_APP_MESSAGE_listed"));
            c.prepare();
            KZDBManager::closeDB();
            KZDBManager::initDBSettings();
        }
        for (const QString &table : tablesRead) {
            EXPECT_EQ(count(table), 1) << table.toStdString();
            QStringList plan;
            // EXPLAIN QUERY PLAN rows carry the plan text in their detail column; the lookup by
            // appId must name that table's appId index.
            for (const SqlRow &row : KZDBManager::query(
                     QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM %1 WHERE appId = ?").arg(table), {"A"}))
                plan << row.text(QStringLiteral("detail"));
            EXPECT_TRUE(plan.join(' ').contains(QStringLiteral("USING INDEX %1_appId").arg(table)))
                << plan.join(' ').toStdString();
        }
        // Two forms of the list count: all messages and, with the additionInfo test added, unread
        // ones only; both must be answered from T_DB_APP_MESSAGE_listed.
        for (const char *unread : {"", " AND NOT IFNULL(additionInfo, 0)"}) {
            QStringList plan;
            for (const SqlRow &row :
                 KZDBManager::query(QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) AS n FROM T_DB_APP_MESSAGE "
                                                   "WHERE appId = ? AND (userId = ? OR userId = '') AND address GLOB "
                                                   "? AND address != '(null)'%1")
                                        .arg(QLatin1String(unread)),
                                    {"A", "u", "*[^ ]*"}))
                plan << row.text(QStringLiteral("detail"));
            // COVERING INDEX means SQLite reads only the index and never the table rows.
            EXPECT_TRUE(plan.join(' ').contains(QStringLiteral("USING COVERING INDEX T_DB_APP_MESSAGE_listed")))
                << unread << ": " << plan.join(' ').toStdString();
        }
    }
}
