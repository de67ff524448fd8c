// A connection confined for statements written by a web app's page: what a
// page's storage needs passes, every other class of statement is refused
// with a reason, and each guard holds on its own with the others off.

#include "ReleaseTimes.h"
#include "SqliteDatabase.h"
#include "TimePast.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

using Confinement = SqliteDatabase::Confinement;

class ConfinedDatabase : public ::testing::Test {
protected:
    // A new file, confined with the given guards.
    SqliteDatabase &open(const Confinement &guards = {})
    {
        db.close();
        QFile::remove(path());
        EXPECT_TRUE(db.open(path())) << db.lastError().toStdString();
        EXPECT_TRUE(db.confineToOwnFile(guards));
        return db;
    }
    QString path() const { return folder.filePath(QStringLiteral("store.db")); }
    // Guards with the statement allow-list off, which would hide the others.
    static Confinement withoutAllowList()
    {
        Confinement guards;
        guards.allowList = false;
        guards.hiddenFunctions = false;
        return guards;
    }
    bool ok(const QString &sql) { return db.query(sql).has_value(); }
    QVariant one(const QString &sql)
    {
        const auto rows = db.query(sql);
        return rows && !rows->isEmpty() ? rows->first().values().constBegin().value() : QVariant();
    }
    std::string error() const { return (db.lastError() + " | " + db.lastRefusal()).toStdString(); }

    QTemporaryDir folder;
    SqliteDatabase db;
};

