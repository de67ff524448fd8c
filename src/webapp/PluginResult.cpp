#include "PluginResult.h"

PluginResult::PluginResult(Status status, QJsonValue message) : m_status(status), m_message(std::move(message)) {}

QJsonObject PluginResult::toJson() const
{
    QJsonObject json{{QStringLiteral("status"), int(m_status)}, {QStringLiteral("keepCallback"), m_keepCallback}};
    if (!m_message.isUndefined())
        json.insert(QStringLiteral("message"), m_message);
    return json;
}
