#include "PluginResult.h"

#include <QJsonDocument>

PluginResult::PluginResult(Status status, QJsonValue message) : m_status(status), m_message(std::move(message)) {}

PluginResult PluginResult::okWithMessageText(QString messageJson)
{
    PluginResult result(OK);
    result.m_messageText = std::move(messageJson);
    return result;
}

QJsonValue PluginResult::message() const
{
    if (!m_messageText)
        return m_message;
    // Wrapped, since a document holds only an object or an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson((u'[' + *m_messageText + u']').toUtf8());
    return wrapped.array().at(0);
}

QJsonObject PluginResult::toJson() const
{
    QJsonObject json{{QStringLiteral("status"), int(m_status)}, {QStringLiteral("keepCallback"), m_keepCallback}};
    if (m_messageText || !m_message.isUndefined())
        json.insert(QStringLiteral("message"), message());
    return json;
}

QString PluginResult::toJsonText() const
{
    if (!m_messageText)
        return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
    // The members in the order QJsonObject keeps them (by name), as above.
    QString text;
    text.reserve(m_messageText->size() + 48);
    text += m_keepCallback ? QStringView(u"{\"keepCallback\":true,\"message\":")
                           : QStringView(u"{\"keepCallback\":false,\"message\":");
    text += *m_messageText;
    text += u",\"status\":";
    text += QString::number(int(m_status));
    text += u'}';
    return text;
}
