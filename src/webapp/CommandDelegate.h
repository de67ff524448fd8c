#pragma once

#include "PluginResult.h"

#include <QString>

class KZBaseViewController;

// What a plug-in may do with the page that runs it. The container page
// implements it; plug-in tests use a recording double. Main thread only.
class CommandDelegate {
public:
    virtual ~CommandDelegate() = default;

    // Answers the page's call with that callback id. Without keep-callback
    // the id is spent and later answers on it are dropped.
    virtual void sendPluginResult(const PluginResult &result, const QString &callbackId) = 0;
    // The container page, for notices and pages pushed over it; null when the
    // plug-in runs without one.
    virtual KZBaseViewController *viewController() = 0;
    // The open web app takes over the back button (its "hback();") or gives
    // it back; kept per page.
    virtual void setPageHandlesBack(bool handles) = 0;
    // The web app whose pages call: the app the container serves from its
    // own origin (the bridge answers no other page). Plug-ins take the app's
    // folder, stores and rights from it, never from the app opened last.
    // Empty when the container serves no app.
    virtual QString webAppId() = 0;
};
