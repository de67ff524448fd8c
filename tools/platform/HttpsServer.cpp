/*
 * Serves HTTP/1.1 over TLS to local clients, passing each parsed request to a responder and
 * writing back the Answer it returns. HttpsServer accepts sockets, caps how many are open and
 * hands each one to an HttpsConnection, which owns the socket and deletes itself once it closes. A
 * connection parses a head, reads a Content-Length body, calls the server's respond and writes the
 * answer. A large body is fed out as the socket drains, and further pipelined requests wait in the
 * buffer until it is out. An idle timer drops quiet connections, and an answer can be held back
 * for good (silent) or spread over time (paced).
 */
#include "HttpsServer.h"

#include "Logging.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace testplatform {

namespace {

// Request line and headers together; more is refused.
constexpr qsizetype kMaxHeadSize = 64 * 1024;

// Gives the reason text for the status line and for fail()'s plain bodies. Any code not listed
// gets the word Status, so 201 goes out as "201 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    default:
        return "Status";
    }
}

} // namespace

// One client connection: reads requests one after another and answers each
// before the next is taken.
class HttpsConnection : public QObject {
public:
    // The connection is the socket's parent, so deleting the connection frees the socket. It is
    // also a child of the server, so it goes when the server does. The single-shot idle timer
    // starts here, and each read or body write restarts it.
    HttpsConnection(QSslSocket *socket, HttpsServer *server) : QObject(server), m_socket(socket), m_server(server)
    {
        socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->m_idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            KZLOG_VERBOSE("closing an idle connection");
            abort();
        });
        m_idle.start();
        connect(socket, &QSslSocket::readyRead, this, &HttpsConnection::readRequests);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &HttpsConnection::feedBody);
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                KZLOG_VERBOSE("connection error: {}", m_socket->errorString());
            // Every error, including the client hanging up, ends in close(). close() still lets a
            // pending body finish while the socket is connected.
            close();
        });
    }

    // Drops the connection now; the object goes on the next event-loop turn,
    // since this may run inside one of its own answers.
    void abort()
    {
        // Set first so that feedBody, readRequests and a paced timer do nothing more on this
        // object.
        m_closing = true;
        m_socket->abort();
        deleteLater();
    }

    void close()
    {
        if (m_closing)
            return;
        // While an answer's body is still being fed, closing waits; feedBody calls close() again
        // after the last piece.
        if (m_bodyAt < m_body.size() && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_closeAfterBody = true; // once the body is out
            return;
        }
        m_closing = true;
        // disconnectFromHost first sends what is buffered, and the disconnected signal then
        // deletes the object. When the socket is already unconnected no signal will come, so the
        // object is deleted here.
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

private:
    enum class State { Head, Body };

    QTimer m_idle;

    void readRequests()
    {
        // A silent connection reads nothing more and no longer restarts the idle timer, so the
        // timer aborts it once the idle timeout passes.
        if (m_closing || m_silent)
            return;
        m_idle.start();
        if (m_bodyAt < m_body.size()) {
            // The next request waits until this answer's body is out.
            m_buffer.append(m_socket->readAll());
            return;
        }
        m_buffer.append(m_socket->readAll());
        // Handles pipelined requests in one pass while no body is pending. After an answer whose
        // body could not all be queued, the loop stops, and feedBody queues this call again once
        // the body is out.
        while (!m_closing && m_bodyAt >= m_body.size()) {
            if (m_state == State::Head && !readHead())
                return;
            if (m_state == State::Body) {
                if (m_buffer.size() < m_bodyLength)
                    return;
                // When exactly the body is buffered, it is moved out without a copy. When there is
                // more, the rest begins the next request: a 10-byte body with 25 bytes buffered
                // leaves 15 bytes for the next head.
                if (m_buffer.size() == m_bodyLength) {
                    m_request.body = std::exchange(m_buffer, QByteArray());
                } else {
                    m_request.body = m_buffer.left(m_bodyLength);
                    m_buffer.remove(0, m_bodyLength);
                }
                m_state = State::Head;
                answer();
            }
        }
    }

    // True when a whole head was taken and the body is due.
    bool readHead()
    {
        // The head ends at the first blank line. If there is none yet but more than 64 KiB is
        // buffered, the answer is already 431, since the head can only grow.
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeadSize)
                fail(431);
            return false;
        }
        if (end > kMaxHeadSize) {
            fail(431);
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        // Drops the head and its four-byte terminator, leaving only body bytes or the bytes of the
        // next request.
        m_buffer.remove(0, end + 4);

        m_request = RecordedRequest();
        const QList<QByteArray> parts = lines.first().trimmed().split(' ');
        // The request line needs exactly three space-separated parts and an HTTP/1.x version, as
        // in "GET /x HTTP/1.1".
        if (parts.size() != 3 || parts[0].isEmpty() || !parts[2].startsWith("HTTP/1.")) {
            fail(400);
            return false;
        }
        m_request.method = parts[0];
        if (!setTarget(parts[1])) {
            fail(400);
            return false;
        }
        const bool http10 = parts[2] == "HTTP/1.0";

        std::optional<qint64> length;
        bool expectContinue = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // A header name must be non-empty, with no spaces or tabs. Folded continuation lines
            // start with whitespace, so they fail here too.
            if (colon <= 0 || line.left(colon).contains(' ') || line.left(colon).contains('\t')) {
                fail(400);
                return false;
            }
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            m_request.headers.append({name, value});
            const QByteArray lower = name.toLower();
            if (lower == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                // Repeated Content-Length headers are allowed only when their values are equal; a
                // second, different value answers 400.
                if (!ok || n < 0 || (length && *length != n)) {
                    fail(400);
                    return false;
                }
                length = n;
            } else if (lower == "transfer-encoding") {
                fail(501);
                return false;
            } else if (lower == "expect" && value.toLower() == "100-continue") {
                expectContinue = true;
            }
        }
        const QByteArray connection = m_request.header("Connection").toLower();
        // An HTTP/1.0 connection stays open only when the client asks for keep-alive; a 1.1
        // connection stays open unless the client sends close.
        m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");

        // No Content-Length means an empty body. The size limit is checked before any body byte is
        // read and before 100 Continue is sent, so a client waiting for that gets 413 instead.
        m_bodyLength = length.value_or(0);
        if (m_bodyLength > m_server->m_maxBodySize) {
            fail(413);
            return false;
        }
        if (expectContinue && m_bodyLength > 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        // Makes room for the whole body so that appending it does not reallocate; the 413 check
        // above bounds how much is reserved.
        m_buffer.reserve(m_bodyLength);
        m_state = State::Body;
        return true;
    }

    // Returns true when the target yields a path starting with '/'. The path is percent-decoded,
    // while the query stays encoded for QUrlQuery to decode field by field. For example,
    // /a%20b?x=%2B gives the path "/a b" and the query "x=%2B".
    bool setTarget(const QByteArray &target)
    {
        QByteArray path = target;
        if (!target.startsWith('/')) {
            // Absolute form: keep only path and query.
            const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
            if (!url.isValid() || url.scheme().isEmpty())
                return false;
            path = url.path(QUrl::FullyEncoded).toLatin1();
            if (url.hasQuery())
                path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        }
        const qsizetype mark = path.indexOf('?');
        m_request.path = QUrl::fromPercentEncoding(mark < 0 ? path : path.left(mark));
        m_request.query = mark < 0 ? QString() : QString::fromLatin1(path.mid(mark + 1));
        return m_request.path.startsWith(QLatin1Char('/'));
    }

    void answer()
    {
        const Answer reply = m_server->respond(m_request);
        // A silent answer sends nothing and stops all further reading on this connection.
        if (reply.silent) {
            m_silent = true;
            m_request = RecordedRequest();
            return;
        }
        // An answer that says it ends the connection ends it.
        for (const auto &[name, value] : reply.headers) {
            if (name.toLower() == "connection" && value.toLower().contains("close"))
                m_keepAlive = false;
        }
        // Pacing is skipped for HEAD requests and empty bodies, which are written at once.
        if (reply.paceMilliseconds > 0 && m_request.method != "HEAD" && !reply.body.isEmpty()) {
            writePaced(reply);
            m_request = RecordedRequest();
            return;
        }
        // A HEAD answer still states the body's Content-Length, but only the head is sent.
        write(reply, m_request.method == "HEAD");
        m_request = RecordedRequest();
        if (!m_keepAlive)
            close();
    }

    // Every framing error ends the connection, since the rest of the buffer can no longer be
    // parsed. The body is the reason phrase plus a newline, such as "Bad Request".
    void fail(int status)
    {
        m_keepAlive = false;
        write(Answer::raw(status, reasonPhrase(status) + '\n'), false);
        close();
    }

    void write(const Answer &reply, bool headOnly)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty())
            head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        // The Connection header follows m_keepAlive as it stands, including a close that the
        // reply's own headers asked for.
        head += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (headOnly)
            return;
        m_body = reply.body;
        m_bodyAt = 0;
        feedBody();
    }

    // A large body goes out a piece at a time as the socket sends it, instead
    // of being enciphered whole into the socket's buffer at once.
    void feedBody()
    {
        // At most about 1 MiB is queued in the socket at a time, and encryptedBytesWritten calls
        // this again as the socket drains. A 2.5 MiB body thus goes out as pieces of 1 MiB, 1 MiB
        // and 0.5 MiB.
        constexpr qsizetype kPiece = 1024 * 1024;
        if (m_closing || m_bodyAt >= m_body.size())
            return;
        m_idle.start();
        while (m_bodyAt < m_body.size() && m_socket->encryptedBytesToWrite() + m_socket->bytesToWrite() < kPiece) {
            const qsizetype size = std::min(kPiece, m_body.size() - m_bodyAt);
            m_socket->write(m_body.constData() + m_bodyAt, size);
            m_bodyAt += size;
        }
        if (m_bodyAt < m_body.size())
            return;
        m_body = QByteArray();
        m_bodyAt = 0;
        if (m_closeAfterBody) {
            close();
            return;
        }
        // Queued rather than called directly, so readRequests does not run inside the socket
        // signal that called feedBody. Requests that arrived in the meantime are then parsed.
        if (!m_buffer.isEmpty())
            QMetaObject::invokeMethod(this, &HttpsConnection::readRequests, Qt::QueuedConnection);
    }

    // The body in twenty slices spread over the answer's pace, so that a
    // client shows its progress; the connection closes after the last one.
    void writePaced(Answer reply)
    {
        m_keepAlive = false;
        QByteArray body = std::exchange(reply.body, QByteArray());
        const qsizetype length = body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty())
            head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
        constexpr int kSlices = 20;
        // The slice size is rounded up so that twenty slices cover the body, with at least one
        // byte each. 1000 bytes give 50-byte slices, sent every 100 ms for a 2000 ms pace. 7 bytes
        // give 1-byte slices, so there are only seven ticks.
        const qsizetype slice = qMax<qsizetype>(1, (length + kSlices - 1) / kSlices);
        auto *timer = new QTimer(this);
        timer->setInterval(qMax(1, reply.paceMilliseconds / kSlices));
        // The timer, owned by the connection, and this shared count carry the position from one
        // tick to the next.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, this, [this, timer, body, slice, sent] {
            if (m_closing) {
                timer->stop();
                return;
            }
            m_socket->write(body.mid(*sent, slice));
            *sent += slice;
            if (*sent >= body.size()) {
                timer->stop();
                close();
            }
        });
        timer->start();
    }

    QSslSocket *m_socket;
    HttpsServer *m_server;
    QByteArray m_buffer;
    State m_state = State::Head;
    RecordedRequest m_request;
    // The number of body bytes the current head announced.
    qint64 m_bodyLength = 0;
    bool m_keepAlive = true;
    bool m_closing = false;
    bool m_silent = false; // a request was taken that is never answered
    QByteArray m_body;     // the answer's body being sent
    // How much of m_body has been written. m_bodyAt < m_body.size() is what marks an answer as
    // still going out.
    qsizetype m_bodyAt = 0;
    bool m_closeAfterBody = false;
};

