/*
 * Reads a web app's description file and sorts the root's elements into seven lists, one for each
 * name that elementNames gives, each kept both in its own field and under its name in the
 * dictionary.
 */
#include "KZWebAppConfigParser.h"

const QStringList &KZWebAppConfigParser::elementNames()
{
    // The order here must match the field pointers in parseWebAppConfigFile, which pair the two by
    // index.
    static const QStringList names = {QStringLiteral("appname"),     QStringLiteral("appsize"),
                                      QStringLiteral("icon"),        QStringLiteral("location"),
                                      QStringLiteral("homepageurl"), QStringLiteral("apptype"),
                                      QStringLiteral("whitelist")};
    return names;
}

std::optional<KZWebAppConfigParser::Dictionary> KZWebAppConfigParser::parseWebAppConfigFile()
{
    if (m_configFilePath.isEmpty())
        return std::nullopt;
    const WebAppManifest manifest = WebAppManifest::fromFile(m_configFilePath);
    if (!manifest.isValid())
        return std::nullopt;

    Elements *fields[] = {&m_appName, &m_fileSize, &m_icon, &m_location, &m_url, &m_appType, &m_whiteLists};
    const QStringList &names = elementNames();
    for (int i = 0; i < names.size(); ++i) {
        // A name with no elements still gets an entry, an empty list, which replaces whatever an
        // earlier parse stored under it.
        Elements found;
        for (const KZWebAppConfigElement &element : manifest.elements()) {
            if (element.name == names.at(i))
                found.append(element);
        }
        *fields[i] = found;
        m_configDictionary.insert(names.at(i), found);
    }
    return m_configDictionary;
}
