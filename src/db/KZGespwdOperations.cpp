/*
 * Keeps the gesture-password state in T_DB_GESTURE, with the text columns stored encrypted by
 * `KZThreeDESCrypt` and the counters and flags stored as plain integers. The single-value reads
 * take the row with the highest rowid, while each update has no WHERE clause and so changes every
 * row.
 */
#include "KZGespwdOperations.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "KZThreeDESCrypt.h"

using KZDBTables::T_DB_GESTURE;

namespace {

QString decipher(const QString &stored)
{
    // A value that fails to decrypt reads as an empty string, not as an error.
    return KZThreeDESCrypt::decrypt(stored).value_or(QString());
}

std::optional<SqlRow> lastRow()
{
    const auto rows = KZDBManager::query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(T_DB_GESTURE));
    if (rows.isEmpty())
        return std::nullopt;
    return rows.last();
}

quint64 lastInteger(const char *column)
{
    const auto row = lastRow();
    // With no rows at all, every counter and flag reads as 0.
    return row ? quint64(row->integer(QLatin1String(column))) : 0;
}

bool updateColumn(const char *column, const QVariant &value)
{
    // The column name is spliced into the SQL text; only the fixed column names in this file are
    // passed here.
    return KZDBManager::execute(QStringLiteral("UPDATE %1 SET %2 = ?").arg(T_DB_GESTURE, column), {value});
}

} // namespace

bool KZGespwdOperations::insetGespwdDBData(const QString &userId)
{
    // One encryption of the empty string fills the three text columns of the new row.
    const QString empty = KZThreeDESCrypt::encrypt(QString());
    return KZDBManager::execute(
        QStringLiteral("INSERT INTO %1 (userId,gespwd,tmpGespwd,startTime,unlockNum,isWait,isLock) "
                       "VALUES (?,?,?,?,?,?,?)")
            .arg(T_DB_GESTURE),
        {KZThreeDESCrypt::encrypt(userId), empty, empty, empty, 0, 0, 0});
}

std::optional<QString> KZGespwdOperations::queryStartTime()
{
    const auto row = lastRow();
    if (!row)
        return std::nullopt;
    // A row that exists but whose startTime won't decrypt gives an empty string here, while
    // nullopt means only that the table is empty.
    return decipher(row->text(QStringLiteral("startTime")));
}

quint64 KZGespwdOperations::queryUnlockNum()
{
    return lastInteger("unlockNum");
}
quint64 KZGespwdOperations::queryIsWait()
{
    return lastInteger("isWait");
}
quint64 KZGespwdOperations::queryIsLock()
{
    return lastInteger("isLock");
}

std::optional<QList<KZGespwdModel>> KZGespwdOperations::queryGespwdDBData()
{
    const auto rows = KZDBManager::query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(T_DB_GESTURE));
    // An empty table gives nullopt rather than an empty list.
    if (rows.isEmpty())
        return std::nullopt;
    QList<KZGespwdModel> models;
    for (const SqlRow &row : rows) {
        KZGespwdModel model;
        model.gespwd = decipher(row.text(QStringLiteral("gespwd")));
        model.tmpGespwd = decipher(row.text(QStringLiteral("tmpGespwd")));
        model.startTime = decipher(row.text(QStringLiteral("startTime")));
        model.unlockNum = quint64(row.integer(QStringLiteral("unlockNum")));
        model.isWait = quint64(row.integer(QStringLiteral("isWait")));
        model.isLock = quint64(row.integer(QStringLiteral("isLock")));
        models.append(model);
    }
    return models;
}

bool KZGespwdOperations::updateStartTime(const QString &startTime)
{
    return updateColumn("startTime", KZThreeDESCrypt::encrypt(startTime));
}

bool KZGespwdOperations::updateUnlockNum(qint64 value)
{
    return updateColumn("unlockNum", value);
}
bool KZGespwdOperations::updateLockWait(quint64 value)
{
    // This writes the isWait column, cast to qint64 for binding.
    return updateColumn("isWait", qint64(value));
}

bool KZGespwdOperations::updateGespwd(const QString &gespwd)
{
    return updateColumn("gespwd", KZThreeDESCrypt::encrypt(gespwd));
}

bool KZGespwdOperations::updateTmpGespwd(const QString &tmpGespwd)
{
    return updateColumn("tmpGespwd", KZThreeDESCrypt::encrypt(tmpGespwd));
}

bool KZGespwdOperations::updateLockFlag(qint64 value)
{
    return updateColumn("isLock", value);
}
