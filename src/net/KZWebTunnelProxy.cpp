#include "KZWebTunnelProxy.h"

#include "AppPaths.h"
#include "HttpAnswerFramer.h"
#include "KZTunnelRoute.h"
#include "Logging.h"
#include "LoopbackPeerUser.h"
#include "StartEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWaitCondition>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMaxHeadBytes = 16 * 1024;
constexpr int kTunnelWaitMs = 15 * 1000;
// Between the proxy's tries to listen.
constexpr unsigned long kFirstListenWaitMs = 100;
constexpr unsigned long kLongestListenWaitMs = 5 * 1000;
// What one side may hold unsent before the other is read no more.
constexpr qint64 kPipeBytes = 256 * 1024;
// A request's body is held whole before any server is asked: this much in
// memory, the rest in a file of no name.
constexpr qint64 kHeldInMemory = 1024 * 1024;
constexpr char kRealm[] = "pages";

QMutex g_limitsLock;
KZWebTunnelProxy::Limits g_limits;
std::function<void()> g_acceptHook;
std::function<void(KZWebTunnelProxy::RequestStep)> g_requestHook;
std::atomic<KZWebTunnelProxy::PeerTables> g_peerTables{KZWebTunnelProxy::PeerTables::Kernel};

const std::pair<QString, QString> &madeCredential()
{
    static const std::pair<QString, QString> made = [] {
        std::array<quint32, 8> words;
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        const QByteArray bytes(reinterpret_cast<const char *>(words.data()), int(sizeof(words)));
        return std::pair(QStringLiteral("pages"), QString::fromLatin1(bytes.toHex()));
    }();
    return made;
}

// The Basic token the engine sends once it has been asked.
const QByteArray &expectedToken()
{
    static const QByteArray token =
        (madeCredential().first + QLatin1Char(':') + madeCredential().second).toLatin1().toBase64();
    return token;
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// The system's text for an error number: strerror_r (GNU) writes no shared
// buffer, so any thread may ask.
QString errorText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// The addresses of this machine's interfaces, also of one that is down;
// nothing when they cannot be listed (`why` says why).
std::optional<QList<QHostAddress>> ownAddresses(QString &why)
{
    ifaddrs *listed = nullptr;
    if (getifaddrs(&listed) != 0) {
        why = errorText(errno);
        return std::nullopt;
    }
    QList<QHostAddress> own;
    for (const ifaddrs *entry = listed; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6))
            own.append(QHostAddress(entry->ifa_addr));
    }
    freeifaddrs(listed);
    return own;
}

// Whether any of the addresses is this machine itself: its loopback, the
// unspecified address, which a connection takes for it, or an address of
// one of its interfaces, read afresh each time (interfaces come and go).
// The engine reaches those straight, never through the proxy. Nothing when
// the interfaces cannot be listed: then no address can be told apart.
std::optional<bool> anyOnThisMachine(const QList<QHostAddress> &addresses, QString &why)
{
    const bool loopback = std::any_of(addresses.cbegin(), addresses.cend(), [](const QHostAddress &address) {
        bool v4 = false;
        const quint32 ipv4 = address.toIPv4Address(&v4);
        return v4 ? (ipv4 >> 24) == 127 || ipv4 == 0
                  : address.isLoopback() || address.isEqual(QHostAddress::AnyIPv6, QHostAddress::StrictConversion);
    });
    if (loopback)
        return true;
    const std::optional<QList<QHostAddress>> own = ownAddresses(why);
    if (!own)
        return std::nullopt;
    return std::any_of(addresses.cbegin(), addresses.cend(), [&own](QHostAddress address) {
        address.setScopeId({});
        return std::any_of(own->cbegin(), own->cend(), [&address](QHostAddress mine) {
            mine.setScopeId({});
            return mine.isEqual(address, QHostAddress::TolerantConversion);
        });
    });
}

class ProxyConnection;

// The proxy's connections (its children), on its thread.
class Ledger : public QObject {
public:
    using QObject::QObject;
    ~Ledger() override;

    QList<ProxyConnection *> waitingHeads; // oldest first
    int carrying = 0;
    bool toldNoListing = false;
    quint64 made = 0; // connections so far: each one's number in the log
};

