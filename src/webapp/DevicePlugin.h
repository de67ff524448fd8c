#pragma once

#include "HybridPlugin.h"

#include <QJsonObject>

// The device information a web app asks for: the machine, the system and its
// version, the app's own device id (the one the platform knows) and the
// bridge version.
class DevicePlugin : public HybridPlugin {
    Q_OBJECT
public:
    // The version of the bridge script, under the key it reads.
    static constexpr const char *kBridgeVersionKey = "hybrid";
    static constexpr const char *kBridgeVersion = "1.0.0";

    explicit DevicePlugin(CommandDelegate *commandDelegate);

    // getDeviceInfo: OK with deviceProperties().
    void getDeviceInfo(const PluginCommand &command);

    static QJsonObject deviceProperties();
};
