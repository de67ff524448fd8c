#pragma once

#include "KZSettingModel.h"

#include <QString>

#include <functional>

// What the push client needs of the session: who the device and its user
// are, the node whose push server it talks to and the user's sound settings.
// The shell builds it from its session state each time the push side asks
// (KZPushSession), so the push library keeps no session state of its own.
struct PushSessionInfo {
    QString deviceId; // the device's UUID: the push account's user part
    bool isLogin = false;
    QString nameCode; // the logged-in user's name code; empty for a guest
    QString pushHost; // the current node's push server
    quint16 pushPort = 0;
    bool nodeHasWebHome = false; // the node shows a web home page
    KZSettingModel settings;     // sound, vibration, quiet hours, shake-to-open
};

// Asked on the main thread whenever the push side needs the session.
using PushSessionSource = std::function<PushSessionInfo()>;
