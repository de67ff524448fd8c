#pragma once

#include "HybridPlugin.h"

struct Notification;

// Hands every new message-centre item to the bundled message centre while its
// page is open: one OK answer per item on the callback of the last
// messageupdated call, the callback kept for the next.
class CDVWathchMessage : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVWathchMessage(CommandDelegate *commandDelegate);
    ~CDVWathchMessage() override;

    // Keeps the callback id and listens for new items (once, however often
    // it is called); no reply now.
    void messageupdated(const PluginCommand &command);
    // One new item: {"app_id", "time", "Num", "msg_body"} to the kept callback.
    void sendUpdate(const Notification &notification);

    QString msgUpdateCallBackId() const { return m_msgUpdateCallBackId; }
    void setMsgUpdateCallBackId(const QString &callbackId) { m_msgUpdateCallBackId = callbackId; }

private:
    QString m_msgUpdateCallBackId;
    bool m_subscribed = false;
};
