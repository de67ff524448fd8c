#pragma once

#include "HybridPlugin.h"

// The message centre's data for its page: the apps that have message-centre
// items, the items of one app, marking an item read and deleting one. Only the
// bundled message centre may use it; any other page gets ERROR.
class CDVMessageCenter : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVMessageCenter(CommandDelegate *commandDelegate);

    // OK {"appinfos": [{app_id, app_name, icon, descrip, time, appUnreadCount,
    // msg_body}]}, latest notice first.
    void getAppInfo(const PluginCommand &command);
    // [0] app id: OK {"msginfos": [{_id, time, msg_body}]}, in the order
    // stored; no argument: an empty list. With [1], a number of at least 1,
    // only the newest [1] of them, and with [2], a number, only those whose
    // id is below it: the bundled page asks a screen at a time, older ones as
    // its list scrolls.
    void getAppMessageInfo(const PluginCommand &command);
    // [0] item id; no reply.
    void setMessageReaded(const PluginCommand &command);
    // [0] item id; no reply.
    void deleteMessage(const PluginCommand &command);

    // Whether the plug-in's page is the bundled message centre.
    static bool isMessageCenterPage(CommandDelegate *delegate);
    // Refuses the call (ERROR) unless the page is the message centre.
    static bool admit(const HybridPlugin &plugin, const PluginCommand &command);
};
