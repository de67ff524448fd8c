#include "CDVMessageCenter.h"

#include "AppPaths.h"
#include "CommandDelegate.h"
#include "HybridContainerPage.h"
#include "JsonText.h"
#include "KZAppIconCache.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

const char kMsgCenterFolder[] = "MsgCenter";

// The page runs on its own origin and cannot load a file path: a kept icon
// goes to it as a data address (the file holds PNG data). Beyond the cap, or
// unreadable, the icon's platform address is used.
constexpr qint64 kIconDataCap = 512 * 1024;

QString iconForPage(const KZAppModel &app)
{
    bool exists = false;
    QFile file(KZAppIconCache::appIconPathForAppId(app.appId, &exists));
    if (!exists || file.size() > kIconDataCap || !file.open(QIODevice::ReadOnly))
        return app.appIcon;
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(file.readAll().toBase64());
}

// The integer value of a number or of a text's leading digits; nullopt when
// there is no argument.
std::optional<qint64> idArgument(const PluginCommand &command)
{
    if (command.count() < 1)
        return std::nullopt;
    const QJsonValue value = command.argumentAt(0);
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return qint64(value.toDouble());
}

} // namespace

CDVMessageCenter::CDVMessageCenter(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getAppInfo"), [this](const PluginCommand &c) { getAppInfo(c); });
    addAction(QStringLiteral("getAppMessageInfo"), [this](const PluginCommand &c) { getAppMessageInfo(c); });
    addAction(QStringLiteral("setMessageReaded"), [this](const PluginCommand &c) { setMessageReaded(c); });
    addAction(QStringLiteral("deleteMessage"), [this](const PluginCommand &c) { deleteMessage(c); });
}

bool CDVMessageCenter::isMessageCenterPage(CommandDelegate *delegate)
{
    if (!delegate)
        return false;
    const auto *page = qobject_cast<HybridContainerPage *>(delegate->viewController());
    if (!page || page->appFolder().isEmpty())
        return false;
    const QString folder = QFileInfo(page->appFolder()).canonicalFilePath();
    const QString own = QFileInfo(AppPaths::bundleFile(QLatin1String(kMsgCenterFolder))).canonicalFilePath();
    return !folder.isEmpty() && folder == own;
}

bool CDVMessageCenter::admit(const HybridPlugin &plugin, const PluginCommand &command)
{
    if (isMessageCenterPage(plugin.commandDelegate()))
        return true;
    KZLOG_WARN("message-centre action {} refused: the page is not the message centre", command.action());
    if (plugin.commandDelegate())
        plugin.commandDelegate()->sendPluginResult(PluginResult::error(QStringLiteral("not available")),
                                                   command.callbackId());
    return false;
}

void CDVMessageCenter::getAppInfo(const PluginCommand &command)
{
    if (!admit(*this, command))
        return;
    QJsonArray apps;
    const QHash<QString, qint64> unread = KZAppNoUrlMsgOperations::countUnreadMsgByApp();
    for (const KZAppModel &app : KZAppOperations::queryAppWithNoUrlMessage()) {
        apps.append(QJsonObject{
            {QStringLiteral("app_id"), app.appId},
            {QStringLiteral("app_name"), app.appName},
            {QStringLiteral("icon"), iconForPage(app)},
            {QStringLiteral("descrip"), app.appDescription},
            {QStringLiteral("time"), app.lastNotifyTime},
            {QStringLiteral("appUnreadCount"), unread.value(app.appId)},
            {QStringLiteral("msg_body"), app.lastNotify},
        });
    }
    send(PluginResult::ok(QJsonObject{{QStringLiteral("appinfos"), apps}}), command);
}

void CDVMessageCenter::getAppMessageInfo(const PluginCommand &command)
{
    if (!admit(*this, command))
        return;
    const QString appId = command.textAt(0);
    const QList<KZAppMsgModel> items =
        appId.isEmpty() ? QList<KZAppMsgModel>() : KZAppNoUrlMsgOperations::queryAppMsgItems(appId);
    // Written as text, not built as JSON objects: the list has no bound, and
    // the bridge hands the page text anyway. The members go in the order
    // QJsonObject keeps them (by name), so the text is the one it gave.
    qsizetype size = 16;
    for (const KZAppMsgModel &item : items)
        size += item.content.size() + item.timeStamp.size() + 48;
    QString text;
    text.reserve(size);
    text += u"{\"msginfos\":[";
    for (const KZAppMsgModel &item : items) {
        text += u"{\"_id\":";
        text += QString::number(qint32(item.messageId));
        text += u",\"msg_body\":";
        JsonText::appendString(text, item.content);
        text += u",\"time\":";
        JsonText::appendString(text, item.timeStamp);
        text += u"},";
    }
    if (!items.isEmpty())
        text.chop(1);
    text += u"]}";
    send(PluginResult::okWithMessageText(std::move(text)), command);
}

void CDVMessageCenter::setMessageReaded(const PluginCommand &command)
{
    if (!admit(*this, command))
        return;
    if (const std::optional<qint64> id = idArgument(command))
        KZAppNoUrlMsgOperations::setMessageReaded(*id);
}

void CDVMessageCenter::deleteMessage(const PluginCommand &command)
{
    if (!admit(*this, command))
        return;
    if (const std::optional<qint64> id = idArgument(command))
        KZAppNoUrlMsgOperations::deleteMsgByMsgId(*id);
}