// One connection of the engine: its request head, then the bytes both ways.
class ProxyConnection : public QObject {
public:
    ProxyConnection(QTcpSocket *client, Ledger &ledger, const KZWebTunnelProxy::Limits &limits)
        : m_client(client), m_ledger(ledger), m_limits(limits), m_number(++ledger.made)
    {
        client->setParent(this);
        client->setReadBufferSize(kPipeBytes);
        m_ledger.waitingHeads.append(this);
        // The head's deadline first, then the idle limit.
        m_clock.setSingleShot(true);
        connect(&m_clock, &QTimer::timeout, this, &ProxyConnection::clockRan);
        m_clock.start(m_limits.headMs);
        connect(client, &QTcpSocket::readyRead, this, &ProxyConnection::readClient);
        connect(client, &QTcpSocket::disconnected, this, &ProxyConnection::clientEnded);
        connect(client, &QTcpSocket::bytesWritten, this, &ProxyConnection::readUpstream);
        readClient();
    }

    ~ProxyConnection() override
    {
        if (m_heldFile >= 0)
            ::close(m_heldFile);
        m_ledger.waitingHeads.removeOne(this);
        if (m_counted)
            --m_ledger.carrying;
    }

    // Resets at once, unanswered: the client cannot take it for an end.
    void drop(const char *why)
    {
        if (m_headDone && !m_closing)
            KZLOG_VERBOSE("web pages' proxy, connection {}: reset ({})", m_number, why);
        m_ledger.waitingHeads.removeOne(this);
        m_clock.stop();
        const linger now{.l_onoff = 1, .l_linger = 0};
        setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        m_client->abort();
        close();
    }

private:
    void clockRan()
    {
        if (!m_headDone) {
            refuse("408 Request Timeout", QStringLiteral("the request head did not end in time"));
            return;
        }
        const qint64 left = m_limits.idleMs - m_quiet.elapsed();
        if (left > 0)
            m_clock.start(int(left));
        else
            drop("nothing either way for too long");
    }

    void readClient()
    {
        if (m_holding) {
            holdBody();
            return;
        }
        if (m_upstream && m_upstream->state() == QAbstractSocket::ConnectedState && m_piping) {
            if (m_heldSent < m_heldFileBytes) {
                sendHeld();
                return;
            }
            if (m_upstream->bytesToWrite() < kPipeBytes && m_client->bytesAvailable() > 0 &&
                (m_connect || m_bodyLeft > 0)) {
                m_quiet.restart();
                const QByteArray bytes = m_client->read(m_connect ? kPipeBytes : std::min(m_bodyLeft, kPipeBytes));
                if (!m_connect)
                    m_bodyLeft -= bytes.size();
                m_upstream->write(bytes);
            }
            // What follows the request is never this server's: it gets one
            // request, and the client is told to send its next elsewhere.
            if (!m_connect && m_bodyLeft == 0)
                m_client->skip(m_client->bytesAvailable());
            return;
        }
        if (!m_headDone)
            readHead();
    }

    void readUpstream()
    {
        if (!m_upstream || !m_piping || m_closing)
            return;
        if (m_client->bytesToWrite() < kPipeBytes && m_upstream->bytesAvailable() > 0) {
            m_quiet.restart();
            const QByteArray bytes = m_upstream->readAll();
            if (m_connect) {
                m_client->write(bytes);
            } else {
                QByteArray framed;
                // Whether the client has had the final head: a fault found
                // in the read that brings it still gets the 502.
                const bool headWritten = m_answer.headPassed();
                if (!m_answer.pass(bytes, framed)) {
                    unframed(headWritten);
                    return;
                }
                m_client->write(framed);
                if (m_answer.done()) {
                    answerPassed();
                    return;
                }
            }
        }
        if (m_upstream->state() != QAbstractSocket::ConnectedState && m_upstream->bytesAvailable() == 0) {
            // A plain answer's end, or one cut short after its head, which
            // the client sees by its framing.
            if (m_connect || m_answer.closed() || m_answer.headPassed())
                m_client->disconnectFromHost();
            else
                refuse("502 Bad Gateway", QStringLiteral("the server closed its connection before its answer"));
        }
    }

    // An answer the proxy cannot frame never reaches the client as it came:
    // a 502 while the client has had no final head, else the connection reset.
    void unframed(bool headWritten)
    {
        if (headWritten)
            drop("the server's answer cannot be framed after its head");
        else
            refuse("502 Bad Gateway", m_answer.why());
    }

