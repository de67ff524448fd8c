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

#include <algorithm>
#include <charconv>
#include <limits>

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

// A page of the items: [1] the most to answer, a number of at least 1, and
// [2] the id they come before, a number; nullopt (every item) without [1].
struct ItemsPage {
    qint64 count = 0;
    std::optional<double> before;
};

std::optional<ItemsPage> pageArgument(const PluginCommand &command)
{
    const QJsonValue count = command.argumentAt(1);
    if (!count.isDouble() || !(count.toDouble() >= 1))
        return std::nullopt;
    ItemsPage page;
    page.count = qint64(std::min(count.toDouble(), double(std::numeric_limits<qint32>::max())));
    // Kept as the page's number, not rounded: SQLite compares it with the
    // integer ids exactly.
    if (const QJsonValue before = command.argumentAt(2); before.isDouble())
        page.before = before.toDouble();
    return page;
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
    const std::optional<ItemsPage> page = pageArgument(command);
    // Written as text straight from the rows into the answer, not built as
    // records or JSON objects first: the list has no bound. The members go
    // in the order QJsonObject keeps them (by name), so the text is the one
    // it gave.
    send(PluginResult::okWithMessageWrittenBy([&appId, &page](QString &text) {
             text += u"{\"msginfos\":[";
             const qsizetype first = text.size();
             const auto write = [&text, first](qint64 messageId, QStringView timeStamp, QStringView content) {
                 if (text.size() != first)
                     text += u',';
                 text += u"{\"_id\":";
                 char digits[16];
                 const auto written = std::to_chars(digits, digits + sizeof digits, qint32(messageId));
                 text += QLatin1StringView(digits, written.ptr - digits);
                 text += u",\"msg_body\":";
                 JsonText::appendString(text, content);
                 text += u",\"time\":";
                 JsonText::appendString(text, timeStamp);
                 text += u'}';
             };
             if (!appId.isEmpty() && page) {
                 KZAppNoUrlMsgOperations::eachAppMsgItemBefore(appId, page->count, page->before, write);
             } else if (!appId.isEmpty()) {
                 // Sized once: base64 gives at most 3 bytes for 4 characters
                 // and UTF-8 no fewer bytes than UTF-16 code units; only
                 // escapes go beyond it.
                 const KZAppNoUrlMsgOperations::ItemsSize size = KZAppNoUrlMsgOperations::sizeAppMsgItems(appId);
                 constexpr qsizetype kPerItem = sizeof("{\"_id\":-2147483648,\"msg_body\":\"\",\"time\":\"\"},");
                 text.reserve(text.size() + size.count * kPerItem + size.timeStampLength +
                              size.storedContentLength * 3 / 4 + 8);
                 KZAppNoUrlMsgOperations::eachAppMsgItem(appId, write);
             }
             text += u"]}";
         }),
         command);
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
