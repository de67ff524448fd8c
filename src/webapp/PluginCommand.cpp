#include "PluginCommand.h"

#include <QRegularExpression>

PluginCommand::PluginCommand(QString callbackId, QString service, QString action, QJsonArray arguments)
    : m_callbackId(std::move(callbackId)), m_service(std::move(service)), m_action(std::move(action)),
      m_arguments(std::move(arguments))
{}

bool PluginCommand::isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.\\-]{1,64}$"));
    return plain.match(name).hasMatch();
}

std::optional<PluginCommand> PluginCommand::fromCall(const QString &callbackId, const QString &service,
                                                     const QString &action, const QJsonValue &arguments, QString *why)
{
    const auto refuse = [why](const char *reason) -> std::optional<PluginCommand> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (!isPlainName(callbackId))
        return refuse("bad callback id");
    if (!isPlainName(service))
        return refuse("bad service name");
    if (!isPlainName(action))
        return refuse("bad action name");
    if (arguments.isUndefined() || arguments.isNull())
        return PluginCommand(callbackId, service, action, {});
    if (!arguments.isArray())
        return refuse("arguments are not an array");
    return PluginCommand(callbackId, service, action, arguments.toArray());
}

QJsonValue PluginCommand::argumentAt(qsizetype index) const
{
    if (index < 0 || index >= m_arguments.size())
        return QJsonValue(QJsonValue::Undefined);
    return m_arguments.at(index);
}

QString PluginCommand::textAt(qsizetype index, const QString &fallback) const
{
    const QJsonValue value = argumentAt(index);
    return value.isString() ? value.toString() : fallback;
}
