#include "KZAreaOperations.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"

using KZDBTables::T_DB_AREA;

namespace {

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

QList<KZAreaModel> select(const QString &condition, const QVariantList &values)
{
    QList<KZAreaModel> areas;
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY rowid").arg(T_DB_AREA, condition), values);
    for (const SqlRow &row : rows)
        areas.append(areaFrom(row));
    return areas;
}

KZAreaModel lastOf(const QList<KZAreaModel> &areas)
{
    return areas.isEmpty() ? KZAreaModel() : areas.last();
}

} // namespace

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
    return queryAllCityData(QStringLiteral("0"));
}

QList<KZAreaModel> KZAreaOperations::queryAllCityData(const QString &proCode)
{
    return select(QStringLiteral("parentPro = ?"), {proCode});
}

KZAreaModel KZAreaOperations::queryProByCity(const QString &code)
{
    return lastOf(select(QStringLiteral("proCode = ?"), {code}));
}

KZAreaModel KZAreaOperations::queryProOrCity(const QString &code)
{
    return queryProByCity(code);
}

KZAreaModel KZAreaOperations::queryCurrentCity()
{
    return lastOf(select(QStringLiteral("isSelected = ?"), {1}));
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
    return !KZDBManager::query(QStringLiteral("SELECT * FROM %1 WHERE proId = ?").arg(T_DB_AREA), {proId}).isEmpty();
}

bool KZAreaOperations::updateAreaState(const KZAreaModel &area)
{
    const bool ok =
        KZDBManager::execute(QStringLiteral("UPDATE %1 SET isSelected = ? WHERE proCode = ?").arg(T_DB_AREA),
                             {qint64(area.isSelected), area.proCode});
    if (!ok)
        KZLOG_ERROR("updateAreaState is Failed!!!");
    return ok;
}

bool KZAreaOperations::resetAreaState()
{
    const bool ok = KZDBManager::execute(QStringLiteral("UPDATE %1 SET isSelected = ?").arg(T_DB_AREA), {0});
    if (!ok)
        KZLOG_ERROR("resetAreaState is Failed!!!");
    return ok;
}
