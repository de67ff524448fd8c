/*
 * Lets a page wait for the next user change. userchanged keeps the call's callback id and, on its
 * first call only, subscribes to every name in changeNotifications. userDidChange answers the kept
 * id once and clears it, so a page must call again to hear of the next change.
 */
#include "KZCDVSwitchUser.h"

#include "CommandDelegate.h"
#include "GlobalData.h"
#include "KZSessionAccess.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "WebAppNotifications.h"

#include <QJsonObject>

const QStringList &KZCDVSwitchUser::changeNotifications()
{
    // The list is built once, on first use.
    static const QStringList names{
        QLatin1String(SessionNotifications::kLoginSuccess), QLatin1String(SessionNotifications::kLogoffSuccess),
        QLatin1String(SessionNotifications::kAccountSwitch), QLatin1String(WebAppNotifications::kTestNotification)};
    return names;
}

KZCDVSwitchUser::KZCDVSwitchUser(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("userchanged"), [this](const PluginCommand &command) { userchanged(command); });
}

KZCDVSwitchUser::~KZCDVSwitchUser()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KZCDVSwitchUser::userchanged(const PluginCommand &command)
{
    m_callbackId = command.callbackId();
    if (m_observing)
        return;
    // The flag keeps repeated calls from adding the same observers again.
    m_observing = true;
    for (const QString &name : changeNotifications())
        NotificationCenter::defaultCenter().addObserver(this, name, [this](const Notification &) { userDidChange(); });
}

void KZCDVSwitchUser::userDidChange()
{
    if (m_callbackId.isEmpty() || !commandDelegate())
        return;
    const QString callbackId = m_callbackId;
    // Clearing before sending makes the reply one-shot; a notification that comes without a new
    // call is ignored.
    m_callbackId.clear();
    // The platform's login token is never a page's business.
    const QString number =
        KZSessionAccess::mayReadSession(*this) ? GlobalData::shareInstance().publicUserId : QString();
    commandDelegate()->sendPluginResult(
        PluginResult::ok(QJsonObject{{QStringLiteral("username"), number}, {QStringLiteral("userNo"), QString()}}),
        callbackId);
}
