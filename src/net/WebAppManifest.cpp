/*
 * Parses a web app's description into a flat list of copied elements and answers typed lookups on
 * that list. fromFile reads the bytes and hands them to fromData, which refuses empty or non-UTF-8
 * input, parses through the libxml2 table opened at run time, and deep-copies every element child
 * of the root with copyOf, so no libxml2 tree outlives the parse. The lookups only scan the copied
 * list, and for single values the first element of a name answers. appForbiddenDelete builds the
 * installed app's file path and reads one flag from it.
 */
#include "WebAppManifest.h"

#include "KZFileManager.h"
#include "XmlLibrary.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Frees the parsed document through the same library table that created it, which is why the
// deleter carries the table pointer.
struct DocFree {
    const XmlLibrary *xml;
    void operator()(xmlDoc *doc) const { xml->xmlFreeDoc(doc); }
};

// libxml2 gives null for absent text; that becomes a null QString instead of being dereferenced.
QString fromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// Text and CDATA below the node. Entity references stay unexpanded: nothing
// of a declared entity reaches the values.
void appendText(const xmlNode *node, QString &out)
{
    // Depth first, in document order: "<a>x<b>y</b>z</a>" gives "xyz". Other node kinds, such as
    // comments or entity references, add nothing.
    for (const xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out += fromXml(child->content);
        else if (child->type == XML_ELEMENT_NODE)
            appendText(child, out);
    }
}

// Attribute values join only their text children, so an entity reference inside an attribute drops
// out. Each child element is copied in turn, and its text also appears in its parent's text.
WebAppManifestElement copyOf(const xmlNode *node)
{
    WebAppManifestElement element;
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

WebAppManifest WebAppManifest::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromData(file.readAll());
}

WebAppManifest WebAppManifest::fromData(const QByteArray &data)
{
    WebAppManifest manifest;
    if (data.isEmpty())
        return manifest;
    // The decoded string is thrown away. Decoding only proves that every byte is valid UTF-8,
    // because the parser below is told the input is UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(data);
    if (utf8.hasError())
        return manifest;

    const XmlLibrary *xml = XmlLibrary::get();
    if (!xml)
        return manifest;
    // No network access, no error or warning output, and CDATA merged into plain text nodes.
    // "config.xml" below only names the document for the parser.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // DocFree releases the document on every return that follows.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xml->xmlReadMemory(data.constData(), int(data.size()), "config.xml", "UTF-8", options), DocFree{xml});
    if (!doc)
        return manifest;
    const xmlNode *root = xml->xmlDocGetRootElement(doc.get());
    if (!root)
        return manifest;
    for (const xmlNode *child = root->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            manifest.m_elements.append(copyOf(child));
    }
    // Valid once a root element exists. A root with no element children is still valid, with an
    // empty list.
    manifest.m_valid = true;
    return manifest;
}

std::optional<QString> WebAppManifest::text(const QString &element) const
{
    for (const WebAppManifestElement &e : m_elements) {
        if (e.name == element)
            return e.text;
    }
    return std::nullopt;
}

QStringList WebAppManifest::texts(const QString &element) const
{
    QStringList values;
    for (const WebAppManifestElement &e : m_elements) {
        if (e.name == element)
            values.append(e.text);
    }
    return values;
}

bool WebAppManifest::boolean(const QString &element) const
{
    const std::optional<QString> value = text(element);
    return value && boolValue(*value);
}

double WebAppManifest::number(const QString &element) const
{
    const std::optional<QString> value = text(element);
    return value ? doubleValue(*value) : 0;
}

qint64 WebAppManifest::appSize() const
{
    const double size = number(QStringLiteral("appsize"));
    if (!std::isfinite(size))
        return 0;
    // Cut towards zero, held to the range of the field.
    const double limit = double(std::numeric_limits<qint64>::max());
    // The limit as a double rounds up to 2^63, which qint64 cannot hold, so ">=" clamps such
    // values before the cast can overflow. Smaller values are truncated toward zero, e.g. 12.9
    // gives 12 and -3.7 gives -3.
    return size >= limit    ? std::numeric_limits<qint64>::max()
           : size <= -limit ? -std::numeric_limits<qint64>::max()
                            : qint64(size);
}

// Trace: " -007" skips the space, the sign and "00", then finds '7' and returns true. "000" runs
// out of text and returns false. "no" stops at 'n' and returns false.
bool WebAppManifest::boolValue(const QString &text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
           (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

double WebAppManifest::doubleValue(const QString &text)
{
    // Optional sign, then digits with an optional point, or a point and digits, then an optional
    // exponent. "  3.5kg" yields 3.5. "1e" yields 1, because the exponent needs a digit. ".e5"
    // does not match, so the result is 0.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    // Text the pattern accepted can still fail to convert, and then the result is also 0.
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? value : 0;
}

// An invalid id or an app folder that does not exist gives false without reading anything. A file
// that fails to parse has no elements, so its flag reads as false too.
bool WebAppManifest::appForbiddenDelete(const QString &appId)
{
    bool exists = false;
    const std::optional<QString> folder =
        KZFileManager::isValidAppId(appId) ? KZFileManager::getAppPathWithAppId(appId, &exists) : std::nullopt;
    if (!folder || !exists)
        return false;
    return fromFile(*folder + QLatin1Char('/') + QLatin1String(kFileName)).delForbidden();
}
