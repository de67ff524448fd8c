/*
 * Makes XMPP addresses whose parts have passed libidn's stringprep profiles, which are resolved
 * from the shared library at run time on first use. parse only splits the text and leaves every
 * check to make, and withResource also goes through make.
 */
#include "XmppJid.h"

#include "SystemLibrary.h"

#include <stringprep.h>

namespace xmpp {

namespace {

// libidn's stringprep and the three profiles, opened with the first address
// rather than linked: the first window prepares none.
struct Stringprep {
    decltype(&::stringprep) stringprep;
    const Stringprep_profile *nodeprep;
    const Stringprep_profile *nameprep;
    const Stringprep_profile *resourceprep;
};

// Null (logged) when the library cannot be opened: no address can be made.
const Stringprep *libidn()
{
    // A function-local static: resolution runs once, and a failed load stays null for every later
    // call.
    static const Stringprep *table = []() -> const Stringprep * {
        static Stringprep functions;
        SystemLibrary library(KZ_LIBIDN_SONAME, "stringprep");
        library.resolve(functions.stringprep, "stringprep");
        library.resolve(functions.nodeprep, "stringprep_xmpp_nodeprep");
        library.resolve(functions.nameprep, "stringprep_nameprep");
        library.resolve(functions.resourceprep, "stringprep_xmpp_resourceprep");
        return library.ok() ? &functions : nullptr;
    }();
    return table;
}

// One part through its stringprep profile; at most 1023 bytes prepared.
std::optional<QString> prepared(const Stringprep *idn, const QString &part, const Stringprep_profile *profile)
{
    // An empty part is valid and stays empty; only make rejects an empty domain.
    if (part.isEmpty())
        return QString();
    QByteArray buffer = part.toUtf8();
    if (buffer.size() > 1023)
        return std::nullopt;
    // stringprep rewrites the buffer in place and may lengthen the text, so it gets room well
    // beyond the 1023-byte input; the result is read up to its terminating NUL.
    buffer.resize(1024 * 4);
    if (idn->stringprep(buffer.data(), size_t(buffer.size()), Stringprep_profile_flags(0), profile) != STRINGPREP_OK)
        return std::nullopt;
    const QByteArray out(buffer.constData());
    if (out.size() > 1023)
        return std::nullopt;
    return QString::fromUtf8(out);
}

} // namespace

std::optional<Jid> Jid::make(const QString &node, const QString &domain, const QString &resource)
{
    const Stringprep *idn = libidn();
    if (!idn)
        return std::nullopt;
    const auto n = prepared(idn, node, idn->nodeprep);
    const auto d = prepared(idn, domain, idn->nameprep);
    const auto r = prepared(idn, resource, idn->resourceprep);
    if (!n || !d || !r || d->isEmpty())
        return std::nullopt;
    if (n->contains(QLatin1Char('@')) || n->contains(QLatin1Char('/')) || d->contains(QLatin1Char('@')) ||
        d->contains(QLatin1Char('/')))
        return std::nullopt;
    return Jid{*n, *d, *r};
}

std::optional<Jid> Jid::parse(const QString &text)
{
    // Only the first '/' splits, so "a@b/c/d" has the resource "c/d"; a trailing '/' with nothing
    // after it fails.
    const int slash = text.indexOf(QLatin1Char('/'));
    const QString bareText = slash < 0 ? text : text.left(slash);
    const QString resource = slash < 0 ? QString() : text.mid(slash + 1);
    if (slash >= 0 && resource.isEmpty())
        return std::nullopt;
    const int at = bareText.indexOf(QLatin1Char('@'));
    // An '@' in the first place means an empty node and is refused; with no '@' the whole bare
    // text is the domain.
    if (at == 0)
        return std::nullopt;
    return make(at < 0 ? QString() : bareText.left(at), at < 0 ? bareText : bareText.mid(at + 1), resource);
}

QString Jid::bare() const
{
    return node.isEmpty() ? domain : node + QLatin1Char('@') + domain;
}

QString Jid::full() const
{
    return resource.isEmpty() ? bare() : bare() + QLatin1Char('/') + resource;
}

Jid Jid::withResource(const QString &newResource) const
{
    // If the new resource fails preparation, the address comes back with no resource instead of
    // failing.
    return make(node, domain, newResource).value_or(Jid{node, domain, QString()});
}

} // namespace xmpp
