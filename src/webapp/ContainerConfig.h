#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The container's own configuration, "config.xml" of the application bundle
// (not a web app's description):
//
//   <container>
//     <plugin service="Device" class="DevicePlugin" onload="false"/>
//     <access origin="https://example.com"/>
//     <preference name="AllowInlineMediaPlayback" value="false"/>
//     <content src="index.html"/>
//   </container>
//
// Parsed without network access, DTD loading or entity substitution.
class ContainerConfig {
public:
    static constexpr const char *kFileName = "config.xml";

    // The bundle's file; empty (not loaded) when it is missing or broken.
    static ContainerConfig fromBundle();
    static ContainerConfig fromFile(const QString &path);
    static ContainerConfig fromData(const QByteArray &data);

    bool isLoaded() const { return m_loaded; }
    // Service name to plug-in class name.
    QHash<QString, QString> pluginMap() const { return m_pluginMap; }
    // Services whose plug-in is made when the page starts, in file order.
    QStringList startupPlugins() const { return m_startupPlugins; }
    // Origins ("scheme://host[:port]") whose pages may use the bridge.
    QStringList accessOrigins() const { return m_accessOrigins; }
    QHash<QString, QString> settings() const { return m_settings; }
    QString startPage() const { return m_startPage; }

private:
    bool m_loaded = false;
    QHash<QString, QString> m_pluginMap;
    QStringList m_startupPlugins;
    QStringList m_accessOrigins;
    QHash<QString, QString> m_settings;
    QString m_startPage;
};
