#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// How answers of the platform are read where a member may come as text,
// number or Boolean.
class KZJsonValue {
public:
    // Texts as they are; numbers in decimal ("0", "12", "1.5"); Booleans as
    // "1"/"0"; anything else (absent, null, object, list) none.
    static std::optional<QString> text(const QJsonValue &value);
    // text(), or an empty text where that is none.
    static QString textOrEmpty(const QJsonValue &value) { return text(value).value_or(QString()); }
    // true, a non-zero number, or a text starting (after blanks, a sign and
    // zeros) with Y, y, T, t or a digit 1-9; everything else false.
    static bool boolValue(const QJsonValue &value);
    // The number truncated, a text's leading integer, a Boolean as 1/0; else 0.
    static qint64 integerValue(const QJsonValue &value);
};
