// A bridge call from a page: callback id, service, action and the JSON text
// of the arguments, as four NUL-separated fields. Checked calls must hold
// plain names and an array; the member order of an object argument must name
// the same members as the parsed object.

#include "FuzzTarget.h"

#include "PluginCommand.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

PORTAL_FUZZ_TARGET(bridge_call)
{
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const auto field = [&fields](int n) { return n < fields.size() ? fields.at(n) : QByteArray(); };
    const QString callbackId = QString::fromUtf8(field(0));
    const QString service = QString::fromUtf8(field(1));
    const QString action = QString::fromUtf8(field(2));
    QString why;
    const std::optional<PluginCommand> command =
        PluginCommand::fromCallText(callbackId, service, action, field(3), &why);
    if (!command) {
        FUZZ_CHECK(!why.isEmpty());
        return;
    }
    FUZZ_CHECK(PluginCommand::isPlainName(command->callbackId()));
    FUZZ_CHECK(PluginCommand::isPlainName(command->service()));
    FUZZ_CHECK(PluginCommand::isPlainName(command->action()));
    for (qsizetype i = -1; i <= command->count(); ++i) {
        (void)command->textAt(i);
        QStringList keys = command->keyOrder(i);
        QStringList names = command->argumentAt(i).toObject().keys();
        keys.sort();
        names.sort();
        FUZZ_CHECK(keys == names);
    }
}
