// Area rows written through the table classes beside raw sqlite3 under the
// same commit policy (write-ahead log, NORMAL syncing), each from a fresh
// database: 1,000 single writes of one commit each, as the app runs them,
// and the bulk path (the province list) of 1,000 and 10,000 rows in one
// transaction beside one raw transaction of the same statements, the
// statement prepared once. Every row is counted afterwards; the sides
// alternate round by round.

#include "AppPaths.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "SideBySide.h"

#include <QFile>
#include <QTemporaryDir>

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
    area.parentPro = i % 10 == 0 ? QStringLiteral("0") : QString::number(i / 10 * 10);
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

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 7);
    qputenv("PORTAL_QUIET", "1");
    QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path()))
        bench::fail("database", "cannot make an app home");
    for (const int rows : {1000, 10000}) {
        const std::string count = rows == 1000 ? "1,000" : "10,000";
        compare("database bulk " + count + " rows", rows, true, rounds, 0.3,
                count + " area rows through the table class in one transaction into a fresh database, beside one "
                        "raw sqlite3 transaction of the same prepared insert (WAL, NORMAL sync)");
    }
    compare("database single writes 1,000 rows", 1000, false, rounds, 0.3,
            "1,000 area rows through the table class, one commit each, beside raw sqlite3 doing the same with "
            "the statement prepared once");
    KZDBManager::closeDB();
    return 0;
}
