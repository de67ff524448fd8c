#pragma once

#include "HybridPlugin.h"

// Lets a web app ask for a login and test the login state.
class KZCDVAutoLoginCordovaPlugin : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVAutoLoginCordovaPlugin(CommandDelegate *commandDelegate);

    // Posts AUTOLOGIN_NSNOTIFICATION: the container page on screen pushes the
    // login page over the web app. No reply.
    void accountAutoLogin(const PluginCommand &command);
    // OK {"result": "1"} while logged in (for an app that asks for a login),
    // else OK {"result": "0"}.
    void isLogin(const PluginCommand &command);
};
