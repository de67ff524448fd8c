/*
 * Writes notices into T_DB_MESSAGE through KZDBManager, enciphering the content with
 * KZThreeDESCrypt. Notices of style 2 are cleared by one shared DELETE, run either inside the
 * insert's transaction or on its own by updateAppOnlyOneMsg.
 */
#include "KZMsgOperation.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"

using KZDBTables::T_DB_MESSAGE;

namespace {

// A new version of the app itself; only the newest such notice is kept.
constexpr qint64 kOnlyOneStyle = 2;

// Built once on first call and shared by both methods; the style is bound as a parameter rather
// than written into the text.
const QString &deleteOnlyOneStyle()
{
    static const QString sql = QStringLiteral("DELETE FROM %1 WHERE noticeStyle = ?").arg(T_DB_MESSAGE);
    return sql;
}

} // namespace

bool KZMsgOperation::insertMsgDBDataUserid(const QString &userId, const KZMsgModel &message)
{
    Q_UNUSED(userId); // notices are for everybody
    const QString insert =
        QStringLiteral("INSERT INTO %1 (userId,messageId,timeStamp,content,noticeStyle,readFlag,additionInfo,title,"
                       "version,address,readCount) VALUES(?,null,?,?,?,?,?,?,?,?,?)")
            .arg(T_DB_MESSAGE);
    // Bound in the order of the column list: content is enciphered first, and readFlag and
    // additionInfo become 1 or 0.
    const QVariantList values = {
        QStringLiteral(""),  message.timeStamp,        KZThreeDESCrypt::encrypt(message.content),
        message.noticeStyle, message.readFlag ? 1 : 0, message.additionInfo ? 1 : 0,
        message.title,       message.version,          message.address,
        message.readCount};
    // The delete and the insert run in one transaction, so ok is true only when both steps
    // succeed; a false from the lambda ends it as failed.
    const bool ok = KZDBManager::transaction([&](SqliteDatabase &db) {
        if (message.noticeStyle == kOnlyOneStyle && !db.execute(deleteOnlyOneStyle(), {kOnlyOneStyle})) {
            KZLOG_ERROR("updateAppOnlyOneMsg is Failed!!!");
            return false;
        }
        return db.execute(insert, values);
    });
    if (!ok)
        KZLOG_ERROR("insertMsgDBData is Failed!!!");
    return ok;
}

void KZMsgOperation::updateAppOnlyOneMsg()
{
    if (!KZDBManager::execute(deleteOnlyOneStyle(), {kOnlyOneStyle}))
        KZLOG_ERROR("updateAppOnlyOneMsg is Failed!!!");
}
