/*
 * Keeps a table from plug-in class names to factories that make an instance for a command
 * delegate. The private constructor fills the table with the built-in classes, and shared() builds
 * that one table on its first call. Every later registerClass or unregisterClass, such as the ones
 * tests make, therefore changes what create sees for all callers. create only looks a name up and
 * calls its factory; for a class added with factory<Plugin>() that is a new Plugin given the
 * delegate, which the caller then owns.
 */
#include "PluginRegistry.h"

#include "CDVBindAccount2Plugin.h"
#include "CDVBindAccountPlugin.h"
#include "CDVDataBase.h"
#include "CDVFileBreakPointUpload.h"
#include "CDVMessageCenter.h"
#include "CDVPluginCall.h"
#include "CDVVFSPlugin.h"
#include "CDVWathchMessage.h"
#include "DevicePlugin.h"
#include "HybridPlugin.h"
#include "KZCDVAjaxRequest.h"
#include "KZCDVAppMenu.h"
#include "KZCDVAppOperCordovaPlugin.h"
#include "KZCDVAutoLoginCordovaPlugin.h"
#include "KZCDVContentCompression.h"
#include "KZCDVEventUpload.h"
#include "KZCDVFileUpload.h"
#include "KZCDVForward.h"
#include "KZCDVGetGPS.h"
#include "KZCDVLoadConfig.h"
#include "KZCDVLocalMusic.h"
#include "KZCDVLocationInstall.h"
#include "KZCDVNetworkMeter.h"
#include "KZCDVShareURL.h"
#include "KZCDVSwitchUser.h"
#include "KZCDVshareKeyValue.h"
#include "KZCDVtoAppServerUpload.h"
#include "NotificationPlugin.h"

PluginRegistry::PluginRegistry()
{
    // Every plug-in class the container can make; a new plug-in adds its line.
    registerClass(QStringLiteral("DevicePlugin"), factory<DevicePlugin>());
    // The order of these lines does not matter, since lookups go by name; a name given twice keeps
    // the factory of its last line.
    registerClass(QStringLiteral("NotificationPlugin"), factory<NotificationPlugin>());
    registerClass(QStringLiteral("KZCDVAppMenu"), factory<KZCDVAppMenu>());
    registerClass(QStringLiteral("KZCDVLoadConfig"), factory<KZCDVLoadConfig>());
    registerClass(QStringLiteral("KZCDVAutoLoginCordovaPlugin"), factory<KZCDVAutoLoginCordovaPlugin>());
    registerClass(QStringLiteral("KZCDVSwitchUser"), factory<KZCDVSwitchUser>());
    registerClass(QStringLiteral("CDVBindAccountPlugin"), factory<CDVBindAccountPlugin>());
    registerClass(QStringLiteral("CDVBindAccount2Plugin"), factory<CDVBindAccount2Plugin>());
    registerClass(QStringLiteral("KZCDVAppOperCordovaPlugin"), factory<KZCDVAppOperCordovaPlugin>());
    registerClass(QStringLiteral("KZCDVEventUpload"), factory<KZCDVEventUpload>());
    registerClass(QStringLiteral("KZCDVAjaxRequest"), factory<KZCDVAjaxRequest>());
    registerClass(QStringLiteral("CDVVFSPlugin"), factory<CDVVFSPlugin>());
    registerClass(QStringLiteral("CDVDataBase"), factory<CDVDataBase>());
    registerClass(QStringLiteral("KZCDVshareKeyValue"), factory<KZCDVshareKeyValue>());
    registerClass(QStringLiteral("KZCDVNetworkMeter"), factory<KZCDVNetworkMeter>());
    registerClass(QStringLiteral("CDVMessageCenter"), factory<CDVMessageCenter>());
    registerClass(QStringLiteral("CDVWathchMessage"), factory<CDVWathchMessage>());
    registerClass(QStringLiteral("KZCDVFileUpload"), factory<KZCDVFileUpload>());
    registerClass(QStringLiteral("CDVFileBreakPointUpload"), factory<CDVFileBreakPointUpload>());
    registerClass(QStringLiteral("KZCDVtoAppServerUpload"), factory<KZCDVtoAppServerUpload>());
    registerClass(QStringLiteral("KZCDVContentCompression"), factory<KZCDVContentCompression>());
    registerClass(QStringLiteral("KZCDVLocationInstall"), factory<KZCDVLocationInstall>());
    registerClass(QStringLiteral("KZCDVLocalMusic"), factory<KZCDVLocalMusic>());
    registerClass(QStringLiteral("KZCDVShareURL"), factory<KZCDVShareURL>());
    registerClass(QStringLiteral("KZCDVGetGPS"), factory<KZCDVGetGPS>());
    registerClass(QStringLiteral("CDVPluginCall"), factory<CDVPluginCall>());
    registerClass(QStringLiteral("KZCDVForward"), factory<KZCDVForward>());
}

PluginRegistry &PluginRegistry::shared()
{
    // A function-local static: built once, on the first call, with the constructor's built-in
    // classes already in it.
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::registerClass(const QString &className, Factory factory)
{
    // QHash::insert replaces the factory already held under the same name, so registering a name
    // again overrides it rather than adding a second entry.
    m_factories.insert(className, std::move(factory));
}

void PluginRegistry::unregisterClass(const QString &className)
{
    // Removing a name that is not in the table changes nothing; create then answers null for it.
    m_factories.remove(className);
}

HybridPlugin *PluginRegistry::create(const QString &className, CommandDelegate *commandDelegate) const
{
    const auto it = m_factories.constFind(className);
    // An unknown name yields null without calling anything; a known one hands the delegate to its
    // factory unchanged.
    return it == m_factories.constEnd() ? nullptr : (*it)(commandDelegate);
}
