/*
 * Answers getDeviceInfo with one JSON object built from QSysInfo, the shared device id and the
 * bridge version constants.
 */
#include "DevicePlugin.h"

#include "GlobalData.h"

#include <QSysInfo>

DevicePlugin::DevicePlugin(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("getDeviceInfo"), [this](const PluginCommand &command) { getDeviceInfo(command); });
}

void DevicePlugin::getDeviceInfo(const PluginCommand &command)
{
    send(PluginResult::ok(deviceProperties()), command);
}

QJsonObject DevicePlugin::deviceProperties()
{
    // Built afresh on every call, so it carries whatever device id GlobalData holds at that
    // moment; "model" is the CPU architecture name such as x86_64 or arm64.
    return QJsonObject{
        {QStringLiteral("model"), QSysInfo::currentCpuArchitecture()},
        // Web apps were written against the phone app and test this word.
        {QStringLiteral("platform"), QStringLiteral("iOS")},
        {QStringLiteral("version"), QSysInfo::productVersion()},
        {QStringLiteral("uuid"), GlobalData::shareInstance().deviceUUID},
        {QStringLiteral("name"), QSysInfo::prettyProductName()},
        {QLatin1String(kBridgeVersionKey), QLatin1String(kBridgeVersion)},
    };
}
