// Area rows written through the table classes beside raw sqlite3 under the
// same commit policy (write-ahead log, NORMAL syncing), each from a fresh
// database: 1,000 single writes of one commit each, as the app runs them,
// and the bulk path (the province list) of 1,000 and 10,000 rows in one
// transaction beside one raw transaction of the same statements, the
// statement prepared once. Every row is counted afterwards; the sides
// alternate round by round.
//
// Reads, at 100, 1,000 and 10,000 rows, beside raw sqlite3 on its own
// connection: the province list as the picker reads it (the provinces and
// each one's entries in one query), beside raw sqlite3's best single query
// for the same lists; the same list read a query per province, as the
// picker read it before, beside raw sqlite3 running the same statements;
// and the traffic meter's sums of 30 days of one
// network kind over 1,000 to 100,000 samples. Both sides' answers are
// checked against what was stored.
//
// A web app's searches over 100,000 rows of its own database, through the
// plug-in's confined connection beside a plain connection; a statement on a
// page's kept connection with the checks of its files; and a page's open of
// its database with a first statement and its close, beside a plain
// connection doing the same.

#include "AppPaths.h"
#include "CDVDataBase.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "KZNetFlowOperation.h"
#include "OutsideFiles.h"
#include "RecordingCommandDelegate.h"
#include "SideBySide.h"
#include "SqliteDatabase.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

void freshDatabase()
{
    KZDBManager::closeDB();
    QFile::remove(KZDBManager::databasePath());
    KZDBManager::initDBSettings();
}

KZAreaModel areaAt(int i)
{
    KZAreaModel area;
    area.proId = QString::number(i);
    area.areaId = QStringLiteral("a") + QString::number(i);
    // Every tenth row a province; the rows after it are its entries.
    area.parentPro = i % 10 == 0 ? QStringLiteral("0") : QString::number(100000 + i / 10 * 10);
    area.proCode = QString::number(100000 + i);
    area.proName = QStringLiteral("省份") + QString::number(i);
    area.roleCode = QStringLiteral("r");
    return area;
}

// The table classes: one commit per row, or all rows in one transaction.
bool insertAreas(int rows, bool oneTransaction)
{
    auto insertAll = [rows] {
        for (int i = 0; i < rows; ++i)
            if (!KZAreaOperations::insertAreaData(areaAt(i)))
                return false;
        return true;
    };
    if (!oneTransaction)
        return insertAll();
    return KZDBManager::transaction([&](SqliteDatabase &) { return insertAll(); });
}

