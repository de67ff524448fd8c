#pragma once

#include "XmppStream.h"

#include <QObject>

namespace testplatform {

// The push service's side of the push server: a client logged in as
// "push@<host>" that sends push messages and sees what devices send to the
// service (their device-registration IQs and receipts).
class PushSender : public QObject {
    Q_OBJECT
public:
    PushSender(const QString &host, quint16 port, const xmpp::TlsOptions &tls, QObject *parent = nullptr);

    // Registers the service's account when it is missing and logs it in.
    void start(const QString &password = QStringLiteral("push-service"));
    bool isOnline() const { return m_online; }
    // Runs the event loop until online (true) or the time is up.
    bool waitUntilOnline(int timeoutMs = 5000);

    // A message stanza to the address, with one child per field, in order;
    // returns its id.
    QString sendMessage(const QString &to, const QList<QPair<QString, QString>> &fields, const QString &id = QString());
    // IQs received so far, oldest first.
    QList<xmpp::Element> iqs() const { return m_iqs; }
    bool waitForIqs(int count, int timeoutMs = 5000);
    xmpp::Stream *stream() { return &m_stream; }

signals:
    void online();
    void iqReceived(const xmpp::Element &iq);

private:
    xmpp::Stream m_stream;
    QString m_password;
    bool m_online = false;
    QList<xmpp::Element> m_iqs;
};

} // namespace testplatform
