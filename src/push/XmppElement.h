#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace xmpp {

inline constexpr const char *kClientNs = "jabber:client";

// One XML element of the stream: a stanza or a part of one. Attributes keep
// the order in which they were set, as peers may read them in order.
struct Element {
    QString name;
    QString xmlns; // the element's namespace (inherited ones included)
    QList<QPair<QString, QString>> attributes;
    QList<Element> children;
    QString text; // character data directly inside the element

    Element() = default;
    Element(const QString &name, const QString &xmlns = QString()) : name(name), xmlns(xmlns) {}

    bool isNull() const { return name.isEmpty(); }
    QString attribute(const QString &key) const;
    bool hasAttribute(const QString &key) const;
    // Sets (or replaces in place) an attribute; returns the element for chaining.
    Element &setAttribute(const QString &key, const QString &value);
    // The first child of that name (and namespace, when given), or null.
    const Element *child(const QString &childName, const QString &childNs = QString()) const;
    // The text of the first child of that name, empty when there is none.
    QString childText(const QString &childName) const;
    // Appends a child and returns it.
    Element &addChild(const Element &element);
    // Appends <childName>text</childName> in this element's namespace.
    Element &addTextChild(const QString &childName, const QString &value);

    // Serialised as it goes on the wire; the namespace is written only where
    // it differs from the parent's.
    QByteArray toXml(const QString &parentNs = QLatin1String(kClientNs)) const;
};

// Escapes text for character data and attribute values.
QString escaped(const QString &text);

} // namespace xmpp
