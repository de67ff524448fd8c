/*
 * Small helpers that read answer members and shape failure values for the request catalogue's
 * completions.
 */
#include "KZRequestSupport.h"

#include "StringUtility.h"

namespace KZRequestSupport {

QJsonValue member(const QJsonValue &value, const char *name)
{
    return value[QLatin1String(name)];
}

QString failureText(const std::optional<QString> &message, const QString &fixed)
{
    // A message that StringUtility::isBlankString calls blank counts as no message.
    return message && !StringUtility::isBlankString(*message) ? *message : fixed;
}

KZCompletionInfo errorOrNone(const std::optional<KZHttpError> &error)
{
    if (error)
        return *error;
    return std::monostate();
}

} // namespace KZRequestSupport
