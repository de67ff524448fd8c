/*
 * Relays new message-centre items to the page. messageupdated, once CDVMessageCenter admits it,
 * stores the callback id and subscribes to the default notification centre. Each notification then
 * reaches sendUpdate, which answers OK on the stored id with keep-callback set. The destructor
 * removes the observer.
 */
#include "CDVWathchMessage.h"

#include "CDVMessageCenter.h"
#include "CommandDelegate.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"

#include <QJsonObject>

CDVWathchMessage::CDVWathchMessage(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("messageupdated"), [this](const PluginCommand &c) { messageupdated(c); });
}

CDVWathchMessage::~CDVWathchMessage()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void CDVWathchMessage::messageupdated(const PluginCommand &command)
{
    if (!CDVMessageCenter::admit(*this, command))
        return;
    m_msgUpdateCallBackId = command.callbackId();
    // Every admitted call replaces the stored id, but the observer is added only once, so updates
    // follow the latest callback without arriving twice.
    if (m_subscribed)
        return;
    m_subscribed = true;
    NotificationCenter::defaultCenter().addObserver(this, QLatin1String(PushNotifications::kMsgCenterNew),
                                                    [this](const Notification &note) { sendUpdate(note); });
}

void CDVWathchMessage::sendUpdate(const Notification &notification)
{
    // A notification with no object, or one that comes before any messageupdated call, sends
    // nothing.
    if (m_msgUpdateCallBackId.isEmpty() || !notification.object.isValid() || !commandDelegate())
        return;
    PluginResult result = PluginResult::ok(QJsonObject::fromVariantMap(notification.object.toMap()));
    result.setKeepCallback(true);
    commandDelegate()->sendPluginResult(result, m_msgUpdateCallBackId);
}