    // Qt closes a connection whose client ends its side, so nothing can be
    // written to it after: a client that half-closes after its request is
    // refused at once, its request dropped, and the log says why.
    void clientEnded()
    {
        if (m_headDone && !m_closing)
            KZLOG_VERBOSE("web pages' proxy, connection {}: its client ended it", m_number);
        if (m_headDone && !m_connect && !m_closing && m_bodyLeft == 0)
            KZLOG_INFO("web pages' proxy dropped a request whose client ended its side of the connection before "
                       "the answer: the proxy answers only a connection open both ways");
        close();
    }

    // The client's end has arrived, whatever of its bytes is still unread:
    // its side of the connection is no longer open (the kernel's state of
    // the socket, which a FIN behind unread bytes changes too). A state that
    // cannot be read counts as ended.
    bool clientEndedItsSide() const
    {
        tcp_info info{};
        socklen_t size = sizeof(info);
        return ::getsockopt(int(m_client->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
               info.tcpi_state != TCP_ESTABLISHED;
    }

    // A client that has ended its side is refused before its server's
    // connection is made, and once it is made, before the server's first
    // byte (Qt may say so only after this read, or not yet).
    bool clientEndedAt(KZWebTunnelProxy::RequestStep step)
    {
        if (const std::function<void(KZWebTunnelProxy::RequestStep)> hook = KZWebTunnelProxy::requestHook())
            hook(step);
        if (!clientEndedItsSide())
            return false;
        clientEnded();
        return true;
    }

    // Takes the request's body from the client until it is whole; then, with
    // the client's side still open, the server is asked. A client that ends
    // its side before that has reached no server.
    void holdBody()
    {
        while (m_bodyLeft > 0 && m_client->bytesAvailable() > 0) {
            m_quiet.restart();
            const QByteArray bytes = m_client->read(std::min(m_bodyLeft, kPipeBytes));
            m_bodyLeft -= bytes.size();
            if (!hold(bytes)) {
                refuse("500 Internal Server Error", QStringLiteral("the request body cannot be held"));
                return;
            }
        }
        if (m_bodyLeft > 0)
            return;
        m_holding = false;
        m_client->skip(m_client->bytesAvailable());
        ask();
    }

    bool hold(const QByteArray &bytes)
    {
        if (m_heldFile < 0 && m_rest.size() + bytes.size() <= kHeldInMemory) {
            m_rest += bytes;
            return true;
        }
        if (m_heldFile < 0) {
            // Nothing of it outlives the connection, nor a kill.
            m_heldFile = ::open(QFile::encodeName(AppPaths::tmp()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (m_heldFile < 0) {
                KZLOG_WARN("web pages' proxy cannot hold a request body in a file ({}): it is held in memory",
                           std::strerror(errno));
                m_heldFile = -2;
            }
        }
        if (m_heldFile == -2) {
            m_rest += bytes;
            return true;
        }
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t written =
                ::pwrite(m_heldFile, bytes.constData() + at, size_t(bytes.size() - at), m_heldFileBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                KZLOG_WARN("web pages' proxy cannot hold a request body: {}", std::strerror(errno));
                return false;
            }
            at += written;
            m_heldFileBytes += written;
        }
        return true;
    }

    // What of the held body is in its file goes on as the server takes it.
    void sendHeld()
    {
        if (m_upstream->bytesToWrite() >= kPipeBytes)
            return;
        QByteArray piece(qsizetype(std::min(kPipeBytes, m_heldFileBytes - m_heldSent)), Qt::Uninitialized);
        const ssize_t got = ::pread(m_heldFile, piece.data(), size_t(piece.size()), m_heldSent);
        if (got <= 0) {
            KZLOG_WARN("web pages' proxy cannot read a held request body: {}", std::strerror(got < 0 ? errno : EIO));
            drop("the held request body cannot be read");
            return;
        }
        m_quiet.restart();
        m_heldSent += got;
        m_upstream->write(piece.constData(), got);
    }

    // The request is whole: its server is asked.
    void ask()
    {
        // Where it goes, without the path: a page's address may carry tokens.
        KZLOG_VERBOSE("web pages' proxy, connection {}: {} {}:{}", m_number, m_connect ? "CONNECT" : "http",
                      m_target.host(), m_target.port());
        route();
    }

    // The client has the whole answer: the connection ends once it is sent.
    void answerPassed()
    {
        // The idle limit still holds for a client that does not read it.
        KZLOG_VERBOSE("web pages' proxy, connection {}: the answer has passed", m_number);
        m_closing = true;
        m_upstream->disconnect(this);
        m_upstream->abort();
        m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            close();
    }

    bool authorized() const
    {
        const QList<QByteArray> values = m_request.values("proxy-authorization");
        const QByteArray value = values.isEmpty() ? QByteArray() : values.first();
        const qsizetype space = value.indexOf(' ');
        return space > 0 && value.left(space).toLower() == "basic" &&
               sameBytes(value.mid(space + 1).trimmed(), expectedToken());
    }

    void readHead()
    {
        const qsizetype looked = m_head.size();
        m_head += m_client->read(kMaxHeadBytes + 1 - m_head.size());
        const qsizetype end = http::headEnd(m_head, looked);
        if (end < 0 || end > kMaxHeadBytes) {
            if (m_head.size() > kMaxHeadBytes)
                refuse("431 Request Header Fields Too Large", QStringLiteral("the request head is too large"));
            return;
        }
        m_headDone = true;
        m_ledger.waitingHeads.removeOne(this);
        m_quiet.start();
        m_clock.start(m_limits.idleMs);
        m_rest = m_head.mid(end);
        m_head.truncate(end);
        // Read by the grammar the answer is framed by.
        std::optional<http::Head> request = http::readHead(m_head);
        const std::optional<http::RequestLine> line = request ? http::readRequestLine(request->start) : std::nullopt;
        if (!line) {
            refuse("400 Bad Request", QStringLiteral("not a request"));
            return;
        }
        m_request = std::move(*request);
        if (!authorized()) {
            refuse("407 Proxy Authentication Required", QStringLiteral("this proxy serves the app's pages only"),
                   QByteArray("Proxy-Authenticate: Basic realm=\"") + kRealm + "\"\r\n");
            return;
        }
        if (m_ledger.carrying >= m_limits.maxCarrying) {
            refuse("503 Service Unavailable", QStringLiteral("too many connections"));
            return;
        }
        m_counted = true;
        ++m_ledger.carrying;
        if (line->method == "CONNECT") {
            m_connect = true;
            m_target = QUrl(QStringLiteral("https://") + QString::fromLatin1(line->target) + QLatin1Char('/'));
        } else {
            // A plain http request names its whole address; the server gets
            // its path, and one request per connection.
            const QUrl url(QString::fromLatin1(line->target));
            if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
                refuse("400 Bad Request", QStringLiteral("not an http address"));
                return;
            }
            // Where the request ends: nothing after it goes to this server.
            const std::optional<qint64> body = http::requestBodyLength(m_request);
            if (!body) {
                refuse("411 Length Required", QStringLiteral("a request body must state its length"));
                return;
            }
            m_answer = http::AnswerFramer(line->method == "HEAD");
            // Set part by part: an IPv6 host goes back into brackets.
            m_target.setScheme(QStringLiteral("http"));
            m_target.setHost(url.host());
            m_target.setPort(url.port(80));
            m_target.setPath(QStringLiteral("/"));
            QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
            if (!path.startsWith('/'))
                path.prepend('/');
            // The password is the proxy's, never the server's. The host is
            // the one the request names, as HTTP/1.1 tells a proxy.
            QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
            if (host.contains(':'))
                host = '[' + host + ']';
            if (url.port() >= 0)
                host += ':' + QByteArray::number(url.port());
            const QByteArray head =
                line->method + ' ' + path + ' ' + line->version + "\r\nHost: " + host + "\r\n" +
                m_request.fieldLines({"host", "proxy-connection", "connection", "keep-alive", "proxy-authorization"});
            const QByteArray carried = m_rest.left(*body);
            m_bodyLeft = *body - carried.size();
            m_rest = head + "Connection: close\r\n\r\n" + carried;
        }
        if (m_target.host().isEmpty() || m_target.port() <= 0) {
            refuse("400 Bad Request", QStringLiteral("no address"));
            return;
        }
        if (m_bodyLeft > 0) {
            m_holding = true;
            holdBody();
            return;
        }
        ask();
    }

    void route()
    {
        const KZTunnelRoute::Decision decision = KZTunnelRoute::route(QNetworkRequest(m_target));
        if (decision.kind == KZTunnelRoute::Decision::Kind::Wait) {
            if (!m_waitTimer) {
                // Once a port is granted, or at most until the time is up.
                m_waitTimer = new QTimer(this);
                m_waitTimer->setSingleShot(true);
                connect(m_waitTimer, &QTimer::timeout, this,
                        [this] { refuse("502 Bad Gateway", KZTunnelRoute::route(QNetworkRequest(m_target)).failure); });
                connect(KZTunnelRoute::instance(), &KZTunnelRoute::changed, m_waitTimer, [this] {
                    if (!m_waitTimer ||
                        KZTunnelRoute::route(QNetworkRequest(m_target)).kind == KZTunnelRoute::Decision::Kind::Wait)
                        return;
                    m_waitTimer->stop();
                    m_waitTimer->deleteLater();
                    m_waitTimer = nullptr;
                    route();
                });
                m_waitTimer->start(kTunnelWaitMs);
            }
            return;
        }
        if (decision.kind == KZTunnelRoute::Decision::Kind::Tunnel) {
            m_port = quint16(decision.request.url().port());
            reach({QHostAddress(QHostAddress::LocalHost)});
            return;
        }
        m_port = quint16(m_target.port());
        const QHostAddress literal(m_target.host());
        if (!literal.isNull()) {
            reachOutside({literal});
            return;
        }
        // The name is resolved here, and the addresses checked are the ones
        // connected: nothing on this machine is reached, not even by a name
        // that changes its addresses between two lookups.
        QHostInfo::lookupHost(m_target.host(), this, [this](const QHostInfo &found) {
            if (found.error() != QHostInfo::NoError || found.addresses().isEmpty())
                refuse("502 Bad Gateway", found.errorString());
            else
                reachOutside(found.addresses());
        });
    }

    void reachOutside(const QList<QHostAddress> &addresses)
    {
        QString why;
        const std::optional<bool> onThisMachine = anyOnThisMachine(addresses, why);
        if (!onThisMachine) {
            if (!std::exchange(m_ledger.toldNoListing, true))
                KZLOG_WARN("web pages' proxy refuses every address it does not tunnel: this machine's own addresses "
                           "cannot be listed ({})",
                           why);
            refuse("403 Forbidden", QStringLiteral("this machine's addresses cannot be listed"));
            return;
        }
        if (*onThisMachine) {
            refuse("403 Forbidden", QStringLiteral("not an address for this proxy"));
            return;
        }
        reach(addresses);
    }

    // Tries each address in turn, as a connection to a name does.
    void reach(QList<QHostAddress> addresses)
    {
        if (m_closing || clientEndedAt(KZWebTunnelProxy::RequestStep::Connecting))
            return;
        const QHostAddress next = addresses.takeFirst();
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
            m_upstream->deleteLater();
        }
        m_upstream = new QTcpSocket(this);
        // Never the application's proxy: it names this one while the engine
        // takes it from there.
        m_upstream->setProxy(QNetworkProxy::NoProxy);
        m_upstream->setReadBufferSize(kPipeBytes);
        connect(m_upstream, &QTcpSocket::connected, this, &ProxyConnection::upstreamConnected);
        connect(m_upstream, &QTcpSocket::readyRead, this, &ProxyConnection::readUpstream);
        connect(m_upstream, &QTcpSocket::bytesWritten, this, &ProxyConnection::readClient);
        connect(m_upstream, &QTcpSocket::disconnected, this, &ProxyConnection::readUpstream);
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this, addresses](QAbstractSocket::SocketError) {
            if (m_piping)
                readUpstream();
            else if (!addresses.isEmpty())
                reach(addresses);
            else
                refuse("502 Bad Gateway", m_upstream->errorString());
        });
        m_upstream->connectToHost(next, m_port);
    }

    void upstreamConnected()
    {
        if (clientEndedAt(KZWebTunnelProxy::RequestStep::Connected))
            return;
        m_piping = true;
        m_quiet.restart();
        if (m_connect)
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        m_upstream->write(std::exchange(m_rest, {}));
        readClient();
    }

    void refuse(const QByteArray &status, const QString &why, const QByteArray &fields = {})
    {
        if (m_closing)
            return;
        KZLOG_VERBOSE("web pages' proxy, connection {}: refused with {} ({})", m_number, status, why);
        m_closing = true;
        m_clock.stop();
        const QByteArray body = why.toUtf8();
        m_client->write("HTTP/1.1 " + status + "\r\n" + fields +
                        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            close();
    }

    void close()
    {
        m_closing = true;
        m_clock.stop();
        // An abort closes the socket before it says it is disconnected:
        // nothing reads it after that.
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
        }
        deleteLater();
    }

    QTcpSocket *m_client;
    Ledger &m_ledger;
    const KZWebTunnelProxy::Limits m_limits;
    const quint64 m_number;
    QTimer m_clock;
    QElapsedTimer m_quiet; // since the last byte either way
    QTcpSocket *m_upstream = nullptr;
    QPointer<QTimer> m_waitTimer;
    QByteArray m_head;
    http::Head m_request;
    QByteArray m_rest;
    QUrl m_target;
    quint16 m_port = 0;
    bool m_headDone = false;
    bool m_counted = false;
    bool m_connect = false;
    bool m_piping = false;
    bool m_closing = false;
    // A plain request: its body still to take from the client, and its answer.
    qint64 m_bodyLeft = 0;
    // Its body held before any server is asked: the rest of it beyond
    // m_rest in a file of no name (-1 none yet, -2 none to be had).
    bool m_holding = false;
    int m_heldFile = -1;
    qint64 m_heldFileBytes = 0;
    qint64 m_heldSent = 0;
    http::AnswerFramer m_answer;
};

