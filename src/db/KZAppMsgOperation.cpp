/*
 * Stores and reads sub-app messages that carry a page address in T_DB_APP_MESSAGE. Each call goes
 * straight to KZDBManager with bound values. Content is enciphered on insert and deciphered by
 * KZAppMsgRows::fromRow on read, and additionInfo serves as the opened flag (0 or 1). The full
 * list filters blank addresses in C++, while the counts and the paged list make their address test
 * in SQL through kListed and the GLOB pattern from KZAppMsgRows, so the database counts without
 * handing rows back. Every list is ordered by messageId.
 */
#include "KZAppMsgOperation.h"

#include "KZAppMsgRows.h"
#include "KZDBManager.h"
#include "KZDBTables.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "StringUtility.h"

using KZDBTables::T_DB_APP_MESSAGE;

bool KZAppMsgOperation::insetAppMsg(const QString &appId, const KZAppMsgModel &message)
{
    // messageId is bound as null. The content goes through KZThreeDESCrypt::encrypt, and
    // additionInfo is stored as 1 or 0, the column setAppMsgReaded later sets to 1.
    const bool ok = KZDBManager::execute(
        QStringLiteral("INSERT INTO %1 (userId,appId,messageId,timeStamp,content,type,additionInfo,title,version,"
                       "address,subtitle) VALUES(?,?,null,?,?,?,?,?,?,?,?)")
            .arg(T_DB_APP_MESSAGE),
        {message.userId, appId, message.timeStamp, KZThreeDESCrypt::encrypt(message.content), message.type,
         message.additionInfo ? 1 : 0, message.title, message.version, message.address, message.subtitle});
    if (!ok)
        KZLOG_ERROR("insert AppMsgModel is Failed!!!");
    return ok;
}

QList<KZAppMsgModel> KZAppMsgOperation::queryAllAppMsg(const QString &appId, const QString &userId)
{
    QList<KZAppMsgModel> messages;
    // A row with an empty userId is a message for everybody, so it comes back for every user of
    // the app alongside that user's own rows.
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT * FROM %1 WHERE appId = ? and (userId = ? or userId = '') ORDER BY messageId")
            .arg(T_DB_APP_MESSAGE),
        {appId, userId});
    for (const SqlRow &row : rows) {
        KZAppMsgModel message = KZAppMsgRows::fromRow(row);
        // fromRow leaves userId unset, so it is copied from the row here.
        message.userId = row.text(QStringLiteral("userId"));
        // Messages without a page are listed by the message centre instead.
        if (!StringUtility::isBlankString(message.address))
            messages.append(message);
    }
    return messages;
}

namespace {

// The messages queryAllAppMsg lists: the app's, for the user or everybody,
// with a page address (older files wrote "(null)" for none).
const QString kListed =
    QStringLiteral("appId = ? AND (userId = ? OR userId = '') AND address GLOB ? AND address != '(null)'");

// `extra` is pasted right after kListed, so it must start with its own " AND ". The three bound
// values fill kListed's three placeholders in order.
qint64 countWhere(const QString &extra, const QString &appId, const QString &userId)
{
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE %2%3").arg(T_DB_APP_MESSAGE, kListed, extra),
        {appId, userId, KZAppMsgRows::addressPresentPattern()});
    // No row back, as from a failed query, gives 0.
    return rows.isEmpty() ? 0 : rows.first().integer(QStringLiteral("n"));
}

} // namespace

qint64 KZAppMsgOperation::countAppMsg(const QString &appId, const QString &userId)
{
    return countWhere(QString(), appId, userId);
}

qint64 KZAppMsgOperation::countUnreadAppMsg(const QString &appId, const QString &userId)
{
    // IFNULL makes a NULL additionInfo count as unread, just as 0 does; only rows set to 1 by
    // setAppMsgReaded drop out.
    return countWhere(QStringLiteral(" AND NOT IFNULL(additionInfo, 0)"), appId, userId);
}

QList<KZAppMsgModel> KZAppMsgOperation::queryAppMsgPage(const QString &appId, const QString &userId, qint64 offset,
                                                        qint64 limit)
{
    QList<KZAppMsgModel> messages;
    // Values are bound in placeholder order: kListed's three, then limit, then offset. For
    // example, offset 20 and limit 10 return the 21st to 30th listed messages.
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY messageId LIMIT ? OFFSET ?").arg(T_DB_APP_MESSAGE, kListed),
        {appId, userId, KZAppMsgRows::addressPresentPattern(), limit, offset});
    for (const SqlRow &row : rows) {
        KZAppMsgModel message = KZAppMsgRows::fromRow(row);
        message.userId = row.text(QStringLiteral("userId"));
        messages.append(message);
    }
    return messages;
}

bool KZAppMsgOperation::deleteAppMsg(const QString &appId, qint64 messageId)
{
    // A blank appId is only logged; the delete still runs with it.
    if (StringUtility::isBlankString(appId))
        KZLOG_WARN("deleteAppMsg: appId is blank");
    const bool ok = KZDBManager::execute(
        QStringLiteral("DELETE FROM %1 WHERE appId = ? and messageId = ?").arg(T_DB_APP_MESSAGE), {appId, messageId});
    if (!ok)
        KZLOG_ERROR("deleteAppMsg is Failed!!!");
    return ok;
}

bool KZAppMsgOperation::setAppMsgReaded(const QString &appId, qint64 messageId)
{
    const bool ok = KZDBManager::execute(
        QStringLiteral("UPDATE %1 SET additionInfo = 1 WHERE appId = ? and messageId = ?").arg(T_DB_APP_MESSAGE),
        {appId, messageId});
    if (!ok)
        KZLOG_ERROR("setAppMsgReaded is Failed!!!");
    return ok;
}

void KZAppMsgOperation::deleteAppAllMsgs(const QString &appId)
{
    if (StringUtility::isBlankString(appId))
        return;
    if (!KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE appId = ?").arg(T_DB_APP_MESSAGE), {appId}))
        KZLOG_ERROR("deleteAppAllMsgs is Failed!!!");
}
