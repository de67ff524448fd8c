#include "KZWebAppConfigParser.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

namespace {

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

QString fromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// Text and CDATA only: an entity reference stays unexpanded and adds nothing.
void appendText(const xmlNode *node, QString &out)
{
    for (const xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out += fromXml(child->content);
        else if (child->type == XML_ELEMENT_NODE)
            appendText(child, out);
    }
}

KZWebAppConfigElement copyOf(const xmlNode *node)
{
    KZWebAppConfigElement element;
    element.name = fromXml(node->name);
    for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
        QString value;
        for (const xmlNode *part = attribute->children; part; part = part->next) {
            if (part->type == XML_TEXT_NODE)
                value += fromXml(part->content);
        }
        element.attributes.append({fromXml(attribute->name), value});
    }
    appendText(node, element.text);
    for (const xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            element.children.append(copyOf(child));
    }
    return element;
}

} // namespace

const QStringList &KZWebAppConfigParser::elementNames()
{
    static const QStringList names = {QStringLiteral("appname"),     QStringLiteral("appsize"),
                                      QStringLiteral("icon"),        QStringLiteral("location"),
                                      QStringLiteral("homepageurl"), QStringLiteral("apptype"),
                                      QStringLiteral("whitelist")};
    return names;
}

std::optional<KZWebAppConfigParser::Dictionary> KZWebAppConfigParser::parseWebAppConfigFile()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });

    QFile file(m_configFilePath);
    if (m_configFilePath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return std::nullopt;
    // No XML_PARSE_NOENT (entities stay references), no DTD loading, no
    // network, and libxml2's size limits (no XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(data.constData(), int(data.size()), "config.xml", nullptr, options));
    if (!doc)
        return std::nullopt;
    const xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root)
        return std::nullopt;

    Elements *fields[] = {&m_appName, &m_fileSize, &m_icon, &m_location, &m_url, &m_appType, &m_whiteLists};
    const QStringList &names = elementNames();
    for (int i = 0; i < names.size(); ++i) {
        Elements found;
        for (const xmlNode *child = root->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && fromXml(child->name) == names.at(i))
                found.append(copyOf(child));
        }
        *fields[i] = found;
        m_configDictionary.insert(names.at(i), found);
    }
    return m_configDictionary;
}
