#include "KZAppNoUrlMsgOperations.h"

#include "KZAppMsgRows.h"
#include "KZDBManager.h"
#include "KZDBTables.h"
#include "KZStoredText.h"
#include "Logging.h"
#include "StringUtility.h"

using KZDBTables::T_DB_NOURL_MSG;

namespace {

// Rows without an address (the test is made in the query, so the others are
// neither read nor deciphered), in the order they were stored. Older files
// wrote "(null)" for an absent address.
QList<SqlRow> rowsWithoutAddress(const QString &columns, const QString &condition, const QVariantList &values)
{
    QVariantList bound = values;
    bound.append(KZAppMsgRows::addressPresentPattern());
    return KZDBManager::query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND (address IS NULL OR address = "
                                             "'(null)' OR address NOT GLOB ?) ORDER BY messageId")
                                  .arg(columns, T_DB_NOURL_MSG, condition),
                              bound);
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

QList<KZAppMsgModel> KZAppNoUrlMsgOperations::queryAppMsgItems(const QString &appId)
{
    QList<KZAppMsgModel> messages;
    const auto rows =
        rowsWithoutAddress(QStringLiteral("messageId, timeStamp, content"), QStringLiteral("appId = ?"), {appId});
    messages.reserve(rows.size());
    // One key set-up for the whole list.
    KZThreeDESDecipher decipher;
    for (const SqlRow &row : rows) {
        KZAppMsgModel message;
        message.messageId = row.integer(QStringLiteral("messageId"));
        message.timeStamp = row.text(QStringLiteral("timeStamp"));
        message.content = KZStoredText::decipher(row.text(QStringLiteral("content")), decipher);
        messages.append(std::move(message));
    }
    return messages;
}

QList<KZAppMsgModel> KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(const QString &appId)
{
    return selectWithoutAddress(QStringLiteral("*"), QStringLiteral("isReaded = 0 AND appId = ?"), {appId});
}

QHash<QString, qint64> KZAppNoUrlMsgOperations::countUnreadMsgByApp()
{
    QHash<QString, qint64> counts;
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
    const bool ok =
        KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE messageId = ?").arg(T_DB_NOURL_MSG), {messageId});
    if (!ok)
        KZLOG_ERROR("deleteMsgByMsgId is Failed!!!");
    return ok;
}

bool KZAppNoUrlMsgOperations::deleteAppMsgByAppId(const QString &appId)
{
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
