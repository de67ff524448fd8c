/*
 * Stores one flag in T_DB_SHARE_FIRST, and updates and reads it only in the row whose ShareID is
 * 1.
 */
#include "KZShareFirstOperation.h"

#include "KZDBManager.h"
#include "KZDBTables.h"

using KZDBTables::T_DB_SHARE_FIRST;

bool KZShareFirstOperation::insertShareFirst(qint64 isFirst)
{
    return KZDBManager::execute(QStringLiteral("INSERT INTO %1 (isFirst) VALUES (?)").arg(T_DB_SHARE_FIRST), {isFirst});
}

bool KZShareFirstOperation::updateShareFirst(qint64 isFirst)
{
    // If no row has ShareID 1, the statement changes nothing.
    return KZDBManager::execute(QStringLiteral("UPDATE %1 SET isFirst = ? WHERE ShareID = ?").arg(T_DB_SHARE_FIRST),
                                {isFirst, 1});
}

qint64 KZShareFirstOperation::queryAllShareFirst()
{
    const auto rows =
        KZDBManager::query(QStringLiteral("SELECT * FROM %1 WHERE ShareID = ?").arg(T_DB_SHARE_FIRST), {1});
    // Takes the last matching row; an empty result reads as 0.
    return rows.isEmpty() ? 0 : rows.last().integer(QStringLiteral("isFirst"));
}