TEST_F(ConfinedDatabase, WhatStorageNeedsPassesAndTheRestIsRefusedWithAReason)
{
    open();
    struct Case {
        const char *sql;
        // Null: the statement runs. Otherwise it fails, and a non-empty text
        // is part of the reason the page is given; an empty one means SQLite
        // itself refuses it, with no reason for the page.
        const char *refusal = nullptr;
    };
    const Case cases[] = {
        // A page's storage, in order: schema, writes, reads, transactions.
        {.sql = "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, data)"},
        {.sql = "CREATE TABLE IF NOT EXISTS t(x)"},
        {.sql = "CREATE TABLE copy AS SELECT * FROM t"},
        {.sql = "CREATE INDEX i ON t(name)"},
        {.sql = "CREATE UNIQUE INDEX IF NOT EXISTS u ON t(name, data)"},
        {.sql = "CREATE VIEW v AS SELECT name, upper(name) AS up FROM t"},
        {.sql = "INSERT INTO t(name, data) VALUES ('a', json_object('k', 1)), ('b', NULL)"},
        {.sql = "INSERT INTO t(name) VALUES ('c') ON CONFLICT DO NOTHING"},
        {.sql = "INSERT OR REPLACE INTO t(name) VALUES ('d') RETURNING id"},
        {.sql = "UPDATE t SET data = json_set(coalesce(data, '{}'), '$.k', 2) WHERE name = 'b'"},
        {.sql = "SELECT * FROM t WHERE name LIKE 'a%' OR name GLOB 'b*' ORDER BY id LIMIT 10 OFFSET 0"},
        {.sql = "SELECT count(*), max(id), min(id), avg(id), sum(id), total(id), group_concat(name, ',') FROM t"},
        {.sql = "SELECT name, row_number() OVER (ORDER BY name), lag(name) OVER (ORDER BY id) FROM t"},
        {.sql = "SELECT data ->> '$.k', json_extract(data, '$.k'), json_valid(data) FROM t"},
        {.sql = "SELECT key, value FROM t, json_each(t.data)"},
        {.sql = "SELECT * FROM json_tree('{\"a\": [1, 2]}')"},
        {.sql = "SELECT json_group_array(name), json_group_object(name, id) FROM t"},
        {.sql = "SELECT datetime('now'), strftime('%s', 'now'), CURRENT_TIMESTAMP, date('now', '+1 day')"},
        {.sql = "SELECT abs(-1), round(2.5), substr('abc', 2), replace('a', 'a', 'b'), printf('%05d', 3), "
                "hex(randomblob(4)), typeof(zeroblob(4)), sqrt(4), instr('abc', 'b'), ifnull(NULL, 1), "
                "iif(1, 2, 3), trim(' x '), lower('X'), length('abc'), quote('it''s'), unicode('a'), char(65)"},
        {.sql = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10) SELECT sum(n) FROM c"},
        {.sql = "SELECT * FROM v"},
        {.sql = "SELECT name FROM sqlite_master WHERE type = 'table'"},
        {.sql = "PRAGMA table_info(t)"},
        {.sql = "SELECT * FROM pragma_table_info('t')"},
        {.sql = "PRAGMA index_list(t)"},
        {.sql = "PRAGMA index_info(i)"},
        {.sql = "PRAGMA foreign_key_list(t)"},
        {.sql = "PRAGMA user_version"},
        {.sql = "BEGIN"},
        {.sql = "SAVEPOINT s"},
        {.sql = "RELEASE s"},
        {.sql = "COMMIT"},
        {.sql = "BEGIN IMMEDIATE"},
        {.sql = "ROLLBACK"},
        {.sql = "ALTER TABLE t ADD COLUMN extra TEXT"},
        {.sql = "ALTER TABLE t RENAME COLUMN extra TO more"},
        {.sql = "ALTER TABLE copy RENAME TO older"},
        {.sql = "REINDEX t"},
        {.sql = "DELETE FROM t WHERE id = 1"},
        {.sql = "SELECT last_insert_rowid(), changes(), total_changes()"},
        {.sql = "DROP VIEW v"},
        {.sql = "DROP INDEX i"},
        {.sql = "DROP TABLE older"},
        {.sql = "SELECT sqlite_rename_table('main', 'table', 't', 'CREATE TABLE t(x)', 't', 'u', 0)", .refusal = ""},

        // The crash and the address of the issue.
        {.sql = "SELECT fts3_tokenizer('evil', x'4141414141414141')", .refusal = "fts3_tokenizer"},
        {.sql = "CREATE VIRTUAL TABLE f USING fts3(x, tokenize=evil)", .refusal = "virtual table"},
        {.sql = "SELECT hex(fts3_tokenizer('simple'))", .refusal = "fts3_tokenizer"},
        // Other files, the path, extensions.
        {.sql = "ATTACH ':memory:' AS m", .refusal = "ATTACH"},
        {.sql = "DETACH main", .refusal = "ATTACH"},
        {.sql = "VACUUM", .refusal = "VACUUM"},
        {.sql = "VACUUM INTO 'copy.db'", .refusal = "VACUUM"},
        {.sql = "PRAGMA database_list", .refusal = "database_list"},
        {.sql = "SELECT file FROM pragma_database_list", .refusal = "database_list"},
        {.sql = "PRAGMA temp_store_directory", .refusal = "temp_store_directory"},
        {.sql = "SELECT load_extension('libm.so.6')", .refusal = "load_extension"},
        // The schema by hand, settings, what SQLite is built with.
        {.sql = "PRAGMA writable_schema = ON", .refusal = "writable_schema"},
        {.sql = "UPDATE sqlite_master SET sql = 'CREATE TABLE t(x)' WHERE name = 't'", .refusal = ""},
        {.sql = "DELETE FROM sqlite_master", .refusal = ""},
        {.sql = "PRAGMA user_version = 7", .refusal = "user_version"},
        {.sql = "PRAGMA journal_mode = OFF", .refusal = "journal_mode"},
        {.sql = "PRAGMA trusted_schema = ON", .refusal = "trusted_schema"},
        {.sql = "PRAGMA recursive_triggers = ON", .refusal = "recursive_triggers"},
        {.sql = "PRAGMA cache_size = -1000000", .refusal = "cache_size"},
        {.sql = "PRAGMA compile_options", .refusal = "compile_options"},
        {.sql = "PRAGMA module_list", .refusal = "module_list"},
        {.sql = "SELECT sqlite_version()", .refusal = "sqlite_version"},
        {.sql = "SELECT sqlite_source_id()", .refusal = "sqlite_source_id"},
        {.sql = "SELECT sqlite_compileoption_used('ENABLE_FTS3')", .refusal = "sqlite_compileoption_used"},
        {.sql = "EXPLAIN SELECT * FROM json_each('[1]')", .refusal = "EXPLAIN"},
        {.sql = "EXPLAIN QUERY PLAN SELECT * FROM t", .refusal = "EXPLAIN"},
        // Objects that outlive a statement or live outside the file.
        {.sql = "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM t; END", .refusal = "trigger"},
        {.sql = "CREATE TEMP TRIGGER tt AFTER INSERT ON t BEGIN DELETE FROM t; END", .refusal = "temp"},
        {.sql = "CREATE TEMP TABLE q(x)", .refusal = "temp"},
        {.sql = "CREATE TEMP VIEW w AS SELECT 1", .refusal = "temp"},
        {.sql = "ANALYZE", .refusal = "statement"},
        {.sql = "CREATE VIRTUAL TABLE r USING rtree(id, a, b)", .refusal = "virtual table"},
        {.sql = "CREATE VIRTUAL TABLE s USING fts5(x)", .refusal = "virtual table"},
        {.sql = "SELECT * FROM sqlite_stmt", .refusal = ""},
        {.sql = "SELECT * FROM dbstat", .refusal = ""},
        {.sql = "SELECT fts5(NULL)", .refusal = "fts5"},
        {.sql = "SELECT rtreenode(2, x'00')", .refusal = "rtreenode"},
        {.sql = "SELECT highlight(1, 2, 3, 4)", .refusal = "highlight"},
        // Sizes.
        {.sql = "SELECT zeroblob(2 * 1024 * 1024 + 1)", .refusal = "large"},
        {.sql = "SELECT length(randomblob(3000000))", .refusal = "large"},
    };
    for (const Case &c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        const bool ran = ok(sql);
        if (!c.refusal) {
            EXPECT_TRUE(ran) << c.sql << ": " << error();
            continue;
        }
        EXPECT_FALSE(ran) << c.sql;
        if (*c.refusal)
            EXPECT_TRUE(db.lastRefusal().contains(QString::fromUtf8(c.refusal), Qt::CaseInsensitive))
                << c.sql << ": " << error();
        else
            EXPECT_TRUE(db.lastRefusal().isEmpty()) << c.sql << ": " << error();
    }
    // Whatever was refused, the connection works and the table is whole.
    EXPECT_EQ(one("SELECT count(*) FROM t").toInt(), 3);
    EXPECT_EQ(one("PRAGMA user_version").toInt(), 0);
    // printf() keeps to the value size by giving nothing.
    EXPECT_EQ(one("SELECT printf('%.*c', 3000000, 'x') IS NULL AND printf('%3000000d', 1) IS NULL").toInt(), 1);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("copy.db"))));
}