Ledger::~Ledger()
{
    // While the counts they leave are still here.
    qDeleteAll(findChildren<ProxyConnection *>(Qt::FindDirectChildrenOnly));
}

// Takes the connections of this process's user only. Another user's is
// reset as it is accepted, before it holds a socket object or counts
// against a bound, so that no flood of theirs pushes out the engine's. What
// waits in the listen queue is accepted a batch at a time and the kernel's
// table asked once for the batch, not once for each connection. Where only
// /proc/net answers, a read made while more still wait also names whose
// those are: a queue that filled while the thread stood still drains with a
// read or two, not one for each batch.
class ProxyListener : public QObject {
public:
    explicit ProxyListener(QObject *parent) : QObject(parent) {}
    ~ProxyListener() override
    {
        delete m_notifier;
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // On 127.0.0.1, a port of the system's choice; false with `why` when it cannot.
    bool listen(QString &why)
    {
        const std::optional<StartEnvironment::Listener> made = StartEnvironment::listenOnLoopback();
        if (!made) {
            why = errorText(errno);
            return false;
        }
        serve(*made);
        return true;
    }

    // Takes connections on a socket that listens already.
    void serve(const StartEnvironment::Listener &listening)
    {
        m_listener = listening.descriptor;
        auto &address = reinterpret_cast<sockaddr_in &>(m_address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listening.port);
        m_notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProxyListener::acceptWaiting);
        m_ledger = new Ledger(this);
    }

