#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One call of a plug-in action from a web page: who to answer (the callback
// id), which plug-in (service) and action, and the JSON arguments, read by
// position from 0. Made only from checked input (fromCall), so a plug-in can
// trust the names and that the arguments are an array.
class PluginCommand {
public:
    PluginCommand() = default;
    PluginCommand(QString callbackId, QString service, QString action, QJsonArray arguments);

    // nullopt, with the reason, when the callback id, the service or the
    // action is not a plain name (letters, digits, "_", "-", ".", at most 64),
    // or the arguments are not an array (a missing value counts as none).
    static std::optional<PluginCommand> fromCall(const QString &callbackId, const QString &service,
                                                 const QString &action, const QJsonValue &arguments,
                                                 QString *why = nullptr);
    // The same from the JSON text of the arguments as the page wrote it,
    // which is kept for keyOrder().
    static std::optional<PluginCommand> fromCallText(const QString &callbackId, const QString &service,
                                                     const QString &action, const QByteArray &argumentsJson,
                                                     QString *why = nullptr);
    static bool isPlainName(const QString &name);

    QString callbackId() const { return m_callbackId; }
    QString service() const { return m_service; }
    QString action() const { return m_action; }
    QJsonArray arguments() const { return m_arguments; }
    qsizetype count() const { return m_arguments.size(); }

    // Argument n; undefined past the end.
    QJsonValue argumentAt(qsizetype index) const;
    // Argument n when it is a text, else the fallback.
    QString textAt(qsizetype index, const QString &fallback = {}) const;
    // The member names of argument n (a JSON object) in the order the page
    // wrote them; sorted when the call came without its text. Empty when
    // argument n is no object.
    QStringList keyOrder(qsizetype index) const;

    // Kept by every copy of the command and let go of with the last one: how
    // the bridge counts what a page's calls still hold, wherever they are.
    void setHold(std::shared_ptr<const void> hold) { m_hold = std::move(hold); }

private:
    QString m_callbackId;
    QString m_service;
    QString m_action;
    QJsonArray m_arguments;
    QByteArray m_argumentsJson;
    std::shared_ptr<const void> m_hold;
};
