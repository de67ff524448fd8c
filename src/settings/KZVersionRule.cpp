/*
 * Reads dotted versions into lists of numbers and compares two such lists part by part.
 */
#include "KZVersionRule.h"

#include <QStringList>

namespace KZVersionRule {

std::optional<QList<quint64>> parse(const QString &version)
{
    if (version.isEmpty())
        return std::nullopt;
    QList<quint64> parts;
    for (const QString &part : version.split(QLatin1Char('.'))) {
        // Digits only: toULongLong alone would take "+1" or " 1".
        if (part.isEmpty() || part.size() > 18)
            return std::nullopt;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        parts.append(part.toULongLong());
    }
    return parts;
}

bool isNewer(const QString &candidate, const QString &current)
{
    const auto newer = parse(candidate);
    const auto now = parse(current);
    if (!newer || !now)
        return false;
    const qsizetype count = qMax(newer->size(), now->size());
    for (qsizetype i = 0; i < count; ++i) {
        // A missing part counts as 0. "2.10" against "2.9" finds 10 > 9 at index 1, so it is
        // newer; "2.0" against "2.0.0" stays equal to the end, so it is not.
        const quint64 a = newer->value(i, 0), b = now->value(i, 0);
        if (a != b)
            return a > b;
    }
    return false;
}

} // namespace KZVersionRule
