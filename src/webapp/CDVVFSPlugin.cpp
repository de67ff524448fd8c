#include "CDVVFSPlugin.h"

#include "AppPaths.h"
#include "VfsStore.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The store takes a null text for a missing one: an empty text stays a text.
QByteArray bytesOf(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return bytes.isNull() ? QByteArray("") : bytes;
}

} // namespace

CDVVFSPlugin::CDVVFSPlugin(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("vfsInit"), [this](const PluginCommand &command) { vfsInit(command); });
    addAction(QStringLiteral("vfsWrite"), [this](const PluginCommand &command) { vfsWrite(command); });
    addAction(QStringLiteral("vfsRead"), [this](const PluginCommand &command) { vfsRead(command); });
    addAction(QStringLiteral("vfsDelete"), [this](const PluginCommand &command) { vfsDelete(command); });
    addAction(QStringLiteral("vfsAppend"), [this](const PluginCommand &command) { vfsAppend(command); });
    addAction(QStringLiteral("vfsFileAtt"), [this](const PluginCommand &command) { vfsFileAtt(command); });
    vfsApiInit(packagePath());
}

QString CDVVFSPlugin::packagePath()
{
    return AppPaths::documents() + QLatin1Char('/') + QLatin1String(kPackageName);
}

void CDVVFSPlugin::answerFlag(int code, const PluginCommand &command)
{
    send(PluginResult::ok(code != 0), command);
}

void CDVVFSPlugin::vfsInit(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    answerFlag(vfsApiInit(packagePath()), command);
}

void CDVVFSPlugin::vfsWrite(const PluginCommand &command)
{
    if (command.count() < 3)
        return;
    if (!command.argumentAt(0).isString() || !command.argumentAt(1).isString()) {
        send(PluginResult::error(), command);
        return;
    }
    const int overwrite = boolValue(command.argumentAt(2)) ? 1 : 0;
    answerFlag(vfsApiWrite(bytesOf(command.textAt(0)), bytesOf(command.textAt(1)), overwrite), command);
}

void CDVVFSPlugin::vfsRead(const PluginCommand &command)
{
    if (!command.argumentAt(0).isString()) {
        send(PluginResult::error(), command);
        return;
    }
    const std::optional<QByteArray> data = vfsApiRead(bytesOf(command.textAt(0)));
    if (!data) {
        send(PluginResult::error(), command);
        return;
    }
    send(PluginResult::ok(QString::fromUtf8(*data)), command);
}

void CDVVFSPlugin::vfsDelete(const PluginCommand &command)
{
    const bool deleted = command.argumentAt(0).isString() && vfsApiDelete(bytesOf(command.textAt(0))) == 1;
    send(deleted ? PluginResult::ok() : PluginResult::error(), command);
}

void CDVVFSPlugin::vfsAppend(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    if (!command.argumentAt(0).isString() || !command.argumentAt(1).isString()) {
        send(PluginResult::error(), command);
        return;
    }
    answerFlag(vfsApiAppend(bytesOf(command.textAt(0)), bytesOf(command.textAt(1))), command);
}

void CDVVFSPlugin::vfsFileAtt(const PluginCommand &command)
{
    const QByteArray list = vfsApiFileAtt();
    if (list.isEmpty()) {
        send(PluginResult::error(), command);
        return;
    }
    send(PluginResult::ok(fileEntries(list)), command);
}

QJsonArray CDVVFSPlugin::fileEntries(const QByteArray &list)
{
    QJsonArray entries;
    const QString text = QString::fromUtf8(list).chopped(1);
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        const QStringList parts = piece.split(QLatin1Char('|'));
        if (parts.size() == 2)
            entries.append(QJsonObject{{QStringLiteral("file"), parts.at(0)}, {QStringLiteral("size"), parts.at(1)}});
    }
    return entries;
}

bool CDVVFSPlugin::boolValue(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    if (!value.isString())
        return false;
    const QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}
