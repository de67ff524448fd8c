#pragma once

#include "XmppElement.h"
#include "XmppJid.h"
#include "XmppStreamParser.h"

#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>

#include <chrono>
#include <memory>

class QSslSocket;

namespace xmpp {

// How the stream treats TLS. Required by default: then nothing that carries
// a password goes over a stream that is not secured, and a server that does
// not offer STARTTLS is refused. The server certificate is always verified,
// with the host name checked.
struct TlsOptions {
    bool required = true;
    QList<QSslCertificate> caCertificates; // trust anchors; empty: the system's
};

// The timing of the keep-alive ping, of the reconnection and the deadline of
// each stage of a connection: a stage not done in time ends the attempt, and
// reconnection follows on its schedule.
struct Timing {
    std::chrono::milliseconds pingInterval = std::chrono::seconds(15);
    std::chrono::milliseconds pingTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds reconnectFirst = std::chrono::seconds(2);
    std::chrono::milliseconds reconnectRepeat = std::chrono::seconds(20);
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(20);  // host lookup and TCP
    std::chrono::milliseconds openTimeout = std::chrono::seconds(15);     // the server's header and features
    std::chrono::milliseconds tlsTimeout = std::chrono::seconds(15);      // STARTTLS answer and handshake
    std::chrono::milliseconds registerTimeout = std::chrono::seconds(15); // from the features to the login request
    std::chrono::milliseconds loginTimeout = std::chrono::seconds(15);    // the login answer
};

// A login mechanism run by the stream: it builds the IQ that authenticates
// and judges the server's answer to it.
class AuthMechanism {
public:
    virtual ~AuthMechanism() = default;
    virtual Element start(const Jid &myJid) = 0;
    virtual bool handleAnswer(const Element &iq) = 0;
};

// A client XML stream over TCP with STARTTLS, in-band registration, a
// pluggable IQ login, keep-alive pings and reconnection. It runs on the
// thread that owns it (the main thread in the app) on socket notifications
// and never blocks; every signal is emitted on that thread. What the server
// sends is taken in bounded turns of the event loop, so that no burst holds
// the thread.
class Stream : public QObject {
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, Opening, StartingTls, Connected, Authenticating, Authenticated };

    // Per turn of the event loop: bytes taken from the socket, and stanzas
    // handed out at most.
    static constexpr qint64 kReadChunk = 16 * 1024;
    static constexpr int kElementsPerTurn = 8;
    // What the socket may hold unread; beyond it the server waits (TCP).
    static constexpr qint64 kSocketBuffer = 64 * 1024;

    explicit Stream(QObject *parent = nullptr);
    ~Stream() override;

    void setHost(const QString &host, quint16 port);
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    void setMyJid(const Jid &jid) { m_myJid = jid; }
    Jid myJid() const { return m_myJid; }
    void setTlsOptions(const TlsOptions &options) { m_tls = options; }
    void setTiming(const Timing &timing);
    // Reconnection after a connection that was lost or failed without a
    // disconnect request (on by default).
    void setAutoReconnect(bool on) { m_autoReconnect = on; }

    State state() const { return m_state; }
    bool isDisconnected() const { return m_state == State::Disconnected; }
    bool isConnected() const { return m_state >= State::Connected; }
    bool isAuthenticated() const { return m_state == State::Authenticated; }
    bool isSecure() const { return m_secure; }
    bool isReconnectPending() const { return m_reconnectTimer.isActive(); }
    // The last stream features the server announced.
    Element features() const { return m_features; }
    // Bytes received and not yet handed out as stanzas.
    qint64 bufferedBytes() const;

    // Starts a connection. False, with the reason, when one exists or is being
    // made, or when the host or the own address is missing.
    bool connectToHost(QString *error = nullptr);
    // Sends what is queued, closes the stream and stops reconnection until
    // the next connectToHost().
    void disconnect();
    // Closes the stream as a failure: reconnection follows on its schedule.
    void abort(const QString &reason);

    // Upgrades to TLS. False when already secure, not between negotiations,
    // or not offered by the server.
    bool startTls(QString *error = nullptr);
    // In-band registration of the own address's user part. False when the
    // stream is not ready, the server does not offer it, or TLS is required
    // and missing.
    bool registerAccount(const QString &password, QString *error = nullptr);
    // Logs in with the mechanism; false on the same grounds.
    bool authenticate(std::shared_ptr<AuthMechanism> mechanism, QString *error = nullptr);

    // Sends an element when a connection is open; false otherwise.
    bool send(const Element &element);
    // A new stanza id.
    static QString generateId();

signals:
    void socketConnected();
    // The server's features arrived: after the first negotiation and again
    // after TLS.
    void connected();
    void secured();
    void registered();
    void registrationRefused(const xmpp::Element &answer);
    void authenticated();
    void authenticationRefused(const xmpp::Element &answer);
    void messageReceived(const xmpp::Element &message);
    void iqReceived(const xmpp::Element &iq);
    void presenceReceived(const xmpp::Element &presence);
    void errorReceived(const xmpp::Element &error);
    // The connection ended; the error is empty after a disconnect request.
    void disconnected(const QString &error);
    void pingSent();
    void pongReceived();
    void reconnectScheduled(std::chrono::milliseconds delay);

private:
    void setState(State state);
    void readSome();
    void onParsed(StreamParser::Event event, const Element &element);
    void onElement(const Element &element);
    void onIq(const Element &iq);
    void openStream();
    void writeRaw(const QByteArray &bytes);
    void closeSocket(bool flush);
    void lost(const QString &error);
    void scheduleReconnect();
    void sendPing();

    QString m_host;
    quint16 m_port = 5222;
    Jid m_myJid;
    TlsOptions m_tls;
    Timing m_timing;
    bool m_autoReconnect = true;

    State m_state = State::Disconnected;
    bool m_secure = false;
    QPointer<QSslSocket> m_socket;
    StreamParser m_parser;
    Element m_features;

    QString m_registerId;
    QString m_authId;
    std::shared_ptr<AuthMechanism> m_mechanism;
    QString m_pingId;

    QTimer m_pingTimer;
    QTimer m_pingTimeoutTimer;
    QTimer m_reconnectTimer;
    QTimer m_stageTimer;     // the deadline of the stage under way
    QTimer m_readTimer;      // the next turn of reading
    bool m_retrying = false; // an attempt failed since the last login
};

} // namespace xmpp
