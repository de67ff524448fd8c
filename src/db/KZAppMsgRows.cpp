#include "KZAppMsgRows.h"

#include "KZThreeDESCrypt.h"
#include "SqliteDatabase.h"

namespace {

// Absent when the stored text does not decipher to UTF-8.
QString decipher(const QString &stored)
{
    const auto text = KZThreeDESCrypt::decrypt(stored);
    if (!text)
        return QString();
    return text->isNull() ? QStringLiteral("") : *text;
}

} // namespace

KZAppMsgModel KZAppMsgRows::fromRow(const SqlRow &row)
{
    KZAppMsgModel message;
    message.messageId = row.integer(QStringLiteral("messageId"));
    message.timeStamp = row.text(QStringLiteral("timeStamp"));
    message.type = qint32(row.integer(QStringLiteral("type")));
    message.content = decipher(row.text(QStringLiteral("content")));
    message.title = row.text(QStringLiteral("title"));
    message.version = row.text(QStringLiteral("version"));
    message.address = row.text(QStringLiteral("address"));
    message.additionInfo = row.flag(QStringLiteral("additionInfo"));
    message.subtitle = row.text(QStringLiteral("subtitle"));
    return message;
}