HttpsServer::HttpsServer(QObject *parent) : QTcpServer(parent)
{
    m_tls = QSslConfiguration::defaultConfiguration();
    // Clients are not asked for a certificate.
    m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Plain HTTP/1.1: a client offering h2 falls back to it.
    m_tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
}

HttpsServer::~HttpsServer()
{
    closeAll();
}

void HttpsServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tls.setLocalCertificate(certificate);
    m_tls.setPrivateKey(key);
}

void HttpsServer::setResponder(Responder responder)
{
    m_responder = std::move(responder);
}

bool HttpsServer::listenLocal(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

void HttpsServer::closeAll()
{
    close();
    // The entries are QPointers, so connections that already deleted themselves show up as null
    // and are skipped.
    for (const QPointer<HttpsConnection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->abort();
    }
    m_connections.clear();
}

void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket;
    socket->setSslConfiguration(m_tls);
    if (!socket->setSocketDescriptor(descriptor)) {
        KZLOG_WARN("cannot take the connection: {}", socket->errorString());
        delete socket;
        return;
    }
    // Dead entries are pruned first so that the cap counts only live connections. At the cap, the
    // new socket is dropped without an answer.
    m_connections.removeAll(nullptr);
    if (m_connections.size() >= m_maxConnections) {
        KZLOG_WARN("dropping a connection: {} are open already", m_connections.size());
        socket->abort();
        delete socket;
        return;
    }
    m_connections.append(new HttpsConnection(socket, this));
    // Encryption starts only after the connection has hooked up its signals, so no early read is
    // missed.
    socket->startServerEncryption();
}

Answer HttpsServer::respond(const RecordedRequest &request)
{
    // Without a responder, every request gets 404.
    return m_responder ? m_responder(request) : Answer::raw(404, "Not Found\n");
}

} // namespace testplatform