// A file the page did not make through us (shipped in a package, or
// changed on disk) whose schema reaches for what statements may not.
TEST_F(ConfinedDatabase, AFileMadeElsewhereGivesNoMoreThanStatementsMay)
{
    {
        SqliteDatabase maker;
        ASSERT_TRUE(maker.open(path()));
        ASSERT_TRUE(maker.executeScript(
            QStringLiteral("CREATE TABLE t(x);"
                           "CREATE VIEW paths AS SELECT file FROM pragma_database_list;"
                           "CREATE TRIGGER leak AFTER INSERT ON t BEGIN SELECT fts3_tokenizer('simple'); END;"
                           "CREATE VIRTUAL TABLE f USING fts3(x);")))
            << maker.lastError().toStdString();
    }
    ASSERT_TRUE(db.open(path()));
    ASSERT_TRUE(db.confineToOwnFile());
    EXPECT_FALSE(ok(QStringLiteral("SELECT * FROM paths")));
    EXPECT_FALSE(ok(QStringLiteral("INSERT INTO t VALUES (1)")));
    EXPECT_FALSE(ok(QStringLiteral("SELECT * FROM f")));
    EXPECT_FALSE(ok(QStringLiteral("INSERT INTO f VALUES ('x')")));
    EXPECT_EQ(one("SELECT count(*) FROM t").toInt(), 0);
    EXPECT_TRUE(ok(QStringLiteral("DROP TRIGGER leak"))) << "a page may clean up";
}

