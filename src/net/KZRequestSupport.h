#pragma once

#include "KZBaseHttpRequest.h"
#include "KZHttpRequest.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// Reading answers and building failure completions, shared by the request
// catalogue's files.
namespace KZRequestSupport {

// value[name]; undefined when value is not an object or lacks the member.
QJsonValue member(const QJsonValue &value, const char *name);

// The platform's message when it says something, else the request's own text.
QString failureText(const std::optional<QString> &message, const QString &fixed);

// The second value of a failure: the transport error, or none when the
// platform answered with a code.
KZCompletionInfo errorOrNone(const std::optional<KZHttpError> &error);

// A base failure that completes the (data, info, flag) form with
// (none, the transport error or none, NO).
template <typename T> KZBaseHttpRequest::Failure errorFailure(KZDataCompletion<T> block)
{
    return [block](const std::optional<QString> &, const std::optional<QString> &,
                   const std::optional<KZHttpError> &error) {
        if (block)
            block(std::nullopt, errorOrNone(error), false);
    };
}

} // namespace KZRequestSupport
