/*
 * Reads the container's config.xml through the loaded XML library into a ContainerConfig.
 * fromBundle resolves the bundle path, fromFile reads the bytes, and fromData parses them and
 * walks the root's direct children once per element kind. An unopenable file, empty data, no
 * library, a failed parse or no root element all give a default config whose isLoaded() is false.
 */
#include "ContainerConfig.h"

#include "AppPaths.h"
#include "Logging.h"
#include "WebAppManifest.h"
#include "XmlLibrary.h"

#include <QFile>

#include <memory>

namespace {

// Frees the document through the same library that made it; unique_ptr never calls a deleter for a
// null document.
struct DocFree {
    const XmlLibrary *xml;
    void operator()(xmlDoc *doc) const { xml->xmlFreeDoc(doc); }
};

QString attribute(const XmlLibrary *xml, const xmlNode *node, const char *name)
{
    // The returned string belongs to the caller and is freed through the library after being
    // copied; a missing attribute gives an empty text.
    xmlChar *value = xml->xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value)).trimmed();
    xml->freeMemory(value);
    return text;
}

bool named(const XmlLibrary *xml, const xmlNode *node, const char *name)
{
    // Only element nodes match, so text and comment nodes between elements are skipped.
    return node->type == XML_ELEMENT_NODE && xml->xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

} // namespace

ContainerConfig ContainerConfig::fromBundle()
{
    return fromFile(AppPaths::bundleFile(QLatin1String(kFileName)));
}

ContainerConfig ContainerConfig::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromData(file.readAll());
}

ContainerConfig ContainerConfig::fromData(const QByteArray &data)
{
    ContainerConfig config;
    // Empty data never loads the library, and without a library no parse is tried; both cases end
    // at the null-root check below.
    const XmlLibrary *xml = data.isEmpty() ? nullptr : XmlLibrary::get();
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xml ? xml->xmlReadMemory(data.constData(), int(data.size()), kFileName, "UTF-8", options) : nullptr,
        DocFree{xml});
    const xmlNode *root = doc ? xml->xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        KZLOG_ERROR("Failed to initialize XML parser.");
        return config;
    }
    // The order the page takes them in: plug-ins, start-up plug-ins, access,
    // settings, start page.
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (!named(xml, node, "plugin"))
            continue;
        const QString service = attribute(xml, node, "service");
        const QString className = attribute(xml, node, "class");
        if (service.isEmpty() || className.isEmpty())
            continue;
        // A repeated service keeps the last class, but onload is tested per element, so a
        // duplicate can list a service twice in startupPlugins.
        config.m_pluginMap.insert(service, className);
        if (WebAppManifest::boolValue(attribute(xml, node, "onload")))
            config.m_startupPlugins.append(service);
    }
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (named(xml, node, "access")) {
            const QString origin = attribute(xml, node, "origin");
            if (!origin.isEmpty())
                config.m_accessOrigins.append(origin);
        }
    }
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (named(xml, node, "preference")) {
            const QString name = attribute(xml, node, "name");
            if (!name.isEmpty())
                config.m_settings.insert(name, attribute(xml, node, "value"));
        }
    }
    for (const xmlNode *node = root->children; node; node = node->next) {
        // Only the last content element's src is kept; with none the start page stays empty.
        if (named(xml, node, "content"))
            config.m_startPage = attribute(xml, node, "src");
    }
    config.m_loaded = true;
    return config;
}