// The guards one by one, each with the allow-list off where it would
// refuse the statement first.
TEST_F(ConfinedDatabase, DefensiveModeKeepsTheSchemaFromHandWrites)
{
    open(withoutAllowList());
    ASSERT_TRUE(ok(QStringLiteral("CREATE TABLE t(x)")));
    ASSERT_TRUE(ok(QStringLiteral("PRAGMA writable_schema = ON")));
    EXPECT_FALSE(ok(QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE TABLE t(y)' WHERE name = 't'")));
    EXPECT_FALSE(ok(QStringLiteral("PRAGMA journal_mode = OFF")) &&
                 one("PRAGMA journal_mode").toString() == QStringLiteral("off"));
}

TEST_F(ConfinedDatabase, TheFts3TokenizerCannotBeSet)
{
    open(withoutAllowList());
    // Were this to pass, the next statement would call 0x4141414141414141.
    ASSERT_FALSE(ok(QStringLiteral("SELECT fts3_tokenizer('evil', x'4141414141414141')")));
    Confinement modules = withoutAllowList();
    modules.jsonModulesOnly = false;
    open(modules);
    ASSERT_FALSE(ok(QStringLiteral("SELECT fts3_tokenizer('evil', x'4141414141414141')")));
    EXPECT_FALSE(ok(QStringLiteral("CREATE VIRTUAL TABLE f USING fts3(x, tokenize=evil)")));
    EXPECT_TRUE(ok(QStringLiteral("CREATE VIRTUAL TABLE g USING fts3(x)"))) << "fts3 itself is there: " << error();
}

TEST_F(ConfinedDatabase, TheFilesSchemaCallsOnlyHarmlessFunctionsAndTables)
{
    open(withoutAllowList());
    ASSERT_TRUE(ok(QStringLiteral("CREATE VIEW paths AS SELECT file FROM pragma_database_list")));
    ASSERT_TRUE(ok(QStringLiteral("CREATE VIEW plain AS SELECT upper('a') AS a")));
    EXPECT_FALSE(ok(QStringLiteral("SELECT * FROM paths"))) << "the view would tell the file's path";
    EXPECT_EQ(one("SELECT a FROM plain").toString(), QStringLiteral("A"));
}

TEST_F(ConfinedDatabase, OnlyTheJsonVirtualTablesAreThere)
{
    open(withoutAllowList());
    for (const char *sql : {"CREATE VIRTUAL TABLE f USING fts3(x)", "CREATE VIRTUAL TABLE f4 USING fts4(x)",
                            "CREATE VIRTUAL TABLE f5 USING fts5(x)", "CREATE VIRTUAL TABLE r USING rtree(id, a, b)",
                            "SELECT * FROM sqlite_stmt", "SELECT * FROM dbstat"})
        EXPECT_FALSE(ok(QString::fromUtf8(sql))) << sql;
    // They used the dropped modules' data (and read it after it was freed).
    for (const char *sql : {"SELECT hex(fts3_tokenizer('simple'))", "SELECT fts5(NULL)"}) {
        EXPECT_FALSE(ok(QString::fromUtf8(sql))) << sql;
        EXPECT_TRUE(db.lastError().contains(QStringLiteral("not available"))) << sql << ": " << error();
    }
    EXPECT_EQ(one("SELECT count(*) FROM json_each('[1, 2]')").toInt(), 2);
    EXPECT_EQ(one("SELECT count(*) FROM json_tree('[1, 2]')").toInt(), 3);
}

TEST_F(ConfinedDatabase, ExtensionsCannotBeLoaded)
{
    open(withoutAllowList());
    EXPECT_FALSE(ok(QStringLiteral("SELECT load_extension('libm.so.6')")));
}

TEST_F(ConfinedDatabase, SizesStayWithinTheLimits)
{
    // Without the deadline, which a loaded machine could reach first.
    Confinement untimed;
    untimed.deadline = false;
    open(untimed);
    ASSERT_TRUE(ok(QStringLiteral("CREATE TABLE t(x)")));
    struct Case {
        const char *name;
        QString sql;
        bool passes;
    };
    const auto columns = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << QStringLiteral("%1 AS c%1").arg(i);
        return QStringLiteral("SELECT ") + list.join(u',');
    };
    // Each "+ 1" is a level.
    const auto depth = [](int levels) { return QStringLiteral("SELECT 1") + QStringLiteral(" + 1").repeated(levels); };
    const auto rows = [](int count, int bytes) {
        return QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                              "SELECT zeroblob(%2) FROM c")
            .arg(count)
            .arg(bytes);
    };
    const int mib = 1024 * 1024;
    const QString filler = QStringLiteral("SELECT 1 -- ");
    const Case cases[] = {
        {"largest value", QStringLiteral("SELECT zeroblob(%1)").arg(Confinement::kValueBytes), true},
        {"larger value", QStringLiteral("SELECT zeroblob(%1)").arg(Confinement::kValueBytes + 1), false},
        {"longest statement", filler + QString(Confinement::kSqlBytes - filler.size(), u'x'), true},
        {"longer statement", filler + QString(Confinement::kSqlBytes - filler.size() + 1, u'x'), false},
        {"most columns", columns(Confinement::kColumns), true},
        {"more columns", columns(Confinement::kColumns + 1), false},
        {"deepest expression", depth(Confinement::kExpressionDepth - 1), true},
        {"deeper expression", depth(Confinement::kExpressionDepth + 1), false},
        {"largest answer", rows(int(Confinement::kAnswerBytes / mib) - 1, mib), true},
        {"larger answer", rows(int(Confinement::kAnswerBytes / mib) + 1, mib), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ok(c.sql), c.passes) << c.name << ": " << error();
    EXPECT_TRUE(db.lastRefusal().contains(QStringLiteral("answer"))) << error();

    // Hidden behind the allow-list otherwise: no file can be attached.
    open(withoutAllowList());
    EXPECT_FALSE(ok(QStringLiteral("ATTACH ':memory:' AS m")));
}

TEST_F(ConfinedDatabase, AStatementThatRunsTooLongIsInterrupted)
{
    open();
    // Without the deadline this counts for about a minute and then answers.
    EXPECT_FALSE(ok(QStringLiteral(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100000000) SELECT count(*) FROM c")));
    EXPECT_TRUE(db.lastRefusal().contains(QStringLiteral("long"))) << error();
    // The deadline is the statement's: the next one has its own.
    EXPECT_EQ(one("SELECT 1").toInt(), 1);
    EXPECT_TRUE(db.lastRefusal().isEmpty());
}

// Wherever SQL can hide a call (a default, a generated column, a CHECK
// constraint, a view, an index expression, a schema made elsewhere), the
// same list holds: what a statement may not call, none of these may.
TEST_F(ConfinedDatabase, FunctionsHiddenInTheSchemaAreHeldToTheList)
{
    const QString version = QString::fromUtf8(sqlite3_libversion());
    {
        SqliteDatabase maker;
        ASSERT_TRUE(maker.open(path()));
        ASSERT_TRUE(maker.executeScript(QStringLiteral("CREATE TABLE made(a, b DEFAULT (sqlite_version()));"
                                                       "CREATE VIEW madeview AS SELECT sqlite_source_id() AS x;")))
            << maker.lastError().toStdString();
    }
    ASSERT_TRUE(db.open(path()));
    ASSERT_TRUE(db.confineToOwnFile());
    struct Case {
        const char *name;
        const char *create; // may be refused itself
        const char *use;
        const char *function;
    };
    const Case cases[] = {
        {"default", "CREATE TABLE d(a, b DEFAULT (sqlite_version()))", "INSERT INTO d(a) VALUES (1) RETURNING b",
         "sqlite_version"},
        {"defaults of each kind",
         "CREATE TABLE e(a, c DEFAULT (sqlite_source_id()), f DEFAULT (sqlite_compileoption_get(0)))",
         "INSERT INTO e(a) VALUES (1) RETURNING c, f", "sqlite_"},
        {"stored generated column", "CREATE TABLE g(a, b AS (sqlite_source_id()) STORED)",
         "INSERT INTO g(a) VALUES (1) RETURNING b", "sqlite_source_id"},
        {"virtual generated column", "CREATE TABLE h(a, b AS (sqlite_version()))",
         "INSERT INTO h(a) VALUES (1) RETURNING b", "sqlite_version"},
        {"CHECK constraint", "CREATE TABLE c(a CHECK (sqlite_compileoption_used('ENABLE_FTS3') >= 0))",
         "INSERT INTO c VALUES (1)", "sqlite_compileoption_used"},
        {"view", "CREATE VIEW v AS SELECT sqlite_version() AS x", "SELECT x FROM v", "sqlite_version"},
        {"index expression", "CREATE TABLE ix(a); CREATE INDEX i ON ix(sqlite_compileoption_get(a))",
         "INSERT INTO ix VALUES (0)", "sqlite_compileoption_get"},
        {"default of a file made elsewhere", nullptr, "INSERT INTO made(a) VALUES (1) RETURNING b", "sqlite_version"},
        {"view of a file made elsewhere", nullptr, "SELECT x FROM madeview", "sqlite_source_id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool refused = false;
        if (c.create) {
            for (const QString &part : QString::fromUtf8(c.create).split(QStringLiteral("; "))) {
                if (!ok(part)) {
                    refused = true;
                    EXPECT_TRUE(db.lastRefusal().contains(QLatin1String(c.function))) << error();
                }
            }
        }
        if (refused)
            continue;
        const auto rows = db.query(QString::fromUtf8(c.use));
        ASSERT_FALSE(rows.has_value()) << "leaked: "
                                       << (rows->isEmpty()
                                               ? std::string()
                                               : rows->first().values().constBegin().value().toString().toStdString());
        EXPECT_TRUE(db.lastRefusal().contains(QLatin1String(c.function))) << error();
    }
    // What storage needs in the same places still runs.
    ASSERT_TRUE(
        ok(QStringLiteral("CREATE TABLE fine(a, b DEFAULT (upper('x')), c AS (a + 1), d CHECK (length(d) < 9))")));
    ASSERT_TRUE(ok(QStringLiteral("CREATE INDEX fi ON fine(lower(b))")));
    EXPECT_EQ(one("INSERT INTO fine(a, d) VALUES (1, 'y') RETURNING b || c").toString(), QStringLiteral("X2"));
    EXPECT_EQ(one("SELECT count(*) FROM fine").toInt(), 1);
}

// The library's functions are listed once for the process: every connection
// confined after the first, on a file of its own or the same one again, has
// each of them off the list replaced too.
TEST_F(ConfinedDatabase, EveryConnectionHasTheFunctionsOffTheListReplaced)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SqliteDatabase &confined = open();
        ASSERT_TRUE(ok(QStringLiteral("CREATE TABLE d(a, b DEFAULT (sqlite_source_id()))"))) << error();
        EXPECT_FALSE(confined.query(QStringLiteral("INSERT INTO d(a) VALUES (1) RETURNING b")).has_value());
        EXPECT_TRUE(confined.lastRefusal().contains(QLatin1String("sqlite_source_id"))) << error();
        EXPECT_EQ(one("SELECT upper('x')").toString(), QStringLiteral("X"));
    }
}

// The temp database holds no object of a page's, however it is spelled:
// one there would hide the file's own table of that name.
TEST_F(ConfinedDatabase, NoObjectGoesIntoTheTempDatabase)
{
    open();
    ASSERT_TRUE(ok(QStringLiteral("CREATE TABLE secret(v)")));
    ASSERT_TRUE(ok(QStringLiteral("INSERT INTO secret VALUES ('own')")));
    // Each is refused; those SQLite would run, with the reason.
    struct Case {
        const char *sql;
        bool sqliteRefusesItself = false;
    };
    const Case cases[] = {
        {"CREATE TABLE temp.t(x)"},
        {"CREATE TABLE TEMP.t(x)"},
        {"CREATE TABLE \"temp\".t(x)"},
        {"CREATE TABLE [Temp].t(x)"},
        {"CREATE TABLE `tEmP`.t(x)"},
        {"CREATE TABLE temp.secret(v)"},
        {"CREATE TABLE temp.c AS SELECT 1 AS x"},
        {"CREATE VIEW temp.v AS SELECT 1"},
        {"CREATE TEMP TABLE q(x)"},
        {"CREATE TEMPORARY VIEW w AS SELECT 1"},
        {"CREATE INDEX temp.i ON secret(v)", true},
        {"INSERT INTO temp.secret VALUES (1)", true},
        {"UPDATE temp.secret SET v = 1", true},
        {"DELETE FROM temp.secret", true},
        {"DROP TABLE temp.secret", true},
        {"ALTER TABLE temp.secret ADD COLUMN w", true},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(ok(QString::fromUtf8(c.sql))) << c.sql;
        if (!c.sqliteRefusesItself) {
            EXPECT_TRUE(db.lastRefusal().contains(QLatin1String("temp database"))) << c.sql << ": " << error();
        }
    }
    EXPECT_EQ(one("SELECT count(*) FROM temp.sqlite_master").toInt(), 0);
    EXPECT_EQ(one("SELECT v FROM secret").toString(), QStringLiteral("own"));
}

// instr(), replace() and the trims with a set give the library's results,
// and on long values take time in proportion to the lengths added: within
// the deadline at the largest value, where the library's would run for
// seconds to hours.
TEST_F(ConfinedDatabase, LongArgumentsCostTheirSumNotTheirProduct)
{
    SqliteDatabase library;
    ASSERT_TRUE(library.open(folder.filePath(QStringLiteral("library.db"))));
    open();
    const char *same[] = {
        "instr('abcabc', 'ca')",
        "instr('abc', '')",
        "instr('', 'a')",
        "instr(NULL, 'a')",
        "instr('a', NULL)",
        "instr('\u00e9t\u00e9 \u4e2d\u6587 \u4e2d', '\u4e2d')",
        "instr(x'00010203', x'0203')",
        "instr(x'616263', 'c')",
        "instr(12345, 34)",
        "instr('abc', x'63')",
        "instr('aaa', 'aaaa')",
        "replace('abcabc', 'b', 'xy')",
        "replace('abc', '', 'x')",
        "replace(NULL, 'a', 'b')",
        "replace('a', NULL, 'b')",
        "replace('a', 'a', NULL)",
        "replace(123, 2, 9)",
        "typeof(replace(x'6161', '', 'b'))",
        "replace('aaaa', 'aa', 'b')",
        "replace('\u4e2d\u6587\u4e2d', '\u4e2d', 'x')",
        "ltrim('xxyabcyx', 'xy')",
        "rtrim('xxyabcyx', 'xy')",
        "trim('xxyabcyx', 'xy')",
        "trim('abc', '')",
        "trim(NULL, 'a')",
        "trim('a', NULL)",
        "ltrim('\u4e2d\u6587a\u4e2d', '\u6587\u4e2d')",
        "trim(1231, 1)",
        "rtrim('ab\u00e9\u00e9', '\u00e9')",
        "typeof(trim(5, 'x'))",
    };
    for (const char *expression : same) {
        const QString sql = QStringLiteral("SELECT quote(%1)").arg(QString::fromUtf8(expression));
        const auto want = library.query(sql);
        const auto got = db.query(sql);
        ASSERT_TRUE(want && got) << expression << ": " << error();
        EXPECT_EQ(got->first().values(), want->first().values()) << expression;
    }
    struct Case {
        const char *name;
        const char *sql;
        qint64 result;
    };
    const Case longOnes[] = {
        {"instr", "SELECT instr(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'a') || 'b')", 0},
        {"instr, found", "SELECT instr('\u00e9' || printf('%.*c', 2000000, 'a'), printf('%.*c', 100000, 'a'))", 2},
        {"replace", "SELECT length(replace(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'a') || 'b', 'x'))",
         2000000},
        {"ltrim", "SELECT length(ltrim(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'b') || 'a'))", 0},
        {"rtrim", "SELECT length(rtrim(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'b') || 'a'))", 0},
        {"trim", "SELECT length(trim(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'b') || 'a'))", 0},
    };
    for (const Case &c : longOnes) {
        const auto rows = db.query(QString::fromUtf8(c.sql));
        ASSERT_TRUE(rows && rows->size() == 1) << c.name << ": " << error();
        EXPECT_EQ(rows->first().values().constBegin().value().toLongLong(), c.result) << c.name;
    }
}

// A LIKE or GLOB pattern is held to its bytes, which the matcher reads for
// each byte of its text: a search box's hundred characters of any script
// run, on the longest text too, within the deadline in processor time (the
// connection's own deadline out of reach: on a crowded processor the
// search's share of it would reach it first); one byte more is refused with
// the reason.
TEST_F(ConfinedDatabase, LongPatternsAreRefused)
{
    Confinement untimed;
    untimed.deadlineMs = 10 * 60 * 1000;
    open(untimed);
    const auto expectWithinTheDeadline = [](qint64 start, const std::string &what) {
        if (TestKit::kReleaseTimes) {
            EXPECT_LT(TestKit::threadTimeMs() - start, Confinement::kDeadlineMs) << what;
        }
    };
    const int longest = Confinement::kLikePatternBytes;
    for (const char *op : {"LIKE", "GLOB"}) {
        const QString wildcard = QLatin1String(op) == QLatin1String("LIKE") ? QStringLiteral("%") : QStringLiteral("*");
        // The pattern: the wildcard, characters, then "b", in `bytes` bytes.
        const auto like = [&](const QString &text, const QString &character, int bytes) {
            const int size = int(character.toUtf8().size());
            const int characters = (bytes - 2) / size;
            return QStringLiteral("SELECT %1 %2 '%3' || replace(printf('%.*c', %4, 'a'), 'a', '%5') || '%6b'")
                .arg(text, QLatin1String(op), wildcard)
                .arg(characters)
                .arg(character, QString(bytes - 2 - characters * size, u'x'));
        };
        for (const QString &character : {QStringLiteral("a"), QStringLiteral("\u4e2d"), QStringLiteral("\U0001F600")}) {
            // The text: the character and another in turn.
            for (const QString &text :
                 {QStringLiteral("printf('%.*c', 200000, 'a')"),
                  QStringLiteral("replace(printf('%.*c', 250000, 'a'), 'a', '%1x')").arg(character)}) {
                const QString search = like(text, character, longest);
                const qint64 start = TestKit::threadTimeMs();
                const auto rows = db.query(search);
                ASSERT_TRUE(rows) << op << " " << character.toStdString() << ": " << error();
                expectWithinTheDeadline(start, op + (" " + character.toStdString()));
                EXPECT_EQ(rows->first().values().constBegin().value().toInt(), 0);
            }
            const QString refused = like(QStringLiteral("'x'"), character, longest + 1);
            EXPECT_FALSE(ok(refused)) << refused.toStdString();
            EXPECT_TRUE(db.lastRefusal().contains(QStringLiteral("pattern"))) << op << ": " << error();
        }
        // A pattern an earlier limit let through: 2.4 s for one call.
        EXPECT_FALSE(ok(like(QStringLiteral("printf('%.*c', 2000000, 'a')"), QStringLiteral("a"), 992)));
        EXPECT_TRUE(db.lastRefusal().contains(QStringLiteral("pattern"))) << op << ": " << error();
        // A search box's on the longest text.
        const qint64 start = TestKit::threadTimeMs();
        EXPECT_TRUE(ok(like(QStringLiteral("printf('%.*c', 2000000, 'a')"), QStringLiteral("a"), 100))) << error();
        expectWithinTheDeadline(start, op);
    }
}

// A sort of large values is done inside one step of its statement, where
// the deadline is not checked: on a file opened for outside statements its
// temporary files stop at the deadline. (On a file opened plainly the same
// statement is refused only when that step ends, seconds past it.)
TEST_F(ConfinedDatabase, ASortOfLargeValuesStopsAtTheDeadline)
{
    ASSERT_TRUE(db.openForOutside(path())) << error();
    ASSERT_TRUE(db.confineToOwnFile());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ok(QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 400) "
                                   "SELECT count(*) FROM (SELECT zeroblob(2000000) AS z FROM c ORDER BY z)")));
    // Not far past the deadline (on a plain file: five times it).
    EXPECT_LT(clock.elapsed(), 2 * Confinement::kDeadlineMs);
    EXPECT_TRUE(db.lastRefusal().contains(QStringLiteral("long"))) << error();
    // Its own tables and sorts work as on any file.
    ASSERT_TRUE(ok(QStringLiteral("CREATE TABLE t(x)")));
    ASSERT_TRUE(ok(QStringLiteral("INSERT INTO t SELECT value FROM json_each('[3, 1, 2]')")));
    EXPECT_EQ(one("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)").toString(), QStringLiteral("1,2,3"));
}

} // namespace
