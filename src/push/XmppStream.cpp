/*
 * Runs one client XML stream at a time over a QSslSocket, as a state machine driven by socket
 * signals, parsed elements and timers. connectToHost opens the socket and, once TCP is up, sends
 * the stream header (Opening); the server's features move the stream to Connected, where the
 * caller may start TLS (which reopens the stream and yields features and connected() again),
 * register, or log in through an AuthMechanism. Every state change restarts the stage deadline. A
 * loss goes through lost(), which reports it and schedules the next attempt. Incoming bytes are
 * parsed in bounded amounts per turn of the event loop.
 */
#include "XmppStream.h"

#include "HostLookup.h"
#include "Logging.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUuid>

namespace xmpp {

namespace {
const QString kStreamsNs = QStringLiteral("http://etherx.jabber.org/streams");
const QString kTlsNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-tls");
const QString kRegisterNs = QStringLiteral("jabber:iq:register");
const QString kRegisterFeatureNs = QStringLiteral("http://jabber.org/features/iq-register");
const QString kPingNs = QStringLiteral("urn:xmpp:ping");
// A lookup that takes longer counts as a failed connect.
constexpr std::chrono::seconds kLookupTimeout{15};

// How long a closed socket may still take to hand the server our end of the stream.
constexpr std::chrono::seconds kCloseGrace(2);

// Names the stage for the deadline message; Connected is "registering" because its deadline is
// registerTimeout, and the two states without a deadline get no name.
QString stageName(Stream::State state)
{
    switch (state) {
    case Stream::State::Connecting:
        return QStringLiteral("connecting");
    case Stream::State::Opening:
        return QStringLiteral("opening the stream");
    case Stream::State::StartingTls:
        return QStringLiteral("starting TLS");
    case Stream::State::Connected:
        return QStringLiteral("registering");
    case Stream::State::Authenticating:
        return QStringLiteral("logging in");
    case Stream::State::Disconnected:
    case Stream::State::Authenticated:
        break;
    }
    return QString();
}
} // namespace

Stream::Stream(QObject *parent)
    : QObject(parent), m_parser([this](StreamParser::Event event, const Element &e) { onParsed(event, e); })
{
    m_reconnectTimer.setSingleShot(true);
    m_pingTimeoutTimer.setSingleShot(true);
    m_stageTimer.setSingleShot(true);
    m_readTimer.setSingleShot(true);
    // With a zero interval, each read turn runs on the next pass of the event loop, after the
    // events already queued.
    m_readTimer.setInterval(0);
    QObject::connect(&m_readTimer, &QTimer::timeout, this, &Stream::readSome);
    QObject::connect(&m_stageTimer, &QTimer::timeout, this, [this] {
        const QString reason = QStringLiteral("no answer in time while %1").arg(stageName(m_state));
        KZLOG_WARN("push stream to {} given up: {}", m_host, reason);
        abort(reason);
    });
    // Applies the default ping interval and time-out to the ping timers.
    setTiming(Timing());
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, &Stream::sendPing);
    QObject::connect(&m_pingTimeoutTimer, &QTimer::timeout, this,
                     [this] { abort(QStringLiteral("no answer to the keep-alive ping")); });
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        // If the caller made a connectToHost() in the meantime, this retry has nothing to do.
        if (!isDisconnected())
            return;
        QString error;
        if (!connectToHost(&error))
            KZLOG_WARN("reconnection not started: {}", error);
    });
}