sqlite3 *openRaw()
{
    KZDBManager::closeDB();
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(KZDBManager::databasePath()).constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

// The same area inserts on one raw connection, the statement prepared once;
// in one transaction, or one commit each.
bool rawInsertAreas(sqlite3 *db, int rows, bool oneTransaction)
{
    if (oneTransaction && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO T_DB_AREA (proId,areaId,parentPro,proCode,proName,roleCode,isSelected) "
                           "VALUES(?,?,?,?,?,?,?)",
                           -1, &insert, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < rows; ++i) {
        const KZAreaModel a = areaAt(i);
        const QByteArray values[] = {a.proId.toUtf8(),   a.areaId.toUtf8(),  a.parentPro.toUtf8(),
                                     a.proCode.toUtf8(), a.proName.toUtf8(), a.roleCode.toUtf8()};
        for (int c = 0; c < 6; ++c)
            sqlite3_bind_text(insert, c + 1, values[c].constData(), int(values[c].size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, 0);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (oneTransaction)
        ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    return ok;
}

int countAreas()
{
    sqlite3 *db = openRaw();
    sqlite3_stmt *count = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM T_DB_AREA", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

void compare(const std::string &path, int rows, bool oneTransaction, int rounds, double target,
             const std::string &method)
{
    const bench::Rounds measured = bench::alternate(
        path, rounds,
        [&]() -> std::optional<double> {
            freshDatabase();
            const auto seconds = bench::timed([&] { return insertAreas(rows, oneTransaction); });
            if (countAreas() != rows)
                return std::nullopt;
            return seconds;
        },
        [&]() -> std::optional<double> {
            freshDatabase();
            sqlite3 *db = openRaw();
            const auto seconds = bench::timed([&] { return rawInsertAreas(db, rows, oneTransaction); });
            sqlite3_close(db);
            if (countAreas() != rows)
                return std::nullopt;
            return seconds;
        });
    bench::report(path, "raw sqlite3", measured, {"ms", 1000}, bench::Ratio::SpeedOfOurs, target, method);
}

std::string countText(int n)
{
    std::string text = std::to_string(n);
    for (int at = int(text.size()) - 3; at > 0; at -= 3)
        text.insert(size_t(at), ",");
    return text;
}

// The same rows in a fresh database, written raw in one transaction.
bool fillAreas(int rows)
{
    freshDatabase();
    sqlite3 *db = openRaw();
    const bool ok = rawInsertAreas(db, rows, true);
    sqlite3_close(db);
    KZDBManager::initDBSettings();
    return ok;
}

// Opens a second connection beside the table classes' (which stays open).
sqlite3 *openBeside()
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(KZDBManager::databasePath()).constData(), &db);
    return db;
}

QString textAt(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Raw: the rows of one parent, read into records by column position.
bool rawAreasOf(sqlite3_stmt *select, const QString &parent, QList<KZAreaModel> *areas)
{
    const QByteArray key = parent.toUtf8();
    sqlite3_bind_text(select, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        KZAreaModel area;
        area.proId = textAt(select, 0);
        area.areaId = textAt(select, 1);
        area.parentPro = textAt(select, 2);
        area.proCode = textAt(select, 3);
        area.proName = textAt(select, 4);
        area.roleCode = textAt(select, 5);
        area.isSelected = quint64(sqlite3_column_int64(select, 6));
        areas->append(area);
    }
    sqlite3_reset(select);
    return rc == SQLITE_DONE;
}

// Every row once, each entry under the province it names.
bool wholeList(int rows, const QList<KZAreaModel> &provinces, const QList<QList<KZAreaModel>> &entries)
{
    if (entries.size() != provinces.size())
        return false;
    qsizetype read = provinces.size();
    for (qsizetype p = 0; p < provinces.size(); ++p)
        for (const KZAreaModel &entry : entries.at(p)) {
            if (entry.parentPro != provinces.at(p).proCode || entry.proName.isEmpty())
                return false;
            ++read;
        }
    return read == rows;
}

void compareAreaReads(int rows, int rounds)
{
    const std::string path = "database read " + countText(rows) + " area rows, a query per province";
    if (!fillAreas(rows))
        bench::fail(path, "cannot store the rows");
    sqlite3 *raw = openBeside();
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "SELECT proId,areaId,parentPro,proCode,proName,roleCode,isSelected FROM T_DB_AREA "
                           "WHERE parentPro = ? ORDER BY rowid",
                           -1, &select, nullptr) != SQLITE_OK)
        bench::fail(path, "the raw statement does not prepare");
    const auto whole = [rows](const QList<KZAreaModel> &provinces, const QList<QList<KZAreaModel>> &entries) {
        return wholeList(rows, provinces, entries);
    };
    const bench::Rounds measured = bench::alternate(
        path, rounds,
        [&]() -> std::optional<double> {
            QList<KZAreaModel> provinces;
            QList<QList<KZAreaModel>> entries;
            const auto seconds = bench::timed([&] {
                provinces = KZAreaOperations::queryAllProData();
                for (const KZAreaModel &province : std::as_const(provinces))
                    entries.append(KZAreaOperations::queryAllCityData(province.proCode));
                return true;
            });
            return whole(provinces, entries) ? seconds : std::nullopt;
        },
        [&]() -> std::optional<double> {
            QList<KZAreaModel> provinces;
            QList<QList<KZAreaModel>> entries;
            const auto seconds = bench::timed([&] {
                if (!rawAreasOf(select, QStringLiteral("0"), &provinces))
                    return false;
                for (const KZAreaModel &province : std::as_const(provinces))
                    if (!rawAreasOf(select, province.proCode, &entries.emplace_back()))
                        return false;
                return true;
            });
            return whole(provinces, entries) ? seconds : std::nullopt;
        });
    sqlite3_finalize(select);
    sqlite3_close(raw);
    bench::report(path, "raw sqlite3", measured, {"ms", 1000}, bench::Ratio::OursOverReference, 2.0,
                  countText(rows) + " area rows read back as the picker read them before (the province list, then "
                                    "each province's entries, a query each) through the table class, beside raw "
                                    "sqlite3 running the same prepared statement and making the same records");
}

// The picker's read now, one query through the table class, beside raw
// sqlite3 doing the work the best way it can: one prepared statement that
// walks the parent index for the provinces and for each one's entries, in
// the order the lists need (no sort), read by column position.
void compareAreaReadsInOneQuery(int rows, int rounds)
{
    const std::string path = "database read " + countText(rows) + " area rows, one query";
    if (!fillAreas(rows))
        bench::fail(path, "cannot store the rows");
    sqlite3 *raw = openBeside();
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "SELECT p.rowid,p.proId,p.areaId,p.parentPro,p.proCode,p.proName,p.roleCode,p.isSelected,"
                           "e.rowid,e.proId,e.areaId,e.parentPro,e.proCode,e.proName,e.roleCode,e.isSelected "
                           "FROM T_DB_AREA AS p LEFT JOIN T_DB_AREA AS e ON e.parentPro = p.proCode "
                           "WHERE p.parentPro = '0' ORDER BY p.rowid, e.rowid",
                           -1, &select, nullptr) != SQLITE_OK)
        bench::fail(path, "the raw statement does not prepare");
    const auto record = [](sqlite3_stmt *statement, int first) {
        KZAreaModel area;
        area.proId = textAt(statement, first);
        area.areaId = textAt(statement, first + 1);
        area.parentPro = textAt(statement, first + 2);
        area.proCode = textAt(statement, first + 3);
        area.proName = textAt(statement, first + 4);
        area.roleCode = textAt(statement, first + 5);
        area.isSelected = quint64(sqlite3_column_int64(statement, first + 6));
        return area;
    };
    const bench::Rounds measured = bench::alternate(
        path, rounds,
        [&]() -> std::optional<double> {
            KZAreaOperations::ProvinceList list;
            const auto seconds = bench::timed([&] {
                list = KZAreaOperations::queryProvincesWithEntries();
                return true;
            });
            return wholeList(rows, list.provinces, list.entries) ? seconds : std::nullopt;
        },
        [&]() -> std::optional<double> {
            QList<KZAreaModel> provinces;
            QList<QList<KZAreaModel>> entries;
            const auto seconds = bench::timed([&] {
                sqlite3_int64 province = -1;
                int rc;
                while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
                    if (sqlite3_column_int64(select, 0) != province) {
                        province = sqlite3_column_int64(select, 0);
                        provinces.append(record(select, 1));
                        entries.emplace_back();
                    }
                    if (sqlite3_column_type(select, 8) != SQLITE_NULL)
                        entries.last().append(record(select, 9));
                }
                sqlite3_reset(select);
                return rc == SQLITE_DONE;
            });
            return wholeList(rows, provinces, entries) ? seconds : std::nullopt;
        });
    sqlite3_finalize(select);
    sqlite3_close(raw);
    bench::report(path, "raw sqlite3", measured, {"ms", 1000}, bench::Ratio::OursOverReference, 2.0,
                  countText(rows) + " area rows read back as the picker reads them now (the provinces and every "
                                    "province's entries in one query through the table class), beside raw sqlite3 "
                                    "reading the same lists the best way it can: one prepared join that walks the "
                                    "parent index in the lists' order, no sort, records made by column position");
}

