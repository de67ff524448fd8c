#pragma once

#include "HybridPlugin.h"

#include <QString>
#include <QStringList>

// Tells a web app once that the user changed: a log-in, a log-off or another
// customer number chosen.
class KZCDVSwitchUser : public HybridPlugin {
    Q_OBJECT
public:
    // What counts as a change of user.
    static const QStringList &changeNotifications();

    explicit KZCDVSwitchUser(CommandDelegate *commandDelegate);
    ~KZCDVSwitchUser() override;

    // No reply now; at the next change OK {"username": the number in use,
    // "userNo": ""} on this call. A later call takes the place of an earlier
    // one that is still waiting.
    void userchanged(const PluginCommand &command);

    QString callbackId() const { return m_callbackId; }

private:
    void userDidChange();

    QString m_callbackId;
    bool m_observing = false;
};
