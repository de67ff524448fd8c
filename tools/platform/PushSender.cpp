/*
 * Logs a client in as "push@<host>" over an XMPP stream and records the IQs it receives. The
 * constructor wires the stream's signals into a chain: on connect it upgrades to TLS if the stream
 * is not yet secure, then tries to register the account, and logs in with legacy IQ auth whether
 * registration succeeds or is refused. Authentication sends presence and marks the client online.
 * start() must follow construction, because it sets the password that the login step reads. The
 * wait helpers pump the event loop until a condition holds.
 */
#include "PushSender.h"

#include "LegacyIqAuth.h"
#include "Logging.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace testplatform {

PushSender::PushSender(const QString &host, quint16 port, const xmpp::TlsOptions &tls, QObject *parent)
    : QObject(parent)
{
    m_stream.setHost(host, port);
    m_stream.setTlsOptions(tls);
    m_stream.setMyJid(xmpp::Jid::make(QStringLiteral("push"), host, QStringLiteral("service")).value_or(xmpp::Jid()));
    // The lambda reads m_password when it runs, not when it is made, so it uses the password that
    // start() stored.
    auto login = [this] { m_stream.authenticate(std::make_shared<LegacyIqAuth>(m_password, QString())); };
    connect(&m_stream, &xmpp::Stream::connected, this, [this] {
        // While STARTTLS is under way, registration is put off until the stream is secure.
        if (!m_stream.isSecure() && m_stream.startTls())
            return;
        // A false result means no registration was sent, so it logs in at once instead of waiting
        // for registered or registrationRefused.
        if (!m_stream.registerAccount(m_password))
            m_stream.authenticate(std::make_shared<LegacyIqAuth>(m_password, QString()));
    });
    connect(&m_stream, &xmpp::Stream::registered, this, login);
    connect(&m_stream, &xmpp::Stream::registrationRefused, this, login);
    connect(&m_stream, &xmpp::Stream::authenticated, this, [this] {
        m_stream.send(xmpp::Element(QStringLiteral("presence"), QLatin1String(xmpp::kClientNs)));
        m_online = true;
        emit online();
    });
    // Only the online flag is reset; IQs received before the disconnect stay in m_iqs.
    connect(&m_stream, &xmpp::Stream::disconnected, this, [this] { m_online = false; });
    connect(&m_stream, &xmpp::Stream::iqReceived, this, [this](const xmpp::Element &iq) {
        m_iqs.append(iq);
        emit iqReceived(iq);
    });
}

void PushSender::start(const QString &password)
{
    m_password = password;
    QString error;
    if (!m_stream.connectToHost(&error))
        KZLOG_ERROR("push sender cannot connect: {}", error);
}

namespace {
// Each pass runs a nested event loop for 10 ms so that stream signals get delivered, then checks
// again. done() is tested before the deadline, so with a timeout of 0 the result is just done()'s
// current value.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
} // namespace

bool PushSender::waitUntilOnline(int timeoutMs)
{
    return runUntil([this] { return m_online; }, timeoutMs);
}

bool PushSender::waitForIqs(int count, int timeoutMs)
{
    return runUntil([this, count] { return m_iqs.size() >= count; }, timeoutMs);
}

QString PushSender::sendMessage(const QString &to, const QList<QPair<QString, QString>> &fields, const QString &id)
{
    xmpp::Element message(QStringLiteral("message"), QLatin1String(xmpp::kClientNs));
    // An empty id gets a generated one, and the caller gets it back either way.
    const QString stanzaId = id.isEmpty() ? xmpp::Stream::generateId() : id;
    message.setAttribute(QStringLiteral("id"), stanzaId)
        .setAttribute(QStringLiteral("to"), to)
        .setAttribute(QStringLiteral("type"), QStringLiteral("chat"));
    // Fields become children in list order, and a repeated name gives one child per entry.
    for (const auto &field : fields)
        message.addTextChild(field.first, field.second);
    m_stream.send(message);
    return stanzaId;
}

} // namespace testplatform
