/*
 * Stores and reads sub-app notices in T_DB_NOURL_MSG; reads return only rows whose address is
 * NULL, "(null)" or blank by the GLOB pattern. The string-building selectWithoutAddress appends
 * that address test after a caller's condition, so the pattern is bound after the condition's
 * values. rowsWithoutAddress and the model-building overload do that binding for the full reads,
 * while the streaming readers bind it themselves. eachItem deciphers content with one reused
 * decipherer and hands views to a callback, so per-row readers build no models. isReaded is this
 * table's read flag.
 */
#include "KZAppNoUrlMsgOperations.h"

#include "KZAppMsgRows.h"
#include "KZDBManager.h"
#include "KZDBTables.h"
#include "KZThreeDESCrypt.h"
#include "KZThreeDESDecipher.h"
#include "Logging.h"
#include "StringUtility.h"

using KZDBTables::T_DB_NOURL_MSG;

namespace {

// Rows without an address (the test is made in the query, so the others are
// neither read nor deciphered), in the order they were stored. Older files
// wrote "(null)" for an absent address.
QString selectWithoutAddress(const QString &columns, const QString &condition)
{
    // NULL is tested apart because `NULL NOT GLOB ?` gives NULL, which the WHERE treats as false,
    // so a missing address would otherwise be dropped.
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND (address IS NULL OR address = "
                          "'(null)' OR address NOT GLOB ?) ORDER BY messageId")
        .arg(columns, T_DB_NOURL_MSG, condition);
}

QList<SqlRow> rowsWithoutAddress(const QString &columns, const QString &condition, const QVariantList &values)
{
    QVariantList bound = values;
    // The pattern goes last because the GLOB placeholder follows every placeholder in `condition`.
    bound.append(KZAppMsgRows::addressPresentPattern());
    return KZDBManager::query(selectWithoutAddress(columns, condition), bound);
}

QList<KZAppMsgModel> selectWithoutAddress(const QString &columns, const QString &condition, const QVariantList &values)
{
    QList<KZAppMsgModel> messages;
    const auto rows = rowsWithoutAddress(columns, condition, values);
    messages.reserve(rows.size());
    for (const SqlRow &row : rows) {
        KZAppMsgModel message = KZAppMsgRows::fromRow(row);
        message.isReaded = row.flag(QStringLiteral("isReaded"));
        messages.append(message);
    }
    return messages;
}

// Each row of (messageId, timeStamp, content) with its text deciphered: one
// key set-up for the whole list, each text deciphered into the same buffers.
bool eachItem(const QString &sql, const QVariantList &values,
              const std::function<void(qint64 messageId, QStringView timeStamp, QStringView content)> &item)
{
    KZThreeDESDecipher decipher;
    return KZDBManager::queryEach(sql, values, [&](const SqlCursor &row) {
        // Columns are read by position, following the "messageId, timeStamp, content" list the
        // callers select.
        const QString timeStamp = row.text(1);
        // The view points into the decipherer's buffers, which the next row overwrites, so content
        // views hold only until `item` returns.
        const std::optional<QStringView> content = decipher.decryptView(row.text(2));
        // Text that is not UTF-8 reads as the empty text.
        item(row.integer(0), timeStamp, content.value_or(QStringView()));
    });
}

} // namespace

bool KZAppNoUrlMsgOperations::insetAppMsg(const QString &appId, const KZAppMsgModel &message)
{
    const bool ok = KZDBManager::execute(
        QStringLiteral("INSERT INTO %1 (appId,messageId,timeStamp,content,type,additionInfo,title,version,address,"
                       "subtitle,isReaded) VALUES(?,null,?,?,?,?,?,?,?,?,?)")
            .arg(T_DB_NOURL_MSG),
        {appId, message.timeStamp, KZThreeDESCrypt::encrypt(message.content), message.type,
         message.additionInfo ? 1 : 0, message.title, message.version, message.address, message.subtitle,
         message.isReaded ? 1 : 0});
    if (!ok)
        KZLOG_ERROR("insert AppMsgModel is Failed!!!");
    return ok;
}

QList<KZAppMsgModel> KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(const QString &appId)
{
    return selectWithoutAddress(QStringLiteral("*"), QStringLiteral("appId = ?"), {appId});
}

bool KZAppNoUrlMsgOperations::eachAppMsgItem(
    const QString &appId, const std::function<void(qint64 messageId, QStringView timeStamp, QStringView content)> &item)
{
    // eachItem takes bare values, so the pattern is bound here by hand: appId for the condition,
    // then the pattern for the address test.
    return eachItem(selectWithoutAddress(QStringLiteral("messageId, timeStamp, content"), QStringLiteral("appId = ?")),
                    {appId, KZAppMsgRows::addressPresentPattern()}, item);
}

