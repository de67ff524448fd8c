/*
 * Shared row reading for the two sub-app message tables, plus the blank-address test that both
 * message operations bind into their queries. addressBlanks is built once on first call, and
 * addressPresentPattern wraps it in a GLOB character class, so every query binds the same pattern.
 */
#include "KZAppMsgRows.h"

#include "KZStoredText.h"
#include "SqliteDatabase.h"

KZAppMsgModel KZAppMsgRows::fromRow(const SqlRow &row)
{
    KZAppMsgModel message;
    message.messageId = row.integer(QStringLiteral("messageId"));
    message.timeStamp = row.text(QStringLiteral("timeStamp"));
    message.type = qint32(row.integer(QStringLiteral("type")));
    message.content = KZStoredText::decipher(row.text(QStringLiteral("content")));
    message.title = row.text(QStringLiteral("title"));
    message.version = row.text(QStringLiteral("version"));
    message.address = row.text(QStringLiteral("address"));
    message.additionInfo = row.flag(QStringLiteral("additionInfo"));
    message.subtitle = row.text(QStringLiteral("subtitle"));
    return message;
}

QString KZAppMsgRows::addressBlanks()
{
    static const QString blanks = [] {
        QString text = QStringLiteral("\t");
        // After the tab, every code point up to U+3000 in the Unicode space-separator category is
        // added; the static initialiser does this scan only once.
        for (char32_t c = 0; c <= 0x3000; ++c)
            if (QChar::category(c) == QChar::Separator_Space)
                text += QChar(c);
        return text;
    }();
    return blanks;
}

QString KZAppMsgRows::addressPresentPattern()
{
    // `*[^…]*` matches when at least one character lies outside the set: " a" matches, while "  "
    // and "" do not. A NULL address makes GLOB yield NULL, which a WHERE treats as no match.
    static const QString pattern = QStringLiteral("*[^") + addressBlanks() + QStringLiteral("]*");
    return pattern;
}
