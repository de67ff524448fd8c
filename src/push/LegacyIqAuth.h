#pragma once

#include "XmppStream.h"

// The push server's login: a non-SASL "jabber:iq:auth" query that carries,
// besides the user name, resource and clear-text password, the "sea" label.
// No digest is sent; any answer but an error is a success, and the stream is
// not reopened afterwards.
class LegacyIqAuth : public xmpp::AuthMechanism {
public:
    LegacyIqAuth(const QString &password, const QString &sea) : m_password(password), m_sea(sea) {}

    // The login IQ for the address (its resource, or a new UUID text when it has none).
    xmpp::Element start(const xmpp::Jid &myJid) override;
    bool handleAnswer(const xmpp::Element &iq) override;

private:
    QString m_password;
    QString m_sea;
};
