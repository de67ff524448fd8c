#pragma once

#include <QString>

#include <optional>

namespace xmpp {

// An XMPP address, its parts prepared (nodeprep, nameprep, resourceprep) so
// that equal addresses compare equal.
struct Jid {
    QString node;
    QString domain;
    QString resource;

    // "node@domain/resource", each part optional but the domain; nullopt when
    // a part fails its preparation or is too long.
    static std::optional<Jid> parse(const QString &text);
    static std::optional<Jid> make(const QString &node, const QString &domain, const QString &resource = QString());

    QString bare() const;
    QString full() const;
    Jid withResource(const QString &newResource) const;
    bool operator==(const Jid &) const = default;
};

} // namespace xmpp
