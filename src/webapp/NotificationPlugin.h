#pragma once

#include "HybridPlugin.h"

// Notices a web app puts on its page.
class NotificationPlugin : public HybridPlugin {
    Q_OBJECT
public:
    explicit NotificationPlugin(CommandDelegate *commandDelegate);

    // toast: [0] a text, shown for a second over the page; no reply.
    void toast(const PluginCommand &command);
};
