#pragma once

#include "HybridPlugin.h"

// Lets any web app report a user-behaviour event of its own.
class KZCDVEventUpload : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVEventUpload(CommandDelegate *commandDelegate);

    // [0] version id, [1] operation code, [2] function id; reported for the
    // open app and the customer number in use. No reply; with fewer than
    // three arguments nothing happens.
    void eventUpload(const PluginCommand &command);
};