// Traffic samples spread over 60 days; the bytes per day and direction of
// network kind 1 are kept to check the sums against.
using DayTotals = std::map<QString, KZNetFlowOperation::Totals>;

bool fillTraffic(int samples, const QDate &lastDay, DayTotals *expected)
{
    freshDatabase();
    sqlite3 *db = openRaw();
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO T_DB_NETFLOW (netFlow,netStatus,timeStamp,IOType) VALUES(?,?,?,?)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < samples; ++i) {
        const quint64 bytes = 1000 + quint64(i) * 7919 % 100000;
        const int kind = 1 + i % 2;
        const int direction = 1 + i / 2 % 2;
        const QDate day = lastDay.addDays(-(i % 60));
        const QString time =
            day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" %1:%2:%3")
                                                             .arg(i % 24, 2, 10, QLatin1Char('0'))
                                                             .arg(i % 60, 2, 10, QLatin1Char('0'))
                                                             .arg(i / 60 % 60, 2, 10, QLatin1Char('0'));
        if (kind == 1) {
            KZNetFlowOperation::Totals &totals = (*expected)[day.toString(QStringLiteral("yyyy-MM-dd"))];
            (direction == 2 ? totals.received : totals.sent) += bytes;
        }
        const QByteArray flow = QByteArray::number(bytes), stamp = time.toUtf8();
        sqlite3_bind_text(insert, 1, flow.constData(), int(flow.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, kind);
        sqlite3_bind_text(insert, 3, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, direction);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close(db);
    KZDBManager::initDBSettings(); // indexes an existing file
    return ok;
}

