#pragma once

#include "WebAppManifest.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

// A copy of one element of a description file: its name, attributes, text
// and child elements.
using KZWebAppConfigElement = WebAppManifestElement;

// Reads a web app's XML description and groups the root's direct children
// of seven names: "appname", "appsize", "icon", "location", "homepageurl",
// "apptype" and "whitelist", each in document order. The file is read as
// every description is (WebAppManifest: UTF-8, no network access, entity
// expansion or DTD loading). One reader per file; one thread at a time.
class KZWebAppConfigParser {
public:
    using Elements = QList<KZWebAppConfigElement>;
    using Dictionary = QMap<QString, Elements>;

    static const QStringList &elementNames();

    KZWebAppConfigParser() = default;
    explicit KZWebAppConfigParser(const QString &configFilePath) : m_configFilePath(configFilePath) {}

    // The seven arrays by name, or none when the file cannot be read or
    // parsed or has no root element (then nothing changes).
    std::optional<Dictionary> parseWebAppConfigFile();

    QString configFilePath() const { return m_configFilePath; }
    void setConfigFilePath(const QString &path) { m_configFilePath = path; }
    Dictionary configDictionary() const { return m_configDictionary; }
    Elements appName() const { return m_appName; }
    Elements fileSize() const { return m_fileSize; }
    Elements icon() const { return m_icon; }
    Elements location() const { return m_location; }
    Elements url() const { return m_url; }
    Elements appType() const { return m_appType; }
    Elements whiteLists() const { return m_whiteLists; }

private:
    QString m_configFilePath;
    Dictionary m_configDictionary;
    Elements m_appName;
    Elements m_fileSize;
    Elements m_icon;
    Elements m_location;
    Elements m_url;
    Elements m_appType;
    Elements m_whiteLists;
};
