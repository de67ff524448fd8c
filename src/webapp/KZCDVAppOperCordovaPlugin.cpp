/*
 * Serves pages that list apps. getDefaultAppList fetches the user's default apps, writes each into
 * the local app table and replies with rows built by rowOf. openClickApp looks up the tapped app,
 * and answerTap either posts an open notification or replies why the app cannot open and posts a
 * request to show its details. getBindAccount replies with the default customer number for one
 * account type, taken from GlobalData.
 */
#include "KZCDVAppOperCordovaPlugin.h"

#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZDownLoadManager.h"
#include "KZHttpRequest.h"
#include "KZSessionAccess.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "UserInfoModel.h"
#include "WebAppNotifications.h"

#include <QJsonArray>
#include <QPointer>

namespace {
const QString kWebviewName = QStringLiteral("webview");

// Reasons go out as OK results carrying a "result" text, so the page receives them as data rather
// than as failures.
PluginResult because(const char *text)
{
    return PluginResult::ok(QJsonObject{{QStringLiteral("result"), QString::fromUtf8(text)}});
}
} // namespace

KZCDVAppOperCordovaPlugin::KZCDVAppOperCordovaPlugin(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getDefaultAppList"),
              [this](const PluginCommand &command) { getDefaultAppList(command); });
    addAction(QStringLiteral("openClickApp"), [this](const PluginCommand &command) { openClickApp(command); });
    addAction(QStringLiteral("startDownload"), [this](const PluginCommand &command) { startDownload(command); });
    addAction(QStringLiteral("getBindAccount"), [this](const PluginCommand &command) { getBindAccount(command); });
}

QJsonObject KZCDVAppOperCordovaPlugin::rowOf(const KZAppModel &app)
{
    return QJsonObject{{QStringLiteral("appId"), app.appId},
                       {QStringLiteral("appName"), app.appName},
                       {QStringLiteral("iconurl"), app.appIcon},
                       {QStringLiteral("version"), app.version},
                       {QStringLiteral("summary"), app.appDescription},
                       {QStringLiteral("hash_value"), app.apphash},
                       {QStringLiteral("path"), app.downloadUrl}};
}

void KZCDVAppOperCordovaPlugin::getDefaultAppList(const PluginCommand &command)
{
    const QString nameCode = GlobalData::shareInstance().nameCode;
    KZLOG_INFO("{}", nameCode);
    QPointer<KZCDVAppOperCordovaPlugin> self(this);
    KZHttpRequest::getDefaultAndSynchronousAppWithBlock(
        [self, command](const std::optional<QList<KZAppModel>> &apps, const KZCompletionInfo &, bool ok) {
            // A failed request still answers OK with no message, so the page's success callback
            // runs with nothing.
            if (!ok || !apps) {
                if (self)
                    self->send(PluginResult::ok(), command);
                return;
            }
            QJsonArray rows;
            for (const KZAppModel &app : *apps) {
                // Only apps flagged 1 are listed, and never the one named "webview". Every app in
                // the answer still reaches the table below.
                if (app.isDefaultApp == 1 && app.appName != kWebviewName)
                    rows.append(rowOf(app));
                // A known app is rewritten only when it carries default flag 1 or 2, and otherwise
                // keeps its stored record. An unknown app is inserted whatever its flag.
                if (KZAppOperations::queryAppIsAlreadyExist(app.appId)) {
                    if (app.isDefaultApp == 1 || app.isDefaultApp == 2) {
                        KZAppOperations::updateIsDefaultApp(app.appId, app.isDefaultApp, app.downloadUrl);
                        KZAppOperations::updateAppAllContent(app);
                    }
                } else {
                    KZAppOperations::insertAppModel(app);
                }
            }
            if (self)
                self->send(PluginResult::ok(QJsonObject{{QStringLiteral("rows"), rows}}), command);
        },
        QLatin1String(kDefaultAppsPath),
        QJsonObject{{QStringLiteral("userType"), QStringLiteral("1")},
                    {QStringLiteral("userId"), QString()},
                    {QStringLiteral("nameCode"), nameCode}});
}

void KZCDVAppOperCordovaPlugin::openClickApp(const PluginCommand &command)
{
    if (command.count() < 1)
        return;
    const QString appId = KZSessionAccess::textOf(command.argumentAt(0));
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(appId);
    // A tap on an app still downloading gets no reply: the page is not told
    // later either, and nothing opens by itself when the download ends.
    if (app && KZDownLoadManager::sharedDownloadManager().judgeURLisDownLoading(app->downloadUrl))
        return;
    answerTap(command, appId, app);
}

void KZCDVAppOperCordovaPlugin::answerTap(const PluginCommand &command, const QString &appId,
                                          const std::optional<KZAppModel> &app)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const QVariant details = app ? QVariant::fromValue(*app) : QVariant();
    // A pending update takes precedence over the install state. A forced update gets the
    // must-update text, any other gets the new-version text, and no details are shown.
    if (app && app->isHasUpdateMsg) {
        send(because(app->isForceUpdate ? kMustUpdate : kNewVersion), command);
        return;
    }
    // An app missing from the table is handled as not installed, and its details are an empty
    // variant.
    switch (app ? app->state : qint32(KZAppStateNotInstalled)) {
    case KZAppStateInstalled:
        // Opening posts only the id and sends no reply to the page.
        center.postNotificationName(QLatin1String(WebAppNotifications::kOpenApp), appId);
        break;
    case KZAppStateNotInstalled:
        send(because(kNotInstalled), command);
        center.postNotificationName(QLatin1String(WebAppNotifications::kOpenAppDetail), details);
        break;
    case KZAppStateUpdatable:
        send(because(kNewVersion), command);
        center.postNotificationName(QLatin1String(WebAppNotifications::kOpenAppDetail), details);
        break;
    case KZAppStateDownloading:
        send(because(kInstalling), command);
        break;
    // Any other state neither replies nor posts.
    default:
        break;
    }
}

void KZCDVAppOperCordovaPlugin::startDownload(const PluginCommand &command)
{
    if (command.count() < 1)
        return;
    (void)KZAppOperations::queryApp(KZSessionAccess::textOf(command.argumentAt(0)));
}

void KZCDVAppOperCordovaPlugin::getBindAccount(const PluginCommand &command)
{
    // Only the home page, or an app allowed to read the session, gets an answer. Every other
    // caller gets no reply.
    if (command.count() < 1 || !(KZSessionAccess::isHomePage(*this) || KZSessionAccess::mayReadSession(*this)))
        return;
    const QString accountType = KZSessionAccess::textOf(command.argumentAt(0));
    const auto &groups = GlobalData::shareInstance().consnoArr;
    // When no account groups are loaded there is no reply.
    if (!groups)
        return;
    for (const GlobalData::ConsNoGroup &group : *groups) {
        if (group.accountType != accountType)
            continue;
        for (const std::shared_ptr<UserInfoModel> &number : group.accountContent) {
            // The first default number in the first matching group wins. When no group has one, no
            // reply is sent.
            if (number && number->isDefault) {
                send(PluginResult::ok(number->userId), command);
                return;
            }
        }
    }
}