    quint16 port() const { return ntohs(reinterpret_cast<const sockaddr_in &>(m_address).sin_port); }

private:
    using Peer = LoopbackPeerUser::Result;

    // At most so many descriptors held at once for the lookup: the app's
    // other files still open while a flood waits.
    static constexpr size_t kBatch = 256;
    // Those whose clients are gone are taken and reset on the way, up to a
    // full listen queue, before the thread serves its connections again.
    static constexpr size_t kMostAccepted = 4096;

    void acceptWaiting()
    {
        if (const std::function<void()> hook = KZWebTunnelProxy::acceptHook())
            hook();
        std::vector<int> taken;
        std::vector<LoopbackPeerUser::Ends> ends;
        bool drained = false;
        for (size_t accepted = 0; taken.size() < kBatch && accepted < kMostAccepted; ++accepted) {
            LoopbackPeerUser::Ends next;
            next.local = m_address;
            socklen_t size = sizeof(next.peer);
            const int descriptor =
                ::accept4(m_listener, reinterpret_cast<sockaddr *>(&next.peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor >= 0) {
                // Refused as a table read found it waiting, or its client
                // is gone: no table need be asked. The app's own is asked
                // afresh.
                const std::optional<Peer> read = m_peers.takeQueued(next);
                if ((read && !isTheAppsOwn(*read)) || clientGone(descriptor)) {
                    reset(descriptor);
                    continue;
                }
                taken.push_back(descriptor);
                ends.push_back(next);
                continue;
            }
            // A connection that failed before it was taken; the next one waits.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == ENETDOWN ||
                errno == ENOPROTOOPT || errno == EHOSTDOWN || errno == ENONET || errno == EHOSTUNREACH ||
                errno == EOPNOTSUPP || errno == ENETUNREACH)
                continue;
            drained = errno == EAGAIN || errno == EWOULDBLOCK;
            if (!drained && taken.empty())
                pause(errorText(errno));
            break;
        }
        if (taken.empty())
            return;
        // Behind, the same read learns whose the waiting ones are.
        const std::vector<Peer> peers = ownersOf(ends, !drained);
        const KZWebTunnelProxy::Limits bounds = KZWebTunnelProxy::limits();
        for (size_t i = 0; i < taken.size(); ++i) {
            if (!isTheAppsOwn(peers[i])) {
                reset(taken[i]);
                continue;
            }
            auto *client = new QTcpSocket;
            if (!client->setSocketDescriptor(taken[i])) {
                delete client;
                ::close(taken[i]);
                continue;
            }
            (new ProxyConnection(client, *m_ledger, bounds))->setParent(m_ledger);
            // Heads that do not come hold no more than their share.
            while (m_ledger->waitingHeads.size() > bounds.maxWaitingHeads)
                m_ledger->waitingHeads.first()->drop("a newer connection's head is awaited");
        }
    }

