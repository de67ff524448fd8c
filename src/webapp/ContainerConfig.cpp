#include "ContainerConfig.h"

#include "AppPaths.h"
#include "Logging.h"
#include "WebAppManifest.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

namespace {

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

QString attribute(const xmlNode *node, const char *name)
{
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value)).trimmed();
    xmlFree(value);
    return text;
}

bool named(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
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
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });

    ContainerConfig config;
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        data.isEmpty() ? nullptr : xmlReadMemory(data.constData(), int(data.size()), kFileName, "UTF-8", options));
    const xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        KZLOG_ERROR("Failed to initialize XML parser.");
        return config;
    }
    // The order the page takes them in: plug-ins, start-up plug-ins, access,
    // settings, start page.
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (!named(node, "plugin"))
            continue;
        const QString service = attribute(node, "service");
        const QString className = attribute(node, "class");
        if (service.isEmpty() || className.isEmpty())
            continue;
        config.m_pluginMap.insert(service, className);
        if (WebAppManifest::boolValue(attribute(node, "onload")))
            config.m_startupPlugins.append(service);
    }
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (named(node, "access")) {
            const QString origin = attribute(node, "origin");
            if (!origin.isEmpty())
                config.m_accessOrigins.append(origin);
        }
    }
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (named(node, "preference")) {
            const QString name = attribute(node, "name");
            if (!name.isEmpty())
                config.m_settings.insert(name, attribute(node, "value"));
        }
    }
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (named(node, "content"))
            config.m_startPage = attribute(node, "src");
    }
    config.m_loaded = true;
    return config;
}
