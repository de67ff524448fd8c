#include "KZWebTunnelProxy.h"

#include "KZTunnelRoute.h"
#include "Logging.h"
#include "LoopbackPeerUser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxHeadBytes = 16 * 1024;
constexpr int kTunnelWaitMs = 15 * 1000;
// What one side may hold unsent before the other is read no more.
constexpr qint64 kPipeBytes = 256 * 1024;
constexpr char kRealm[] = "pages";

QMutex g_limitsLock;
KZWebTunnelProxy::Limits g_limits;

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

// Whether any of the addresses is this machine itself: its loopback, the
// unspecified address, which a connection takes for it, or an address of
// one of its interfaces, read afresh each time (interfaces come and go).
// The engine reaches those straight, never through the proxy.
bool anyOnThisMachine(const QList<QHostAddress> &addresses)
{
    // Of every interface, also one that is down (allAddresses() skips those).
    QList<QHostAddress> own;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : nic.addressEntries())
            own.append(entry.ip());
    }
    return std::any_of(addresses.cbegin(), addresses.cend(), [&own](QHostAddress address) {
        bool v4 = false;
        const quint32 ipv4 = address.toIPv4Address(&v4);
        if (v4 ? (ipv4 >> 24) == 127 || ipv4 == 0
               : address.isLoopback() || address.isEqual(QHostAddress::AnyIPv6, QHostAddress::StrictConversion))
            return true;
        address.setScopeId({});
        return std::any_of(own.cbegin(), own.cend(), [&address](QHostAddress mine) {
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
};

// One connection of the engine: its request head, then the bytes both ways.
class ProxyConnection : public QObject {
public:
    ProxyConnection(QTcpSocket *client, Ledger &ledger, const KZWebTunnelProxy::Limits &limits)
        : m_client(client), m_ledger(ledger), m_limits(limits)
    {
        client->setParent(this);
        client->setReadBufferSize(kPipeBytes);
        m_ledger.waitingHeads.append(this);
        // The head's deadline first, then the idle limit.
        m_clock.setSingleShot(true);
        connect(&m_clock, &QTimer::timeout, this, &ProxyConnection::clockRan);
        m_clock.start(m_limits.headMs);
        connect(client, &QTcpSocket::readyRead, this, &ProxyConnection::readClient);
        connect(client, &QTcpSocket::disconnected, this, &ProxyConnection::close);
        connect(client, &QTcpSocket::bytesWritten, this, &ProxyConnection::readUpstream);
        readClient();
    }

    ~ProxyConnection() override
    {
        m_ledger.waitingHeads.removeOne(this);
        if (m_counted)
            --m_ledger.carrying;
    }

    // Closes at once, unanswered.
    void drop()
    {
        m_ledger.waitingHeads.removeOne(this);
        m_clock.stop();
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
            drop();
    }

    void readClient()
    {
        if (m_upstream && m_upstream->state() == QAbstractSocket::ConnectedState && m_piping) {
            if (m_upstream->bytesToWrite() < kPipeBytes && m_client->bytesAvailable() > 0) {
                m_quiet.restart();
                m_upstream->write(m_client->readAll());
            }
            return;
        }
        if (!m_headDone)
            readHead();
    }

    void readUpstream()
    {
        if (!m_upstream || !m_piping)
            return;
        if (m_client->bytesToWrite() < kPipeBytes && m_upstream->bytesAvailable() > 0) {
            m_quiet.restart();
            m_client->write(m_upstream->readAll());
        }
        if (m_upstream->state() != QAbstractSocket::ConnectedState && m_upstream->bytesAvailable() == 0)
            m_client->disconnectFromHost();
    }

    // The value of a header field of the head; empty when missing.
    QByteArray field(const QByteArray &wanted) const
    {
        for (const QByteArray &line : m_head.mid(m_head.indexOf("\r\n") + 2).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == wanted)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

    bool authorized() const
    {
        const QByteArray value = field("proxy-authorization");
        const qsizetype space = value.indexOf(' ');
        return space > 0 && value.left(space).toLower() == "basic" &&
               sameBytes(value.mid(space + 1).trimmed(), expectedToken());
    }

    void readHead()
    {
        m_head += m_client->read(kMaxHeadBytes + 1 - m_head.size());
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > kMaxHeadBytes)
                refuse("431 Request Header Fields Too Large", QStringLiteral("the request head is too large"));
            return;
        }
        m_headDone = true;
        m_ledger.waitingHeads.removeOne(this);
        m_quiet.start();
        m_clock.start(m_limits.idleMs);
        m_rest = m_head.mid(end + 4);
        m_head.truncate(end + 2);
        const QList<QByteArray> line = m_head.left(m_head.indexOf("\r\n")).split(' ');
        if (line.size() != 3) {
            refuse("400 Bad Request", QStringLiteral("not a request"));
            return;
        }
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
        if (line[0] == "CONNECT") {
            m_connect = true;
            m_target = QUrl(QStringLiteral("https://") + QString::fromLatin1(line[1]) + QLatin1Char('/'));
        } else {
            // A plain http request names its whole address; the server gets
            // its path, and one request per connection.
            const QUrl url(QString::fromLatin1(line[1]));
            if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
                refuse("400 Bad Request", QStringLiteral("not an http address"));
                return;
            }
            // Set part by part: an IPv6 host goes back into brackets.
            m_target.setScheme(QStringLiteral("http"));
            m_target.setHost(url.host());
            m_target.setPort(url.port(80));
            m_target.setPath(QStringLiteral("/"));
            QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
            if (!path.startsWith('/'))
                path.prepend('/');
            QByteArray head = line[0] + ' ' + path + ' ' + line[2] + "\r\n";
            for (const QByteArray &field : m_head.mid(m_head.indexOf("\r\n") + 2).split('\n')) {
                const QByteArray trimmed = field.trimmed();
                const QByteArray name = trimmed.left(trimmed.indexOf(':')).trimmed().toLower();
                // The password is the proxy's, never the server's.
                if (trimmed.isEmpty() || name == "proxy-connection" || name == "connection" || name == "keep-alive" ||
                    name == "proxy-authorization")
                    continue;
                head += trimmed + "\r\n";
            }
            m_rest = head + "Connection: close\r\n\r\n" + m_rest;
        }
        if (m_target.host().isEmpty() || m_target.port() <= 0) {
            refuse("400 Bad Request", QStringLiteral("no address"));
            return;
        }
        route();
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
        if (anyOnThisMachine(addresses)) {
            refuse("403 Forbidden", QStringLiteral("not an address for this proxy"));
            return;
        }
        reach(addresses);
    }

    // Tries each address in turn, as a connection to a name does.
    void reach(QList<QHostAddress> addresses)
    {
        if (m_closing)
            return;
        const QHostAddress next = addresses.takeFirst();
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
            m_upstream->deleteLater();
        }
        m_upstream = new QTcpSocket(this);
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
    QTimer m_clock;
    QElapsedTimer m_quiet; // since the last byte either way
    QTcpSocket *m_upstream = nullptr;
    QPointer<QTimer> m_waitTimer;
    QByteArray m_head;
    QByteArray m_rest;
    QUrl m_target;
    quint16 m_port = 0;
    bool m_headDone = false;
    bool m_counted = false;
    bool m_connect = false;
    bool m_piping = false;
    bool m_closing = false;
};

Ledger::~Ledger()
{
    // While the counts they leave are still here.
    qDeleteAll(findChildren<ProxyConnection *>(Qt::FindDirectChildrenOnly));
}

// Takes the connections of this process's user only. Another user's is
// closed as it is accepted, before it holds a socket object or counts
// against a bound, so that no flood of theirs pushes out the engine's.
class ProxyServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const LoopbackPeerUser::Result peer = m_peers.of(int(descriptor));
        if (peer.kind == LoopbackPeerUser::Result::Kind::Unknowable) {
            // Without the kernel's socket table every connection may be
            // the engine's: all of them count, as they always did.
            if (!m_toldUnknowable)
                KZLOG_WARN("web pages' proxy cannot learn whose its connections are");
            m_toldUnknowable = true;
        } else if (peer.kind == LoopbackPeerUser::Result::Kind::Gone || peer.user != m_user) {
            // Reset rather than closed: this end keeps no TIME_WAIT for it.
            const linger now{.l_onoff = 1, .l_linger = 0};
            setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
            ::close(int(descriptor));
            return;
        }
        QTcpServer::incomingConnection(descriptor);
    }

