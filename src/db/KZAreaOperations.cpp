/*
 * Reads and writes the province list in T_DB_AREA through KZDBManager, each call one statement on
 * the shared queue. Rows become KZAreaModel records through areaFrom, lists are ordered by rowid,
 * and single lookups take the last match through lastOf. insertAreaData upserts on proId, so a
 * refreshed entry keeps its rowid, its place in every list and its isSelected value. Apart from a
 * new row's own value, only updateAreaState and resetAreaState change isSelected.
 */
#include "KZAreaOperations.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"

using KZDBTables::T_DB_AREA;

namespace {

// Reads columns by name, so the column order of SELECT * does not matter; isSelected is read as an
// integer and widened to the model's unsigned field.
KZAreaModel areaFrom(const SqlRow &row)
{
    KZAreaModel area;
    area.proId = row.text(QStringLiteral("proId"));
    area.areaId = row.text(QStringLiteral("areaId"));
    area.parentPro = row.text(QStringLiteral("parentPro"));
    area.proCode = row.text(QStringLiteral("proCode"));
    area.proName = row.text(QStringLiteral("proName"));
    area.roleCode = row.text(QStringLiteral("roleCode"));
    area.isSelected = quint64(row.integer(QStringLiteral("isSelected")));
    return area;
}

// The condition is pasted into the SQL text while the values are bound to its ? marks, so callers
// pass fixed condition text only. ORDER BY rowid lists rows in the order they were first stored; a
// failed query gives an empty list, the same as no match.
QList<KZAreaModel> selectAreas(const QString &condition, const QVariantList &values)
{
    QList<KZAreaModel> areas;
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY rowid").arg(T_DB_AREA, condition), values);
    for (const SqlRow &row : rows)
        areas.append(areaFrom(row));
    return areas;
}

// No match gives a default-constructed record, so callers learn "not found" from its fields, not
// from the call.
KZAreaModel lastOf(const QList<KZAreaModel> &areas)
{
    return areas.isEmpty() ? KZAreaModel() : areas.last();
}

} // namespace

// isSelected is written only for a new row; on a repeated proId the update list leaves it, and the
// rowid, untouched.
bool KZAreaOperations::insertAreaData(const KZAreaModel &area)
{
    // One statement, so a racing store of the same entry cannot add a second row.
    return KZDBManager::execute(
        QStringLiteral("INSERT INTO %1 (proId,areaId,parentPro,proCode,proName,roleCode,isSelected) "
                       "VALUES(?,?,?,?,?,?,?) ON CONFLICT(proId) DO UPDATE SET areaId = excluded.areaId, "
                       "parentPro = excluded.parentPro, proCode = excluded.proCode, proName = excluded.proName, "
                       "roleCode = excluded.roleCode")
            .arg(T_DB_AREA),
        {area.proId, area.areaId, area.parentPro, area.proCode, area.proName, area.roleCode, qint64(area.isSelected)});
}

QList<KZAreaModel> KZAreaOperations::queryAllProData()
{
    // Provinces are the rows whose parentPro is "0".
    return queryAllCityData(QStringLiteral("0"));
}

QList<KZAreaModel> KZAreaOperations::queryAllCityData(const QString &proCode)
{
    return selectAreas(QStringLiteral("parentPro = ?"), {proCode});
}

