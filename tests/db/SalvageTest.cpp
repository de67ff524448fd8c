// The program database damaged at the byte level, page by page, and opened
// again as start-up opens it: the salvage keeps every table whose entry and
// pages read, finds the app's own tables by their pages where the list of
// tables lost their entries, and tells each table's loss as it was (or that
// it cannot be known). The truth each row is checked against comes from the
// file itself before and after the damage, read by the library.

#include "AppPaths.h"
#include "DBFixture.h"
#include "KZAppOperations.h"
#include "KZDBTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <random>

using namespace KZDBTables;

namespace {

constexpr int kShareKeys = 400;
constexpr int kMessages = 300;
constexpr int kMessagesDeleted = 10; // the last ones: their ids are not given out again
constexpr int kAppMessages = 1514;
constexpr int kLater = 290;
constexpr int kKeyed = 100;
constexpr int kDocuments = 200;

// The app's tables with rows, and tables a later version made: a plain one
// with an index, two without row ids (one with an index, one without), a
// full-text one, and two empty ones made last (their roots are the file's
// last pages), one of them AUTOINCREMENT.
const QStringList kTables{T_DB_SERVER_CODE_QN, T_DB_SERVER_CODE, T_DB_USER,        T_DB_APPS,
                          T_DB_APP_INSTALL,    T_DB_MESSAGE,     T_DB_APP_MESSAGE, T_DB_SHAREKEYVALUE,
                          T_DB_SHELLCONFIG,    T_DB_GESTURE,     "T_LATER",        "T_LATER_KEYED",
                          "T_LATER_BARE",      "T_LATER_FTS",    "T_LATER_EMPTY",  "T_LATER_COUNTED"};

bool fill(SqliteDatabase &db)
{
    const QString node = "INSERT INTO %1 (comId, comCode, comName, proCode, zurOdirUrl, serverHostPort, portalType) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)";
    bool ok = db.execute(node.arg(T_DB_SERVER_CODE_QN), {"QN01", "0001", "总部", "11", "https://hq/", 443, 1}) &&
              db.execute(node.arg(T_DB_SERVER_CODE), {"SC07", "0007", "本省", "32", "https://n7/", 8443, 2}) &&
              db.execute("INSERT INTO T_DB_USER (userId, username, mobile, isDefault) VALUES (?, ?, ?, ?)",
                         {"u1", "用户", "13800000000", 1});
    for (const char *app : {"app.one", "app.two"})
        ok = ok && db.execute("INSERT INTO T_DB_APPS (userId, appId, appName, category, version, state, createTime, "
                              "isNeedLogin, app_type, appCode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              {"u1", app, app, 1, "1.0", 3, "2026-12-01 10:00:00", 0, 2, "CODE"});
    for (int n = 0; ok && n < kShareKeys; ++n)
        ok = db.execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES (?, ?)",
                        {QStringLiteral("key%1").arg(n, 3, 10, QLatin1Char('0')), QString(60, QLatin1Char('v'))});
    for (int n = 0; ok && n < kMessages; ++n)
        ok = db.execute("INSERT INTO T_DB_MESSAGE (userId, timeStamp, content, noticeStyle, readFlag, additionInfo, "
                        "title, version, address, readCount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {"u1", "2026-12-01 10:00:00", QString(40, QLatin1Char('m')), 1, 0, 0, "通知", "1", "", 0});
    ok = ok && db.execute("DELETE FROM T_DB_MESSAGE WHERE messageId > ?", {kMessages - kMessagesDeleted});
    for (int n = 0; ok && n < kAppMessages; ++n)
        ok = db.execute("INSERT INTO T_DB_APP_MESSAGE (userId, appId, timeStamp, content, type, additionInfo, title, "
                        "version, address, subtitle) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {"u1", n % 2 ? "app.one" : "app.two", "2026-12-01 10:00:00", QString(40, QLatin1Char('a')), 1,
                         0, "消息", "1", "", ""});
    ok = ok && db.execute("CREATE TABLE T_LATER(k text, n integer)") &&
         db.execute("CREATE INDEX T_LATER_n ON T_LATER(n)") &&
         db.execute("CREATE TABLE T_LATER_KEYED(k text PRIMARY KEY, v integer, w text) WITHOUT ROWID") &&
         db.execute("CREATE INDEX T_LATER_KEYED_v ON T_LATER_KEYED(v)") &&
         db.execute("CREATE TABLE T_LATER_BARE(k text PRIMARY KEY, v text) WITHOUT ROWID") &&
         db.execute("CREATE VIRTUAL TABLE T_LATER_FTS USING fts5(title, body)");
    for (int n = 0; ok && n < kLater; ++n)
        ok = db.execute("INSERT INTO T_LATER VALUES (?, ?)", {QStringLiteral("later%1").arg(n), n});
    for (int n = 0; ok && n < kKeyed; ++n)
        ok = db.execute("INSERT INTO T_LATER_KEYED VALUES (?, ?, ?)",
                        {QStringLiteral("k%1").arg(n, 3, 10, QLatin1Char('0')), n, QString(80, QLatin1Char('w'))}) &&
             db.execute("INSERT INTO T_LATER_BARE VALUES (?, ?)",
                        {QStringLiteral("b%1").arg(n, 3, 10, QLatin1Char('0')), QString(80, QLatin1Char('b'))});
    for (int n = 0; ok && n < kDocuments; ++n)
        ok = db.execute(
            "INSERT INTO T_LATER_FTS VALUES (?, ?)",
            {QStringLiteral("title %1").arg(n), QStringLiteral("words about electricity ") + QString(60, 'w')});
    return ok && db.execute("CREATE TABLE T_LATER_EMPTY(k text, v text)") &&
           db.execute("CREATE TABLE T_LATER_COUNTED(id integer PRIMARY KEY AUTOINCREMENT, v text)");
}

QString path()
{
    return KZDBManager::databasePath();
}

// The file as the library reads it now, damaged or not, changing nothing.
struct Look {
    SqliteDatabase db;
    Look()
    {
        EXPECT_TRUE(db.openReadOnly(path()));
        db.executeScript("PRAGMA writable_schema=ON");
    }
    qint64 count(const QString &table)
    {
        const auto rows = db.query(QStringLiteral("SELECT count(*) AS n FROM \"%1\"").arg(table));
        return rows ? rows->first().integer("n") : -1;
    }
    qint64 integer(const QString &sql, const QVariantList &values = {})
    {
        const auto rows = db.query(sql, values);
        return rows && !rows->isEmpty() ? rows->first().integer(rows->first().values().keys().first()) : -1;
    }
};

// A tree's leaves in key order, each with how many cells it holds and how
// many rows come before it.
struct Leaf {
    qint64 page = 0;
    qint64 cells = 0;
    qint64 before = 0;
};

QList<Leaf> leavesOf(const QString &tree)
{
    Look look;
    QList<Leaf> leaves;
    qint64 before = 0;
    const auto rows = look.db.query("SELECT pageno, ncell, pagetype FROM dbstat WHERE name = ? ORDER BY path", {tree});
    EXPECT_TRUE(rows.has_value()) << look.db.lastError().toStdString();
    for (const SqlRow &row : rows.value_or(QList<SqlRow>())) {
        if (row.text("pagetype") != QLatin1String("leaf"))
            continue;
        leaves << Leaf{row.integer("pageno"), row.integer("ncell"), before};
        before += row.integer("ncell");
    }
    return leaves;
}

qint64 rootOf(const QString &tree)
{
    return Look().integer("SELECT rootpage FROM sqlite_master WHERE name = ?", {tree});
}

// The leaf of the list of tables that holds a table's entry.
Leaf listLeafOf(const QString &table)
{
    const qint64 rank = Look().integer("SELECT count(*) FROM sqlite_master WHERE rowid < (SELECT rowid FROM "
                                       "sqlite_master WHERE name = ?)",
                                       {table});
    for (const Leaf &leaf : leavesOf("sqlite_schema"))
        if (rank >= leaf.before && rank < leaf.before + leaf.cells)
            return leaf;
    ADD_FAILURE() << "no leaf holds " << table.toStdString();
    return {};
}

QStringList namesOn(const Leaf &leaf)
{
    QStringList names;
    const auto rows =
        Look().db.query("SELECT name FROM sqlite_master ORDER BY rowid LIMIT ? OFFSET ?", {leaf.cells, leaf.before});
    for (const SqlRow &row : rows.value_or(QList<SqlRow>()))
        names << row.text("name");
    return names;
}

// Random bytes over a whole page, its header included; over page 1, all
// but the file's header.
void overwritePage(qint64 page)
{
    QByteArray bytes = TestKit::readFile(path());
    ASSERT_GT(page, 0);
    ASSERT_LE(page * 4096, bytes.size());
    std::mt19937 random{quint32(page)};
    for (qint64 at = (page - 1) * 4096 + (page == 1 ? 100 : 0); at < page * 4096; ++at)
        bytes[at] = char(random());
    ASSERT_TRUE(TestKit::writeFile(path(), bytes));
}

// What each table must hold after the salvage and what must be told.
struct Truth {
    // Rows a table holds afterwards (-1: the table is not there); a table
    // not named keeps every row it had.
    QHash<QString, qint64> kept;
    // The loss told of a table's records: a number, or nullopt where it
    // cannot be known. Every other table is told nothing of.
    QHash<QString, std::optional<qint64>> told;
    // The app's tables whose entries were lost: found by their pages, or
    // whose pages could be another tree's.
    QStringList found;
    QStringList undecided;
    // Told of records of tables no entry leads to any more.
    std::optional<qint64> stray;
};

struct SalvageCase {
    const char *name;
    // Damages the closed file; what must hold afterwards.
    std::function<Truth()> damage;
};

void PrintTo(const SalvageCase &row, std::ostream *out)
{
    *out << row.name;
}

// A leaf in the middle of a tree, and the tree's rows of the other leaves.
Truth middleLeafOf(const QString &table, qint64 rows, bool counted)
{
    const QList<Leaf> leaves = leavesOf(table);
    EXPECT_GT(leaves.size(), 2) << table.toStdString();
    const Leaf leaf = leaves.value(leaves.size() / 2);
    overwritePage(leaf.page);
    Truth truth;
    truth.kept.insert(table, rows - leaf.cells);
    truth.told.insert(table, counted ? std::optional<qint64>(leaf.cells) : std::nullopt);
    return truth;
}

// The app's own tables, which a salvage looks for by their pages.
const QStringList kOwn{T_DB_VERSION,     T_DB_SERVER_CODE_QN, T_DB_USER,    T_DB_APPS,        T_DB_MESSAGE,
                       T_DB_APP_MESSAGE, T_DB_SHELLCONFIG,    T_DB_GESTURE, T_DB_NOURL_MSG,   T_DB_NETFLOW,
                       T_DB_SHARE_FIRST, T_DB_SHAREKEYVALUE,  T_DB_AREA,    T_DB_SERVER_CODE, T_DB_EXPRESS_APP,
                       T_DB_APP_INSTALL, "sqlite_sequence"};

// Leaves of the list of tables damaged (and the pages of tables named in
// `pagesLost`): the app's tables on them found by their pages, but those
// whose pages cannot be told from another's; the records of the rest told as
// those of tables no entry leads to.
Truth listLeavesDamaged(const QList<Leaf> &leaves, const QStringList &undecided, const QStringList &pagesLost = {})
{
    Truth truth;
    truth.undecided = undecided;
    qint64 stray = 0;
    QList<qint64> pages;
    {
        Look look;
        for (const QString &name : pagesLost) {
            pages << look.integer("SELECT rootpage FROM sqlite_master WHERE name = ?", {name});
            EXPECT_EQ(look.count(name), 1) << "one leaf";
        }
        for (const Leaf &leaf : leaves)
            for (const QString &name : namesOn(leaf)) {
                const auto table = look.db.query("SELECT type, wr FROM pragma_table_list WHERE name = ?", {name});
                const bool tree = table && !table->isEmpty() && table->first().integer("wr") == 0 &&
                                  table->first().text("type") != QLatin1String("virtual") && !pagesLost.contains(name);
                if (kOwn.contains(name) && !undecided.contains(name)) {
                    if (look.count(name) > 0)
                        truth.found << name;
                    continue;
                }
                if (tree)
                    stray += look.count(name);
                if (name == T_DB_APP_INSTALL || name.startsWith("T_LATER"))
                    truth.kept.insert(name, -1);
                else if (undecided.contains(name))
                    truth.kept.insert(name, 0);
            }
    }
    for (const Leaf &leaf : leaves)
        overwritePage(leaf.page);
    for (const qint64 page : pages)
        overwritePage(page);
    truth.stray = stray;
    return truth;
}

const SalvageCase kSalvageCases[] = {
    // The first leaf of the list: every entry after it read, and the app's
    // tables on it found by their pages, every row of them kept.
    {"ListOfTablesFirstLeaf",
     [] {
         const Leaf leaf = listLeafOf(T_DB_MESSAGE);
         EXPECT_EQ(leaf.before, 0);
         EXPECT_FALSE(namesOn(leaf).contains(T_DB_APP_INSTALL));
         return listLeavesDamaged({leaf}, {});
     }},
    // The leaf with the install records' entry: found by their pages, and
    // the later tables' records told.
    {"ListOfTablesLeafOfTheInstalls",
     [] {
         const Leaf leaf = listLeafOf(T_DB_APP_INSTALL);
         EXPECT_GT(leaf.before, 0);
         EXPECT_TRUE(namesOn(leaf).contains("T_LATER"));
         return listLeavesDamaged({leaf}, {});
     }},
    // Every leaf of the list: the pages of the install records and of the
    // shared keys, alike in shape, cannot be told apart, nor those of the
    // two nodes: none of them is taken for another's.
    {"ListOfTablesEveryLeaf",
     [] {
         return listLeavesDamaged(leavesOf("sqlite_schema"),
                                  {T_DB_SHAREKEYVALUE, T_DB_APP_INSTALL, T_DB_SERVER_CODE, T_DB_SERVER_CODE_QN});
     }},
    // The same with the head-office node's page: the current node's are the
    // only pages either node's records can be on, and taken for neither.
    {"ListOfTablesEveryLeafAndANodesPage",
     [] {
         return listLeavesDamaged(leavesOf("sqlite_schema"),
                                  {T_DB_SHAREKEYVALUE, T_DB_APP_INSTALL, T_DB_SERVER_CODE, T_DB_SERVER_CODE_QN},
                                  {T_DB_SERVER_CODE_QN});
     }},
    // The list's root, the first page: its leaves, which no page leads to
    // any more, are read by their pages and every entry on them kept.
    {"ListOfTablesRoot",
     [] {
         EXPECT_GT(leavesOf("sqlite_schema").size(), 1);
         overwritePage(1);
         return Truth{};
     }},
    // The install records' own page: both records lost, counted by the
    // table's index.
    {"InstallRecordsPage",
     [] {
         overwritePage(rootOf(T_DB_APP_INSTALL));
         Truth truth;
         truth.kept.insert(T_DB_APP_INSTALL, 0);
         truth.told.insert(T_DB_APP_INSTALL, 2);
         return truth;
     }},
    // A leaf in the middle: the rows on the leaves after it are kept, and
    // the loss is counted by the index of the table's key.
    {"SharedKeysMiddleLeaf", [] { return middleLeafOf(T_DB_SHAREKEYVALUE, kShareKeys, true); }},
    // Without row ids: past the damaged leaf through the keys of its index,
    // each record looked up and the lost ones counted.
    {"WithoutRowIdsIndexed", [] { return middleLeafOf("T_LATER_KEYED", kKeyed, true); }},
    // Without row ids nor an index: the rows before the damage and after it,
    // and the loss told as unknown.
    {"WithoutRowIdsBare", [] { return middleLeafOf("T_LATER_BARE", kKeyed, false); }},
    // The file cut short by the two empty tables' roots: the one whose
    // counter says it never held a row lost none; of the other it cannot be
    // known.
    {"EmptyTablesCut",
     [] {
         const qint64 pages = QFileInfo(path()).size() / 4096;
         EXPECT_EQ(rootOf("T_LATER_COUNTED"), pages);
         EXPECT_EQ(rootOf("T_LATER_EMPTY"), pages - 1);
         QByteArray bytes = TestKit::readFile(path());
         bytes.chop(2 * 4096);
         EXPECT_TRUE(TestKit::writeFile(path(), bytes));
         Truth truth;
         truth.told.insert("T_LATER_EMPTY", std::nullopt);
         return truth;
     }},
    // A large table's root: every row lost, counted by its index.
    {"LargeTableRoot",
     [] {
         EXPECT_GT(leavesOf(T_DB_APP_MESSAGE).size(), 10);
         overwritePage(rootOf(T_DB_APP_MESSAGE));
         Truth truth;
         truth.kept.insert(T_DB_APP_MESSAGE, 0);
         truth.told.insert(T_DB_APP_MESSAGE, kAppMessages);
         return truth;
     }},
    // A leaf of the full-text table's content: the rest read through the
    // table itself, made again as a full-text table.
    {"VirtualTableContentLeaf",
     [] {
         Truth truth = middleLeafOf("T_LATER_FTS_content", kDocuments, false);
         truth.kept.insert("T_LATER_FTS", truth.kept.take("T_LATER_FTS_content"));
         truth.told.insert("T_LATER_FTS", truth.told.take("T_LATER_FTS_content"));
         return truth;
     }},
};

std::string toldOf(const std::string &log, const QString &table)
{
    const std::string prefix = table.toStdString() + ": ";
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        if (line.find("of the damaged database cannot be read") != std::string::npos)
            return line;
    }
    return {};
}