void compareTrafficSums(int samples, int rounds)
{
    const std::string path = "traffic meter 30 days of " + countText(samples) + " samples";
    const QDate lastDay(2026, 12, 13);
    DayTotals expected;
    if (!fillTraffic(samples, lastDay, &expected))
        bench::fail(path, "cannot store the samples");
    QList<std::pair<QString, QString>> ranges;
    for (int d = 0; d < 30; ++d) {
        const QDate day = lastDay.addDays(-d);
        ranges.append(
            {day.toString(QStringLiteral("yyyy-MM-dd")), day.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))});
    }
    const auto right = [&](const QList<KZNetFlowOperation::Totals> &totals) {
        if (totals.size() != ranges.size())
            return false;
        for (qsizetype d = 0; d < ranges.size(); ++d) {
            const KZNetFlowOperation::Totals want = expected[ranges.at(d).first];
            if (totals.at(d).received != want.received || totals.at(d).sent != want.sent)
                return false;
        }
        return true;
    };
    sqlite3 *raw = openBeside();
    sqlite3_stmt *sums = nullptr;
    if (sqlite3_prepare_v2(
            raw,
            "WITH ranges(i, fromTime, toTime) AS (SELECT key, json_extract(value, '$[0]'), json_extract(value, "
            "'$[1]') FROM json_each(?)) SELECT ranges.i, f.IOType, sum(CAST(f.netFlow AS INTEGER)) FROM ranges JOIN "
            "T_DB_NETFLOW AS f ON f.netStatus = ? AND f.timeStamp >= ranges.fromTime AND f.timeStamp < "
            "ranges.toTime WHERE f.IOType IN (1, 2) GROUP BY ranges.i, f.IOType",
            -1, &sums, nullptr) != SQLITE_OK)
        bench::fail(path, "the raw statement does not prepare");
    const bench::Rounds measured = bench::alternate(
        path, rounds,
        [&]() -> std::optional<double> {
            QList<KZNetFlowOperation::Totals> totals;
            const auto seconds = bench::timed([&] {
                totals = KZNetFlowOperation::sumNetFlowInRanges(ranges, 1);
                return true;
            });
            return right(totals) ? seconds : std::nullopt;
        },
        [&]() -> std::optional<double> {
            QList<KZNetFlowOperation::Totals> totals;
            const auto seconds = bench::timed([&] {
                totals = QList<KZNetFlowOperation::Totals>(ranges.size());
                QJsonArray bounds;
                for (const auto &[from, to] : std::as_const(ranges))
                    bounds.append(QJsonArray{from, to});
                const QByteArray json = QJsonDocument(bounds).toJson(QJsonDocument::Compact);
                sqlite3_bind_text(sums, 1, json.constData(), int(json.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(sums, 2, 1);
                int rc;
                while ((rc = sqlite3_step(sums)) == SQLITE_ROW) {
                    const auto i = qsizetype(sqlite3_column_int64(sums, 0));
                    const auto bytes = quint64(sqlite3_column_int64(sums, 2));
                    (sqlite3_column_int(sums, 1) == 2 ? totals[i].received : totals[i].sent) += bytes;
                }
                sqlite3_reset(sums);
                return rc == SQLITE_DONE;
            });
            return right(totals) ? seconds : std::nullopt;
        });
    sqlite3_finalize(sums);
    sqlite3_close(raw);
    bench::report(path, "raw sqlite3", measured, {"ms", 1000}, bench::Ratio::OursOverReference, 2.0,
                  "the traffic meter's received and sent bytes of 30 days of one network kind, " + countText(samples) +
                      " samples over 60 days (one query over the kind-and-time index), beside raw sqlite3 running "
                      "the same statement; both checked against the stored sums");
}

// A web app's page searching its own database through the plug-in's
// confined connection, beside a plain sqlite3 connection on the same file
// running the same statement: a scan for a word inside the names, and a
// prefix search that the library answers from an index (a NOCASE one for
// LIKE, a plain one for GLOB). Both sides' counts are checked.
void comparePageSearches(int rounds)
{
    constexpr int kRows = 100000;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("page.db"));
    {
        sqlite3 *fill = nullptr;
        sqlite3_open(QFile::encodeName(file).constData(), &fill);
        // Every 100th name holds "abc".
        const int rc =
            sqlite3_exec(fill,
                         "PRAGMA journal_mode=WAL; CREATE TABLE t(name TEXT COLLATE NOCASE, code TEXT); "
                         "CREATE INDEX t_name ON t(name); CREATE INDEX t_code ON t(code); "
                         "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 99999) "
                         "INSERT INTO t SELECT 'name-' || i || iif(i % 100 = 0, '-abc', ''), 'name-' || i FROM c",
                         nullptr, nullptr, nullptr);
        sqlite3_close(fill);
        if (rc != SQLITE_OK)
            bench::fail("page search", "cannot fill the table");
    }
    SqliteDatabase page;
    if (!page.openForOutside(file) || !page.confineToOwnFile())
        bench::fail("page search", "cannot open the page's connection");
    sqlite3 *plain = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &plain);
    struct Search {
        const char *path;
        const char *sql;
        int count;
    };
    // name-1234 and name-12340 to name-12349.
    const Search searches[] = {
        {"page search LIKE '%abc%' 100,000 rows", "SELECT count(*) AS n FROM t WHERE name LIKE '%abc%'", kRows / 100},
        {"page search GLOB '*abc*' 100,000 rows", "SELECT count(*) AS n FROM t WHERE name GLOB '*abc*'", kRows / 100},
        {"page search prefix LIKE on a NOCASE index 100,000 rows",
         "SELECT count(*) AS n FROM t WHERE name LIKE 'NAME-1234%'", 11},
        {"page search prefix GLOB on an index 100,000 rows", "SELECT count(*) AS n FROM t WHERE code GLOB 'name-1234*'",
         11},
    };
    for (const Search &search : searches) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(plain, search.sql, -1, &statement, nullptr) != SQLITE_OK)
            bench::fail(search.path, "the plain statement does not prepare");
        const QString sql = QString::fromLatin1(search.sql);
        // The prefix searches take microseconds: a hundred of them a round.
        const int repeats = QByteArray(search.path).contains("prefix") ? 100 : 1;
        const bench::Rounds measured = bench::alternate(
            search.path, rounds,
            [&]() -> std::optional<double> {
                bool right = true;
                const auto seconds = bench::timed([&] {
                    for (int r = 0; r < repeats; ++r) {
                        const auto rows = page.query(sql);
                        right = right && rows && rows->size() == 1 &&
                                rows->first().integer(QStringLiteral("n")) == search.count;
                    }
                    return right;
                });
                return seconds;
            },
            [&]() -> std::optional<double> {
                bool right = true;
                const auto seconds = bench::timed([&] {
                    for (int r = 0; r < repeats; ++r) {
                        right = right && sqlite3_step(statement) == SQLITE_ROW &&
                                sqlite3_column_int(statement, 0) == search.count;
                        sqlite3_reset(statement);
                    }
                    return right;
                });
                return seconds;
            });
        sqlite3_finalize(statement);
        bench::report(search.path, "plain sqlite3", measured,
                      repeats > 1 ? bench::Unit{"µs", 1e6 / repeats} : bench::Unit{"ms", 1000.0},
                      bench::Ratio::OursOverReference, 1.2,
                      std::string("the statement through a web app's confined connection (the library's LIKE and "
                                  "GLOB, its limits, deadline and authorizer) beside a plain sqlite3 connection on "
                                  "the same file, prepared once; ") +
                          (repeats > 1 ? "100 searches a round, the time of one shown" : "one search a round") +
                          "; both counts checked");
    }
    sqlite3_close(plain);
}

