#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The answer of a plug-in action: a status, an optional message (dictionary,
// text, number, flag or array) and whether the page keeps the callback for
// further answers (progress, watched events).
class PluginResult {
public:
    // The container's numbers, as the pages' script library knows them.
    enum Status : int {
        NoResult = 0,
        OK = 1,
        ClassNotFound = 2,
        IllegalAccess = 3,
        InstantiationException = 4,
        MalformedUrl = 5,
        IOException = 6,
        InvalidAction = 7,
        JsonException = 8,
        Error = 9,
    };

    explicit PluginResult(Status status = NoResult, QJsonValue message = QJsonValue(QJsonValue::Undefined));

    static PluginResult ok(const QJsonValue &message = QJsonValue(QJsonValue::Undefined))
    {
        return PluginResult(OK, message);
    }
    static PluginResult error(const QJsonValue &message = QJsonValue(QJsonValue::Undefined))
    {
        return PluginResult(Error, message);
    }

    Status status() const { return m_status; }
    QJsonValue message() const { return m_message; }
    bool keepCallback() const { return m_keepCallback; }
    void setKeepCallback(bool keep) { m_keepCallback = keep; }

    // {"status", "message" (when there is one), "keepCallback"}: what the
    // page's script receives.
    QJsonObject toJson() const;

private:
    Status m_status;
    QJsonValue m_message;
    bool m_keepCallback = false;
};
