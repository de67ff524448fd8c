/*
 * Bridges page calls to the process-wide VFS store. Argument checks run on the window's thread.
 * Each store call is posted to the single storeQueue thread, and its result hops back with
 * mainAsync to be sent under the call's callback id, so answers come in the calls' order. A failed
 * check answers through fail, which posts too so the error keeps its place, while a call with too
 * few arguments gets no answer at all. m_pending counts posts whose result has not yet come back
 * to the window's thread.
 */
#include "CDVVFSPlugin.h"

#include "AppPaths.h"
#include "DispatchQueue.h"
#include "JsonText.h"
#include "VfsStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace {

// The store takes a null text for a missing one: an empty text stays a text.
QByteArray bytesOf(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return bytes.isNull() ? QByteArray("") : bytes;
}

// A file's name as the store takes it; nullopt for a text that is not valid
// UTF-16 (a lone surrogate), which UTF-8 would turn into another name.
std::optional<QByteArray> nameOf(const QString &text)
{
    if (!QStringView(text).isValidUtf16())
        return std::nullopt;
    return bytesOf(text);
}

// The thread that owns the process-wide store: every store call runs on it.
DispatchQueue &storeQueue()
{
    // The store is made first, so that it ends after the queue, whose end
    // runs the calls still queued.
    [[maybe_unused]] static const VfsStore &store = VfsStore::getInstace();
    static DispatchQueue queue(QStringLiteral("VfsStore"));
    return queue;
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
    // The constructor posts an init of the package folder with an empty command; returning nullopt
    // sends nothing.
    post({}, [path = packagePath()]() -> std::optional<PluginResult> {
        vfsApiInit(path);
        return std::nullopt;
    });
}

QString CDVVFSPlugin::packagePath()
{
    return AppPaths::documents() + QLatin1Char('/') + QLatin1String(kPackageName);
}

void CDVVFSPlugin::post(const PluginCommand &command, Work work)
{
    // This is decremented on the window's thread, and only if the plug-in still exists when the
    // result arrives.
    ++m_pending;
    // Only the callback id goes back: the arguments are let go of on the
    // store's thread.
    const PluginCommand answerTo(command.callbackId(), command.service(), command.action(), {});
    const QPointer<CDVVFSPlugin> self(this);
    storeQueue().async([self, answerTo, work = std::move(work)]() mutable {
        std::optional<PluginResult> result = work();
        // Cleared before hopping back, so the captured command is destroyed on the store's thread.
        work = nullptr;
        DispatchQueue::mainAsync([self, answerTo, result = std::move(result)] {
            if (!self)
                return;
            --self->m_pending;
            if (result)
                self->send(*result, answerTo);
        });
    });
}

void CDVVFSPlugin::fail(const PluginCommand &command)
{
    // In line with the calls before it, so that answers keep the calls' order.
    post(command, []() -> std::optional<PluginResult> { return PluginResult::error(); });
}

PluginResult CDVVFSPlugin::flag(int code)
{
    // Turns a store code into a boolean answer: any nonzero code is OK true, and 0 is OK false.
    return PluginResult::ok(code != 0);
}

void CDVVFSPlugin::vfsInit(const PluginCommand &command)
{
    // With fewer than two arguments there is no answer; the argument values are otherwise unused,
    // since the path is always packagePath.
    if (command.count() < 2)
        return;
    post(command, [path = packagePath()]() -> std::optional<PluginResult> { return flag(vfsApiInit(path)); });
}

void CDVVFSPlugin::vfsWrite(const PluginCommand &command)
{
    if (command.count() < 3)
        return;
    if (!command.argumentAt(0).isString() || !command.argumentAt(1).isString()) {
        fail(command);
        return;
    }
    // The overwrite flag comes from boolValue, so "yes" or 2 give 1, while "0" or "no" give 0.
    const int overwrite = boolValue(command.argumentAt(2)) ? 1 : 0;
    post(command, [command, overwrite]() -> std::optional<PluginResult> {
        const std::optional<QByteArray> name = nameOf(command.textAt(0));
        // An invalid name is answered as the flag of the store's BadArgument code, not as ERROR.
        if (!name)
            return flag(vfs::BadArgument);
        return flag(vfsApiWrite(*name, bytesOf(command.textAt(1)), overwrite));
    });
}

void CDVVFSPlugin::vfsRead(const PluginCommand &command)
{
    if (!command.argumentAt(0).isString()) {
        fail(command);
        return;
    }
    post(command, [command]() -> std::optional<PluginResult> {
        const std::optional<QByteArray> name = nameOf(command.textAt(0));
        std::optional<QByteArray> data = name ? vfsApiRead(*name) : std::nullopt;
        if (!data)
            return PluginResult::error();
        // Written as the answer's text here, so that the window's thread
        // only hands it on.
        QString text = QString::fromUtf8(*data);
        // The raw bytes are dropped before the answer is written, so only the decoded text is held
        // from then on.
        data.reset();
        return PluginResult::okWithMessageWrittenBy([&text](QString &out) { JsonText::appendString(out, text); });
    });
}

void CDVVFSPlugin::vfsDelete(const PluginCommand &command)
{
    if (!command.argumentAt(0).isString()) {
        fail(command);
        return;
    }
    post(command, [command]() -> std::optional<PluginResult> {
        const std::optional<QByteArray> name = nameOf(command.textAt(0));
        // Only a return of exactly 1 counts as deleted; every other value answers ERROR.
        return name && vfsApiDelete(*name) == 1 ? PluginResult::ok() : PluginResult::error();
    });
}

void CDVVFSPlugin::vfsAppend(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    if (!command.argumentAt(0).isString() || !command.argumentAt(1).isString()) {
        fail(command);
        return;
    }
    post(command, [command]() -> std::optional<PluginResult> {
        const std::optional<QByteArray> name = nameOf(command.textAt(0));
        // An invalid name is answered as the flag of NoSuchFile.
        if (!name)
            return flag(vfs::NoSuchFile);
        return flag(vfsApiAppend(*name, bytesOf(command.textAt(1))));
    });
}

void CDVVFSPlugin::vfsFileAtt(const PluginCommand &command)
{
    post(command, []() -> std::optional<PluginResult> {
        const QByteArray list = vfsApiFileAtt();
        // An empty listing answers ERROR rather than an empty array.
        if (list.isEmpty())
            return PluginResult::error();
        return PluginResult::ok(fileEntries(list));
    });
}

QJsonArray CDVVFSPlugin::fileEntries(const QByteArray &list)
{
    QJsonArray entries;
    // The final character is dropped before splitting. For "a.txt|12;b|3;" this gives two entries,
    // {"file":"a.txt","size":"12"} and {"file":"b","size":"3"}, with sizes kept as text. Any piece
    // without exactly one "|" is skipped.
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
    // Leading spaces, one sign and leading zeros are skipped, then the next character decides. "
    // -007" gives '7', so true; "+000" runs out, so false; "yes" gives true and "no" gives false.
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