Stream::~Stream()
{
    if (m_socket) {
        // Its signals are cut first, so aborting it cannot call lost() on a stream that is being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

void Stream::setHost(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
}

void Stream::setTiming(const Timing &timing)
{
    m_timing = timing;
    m_pingTimer.setInterval(timing.pingInterval);
    m_pingTimeoutTimer.setInterval(timing.pingTimeout);
}

QString Stream::generateId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool Stream::connectToHost(QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!isDisconnected())
        return refuse(QStringLiteral("already connected or connecting"));
    if (m_host.isEmpty())
        return refuse(QStringLiteral("no host name"));
    if (m_myJid.domain.isEmpty())
        return refuse(QStringLiteral("no own address"));

    // Per-connection state is cleared so that nothing of the last connection (features, pending
    // ids, half-parsed bytes) carries into this one.
    m_reconnectTimer.stop();
    m_secure = false;
    m_features = Element();
    m_registerId.clear();
    m_authId.clear();
    m_parser.reset();
    setState(State::Connecting);

    // A new socket each time: the last one was handed to closeSocket(), which deletes it on its
    // own schedule.
    auto *socket = new QSslSocket(this);
    m_socket = socket;
    // Straight to the push server, whatever the application's proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds what Qt buffers unread; because reading is deferred to readSome(), the rest waits in
    // TCP.
    socket->setReadBufferSize(kSocketBuffer);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_tls.caCertificates.isEmpty())
        tls.setCaCertificates(m_tls.caCertificates);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    // The certificate is checked against the configured host name even when the connection goes to
    // a resolved address.
    socket->setPeerVerifyName(m_host);
    QObject::connect(socket, &QSslSocket::connected, this, [this] {
        emit socketConnected();
        openStream();
    });
    QObject::connect(socket, &QSslSocket::readyRead, this, [this] {
        // readyRead only arms the read turn; the bytes are taken in readSome().
        if (!m_readTimer.isActive())
            m_readTimer.start();
    });
    QObject::connect(socket, &QSslSocket::encrypted, this, [this] {
        // After the TLS handshake a new stream begins: the parser state from the clear-text stream
        // is dropped and the header is sent again, which puts the stage back to Opening.
        m_secure = true;
        emit secured();
        m_parser.reset();
        openStream();
    });
    QObject::connect(socket, &QSslSocket::sslErrors, this, [](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            KZLOG_WARN("push server certificate refused: {}", e.errorString());
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, this,
                     [this, socket](QAbstractSocket::SocketError) { lost(socket->errorString()); });
    // Both signals lead to lost(); closeSocket() there cuts the socket's signals, so a single
    // failure is reported through the first of them only.
    QObject::connect(socket, &QSslSocket::disconnected, this, [this] { lost(QStringLiteral("connection closed")); });
    // A numeric address connects at once; only a name goes through the lookup.
    if (!QHostAddress(m_host).isNull()) {
        socket->connectToHost(m_host, m_port);
        return true;
    }
    // Qt's own lookups run on a pool that the app's exit waits for; this one
    // is left behind by a quit.
    HostLookup::lookUp(
        socket, m_host.toStdString(), AF_UNSPEC, kLookupTimeout, [this, socket](const HostLookup::Answer &answer) {
            if (m_socket != socket)
                return; // closed meanwhile
            QHostAddress address;
            // Keeps the first address unless an IPv4 one comes after a non-IPv4 one: for [v6 A, v4
            // B, v4 C] it picks B, and for [v6 A] alone it picks A.
            for (const HostLookup::Address &found : answer.addresses) {
                const QHostAddress candidate(reinterpret_cast<const sockaddr *>(&found.address));
                if (address.isNull() || (candidate.protocol() == QAbstractSocket::IPv4Protocol &&
                                         address.protocol() != QAbstractSocket::IPv4Protocol))
                    address = candidate;
            }
            if (address.isNull()) {
                lost(QStringLiteral("cannot resolve %1: %2").arg(m_host, QString::fromStdString(answer.reason())));
                return;
            }
            socket->connectToHost(address, m_port);
        });
    return true;
}

void Stream::setState(State state)
{
    m_state = state;
    // Each state has its own deadline, counted from entering it; a zero deadline or a state
    // without one stops the stage timer, so Authenticated and Disconnected never time out.
    std::chrono::milliseconds deadline(0);
    switch (state) {
    case State::Connecting:
        deadline = m_timing.connectTimeout;
        break;
    case State::Opening:
        deadline = m_timing.openTimeout;
        break;
    case State::StartingTls:
        deadline = m_timing.tlsTimeout;
        break;
    case State::Connected:
        deadline = m_timing.registerTimeout;
        break;
    case State::Authenticating:
        deadline = m_timing.loginTimeout;
        break;
    case State::Disconnected:
    case State::Authenticated:
        break;
    }
    if (deadline.count() > 0)
        m_stageTimer.start(deadline);
    else
        m_stageTimer.stop();
}

void Stream::readSome()
{
    if (!m_socket)
        return;
    // New bytes only once the last ones are looked at: what waits stays in
    // the socket, which holds a bounded amount.
    if (!m_parser.hasUnparsed())
        m_parser.append(m_socket->read(kReadChunk));
    // At most kElementsPerTurn stanzas go out per turn; another turn is queued while the parser
    // reports more or the socket still holds unread bytes.
    const bool more = m_parser.parse(kElementsPerTurn);
    // The stanzas handed out may have closed the socket.
    if (m_socket && (more || m_socket->bytesAvailable() > 0))
        m_readTimer.start();
}

qint64 Stream::bufferedBytes() const
{
    // Counts both sides of the deferred read: what waits in the socket and what the parser holds
    // but has not yet handed out.
    return (m_socket ? m_socket->bytesAvailable() : 0) + m_parser.pendingBytes();
}

void Stream::openStream()
{
    setState(State::Opening);
    // Written raw because the header stays open until the stream ends, which toXml cannot express;
    // the domain is escaped because it goes into a quoted attribute.
    writeRaw("<?xml version='1.0'?><stream:stream to='" + escaped(m_myJid.domain).toUtf8() +
             "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
}

void Stream::writeRaw(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

bool Stream::send(const Element &element)
{
    // Relies on the enum order: only Disconnected and Connecting come before Opening.
    if (!m_socket || m_state < State::Opening)
        return false;
    writeRaw(element.toXml());
    return true;
}

void Stream::closeSocket(bool flush)
{
    // Timers, mechanism and ping id are cleared first, so no stale time-out or answer acts on the
    // next connection.
    m_pingTimer.stop();
    m_pingTimeoutTimer.stop();
    m_readTimer.stop();
    m_mechanism.reset();
    m_pingId.clear();
    setState(State::Disconnected);
    m_secure = false;
    // Nothing more is read from this connection, not even what is buffered.
    m_parser.reset();
    QSslSocket *socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    // The socket's signals to the stream are cut, so its closing does not report a second loss
    // through lost().
    socket->disconnect(this);
    // A graceful close happens only when TCP is up. The closing tag is queued, and the socket is
    // deleted once it disconnects: at once if disconnectFromHost() already finished, otherwise on
    // disconnection or after kCloseGrace by abort, whichever comes first.
    if (flush && socket->state() == QAbstractSocket::ConnectedState) {
        socket->write("</stream:stream>");
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        else
            QTimer::singleShot(kCloseGrace, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void Stream::disconnect()
{
    m_reconnectTimer.stop();
    // Clears m_retrying so that a later failed attempt starts again with reconnectFirst.
    m_retrying = false;
    if (isDisconnected())
        return;
    closeSocket(true);
    emit disconnected(QString());
}

void Stream::abort(const QString &reason)
{
    if (isDisconnected())
        return;
    // Flushes the closing tag; lost() then finds no socket and only reports the loss and schedules
    // the retry.
    closeSocket(true);
    lost(reason);
}

void Stream::lost(const QString &error)
{
    // Reached directly from socket errors, where the connection is already broken, so nothing is
    // flushed.
    if (m_socket)
        closeSocket(false);
    if (m_reconnectTimer.isActive())
        return; // already handled (error and disconnect both report one loss)
    setState(State::Disconnected);
    emit disconnected(error);
    scheduleReconnect();
}

void Stream::scheduleReconnect()
{
    if (!m_autoReconnect)
        return;
    // The first retry after a login waits reconnectFirst (2 s by default) and each later one waits
    // reconnectRepeat (20 s), until a login succeeds and clears m_retrying.
    const std::chrono::milliseconds delay = m_retrying ? m_timing.reconnectRepeat : m_timing.reconnectFirst;
    m_retrying = true;
    m_reconnectTimer.start(delay);
    emit reconnectScheduled(delay);
}

bool Stream::startTls(QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_secure)
        return refuse(QStringLiteral("the stream is secure already"));
    if (m_state != State::Connected)
        return refuse(QStringLiteral("the stream is not ready"));
    if (!m_features.child(QStringLiteral("starttls"), kTlsNs))
        return refuse(QStringLiteral("the server does not offer STARTTLS"));
    setState(State::StartingTls);
    send(Element(QStringLiteral("starttls"), kTlsNs));
    return true;
}

bool Stream::registerAccount(const QString &password, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_state != State::Connected)
        return refuse(QStringLiteral("the stream is not ready"));
    if (m_tls.required && !m_secure)
        return refuse(QStringLiteral("the stream is not secure"));
    if (!m_features.child(QStringLiteral("register"), kRegisterFeatureNs))
        return refuse(QStringLiteral("the server does not offer in-band registration"));
    if (m_myJid.node.isEmpty())
        return refuse(QStringLiteral("no user name"));
    // The id is kept so that onIq can tell the registration answer from other IQs.
    m_registerId = generateId();
    Element iq(QStringLiteral("iq"), QLatin1String(kClientNs));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set")).setAttribute(QStringLiteral("id"), m_registerId);
    Element &query = iq.addChild(Element(QStringLiteral("query"), kRegisterNs));
    query.addTextChild(QStringLiteral("username"), m_myJid.node);
    query.addTextChild(QStringLiteral("password"), password);
    send(iq);
    return true;
}

bool Stream::authenticate(std::shared_ptr<AuthMechanism> mechanism, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!mechanism)
        return refuse(QStringLiteral("no mechanism"));
    if (m_state != State::Connected)
        return refuse(QStringLiteral("the stream is not ready"));
    if (m_tls.required && !m_secure)
        return refuse(QStringLiteral("the stream is not secure"));
    Element iq = mechanism->start(m_myJid);
    // A mechanism that sets no id, such as LegacyIqAuth, gets a fresh one here.
    if (iq.attribute(QStringLiteral("id")).isEmpty())
        iq.setAttribute(QStringLiteral("id"), generateId());
    m_authId = iq.attribute(QStringLiteral("id"));
    // The mechanism is held until its answer arrives or the connection closes.
    m_mechanism = std::move(mechanism);
    setState(State::Authenticating);
    send(iq);
    return true;
}

void Stream::onParsed(StreamParser::Event event, const Element &element)
{
    switch (event) {
    case StreamParser::Event::StreamOpened:
        // The header needs no action: the features that follow it move the state on.
        break;
    case StreamParser::Event::Element:
        onElement(element);
        break;
    case StreamParser::Event::StreamClosed:
        abort(QStringLiteral("the server closed the stream"));
        break;
    case StreamParser::Event::Malformed:
        // Whatever the server relays ends only this stream; a new one follows.
        KZLOG_WARN("push stream from {} ended: {}", m_host, element.text);
        abort(QStringLiteral("malformed stream: %1").arg(element.text));
        break;
    }
}

void Stream::onElement(const Element &e)
{
    if (e.xmlns == kStreamsNs && e.name == QLatin1String("features")) {
        m_features = e;
        // Features that arrive outside Opening are only stored; after TLS the reopened stream is
        // in Opening again, so connected() fires a second time.
        if (m_state == State::Opening) {
            setState(State::Connected);
            emit connected();
        }
    } else if (e.xmlns == kStreamsNs && e.name == QLatin1String("error")) {
        emit errorReceived(e);
    } else if (e.xmlns == kTlsNs && e.name == QLatin1String("proceed") && m_state == State::StartingTls) {
        // Whatever came after the answer in the clear is not read.
        m_parser.reset();
        m_socket->startClientEncryption();
    } else if (e.xmlns == kTlsNs) {
        abort(QStringLiteral("the server refused STARTTLS"));
    } else if (e.name == QLatin1String("iq")) {
        onIq(e);
    } else if (e.name == QLatin1String("message")) {
        emit messageReceived(e);
    } else if (e.name == QLatin1String("presence")) {
        emit presenceReceived(e);
    }
}

void Stream::onIq(const Element &iq)
{
    const QString id = iq.attribute(QStringLiteral("id"));
    const QString type = iq.attribute(QStringLiteral("type"));
    // Only result and error count as answers; get and set are requests.
    const bool answer = type == QLatin1String("result") || type == QLatin1String("error");
    if (answer && !m_registerId.isEmpty() && id == m_registerId) {
        m_registerId.clear();
        if (type == QLatin1String("result"))
            emit registered();
        else
            emit registrationRefused(iq);
        return;
    }
    // A login answer counts only while Authenticating; otherwise it falls through and is handed
    // out as an ordinary IQ.
    if (answer && !m_authId.isEmpty() && id == m_authId && m_state == State::Authenticating) {
        m_authId.clear();
        const bool ok = m_mechanism && m_mechanism->handleAnswer(iq);
        m_mechanism.reset();
        if (ok) {
            setState(State::Authenticated);
            // A successful login resets the retry schedule and starts the keep-alive.
            m_retrying = false;
            m_pingTimer.start();
            emit authenticated();
        } else {
            // A refused login returns to Connected, which restarts that stage's deadline, so the
            // caller may try again.
            setState(State::Connected);
            emit authenticationRefused(iq);
        }
        return;
    }
    // An error answer to the ping also counts as a pong, since it shows the server is still
    // answering.
    if (answer && !m_pingId.isEmpty() && id == m_pingId) {
        m_pingId.clear();
        m_pingTimeoutTimer.stop();
        emit pongReceived();
        return;
    }
    if (type == QLatin1String("get") && iq.child(QStringLiteral("ping"), kPingNs)) {
        Element pong(QStringLiteral("iq"), QLatin1String(kClientNs));
        // The reply echoes the id and, when the sender is known, is addressed to it.
        pong.setAttribute(QStringLiteral("type"), QStringLiteral("result")).setAttribute(QStringLiteral("id"), id);
        const QString from = iq.attribute(QStringLiteral("from"));
        if (!from.isEmpty())
            pong.setAttribute(QStringLiteral("to"), from);
        send(pong);
        return;
    }
    emit iqReceived(iq);
}

void Stream::sendPing()
{
    if (!isAuthenticated())
        return;
    if (!m_pingId.isEmpty())
        return; // the previous one is still waiting for its answer or time-out
    m_pingId = generateId();
    Element iq(QStringLiteral("iq"), QLatin1String(kClientNs));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("get")).setAttribute(QStringLiteral("id"), m_pingId);
    iq.addChild(Element(QStringLiteral("ping"), kPingNs));
    send(iq);
    // If no answer arrives within pingTimeout, the stream is aborted and reconnection follows.
    m_pingTimeoutTimer.start();
    emit pingSent();
}

} // namespace xmpp