    // Closed (or reset) by its client before it was taken: nobody's, and
    // no table need be asked. One that sent its request first still has it.
    static bool clientGone(int descriptor)
    {
        char byte;
        const ssize_t peeked = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    // Reset rather than closed: this end keeps no TIME_WAIT for it.
    static void reset(int descriptor)
    {
        const linger now{.l_onoff = 1, .l_linger = 0};
        setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        ::close(descriptor);
    }

    // `learnQueue`: a read of /proc/net also names who waits in the queue.
    std::vector<Peer> ownersOf(const std::vector<LoopbackPeerUser::Ends> &ends, bool learnQueue)
    {
        const sockaddr_storage *queue = learnQueue ? &m_address : nullptr;
        switch (KZWebTunnelProxy::peerTables()) {
        case KZWebTunnelProxy::PeerTables::Kernel:
            return m_peers.of(ends, queue);
        case KZWebTunnelProxy::PeerTables::ProcNetOnly:
            return m_peers.byOpenProcNet(ends, queue);
        case KZWebTunnelProxy::PeerTables::None:
            break;
        }
        return std::vector<Peer>(ends.size());
    }

    // Only a connection the table names this process's user as the owner
    // of. Whatever cannot be told refuses, and the log says once why.
    bool isTheAppsOwn(const Peer &peer)
    {
        switch (peer.kind) {
        case Peer::Kind::Unknowable:
            if (!std::exchange(m_toldUnknowable, true))
                KZLOG_WARN("web pages' proxy refuses every connection: it cannot learn whose they are, the kernel's "
                           "socket table answers neither by sock_diag nor in /proc/net");
            return false;
        case Peer::Kind::Gone:
            // Closed by its client before it was taken: nobody's.
            return false;
        case Peer::Kind::Known:
            break;
        }
        // The number the kernel gives for an owner this user namespace does
        // not map, whoever it is, the app's own user too.
        if (peer.user == LoopbackPeerUser::overflowUser() && !LoopbackPeerUser::everyUserMapped()) {
            if (!std::exchange(m_toldUnknownOwner, true))
                KZLOG_WARN("web pages' proxy refuses connections whose owner the kernel names {}: that is any user "
                           "this process's user namespace does not map, so whose they are cannot be told",
                           peer.user);
            return false;
        }
        return peer.user == m_user;
    }

    // Out of descriptors (or memory): waits a little rather than spin on
    // a queue it cannot take from.
    void pause(const QString &why)
    {
        if (!std::exchange(m_toldPaused, true))
            KZLOG_WARN("web pages' proxy cannot accept connections for now: {}", why);
        m_notifier->setEnabled(false);
        QTimer::singleShot(100, m_notifier, [notifier = m_notifier] { notifier->setEnabled(true); });
    }

    int m_listener = -1;
    sockaddr_storage m_address{};
    QSocketNotifier *m_notifier = nullptr;
    Ledger *m_ledger = nullptr;
    LoopbackPeerUser m_peers;
    const uid_t m_user = geteuid();
    bool m_toldUnknowable = false;
    bool m_toldUnknownOwner = false;
    bool m_toldPaused = false;
};

} // namespace