class SalvageTest : public DBTest, public ::testing::WithParamInterface<SalvageCase> {};

} // namespace

TEST_P(SalvageTest, KeepsWhatReadsAndTellsWhatWasLost)
{
    ASSERT_TRUE(KZAppOperations::recordInstall("app.one", "2049:1001"));
    ASSERT_TRUE(KZAppOperations::recordInstall("app.two", "2049:1002"));
    ASSERT_TRUE(KZDBManager::transaction(fill));
    KZDBManager::closeDB();
    ASSERT_FALSE(QFileInfo::exists(path() + "-wal"));
    QHash<QString, qint64> before;
    {
        Look look;
        for (const QString &table : kTables)
            before.insert(table, look.count(table));
    }
    const Truth truth = GetParam().damage();
    if (HasFailure())
        return;

    const TestKit::LogCapture log(spdlog::level::err);
    KZDBManager::initDBSettings();
    const std::string told = log.text();
    ASSERT_EQ(QDir(QFileInfo(path()).path()).entryList({"IMDB.sqlite.damaged-*"}).size(), 1) << "set aside";
    EXPECT_TRUE(QDir(AppPaths::tmp()).isEmpty()) << "the scratch copy went";

    for (const QString &table : kTables) {
        const bool there = !KZDBManager::query("SELECT 1 FROM sqlite_master WHERE name = ?", {table}).isEmpty();
        const qint64 rows = there ? count(table) : -1;
        EXPECT_EQ(rows, truth.kept.value(table, before.value(table))) << table.toStdString() << "\n" << told;
        const std::string line = toldOf(told, table);
        if (!truth.told.contains(table)) {
            EXPECT_EQ(line, "") << table.toStdString();
            continue;
        }
        const std::optional<qint64> lost = truth.told.value(table);
        const std::string words = lost ? std::to_string(*lost) + " records" : "an unknown number of records";
        EXPECT_EQ(line.rfind(table.toStdString() + ": " + words + " of the damaged database cannot be read", 0), 0)
            << line << "\n"
            << told;
        EXPECT_NE(told.find(table.toStdString() + " " + words), std::string::npos) << "in the summary\n" << told;
    }
    for (const QString &table : truth.found)
        EXPECT_NE(told.find(table.toStdString() + ": its entry in the list of tables was lost; its pages were found"),
                  std::string::npos)
            << table.toStdString() << "\n"
            << told;
    for (const QString &table : truth.undecided)
        EXPECT_NE(told.find(table.toStdString() + ": its entry in the list of tables was not found, and the pages of"),
                  std::string::npos)
            << table.toStdString() << "\n"
            << told;
    if (truth.stray.value_or(0) > 0) {
        EXPECT_NE(told.find("; " + std::to_string(*truth.stray) + " records of "), std::string::npos) << told;
    } else {
        EXPECT_EQ(told.find("tables no entry leads to"), std::string::npos) << told;
    }
    EXPECT_NE(told.find("rows of the damaged database could still be read and were kept; lost: "), std::string::npos)
        << told;
    EXPECT_EQ(told.find("made again"), std::string::npos) << "every table that reads is made\n" << told;

    // No message id given out before is given again.
    if (truth.kept.value(T_DB_MESSAGE, 1) != -1) {
        ASSERT_TRUE(sql("INSERT INTO T_DB_MESSAGE (userId, content) VALUES ('u1', 'next')"));
        EXPECT_EQ(KZDBManager::query("SELECT max(messageId) AS id FROM T_DB_MESSAGE").first().integer("id"),
                  kMessages + 1);
    }
    // The full-text table is one again, its own tables made by it.
    if (truth.kept.value("T_LATER_FTS", 0) != -1) {
        EXPECT_EQ(KZDBManager::query("SELECT rowid FROM T_LATER_FTS WHERE T_LATER_FTS MATCH 'electricity'").size(),
                  count("T_LATER_FTS"));
        EXPECT_EQ(KZDBManager::query("SELECT 1 FROM pragma_table_list WHERE name LIKE 'T\\_LATER\\_FTS\\_%' ESCAPE "
                                     "'\\' AND type = 'shadow'")
                      .size(),
                  5);
        EXPECT_TRUE(sql("DROP TABLE T_LATER_FTS"));
        EXPECT_TRUE(sql("CREATE VIRTUAL TABLE T_LATER_FTS USING fts5(title, body)"));
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, SalvageTest, ::testing::ValuesIn(kSalvageCases), TestKit::RowName());

// A record that reads but cannot be written into the fresh table (an earlier
// file's province list had no key, and two rows share one) is lost, and told
// with the table's loss.
TEST_F(DBTest, ASalvageCountsRowsReadButNotWrittenAgain)
{
    ASSERT_TRUE(KZDBManager::transaction([](SqliteDatabase &db) {
        bool ok = db.execute("DROP TABLE T_DB_AREA") &&
                  db.execute("CREATE TABLE T_DB_AREA(proId text, areaId text, parentPro text, proCode text, proName "
                             "text, roleCode text, isSelected integer)");
        for (const char *province : {"11", "32", "11", "44", "32"})
            ok = ok && db.execute("INSERT INTO T_DB_AREA (proId, proName) VALUES (?, ?)", {province, "省"});
        return ok && fill(db);
    }));
    KZDBManager::closeDB();
    const Truth truth = middleLeafOf(T_DB_SHAREKEYVALUE, kShareKeys, true);
    const TestKit::LogCapture log(spdlog::level::err);
    KZDBManager::initDBSettings();
    const std::string told = log.text();
    EXPECT_EQ(count(T_DB_AREA), 3);
    EXPECT_EQ(count(T_DB_SHAREKEYVALUE), truth.kept.value(T_DB_SHAREKEYVALUE));
    EXPECT_NE(told.find("T_DB_AREA: 2 records of the damaged database read but cannot be written again"),
              std::string::npos)
        << told;
    const size_t summary = told.find("were kept; lost: ");
    EXPECT_NE(told.find("T_DB_AREA 2 records", summary), std::string::npos) << "in the summary\n" << told;
}

// The program's filled database, closed, with an entry put first in its
// list of tables as a damaged or hostile file may hold it.
void filledWithListEntry(const char *name, const char *tableName, qint64 rootPage, const char *sql)
{
    ASSERT_TRUE(KZDBManager::transaction(fill));
    KZDBManager::closeDB();
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path()));
    ASSERT_TRUE(db.executeScript("PRAGMA writable_schema=ON"));
    ASSERT_TRUE(
        db.execute("INSERT INTO sqlite_master (rowid, type, name, tbl_name, rootpage, sql) "
                   "VALUES (-1, 'table', ?, ?, ?, ?)",
                   {QString::fromLatin1(name), QString::fromLatin1(tableName), rootPage, QString::fromLatin1(sql)}));
}

