/*
 * Stores and reads each user's quick-launch entries as rows of T_DB_EXPRESS_APP through the
 * `KZDBManager` statement helpers. Rows map to `KZExpressAppModel` in `entryFrom`, and `valuesOf`
 * supplies the nine insert values in the column order of `entryInsertStatement`. Lists come back
 * in rowid order, which is insertion order. Replacing a user's whole list runs as one transaction,
 * so a failure midway leaves the earlier rows in place.
 */
#include "KZExpressAppOperation.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"
#include "StringUtility.h"

using KZDBTables::T_DB_EXPRESS_APP;

namespace {

KZExpressAppModel entryFrom(const SqlRow &row)
{
    KZExpressAppModel entry;
    entry.userId = row.text(QStringLiteral("userId"));
    entry.appId = row.text(QStringLiteral("appId"));
    entry.appName = row.text(QStringLiteral("appName"));
    // The stored integer is cut to 32 bits and then sign-extended: a stored 5 reads as 5, while a
    // stored -1 reads as the largest quint64 value.
    entry.expressAppType = quint64(qint32(row.integer(QStringLiteral("expressAppType"))));
    entry.appIconUrl = row.text(QStringLiteral("appIconUrl"));
    entry.isThirdApp = qint32(row.integer(QStringLiteral("app_type"))) != 0;
    entry.thirdAppLink = row.text(QStringLiteral("app_url"));
    entry.appCode = row.text(QStringLiteral("appCode"));
    entry.state = qint32(row.integer(QStringLiteral("state")));
    return entry;
}

QList<KZExpressAppModel> selectEntries(const QString &condition, const QVariantList &values)
{
    QList<KZExpressAppModel> entries;
    // The condition text is spliced into the SQL, while the values are bound to its placeholders.
    for (const SqlRow &row : KZDBManager::query(
             QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY rowid").arg(T_DB_EXPRESS_APP, condition), values))
        entries.append(entryFrom(row));
    return entries;
}

QString entryInsertStatement()
{
    return QStringLiteral("INSERT INTO %1 (userId, appId, appName, expressAppType, appIconUrl, app_type, app_url, "
                          "appCode, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .arg(T_DB_EXPRESS_APP);
}

QVariantList valuesOf(const KZExpressAppModel &entry, const QString &userId)
{
    // Stored under the `userId` argument, not `entry.userId`, so a replace can move entries to the
    // given user.
    return {userId,
            entry.appId,
            entry.appName,
            qint64(entry.expressAppType),
            entry.appIconUrl,
            entry.isThirdApp ? 1 : 0,
            entry.thirdAppLink,
            entry.appCode,
            entry.state};
}

} // namespace

bool KZExpressAppOperation::isExpressAppExist(const QString &appId, const QString &userId)
{
    // IS, unlike =, also matches when both sides are NULL; a failed query reads as no rows and so
    // as false.
    return !KZDBManager::query(
                QStringLiteral("SELECT * FROM %1 WHERE userId IS ? AND appId IS ?").arg(T_DB_EXPRESS_APP),
                {userId, appId})
                .isEmpty();
}

bool KZExpressAppOperation::insertExpressAppInfo(const KZExpressAppModel &model)
{
    // The single insert takes the model's own userId.
    const bool ok = KZDBManager::execute(entryInsertStatement(), valuesOf(model, model.userId));
    if (!ok)
        KZLOG_INFO("insert failed!");
    return ok;
}

bool KZExpressAppOperation::deleteExpressAppInfoByAppId(const QString &appId, const QString &userId)
{
    // Checked before any SQL, so a blank id never reaches the delete.
    if (StringUtility::isBlankString(appId) || StringUtility::isBlankString(userId))
        return false;
    const bool ok = KZDBManager::execute(
        QStringLiteral("DELETE FROM %1 WHERE appId = ? AND userId = ?").arg(T_DB_EXPRESS_APP), {appId, userId});
    if (!ok)
        KZLOG_INFO("delete failed!");
    return ok;
}

bool KZExpressAppOperation::deleteAllExpressAppInfoByUser(const QString &userId)
{
    if (StringUtility::isBlankString(userId))
        return false;
    const bool ok =
        KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE userId = ?").arg(T_DB_EXPRESS_APP), {userId});
    if (!ok)
        KZLOG_INFO("delete failed!");
    return ok;
}

bool KZExpressAppOperation::replaceAllExpressAppInfoByUser(const QString &userId, const QList<KZExpressAppModel> &apps)
{
    if (StringUtility::isBlankString(userId))
        return false;
    // One transaction: a failure half-way keeps the old strip.
    const bool ok = KZDBManager::transaction([&](SqliteDatabase &db) {
        // Deleting first and inserting in list order makes the new rowids follow the list's order,
        // which `selectEntries` reads back.
        if (!db.execute(QStringLiteral("DELETE FROM %1 WHERE userId = ?").arg(T_DB_EXPRESS_APP), {userId}))
            return false;
        const QString insert = entryInsertStatement();
        for (const KZExpressAppModel &entry : apps)
            if (!db.execute(insert, valuesOf(entry, userId)))
                return false;
        return true;
    });
    if (!ok)
        KZLOG_INFO("insert failed!");
    return ok;
}

QList<KZExpressAppModel> KZExpressAppOperation::queryAllExpressAppInfoByUser(const QString &userId)
{
    return selectEntries(QStringLiteral("userId IS ?"), {userId});
}

KZExpressAppModel KZExpressAppOperation::queryExpressAppInfoByAppId(const QString &appId, const QString &userId)
{
    const QList<KZExpressAppModel> entries =
        selectEntries(QStringLiteral("appId IS ? AND userId IS ?"), {appId, userId});
    // With several matches, the highest rowid wins, that is, the most recently inserted row.
    return entries.isEmpty() ? KZExpressAppModel() : entries.last();
}

bool KZExpressAppOperation::updateExpressAppState(qint32 state, const QString &appId, const QString &userId)
{
    const bool ok = KZDBManager::execute(
        QStringLiteral("UPDATE %1 SET state = ? WHERE appId IS ? AND userId IS ?").arg(T_DB_EXPRESS_APP),
        {state, appId, userId});
    if (!ok)
        KZLOG_INFO("update failed!");
    return ok;
}