namespace KZWebTunnelProxy {

Limits limits()
{
    QMutexLocker lock(&g_limitsLock);
    return g_limits;
}

void setLimits(const Limits &limits)
{
    QMutexLocker lock(&g_limitsLock);
    g_limits = limits;
}

void setAcceptHook(std::function<void()> hook)
{
    QMutexLocker lock(&g_limitsLock);
    g_acceptHook = std::move(hook);
}

std::function<void()> acceptHook()
{
    QMutexLocker lock(&g_limitsLock);
    return g_acceptHook;
}

void setRequestHook(std::function<void(RequestStep)> hook)
{
    QMutexLocker lock(&g_limitsLock);
    g_requestHook = std::move(hook);
}

std::function<void(RequestStep)> requestHook()
{
    QMutexLocker lock(&g_limitsLock);
    return g_requestHook;
}

void setPeerTables(PeerTables tables)
{
    g_peerTables = tables;
}

PeerTables peerTables()
{
    return g_peerTables;
}

namespace {

// The proxy's thread, and its port once it listens.
struct Server {
    QThread *thread = nullptr;
    QObject *anchor = nullptr; // the listener's parent, on that thread
    QMutex lock;
    QWaitCondition listened;
    quint16 port = 0;
    std::vector<std::function<void(quint16)>> waiting;
};

void listened(Server &server, quint16 port)
{
    QMutexLocker lock(&server.lock);
    server.port = port;
    server.listened.wakeAll();
    for (std::function<void(quint16)> &tell : std::exchange(server.waiting, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [tell = std::move(tell), port] { tell(port); }, Qt::QueuedConnection);
}

// Never given up: the engine starts only with the proxy named. The system
// chooses another port each time; the thread's loop runs between tries.
void tryToListen(Server &server, unsigned long waitMs)
{
    auto *listener = new ProxyListener(server.anchor);
    QString why;
    if (listener->listen(why)) {
        listened(server, listener->port());
        return;
    }
    delete listener;
    if (waitMs == kFirstListenWaitMs)
        KZLOG_ERROR("web pages' proxy cannot listen ({}): web pages wait until it can", why);
    QTimer::singleShot(std::chrono::milliseconds(waitMs), server.anchor,
                       [&server, waitMs] { tryToListen(server, std::min(2 * waitMs, kLongestListenWaitMs)); });
}

Server &server()
{
    static Server *const kept = [] {
        auto *made = new Server; // for the life of the application
        made->thread = new QThread;
        made->thread->setObjectName(QStringLiteral("web tunnel proxy"));
        made->anchor = new QObject;
        made->anchor->moveToThread(made->thread);
        made->thread->start();
        expectedToken(); // made here, not raced for on first use
        // The socket made at start listens already: its port is known now,
        // and what connects meanwhile waits in its queue for the thread.
        const std::optional<StartEnvironment::Listener> reserved = StartEnvironment::takeProxyListener();
        if (reserved)
            made->port = reserved->port;
        QMetaObject::invokeMethod(
            made->anchor,
            [made, reserved] {
                if (reserved)
                    (new ProxyListener(made->anchor))->serve(*reserved);
                else
                    tryToListen(*made, kFirstListenWaitMs);
            },
            Qt::QueuedConnection);
        // Its sockets stop before Qt's network globals go, after main returns.
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                // The server and its connections go on their own thread.
                QMetaObject::invokeMethod(
                    server().anchor, [] { delete server().anchor; }, Qt::BlockingQueuedConnection);
                server().thread->quit();
                server().thread->wait();
            });
        return made;
    }();
    return *kept;
}

} // namespace

