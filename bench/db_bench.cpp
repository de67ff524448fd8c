// Common table operations through the table classes beside raw sqlite3 under
// the same commit policy (write-ahead log, NORMAL syncing): single writes one
// commit each, as the app runs them, and the bulk path (the province list)
// in one transaction beside one raw transaction of the same statements.

#include "AppPaths.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZServerCodeOperations.h"
#include "KZSettingOperations.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int kRows = 1000;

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

void BM_TableClass_InsertAreas(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase();
        state.ResumeTiming();
        for (int i = 0; i < kRows; ++i)
            benchmark::DoNotOptimize(KZAreaOperations::insertAreaData(areaAt(i)));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The bulk path the province list takes: one transaction.
void BM_TableClass_InsertAreasInOneTransaction(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase();
        state.ResumeTiming();
        KZDBManager::transaction([](SqliteDatabase &) {
            for (int i = 0; i < kRows; ++i)
                if (!KZAreaOperations::insertAreaData(areaAt(i)))
                    return false;
            return true;
        });
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_TableClass_QueryAreas(benchmark::State &state)
{
    freshDatabase();
    for (int i = 0; i < kRows; ++i)
        KZAreaOperations::insertAreaData(areaAt(i));
    for (auto _ : state) {
        int found = 0;
        for (int p = 0; p < kRows; p += 10)
            found += int(KZAreaOperations::queryAllCityData(QString::number(p)).size());
        found += int(KZAreaOperations::queryAllProData().size());
        benchmark::DoNotOptimize(found);
    }
}

void BM_TableClass_StoreAndReadNodes(benchmark::State &state)
{
    freshDatabase();
    KZNodeDirectoryModel node;
    node.comCode = QStringLiteral("000000");
    node.zurOdirUrl = QStringLiteral("http://127.0.0.1:8080/zurodirform/");
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            node.comId = QString::number(i);
            KZServerCodeOperations::insertServerCode(node);
            benchmark::DoNotOptimize(KZServerCodeOperations::queryCurrentServerCode());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_TableClass_SettingsUpdateAndRead(benchmark::State &state)
{
    freshDatabase();
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            KZSettingOperations::updataSettingDBSoundFlag(i & 1);
            benchmark::DoNotOptimize(KZSettingOperations::querySettingDBData());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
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
void rawInsertAreas(sqlite3 *db, bool oneTransaction)
{
    if (oneTransaction)
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO T_DB_AREA (proId,areaId,parentPro,proCode,proName,roleCode,isSelected) "
                       "VALUES(?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const KZAreaModel a = areaAt(i);
        const QByteArray values[] = {a.proId.toUtf8(),   a.areaId.toUtf8(),  a.parentPro.toUtf8(),
                                     a.proCode.toUtf8(), a.proName.toUtf8(), a.roleCode.toUtf8()};
        for (int c = 0; c < 6; ++c)
            sqlite3_bind_text(insert, c + 1, values[c].constData(), int(values[c].size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, 0);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (oneTransaction)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_RawSqlite_InsertAreas(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase();
        sqlite3 *db = openRaw();
        state.ResumeTiming();
        rawInsertAreas(db, false);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RawSqlite_InsertAreasInOneTransaction(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase();
        sqlite3 *db = openRaw();
        state.ResumeTiming();
        rawInsertAreas(db, true);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_TableClass_InsertAreas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSqlite_InsertAreas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableClass_InsertAreasInOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSqlite_InsertAreasInOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableClass_QueryAreas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableClass_StoreAndReadNodes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableClass_SettingsUpdateAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("PORTAL_QUIET", "1");
    QTemporaryDir home;
    AppPaths::setHome(home.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KZDBManager::closeDB();
    return 0;
}
