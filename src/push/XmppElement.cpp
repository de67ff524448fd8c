/*
 * Builds stanzas as trees of Elements and writes them out as UTF-8 XML. Lookups return the first
 * match by a linear scan, and attribute setters keep insertion order. toXml recurses over the
 * children and passes down the namespace in force, so a child in the same namespace writes no
 * xmlns attribute.
 */
#include "XmppElement.h"

namespace xmpp {

// Covers the five XML special characters, so the result fits both character data and single-quoted
// attribute values.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString Element::attribute(const QString &key) const
{
    for (const auto &a : attributes)
        if (a.first == key)
            return a.second;
    return {};
}

bool Element::hasAttribute(const QString &key) const
{
    for (const auto &a : attributes)
        if (a.first == key)
            return true;
    return false;
}

Element &Element::setAttribute(const QString &key, const QString &value)
{
    for (auto &a : attributes) {
        if (a.first == key) {
            a.second = value;
            return *this;
        }
    }
    attributes.append({key, value});
    return *this;
}

const Element *Element::child(const QString &childName, const QString &childNs) const
{
    // An empty childNs matches a child of any namespace.
    for (const Element &c : children)
        if (c.name == childName && (childNs.isEmpty() || c.xmlns == childNs))
            return &c;
    return nullptr;
}

QString Element::childText(const QString &childName) const
{
    const Element *c = child(childName);
    return c ? c->text : QString();
}

Element &Element::addChild(const Element &element)
{
    children.append(element);
    // The reference points into the list and holds only until the list next changes.
    return children.last();
}

Element &Element::addTextChild(const QString &childName, const QString &value)
{
    // Takes this element's namespace, so toXml omits the child's xmlns, as in <query
    // xmlns='jabber:iq:auth'><username>u</username></query>.
    Element c(childName, xmlns);
    c.text = value;
    return addChild(c);
}

QByteArray Element::toXml(const QString &parentNs) const
{
    QString out;
    out += QLatin1Char('<') + name;
    if (!xmlns.isEmpty() && xmlns != parentNs)
        out += QLatin1String(" xmlns='") + escaped(xmlns) + QLatin1Char('\'');
    for (const auto &a : attributes)
        out += QLatin1Char(' ') + a.first + QLatin1String("='") + escaped(a.second) + QLatin1Char('\'');
    // An element with neither text nor children is written self-closed, e.g. <ping
    // xmlns='urn:xmpp:ping'/>.
    if (children.isEmpty() && text.isEmpty())
        return (out + QLatin1String("/>")).toUtf8();
    QByteArray bytes = (out + QLatin1Char('>') + escaped(text)).toUtf8();
    const QString ns = xmlns.isEmpty() ? parentNs : xmlns;
    for (const Element &c : children)
        bytes += c.toXml(ns);
    bytes += "</" + name.toUtf8() + '>';
    return bytes;
}

} // namespace xmpp
