/*
 * Splits an eight-character type id into user type and app type by reading each four-character
 * half as a leading integer; an id of any other length logs an error and gives 0.
 */
#include "KZTypeId.h"

#include "Logging.h"

#include <algorithm>
#include <climits>

namespace {

// NSString intValue: leading white space, an optional sign, the digits.
qint32 leadingInt(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i)
        value = std::min<qint64>(value * 10 + (text.at(i).unicode() - '0'), qint64(INT_MAX) + 1);
    value = negative ? -value : value;
    return qint32(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

} // namespace

namespace KZTypeId {

qint32 userType(const QString &typeId)
{
    if (typeId.size() != kLength) {
        KZLOG_ERROR("-------  getUserType typeId length error:::{}", typeId.size());
        return 0;
    }
    // A half need not be all digits: "12ab" gives 12 and " -5x" gives -5.
    return leadingInt(typeId.left(4));
}

qint32 appType(const QString &typeId)
{
    if (typeId.size() != kLength) {
        KZLOG_ERROR("-------  getAppType typeId length error:::{}", typeId.size());
        return 0;
    }
    return leadingInt(typeId.right(4));
}

} // namespace KZTypeId