// A web app installed as the installer leaves it: its folder in the home's
// Documents, noted as its installation.
QString installedApp(const QString &appId)
{
    const QString folder = AppPaths::documents() + QLatin1Char('/') + appId;
    const int placed =
        QDir().mkpath(folder) ? ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (placed < 0)
        bench::fail("page", "cannot make the app's folder");
    KZFileManager::noteInstall(appId, placed);
    ::close(placed);
    return folder;
}

// The page's side alone (`--side=page`) or plain sqlite3's (`--side=plain`)
// for `rounds` rounds, for a system-call count; 0 for both, side by side.
int g_side = 0;

bench::Rounds sideBySide(const std::string &path, int rounds, const bench::Side &ours, const bench::Side &plain)
{
    if (g_side == 0)
        return bench::alternate(path, rounds, ours, plain);
    for (int i = 0; i < rounds; ++i)
        if (!(g_side == 1 ? ours : plain)())
            bench::fail(path, "a round failed");
    std::exit(0);
}

// A page's first call on its database, as the plug-in takes it (the name's
// resolve, the app's folder held and checked as its installation, the open
// through the checks and the confinement), one count read, and the page's
// going (the connection closed); beside a plain sqlite3 connection opening
// a file of its own, reading the same and closing. Both in the log's mode.
// `alone`: no other connection holds either file, so each close deletes its
// log and shared memory; else another does (as another page would).
void comparePageOpens(int rounds, bool alone)
{
    constexpr int kOpens = 100;
    const QString appId = alone ? QStringLiteral("bench.alone") : QStringLiteral("bench.open");
    const QString folder = installedApp(appId);
    const QString file = folder + QStringLiteral("/open.db");
    QTemporaryDir plainFolder;
    const QString plainFile = plainFolder.filePath(QStringLiteral("plain.db"));
    RecordingCommandDelegate delegate;
    delegate.appId = appId;
    CDVDataBase plugin(&delegate);
    const QString sql = QStringLiteral("SELECT count(*) AS n FROM t");
    sqlite3 *plainHolder = nullptr;
    sqlite3_open(QFile::encodeName(plainFile).constData(), &plainHolder);
    if (sqlite3_exec(plainHolder, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr,
                     nullptr, nullptr) != SQLITE_OK ||
        !plugin.runHere(QStringLiteral("open.db"), QStringLiteral("CREATE TABLE t(x)")) ||
        !plugin.runHere(QStringLiteral("open.db"), QStringLiteral("INSERT INTO t VALUES (1)")))
        bench::fail("page open", "cannot make the files");
    plugin.letGoHere();
    // The holders: a connection of each file open throughout, or none.
    SqliteDatabase holder;
    if (alone) {
        sqlite3_close_v2(plainHolder);
        plainHolder = nullptr;
    } else if (!holder.openForOutside(file) || !holder.query(sql)) {
        bench::fail("page open", "cannot hold the page's file");
    }
    const std::string path =
        alone ? "page database open, a statement and close, alone" : "page database open, a statement and close";
    const bench::Rounds measured = sideBySide(
        path, rounds,
        [&]() -> std::optional<double> {
            bool right = true;
            return bench::timed([&] {
                for (int i = 0; i < kOpens; ++i) {
                    const auto rows = plugin.runHere(QStringLiteral("open.db"), sql);
                    right = right && rows && rows->size() == 1 && rows->first().integer(QStringLiteral("n")) == 1;
                    plugin.letGoHere();
                }
                return right;
            });
        },
        [&]() -> std::optional<double> {
            bool right = true;
            return bench::timed([&] {
                for (int i = 0; i < kOpens; ++i) {
                    sqlite3 *plain = nullptr;
                    sqlite3_stmt *statement = nullptr;
                    right = right &&
                            sqlite3_open_v2(QFile::encodeName(plainFile).constData(), &plain,
                                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                            nullptr) == SQLITE_OK &&
                            sqlite3_exec(plain, "PRAGMA synchronous=NORMAL; PRAGMA journal_mode=WAL", nullptr, nullptr,
                                         nullptr) == SQLITE_OK &&
                            sqlite3_prepare_v2(plain, "SELECT count(*) AS n FROM t", -1, &statement, nullptr) ==
                                SQLITE_OK &&
                            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
                    sqlite3_finalize(statement);
                    sqlite3_close_v2(plain);
                }
                return right;
            });
        });
    bench::report(path, "plain sqlite3", measured, bench::Unit{"µs", 1e6 / kOpens}, bench::Ratio::OursOverReference,
                  alone ? 0.0 : 2.3,
                  std::string("a page's first call on its database as the plug-in takes it: the name resolved in the "
                              "app's folder, the folder held and checked as the app's installation, the file opened "
                              "through the checks and confined, one count read; then the page's going closes it. "
                              "Beside a plain sqlite3 connection opening a file of its own, reading the same and "
                              "closing; ") +
                      (alone ? "no other connection holds either file, so each close of the page's empties its "
                               "log and leaves it and the shared memory at their names, and each plain close "
                               "deletes both"
                             : "another connection holds each file") +
                      "; 100 opens a round, the time of one shown");
    holder.close();
    if (plainHolder)
        sqlite3_close_v2(plainHolder);
}