bool KZAppNoUrlMsgOperations::eachAppMsgItemBefore(
    const QString &appId, qint64 count, std::optional<double> before,
    const std::function<void(qint64 messageId, QStringView timeStamp, QStringView content)> &item)
{
    // The newest rows first from the (appId, rowid) index, stopping at the
    // count; the few taken are put back in the order they were stored.
    QString newest =
        selectWithoutAddress(QStringLiteral("messageId, timeStamp, content"),
                             before ? QStringLiteral("appId = ? AND messageId < ?") : QStringLiteral("appId = ?"));
    // The inner query takes the newest rows, and the outer SELECT puts them back in ascending
    // order. For example, with address-less ids 1 to 100, count 20 and before 50, the inner query
    // yields 49 down to 30, and `item` sees 30 up to 49.
    newest.replace(QStringLiteral(" ORDER BY messageId"), QStringLiteral(" ORDER BY messageId DESC LIMIT ?"));
    // Values follow the placeholders: appId, the messageId bound only when `before` is set, the
    // pattern, then count for LIMIT.
    QVariantList values{appId};
    if (before)
        values.append(*before);
    values.append(KZAppMsgRows::addressPresentPattern());
    values.append(count);
    return eachItem(QStringLiteral("SELECT * FROM (%1) ORDER BY messageId").arg(newest), values, item);
}

KZAppNoUrlMsgOperations::ItemsSize KZAppNoUrlMsgOperations::sizeAppMsgItems(const QString &appId)
{
    ItemsSize size;
    // ORDER BY is removed because the aggregate gives a single row. SUM over no rows is NULL,
    // which IFNULL turns into 0. If the query fails, the callback never runs and all three fields
    // stay 0.
    KZDBManager::queryEach(
        selectWithoutAddress(
            QStringLiteral("COUNT(*), IFNULL(SUM(LENGTH(timeStamp)), 0), IFNULL(SUM(LENGTH(content)), 0)"),
            QStringLiteral("appId = ?"))
            .remove(QStringLiteral(" ORDER BY messageId")),
        {appId, KZAppMsgRows::addressPresentPattern()}, [&size](const SqlCursor &row) {
            size.count = row.integer(0);
            size.timeStampLength = row.integer(1);
            size.storedContentLength = row.integer(2);
        });
    return size;
}

QList<KZAppMsgModel> KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(const QString &appId)
{
    return selectWithoutAddress(QStringLiteral("*"), QStringLiteral("isReaded = 0 AND appId = ?"), {appId});
}

QHash<QString, qint64> KZAppNoUrlMsgOperations::countUnreadMsgByApp()
{
    QHash<QString, qint64> counts;
    // An app with no unread notice forms no group, so it is absent from the hash rather than
    // mapped to 0.
    const auto rows =
        KZDBManager::query(QStringLiteral("SELECT appId, COUNT(*) AS unread FROM %1 WHERE isReaded = 0 AND (address IS "
                                          "NULL OR address = '(null)' OR address NOT GLOB ?) GROUP BY appId")
                               .arg(T_DB_NOURL_MSG),
                           {KZAppMsgRows::addressPresentPattern()});
    for (const SqlRow &row : rows)
        counts.insert(row.text(QStringLiteral("appId")), row.integer(QStringLiteral("unread")));
    return counts;
}

bool KZAppNoUrlMsgOperations::deleteMsgByMsgId(qint64 messageId)
{
    // Deletes by messageId alone, whatever the app.
    const bool ok =
        KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE messageId = ?").arg(T_DB_NOURL_MSG), {messageId});
    if (!ok)
        KZLOG_ERROR("deleteMsgByMsgId is Failed!!!");
    return ok;
}

bool KZAppNoUrlMsgOperations::deleteAppMsgByAppId(const QString &appId)
{
    // A blank appId is only logged; the delete still runs with it.
    if (StringUtility::isBlankString(appId))
        KZLOG_WARN("deleteAppMsgByAppId: appId is blank");
    const bool ok = KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE appId = ?").arg(T_DB_NOURL_MSG), {appId});
    if (!ok)
        KZLOG_ERROR("deleteAppMsgByAppId is Failed!!!");
    return ok;
}

bool KZAppNoUrlMsgOperations::setMessageReaded(qint64 messageId)
{
    const bool ok = KZDBManager::execute(
        QStringLiteral("UPDATE %1 SET isReaded = ? where messageId = ?").arg(T_DB_NOURL_MSG), {1, messageId});
    if (!ok)
        KZLOG_ERROR("setMessageReaded is Failed!!!");
    return ok;
}
