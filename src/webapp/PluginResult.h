#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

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
    // OK with a message the plug-in wrote as JSON text itself (see JsonText),
    // for answers too long to build as JSON objects first. The text must be
    // what QJsonDocument's compact form would give for the message.
    static PluginResult okWithMessageText(const QString &messageJson);
    // The same with the message written by `write` straight into the answer's
    // text, after its envelope's head: a long answer is never copied whole.
    // keepCallback: the answer is written with the flag set already.
    static PluginResult okWithMessageWrittenBy(const std::function<void(QString &)> &write, bool keepCallback = false);

    Status status() const { return m_status; }
    // A message given as text is read back from it.
    QJsonValue message() const;
    bool keepCallback() const { return m_keepCallback; }
    void setKeepCallback(bool keep) { m_keepCallback = keep; }

    // {"status", "message" (when there is one), "keepCallback"}: what the
    // page's script receives.
    QJsonObject toJson() const;
    // The same as compact JSON text: what the bridge hands the page.
    QString toJsonText() const;

private:
    Status m_status;
    QJsonValue m_message;
    // The whole answer's text when the message was given as text, written
    // for m_textKept; the message is its part from m_messageFrom,
    // m_messageLength long.
    std::optional<QString> m_text;
    qsizetype m_messageFrom = 0;
    qsizetype m_messageLength = 0;
    bool m_keepCallback = false;
    bool m_textKept = false;
};