quint16 start()
{
    Server &made = server();
    QMutexLocker lock(&made.lock);
    while (made.port == 0)
        made.listened.wait(&made.lock);
    return made.port;
}

void whenListening(std::function<void(quint16)> listening)
{
    Server &made = server();
    QMutexLocker lock(&made.lock);
    if (made.port == 0) {
        made.waiting.push_back(std::move(listening));
        return;
    }
    const quint16 port = made.port;
    lock.unlock();
    listening(port);
}

std::pair<QString, QString> credential()
{
    return madeCredential();
}

void useForWebEngine(const std::function<void(const std::pair<QString, QString> &, bool)> &ready)
{
    // A proxy chosen in the environment stays.
    if (StartEnvironment::proxyChosenByUser()) {
        ready({}, true);
        return;
    }
    // Listening already (the socket made at start, or a later try before the
    // first page): named in the engine's flags, which it reads as it starts.
    // Else the engine starts at once all the same, with an application
    // proxy that fails closed (port 0 of 127.0.0.1, where nothing can
    // listen: a page that would go through the proxy fails, none goes
    // straight), and takes the pages' proxy once it listens; the app's own
    // connections say they take no proxy.
    auto engineStarted = std::make_shared<bool>(false);
    whenListening([ready, engineStarted](quint16 port) {
        if (*engineStarted)
            QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
        else
            StartEnvironment::nameProxyPort(port);
        KZLOG_INFO("web pages go through the proxy on 127.0.0.1:{}", port);
        ready(credential(), true);
    });
    if (StartEnvironment::proxyPort() != 0)
        return;
    *engineStarted = true;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 0));
    ready(credential(), false);
}

} // namespace KZWebTunnelProxy
