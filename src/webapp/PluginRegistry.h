#pragma once

#include <QHash>
#include <QString>

#include <functional>

class CommandDelegate;
class HybridPlugin;

// The plug-in classes by name: ContainerConfig maps a service name to one of
// these names, the container makes the instance. The built-in classes are
// listed in PluginRegistry.cpp; tests add their own. Main thread.
class PluginRegistry {
public:
    using Factory = std::function<HybridPlugin *(CommandDelegate *)>;

    static PluginRegistry &shared();

    void registerClass(const QString &className, Factory factory);
    void unregisterClass(const QString &className);
    bool contains(const QString &className) const { return m_factories.contains(className); }
    // A new instance, owned by the caller; null for an unknown class.
    HybridPlugin *create(const QString &className, CommandDelegate *commandDelegate) const;

    template <typename Plugin> static Factory factory()
    {
        return [](CommandDelegate *delegate) -> HybridPlugin * { return new Plugin(delegate); };
    }

private:
    PluginRegistry();
    QHash<QString, Factory> m_factories;
};
