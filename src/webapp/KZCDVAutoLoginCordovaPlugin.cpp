/*
 * Has two actions. accountAutoLogin only posts the auto-login notification and never replies.
 * isLogin replies with "1" or "0" as text and counts a login only when the user is logged in and
 * this app may read the session.
 */
#include "KZCDVAutoLoginCordovaPlugin.h"

#include "GlobalData.h"
#include "KZSessionAccess.h"
#include "NotificationCenter.h"
#include "WebAppNotifications.h"

#include <QJsonObject>

KZCDVAutoLoginCordovaPlugin::KZCDVAutoLoginCordovaPlugin(CommandDelegate *commandDelegate)
    : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("accountAutoLogin"), [this](const PluginCommand &command) { accountAutoLogin(command); });
    addAction(QStringLiteral("isLogin"), [this](const PluginCommand &command) { isLogin(command); });
}

void KZCDVAutoLoginCordovaPlugin::accountAutoLogin(const PluginCommand &)
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(WebAppNotifications::kAutoLogin));
}

void KZCDVAutoLoginCordovaPlugin::isLogin(const PluginCommand &command)
{
    // An app without session rights is told "0" even while the user is logged in.
    const bool loggedIn = GlobalData::shareInstance().isLogin && KZSessionAccess::mayReadSession(*this);
    send(PluginResult::ok(QJsonObject{{QStringLiteral("result"), QString::number(loggedIn ? 1 : 0)}}), command);
}