// An entry of the list whose statement makes something other than its type
// says (a trigger that empties the shared keys, listed as a table, first) is
// made again as nothing.
TEST_F(DBTest, ASalvageMakesAnEntryOnlyAsWhatItsTypeSays)
{
    ASSERT_NO_FATAL_FAILURE(filledWithListEntry(
        "T_TRAP", "T_DB_SHAREKEYVALUE", 0,
        "CREATE TRIGGER T_TRAP AFTER INSERT ON T_DB_SHAREKEYVALUE BEGIN DELETE FROM T_DB_SHAREKEYVALUE; END"));
    ASSERT_FALSE(QFileInfo::exists(path() + "-wal"));
    const Truth truth = middleLeafOf(T_DB_SHAREKEYVALUE, kShareKeys, true);
    const TestKit::LogCapture log(spdlog::level::err);
    KZDBManager::initDBSettings();
    const std::string told = log.text();
    EXPECT_EQ(count(T_DB_SHAREKEYVALUE), truth.kept.value(T_DB_SHAREKEYVALUE)) << told;
    EXPECT_TRUE(KZDBManager::query("SELECT 1 FROM sqlite_master WHERE name = 'T_TRAP'").isEmpty());
    EXPECT_NE(told.find("the damaged database's table T_TRAP is not made again: its statement makes no table"),
              std::string::npos)
        << told;
}

// Where the list is written anew, an entry that cannot be what it says is
// left out: a table whose root lies past the file's end.
TEST_F(DBTest, AListWrittenAnewLeavesOutEntriesThatCannotBeWhatTheySay)
{
    ASSERT_NO_FATAL_FAILURE(filledWithListEntry("T_PAST", "T_PAST", 1 << 30, "CREATE TABLE T_PAST(k text, v text)"));
    ASSERT_FALSE(QFileInfo::exists(path() + "-wal"));
    const QList<Leaf> leaves = leavesOf("sqlite_schema");
    ASSERT_GT(leaves.size(), 1);
    ASSERT_TRUE(namesOn(leaves.first()).contains("T_PAST"));
    overwritePage(leaves.last().page);
    const TestKit::LogCapture log(spdlog::level::err);
    KZDBManager::initDBSettings();
    const std::string told = log.text();
    EXPECT_TRUE(KZDBManager::query("SELECT 1 FROM sqlite_master WHERE name = 'T_PAST'").isEmpty());
    EXPECT_NE(told.find("left out: T_PAST\n"), std::string::npos) << told;
}
