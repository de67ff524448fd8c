/*
 * Builds the push server's login IQ, which has no id of its own (the stream adds one), from the
 * address, the password and the "sea" value; any answer whose type is not "error" counts as a
 * success.
 */
#include "LegacyIqAuth.h"

#include <QUuid>

xmpp::Element LegacyIqAuth::start(const xmpp::Jid &myJid)
{
    xmpp::Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"));
    xmpp::Element &query = iq.addChild(xmpp::Element(QStringLiteral("query"), QStringLiteral("jabber:iq:auth")));
    query.addTextChild(QStringLiteral("username"), myJid.node);
    // With no resource in the address, each call binds a fresh upper-case UUID.
    query.addTextChild(QStringLiteral("resource"), myJid.resource.isEmpty()
                                                       ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                                       : myJid.resource);
    query.addTextChild(QStringLiteral("password"), m_password);
    query.addTextChild(QStringLiteral("sea"), m_sea);
    return iq;
}

bool LegacyIqAuth::handleAnswer(const xmpp::Element &iq)
{
    return iq.attribute(QStringLiteral("type")) != QLatin1String("error");
}
