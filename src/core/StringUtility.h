#pragma once

#include <QFont>
#include <QJsonValue>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>

// Text helpers used all over the app: the blank test, SQL quoting, JSON text,
// ids and time stamps, the login identity codes, text measuring and host
// lookup. Stateless; safe on any thread except sizeForString (needs the GUI
// font database, so main thread).
class StringUtility {
public:
    // Blank: null, or only Unicode space separators and tabs. Line breaks count
    // as content, so "\n" is not blank.
    static bool isBlankString(const QString &text);
    // JSON null/undefined are blank; a string goes through the text test; any
    // other kind is not blank.
    static bool isBlankString(const QJsonValue &value);
    // Invalid or null variants are blank; texts and JSON values as above.
    static bool isBlankString(const QVariant &value);
    // Literals would be ambiguous between the overloads above.
    static bool isBlankString(const char *text) { return isBlankString(text ? QString::fromUtf8(text) : QString()); }

    // Every "'" doubled; a null text stays null.
    static QString stringSqlEscape(const QString &text);

    // Compact UTF-8 JSON of an object or array; nullopt (reason logged) for
    // anything else or a value JSON cannot carry.
    static std::optional<QString> getJsonStringWith(const QJsonValue &value);
    static std::optional<QString> getJsonStringWith(const QVariant &value);

    // New upper-case UUID, 8-4-4-4-12, 36 characters.
    static QString createRandomString();
    // Milliseconds since 1970 as decimal text.
    static QString createCurrentMilliSecond();
    // Local "yyyy-MM-dd HH:mm:ss" of a millisecond stamp text; the text's
    // leading integer is used (none reads as 0) and the milliseconds dropped.
    static QString convertIntToTimeString(const QString &milliseconds);

    // Enciphered compact JSON sent at login; never log the inputs or results.
    static QString createLoginIdentiCodeWithNameCode(const QString &nameCode, const QString &password);
    static QString createLoginIdentiCodeWithAccessToken(const QString &unionId);

    // Size of the text laid out in the given width (height unbounded); zero for
    // a blank text. lineBreakMode takes Qt::TextFlag values such as
    // Qt::TextWordWrap.
    static QSizeF sizeForString(const QString &text, const QFont &font, Qt::Alignment alignment, float width,
                                int lineBreakMode);

    // First IPv4 address of the name, dotted. Blocks on the resolver for at
    // most kHostLookupSeconds; a quit does not wait for the lookup.
    static constexpr int kHostLookupSeconds = 15;
    static std::optional<QString> getIPWithHostName(const QString &hostName);

private:
    // NSString-style integerValue: leading blanks, optional sign, digits.
    static qint64 leadingInteger(const QString &text);
};
