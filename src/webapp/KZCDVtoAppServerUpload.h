#pragma once

#include "HybridPlugin.h"

// Sends a file to the open web app's own service behind the current node's
// ajax address: one form-data part "ipk", signed with the app's codes.
class KZCDVtoAppServerUpload : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVtoAppServerUpload(CommandDelegate *commandDelegate);

    // [0] the app code (the open app's own code is sent, not the page's),
    // [1] the service's server code, [2] the file (a path or a picked file's
    // token), [3] query parameters (an object, may be empty; percent-encoded
    // in the page's order). OK with the service's answer text; ERROR without
    // message when the request failed, nothing came back, or the page may not
    // read the file. No reply for a blank [2].
    void appServerUpload(const PluginCommand &command);
};
