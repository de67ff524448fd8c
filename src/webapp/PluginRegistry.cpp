#include "PluginRegistry.h"

#include "CDVMessageCenter.h"
#include "CDVWathchMessage.h"
#include "DevicePlugin.h"
#include "HybridPlugin.h"
#include "KZCDVAppMenu.h"
#include "NotificationPlugin.h"

PluginRegistry::PluginRegistry()
{
    // Every plug-in class the container can make; a new plug-in adds its line.
    registerClass(QStringLiteral("DevicePlugin"), factory<DevicePlugin>());
    registerClass(QStringLiteral("NotificationPlugin"), factory<NotificationPlugin>());
    registerClass(QStringLiteral("KZCDVAppMenu"), factory<KZCDVAppMenu>());
    registerClass(QStringLiteral("CDVMessageCenter"), factory<CDVMessageCenter>());
    registerClass(QStringLiteral("CDVWathchMessage"), factory<CDVWathchMessage>());
}

PluginRegistry &PluginRegistry::shared()
{
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::registerClass(const QString &className, Factory factory)
{
    m_factories.insert(className, std::move(factory));
}

void PluginRegistry::unregisterClass(const QString &className)
{
    m_factories.remove(className);
}

HybridPlugin *PluginRegistry::create(const QString &className, CommandDelegate *commandDelegate) const
{
    const auto it = m_factories.constFind(className);
    return it == m_factories.constEnd() ? nullptr : (*it)(commandDelegate);
}
