#pragma once

#include "HybridPlugin.h"

// Lets a web app take over its page's back button and leave the app.
class KZCDVAppMenu : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVAppMenu(CommandDelegate *commandDelegate);

    // setBackButton: [0] a number or numeric text; not 0: the back button
    // runs the page's "hback();", 0: it works as usual. No reply.
    void setBackButton(const PluginCommand &command);
    // exitApp: posts QUITAPP_NOTIFICATION with the call; no reply.
    void exitApp(const PluginCommand &command);
};