// A statement on a page's kept connection, as the plug-in takes each call:
// the look at the app's folder held (still its installation, as its path
// gives it), the look at the connection's open files (each still the file
// its name in the held folder gives, of one name, none the program's
// database), then the statement through the confined connection; beside a
// plain sqlite3 connection on the same file stepping the same statement,
// prepared once. 1,000 statements a round.
void comparePageStatements(int rounds)
{
    constexpr int kStatements = 1000;
    const QString appId = QStringLiteral("bench.kept");
    const QString file = installedApp(appId) + QStringLiteral("/kept.db");
    RecordingCommandDelegate delegate;
    delegate.appId = appId;
    CDVDataBase plugin(&delegate);
    if (!plugin.runHere(QStringLiteral("kept.db"), QStringLiteral("CREATE TABLE t(x)")) ||
        !plugin.runHere(QStringLiteral("kept.db"), QStringLiteral("INSERT INTO t VALUES (1)")))
        bench::fail("page statement", "cannot open the page's connection");
    sqlite3 *plain = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(plain, "SELECT count(*) AS n FROM t", -1, &statement, nullptr) != SQLITE_OK)
        bench::fail("page statement", "cannot open the plain connection");
    const QString sql = QStringLiteral("SELECT count(*) AS n FROM t");
    const std::string path = "page statement on its kept connection";
    const bench::Rounds measured = sideBySide(
        path, rounds,
        [&]() -> std::optional<double> {
            bool right = true;
            return bench::timed([&] {
                for (int i = 0; i < kStatements; ++i) {
                    const auto rows = plugin.runHere(QStringLiteral("kept.db"), sql);
                    right = right && rows && rows->size() == 1 && rows->first().integer(QStringLiteral("n")) == 1;
                }
                return right;
            });
        },
        [&]() -> std::optional<double> {
            bool right = true;
            return bench::timed([&] {
                for (int i = 0; i < kStatements; ++i) {
                    right = right && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
                    sqlite3_reset(statement);
                }
                return right;
            });
        });
    bench::report(path, "plain sqlite3", measured, bench::Unit{"µs", 1e6 / kStatements},
                  bench::Ratio::OursOverReference, 5.0,
                  "a page's call on its kept connection as the plug-in takes it: the look at the app's folder held "
                  "(still its installation), the look at each file the connection has open, and a count read "
                  "through the confined connection; beside a plain sqlite3 connection on the same file stepping the "
                  "same statement, prepared once; 1,000 statements a round, the time of one shown");
    sqlite3_finalize(statement);
    sqlite3_close_v2(plain);
    plugin.letGoHere();
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 7);
    qputenv("PORTAL_QUIET", "1");
    QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path()))
        bench::fail("database", "cannot make an app home");
    // The page's rows alone, to compare two trees quickly; `--side=page` or
    // `--side=plain` runs one side only, for a count of its system calls.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--side=page")
            g_side = 1;
        if (std::string(argv[i]) == "--side=plain")
            g_side = 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--page-opens" || argument == "--page-opens-alone" || argument == "--page-statements")
            KZDBManager::initDBSettings();
        if (argument == "--page-opens") {
            comparePageOpens(rounds, false);
            return 0;
        }
        if (argument == "--page-opens-alone") {
            comparePageOpens(rounds, true);
            return 0;
        }
        if (argument == "--page-statements") {
            comparePageStatements(rounds);
            return 0;
        }
    }
    for (const int rows : {1000, 10000}) {
        const std::string count = rows == 1000 ? "1,000" : "10,000";
        compare("database bulk " + count + " rows", rows, true, rounds, 0.3,
                count + " area rows through the table class in one transaction into a fresh database, beside one "
                        "raw sqlite3 transaction of the same prepared insert (WAL, NORMAL sync)");
    }
    compare("database single writes 1,000 rows", 1000, false, rounds, 0.3,
            "1,000 area rows through the table class, one commit each, beside raw sqlite3 doing the same with "
            "the statement prepared once");
    for (const int rows : {100, 1000, 10000}) {
        compareAreaReadsInOneQuery(rows, rounds);
        compareAreaReads(rows, rounds);
    }
    for (const int samples : {1000, 10000, 100000})
        compareTrafficSums(samples, rounds);
    comparePageSearches(rounds);
    comparePageStatements(rounds);
    comparePageOpens(rounds, false);
    comparePageOpens(rounds, true);
    KZDBManager::closeDB();
    return 0;
}