KZAreaOperations::ProvinceList KZAreaOperations::queryProvincesWithEntries()
{
    // Each province with its entries (none: one row of NULLs), both found
    // through the parent index, in the order the lists need.
    static const QString kColumns = QStringLiteral("%1.proId,%1.areaId,%1.parentPro,%1.proCode,%1.proName,%1.roleCode,"
                                                   "%1.isSelected");
    const QString sql =
        QStringLiteral("SELECT p.rowid,%2,e.rowid IS NOT NULL,%3 FROM %1 AS p LEFT JOIN %1 AS e ON e.parentPro = "
                       "p.proCode WHERE p.parentPro = '0' ORDER BY p.rowid, e.rowid")
            .arg(QLatin1String(T_DB_AREA), kColumns.arg(QLatin1Char('p')), kColumns.arg(QLatin1Char('e')));
    // Reads seven fields from column first onward: column 1 for the province, column 9 for the
    // joined entry. Column 0 is the province's rowid and column 8 tells whether an entry joined at
    // all.
    const auto record = [](const SqlCursor &row, int first) {
        KZAreaModel area;
        area.proId = row.text(first);
        area.areaId = row.text(first + 1);
        area.parentPro = row.text(first + 2);
        area.proCode = row.text(first + 3);
        area.proName = row.text(first + 4);
        area.roleCode = row.text(first + 5);
        area.isSelected = quint64(row.integer(first + 6));
        return area;
    };
    ProvinceList list;
    qint64 province = 0;
    const bool ok = KZDBManager::queryEach(sql, {}, [&](const SqlCursor &row) {
        // Rows arrive grouped by province, so a new value in column 0 starts a province and its
        // empty entry list. Example: province rowid 3 with two entries gives two rows with 3 in
        // column 0; the first adds the province, both add an entry. A province without entries
        // gives one row with column 8 false, leaving its list empty.
        if (list.provinces.isEmpty() || row.integer(0) != province) {
            province = row.integer(0);
            list.provinces.append(record(row, 1));
            list.entries.emplace_back();
        }
        // A code read as absent (the older "(null)") finds no entries when
        // queried by, though the join matches it.
        if (row.flag(8) && !list.provinces.last().proCode.isNull())
            list.entries.last().append(record(row, 9));
    });
    // A read that fails part way returns an empty result, never a partial one.
    return ok ? list : ProvinceList();
}

KZAreaModel KZAreaOperations::queryProByCity(const QString &code)
{
    // Matches proCode exactly; when several rows share a code, the one stored last wins.
    return lastOf(selectAreas(QStringLiteral("proCode = ?"), {code}));
}

KZAreaModel KZAreaOperations::queryProOrCity(const QString &code)
{
    // The same lookup as queryProByCity; the code may belong to a province or to an entry.
    return queryProByCity(code);
}

KZAreaModel KZAreaOperations::queryCurrentCity()
{
    // The choice is the last row with isSelected 1; updateAreaState does not clear other rows, so
    // more than one may be set.
    return lastOf(selectAreas(QStringLiteral("isSelected = ?"), {1}));
}

bool KZAreaOperations::deleteAllAreaData()
{
    const bool ok = KZDBManager::execute(QStringLiteral("DELETE FROM %1").arg(T_DB_AREA));
    if (!ok)
        KZLOG_ERROR("deleteAllAreaData is Failed!!!");
    return ok;
}

bool KZAreaOperations::queryAreaIsAlreadyExist(const QString &proId)
{
    // A failed query also returns no rows, so a read error reports false.
    return !KZDBManager::query(QStringLiteral("SELECT * FROM %1 WHERE proId = ?").arg(T_DB_AREA), {proId}).isEmpty();
}

bool KZAreaOperations::updateAreaState(const KZAreaModel &area)
{
    // Every row with that proCode gets the value and the others keep theirs; resetAreaState is
    // what clears the rest.
    const bool ok =
        KZDBManager::execute(QStringLiteral("UPDATE %1 SET isSelected = ? WHERE proCode = ?").arg(T_DB_AREA),
                             {qint64(area.isSelected), area.proCode});
    if (!ok)
        KZLOG_ERROR("updateAreaState is Failed!!!");
    return ok;
}

bool KZAreaOperations::resetAreaState()
{
    // Clears the choice on every row.
    const bool ok = KZDBManager::execute(QStringLiteral("UPDATE %1 SET isSelected = ?").arg(T_DB_AREA), {0});
    if (!ok)
        KZLOG_ERROR("resetAreaState is Failed!!!");
    return ok;
}