private:
    LoopbackPeerUser m_peers;
    const uid_t m_user = geteuid();
    bool m_toldUnknowable = false;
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

std::pair<QString, QString> credential()
{
    return madeCredential();
}

quint16 start()
{
    static const quint16 port = [] {
        static QThread *thread = new QThread; // for the life of the application
        thread->setObjectName(QStringLiteral("web tunnel proxy"));
        static QObject *anchor = new QObject; // the server's parent, on that thread
        anchor->moveToThread(thread);
        thread->start();
        expectedToken(); // made here, not raced for on first use
        quint16 listening = 0;
        QSemaphore ready;
        QMetaObject::invokeMethod(
            anchor,
            [&listening, &ready] {
                auto *server = new ProxyServer(anchor);
                // The listen queue as long as the system allows (the kernel
                // cuts it to net.core.somaxconn): a burst of others'
                // connections does not fill it before they are told apart.
                server->setListenBacklogSize(std::numeric_limits<int>::max());
                if (server->listen(QHostAddress::LocalHost, 0)) {
                    listening = server->serverPort();
                    auto *ledger = new Ledger(server);
                    QObject::connect(server, &QTcpServer::newConnection, ledger, [server, ledger] {
                        const Limits bounds = limits();
                        while (QTcpSocket *client = server->nextPendingConnection()) {
                            (new ProxyConnection(client, *ledger, bounds))->setParent(ledger);
                            // Heads that do not come hold no more than their share.
                            while (ledger->waitingHeads.size() > bounds.maxWaitingHeads)
                                ledger->waitingHeads.first()->drop();
                        }
                    });
                } else {
                    KZLOG_ERROR("web pages' proxy cannot listen: {}", server->errorString());
                    delete server;
                }
                ready.release();
            },
            Qt::QueuedConnection);
        ready.acquire();
        // Its sockets stop before Qt's network globals go, after main returns.
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                // The server and its connections go on their own thread.
                QMetaObject::invokeMethod(
                    anchor, [] { delete anchor; }, Qt::BlockingQueuedConnection);
                thread->quit();
                thread->wait();
            });
        return listening;
    }();
    return port;
}

std::pair<QString, QString> useForWebEngine()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A proxy chosen in the environment stays.
    if (flags.contains("--proxy-server") || flags.contains("--proxy-pac-url") || flags.contains("--no-proxy-server"))
        return {};
    const quint16 port = start();
    if (port == 0)
        return {};
    flags.append(flags.isEmpty() ? "" : " ").append("--proxy-server=http://127.0.0.1:" + QByteArray::number(port));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    KZLOG_INFO("web pages go through the proxy on 127.0.0.1:{}", port);
    return credential();
}

} // namespace KZWebTunnelProxy
