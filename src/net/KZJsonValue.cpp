/*
 * Converts loosely typed JSON members into text, Booleans and integers without failing: each
 * function switches on the value's type and falls back to none, false or 0 for null, undefined,
 * arrays and objects.
 */
#include "KZJsonValue.h"

#include <cmath>
#include <limits>

std::optional<QString> KZJsonValue::text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers under 9e15 in size print without a fraction or exponent, so 12.0 gives
        // "12"; other numbers use 17 significant digits, so 1.5 gives "1.5" and 0.1 gives
        // "0.10000000000000001".
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    default:
        return std::nullopt;
    }
}

bool KZJsonValue::boolValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0;
    case QJsonValue::String: {
        const QString s = value.toString();
        qsizetype i = 0;
        while (i < s.size() && s.at(i).isSpace())
            ++i;
        // Only the first character after blanks, one sign and any leading zeros decides: "  -007"
        // stops at '7' and is true; "000" and "+" run out and are false; "yes" and "true" are
        // true; "no" and "0.5" (stops at '.') are false.
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            ++i;
        while (i < s.size() && s.at(i) == QLatin1Char('0'))
            ++i;
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
               (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return false;
    }
}

qint64 KZJsonValue::integerValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return 0;
        // Values at or beyond the qint64 range saturate, because casting an out-of-range double to
        // an integer is undefined.
        if (number >= double(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        if (number <= double(std::numeric_limits<qint64>::min()))
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    case QJsonValue::String: {
        const QString s = value.toString();
        qsizetype i = 0;
        while (i < s.size() && s.at(i).isSpace())
            ++i;
        bool negative = false;
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            negative = s.at(i++) == QLatin1Char('-');
        qint64 result = 0;
        // Reads only the leading digits after blanks and one sign: " 42abc" gives 42, "-17.9"
        // gives -17, "abc" gives 0.
        for (; i < s.size() && s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9'); ++i) {
            const int digit = s.at(i).unicode() - '0';
            // The check before each step saturates instead of overflowing, so
            // "99999999999999999999" gives the qint64 maximum, or the minimum when the text is
            // negative.
            if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
                return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
            result = result * 10 + digit;
        }
        return negative ? -result : result;
    }
    default:
        return 0;
    }
}
