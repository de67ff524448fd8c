#include "KZWebTunnelProxy.h"

#include "KZTunnelRoute.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr qint64 kMaxHeadBytes = 16 * 1024;
constexpr int kTunnelWaitMs = 15 * 1000;
// What one side may hold unsent before the other is read no more.
constexpr qint64 kPipeBytes = 256 * 1024;

// One connection of the engine: its request head, then the bytes both ways.
class ProxyConnection : public QObject {
public:
    explicit ProxyConnection(QTcpSocket *client) : m_client(client)
    {
        client->setParent(this);
        client->setReadBufferSize(kPipeBytes);
        connect(client, &QTcpSocket::readyRead, this, &ProxyConnection::readClient);
        connect(client, &QTcpSocket::disconnected, this, &ProxyConnection::close);
        connect(client, &QTcpSocket::bytesWritten, this, &ProxyConnection::readUpstream);
        readClient();
    }

private:
    void readClient()
    {
        if (m_upstream && m_upstream->state() == QAbstractSocket::ConnectedState && m_piping) {
            if (m_upstream->bytesToWrite() < kPipeBytes)
                m_upstream->write(m_client->readAll());
            return;
        }
        if (m_target.isEmpty())
            readHead();
    }

    void readUpstream()
    {
        if (!m_upstream || !m_piping)
            return;
        if (m_client->bytesToWrite() < kPipeBytes)
            m_client->write(m_upstream->readAll());
        if (m_upstream->state() != QAbstractSocket::ConnectedState && m_upstream->bytesAvailable() == 0)
            m_client->disconnectFromHost();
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
        m_rest = m_head.mid(end + 4);
        m_head.truncate(end + 2);
        const QList<QByteArray> line = m_head.left(m_head.indexOf("\r\n")).split(' ');
        if (line.size() != 3) {
            refuse("400 Bad Request", QStringLiteral("not a request"));
            return;
        }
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
            m_target = QUrl(QStringLiteral("http://%1:%2/").arg(url.host()).arg(url.port(80)));
            QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
            if (!path.startsWith('/'))
                path.prepend('/');
            QByteArray head = line[0] + ' ' + path + ' ' + line[2] + "\r\n";
            for (const QByteArray &field : m_head.mid(m_head.indexOf("\r\n") + 2).split('\n')) {
                const QByteArray trimmed = field.trimmed();
                const QByteArray name = trimmed.left(trimmed.indexOf(':')).trimmed().toLower();
                if (trimmed.isEmpty() || name == "proxy-connection" || name == "connection" || name == "keep-alive")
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
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(kPipeBytes);
        connect(m_upstream, &QTcpSocket::connected, this, &ProxyConnection::upstreamConnected);
        connect(m_upstream, &QTcpSocket::readyRead, this, &ProxyConnection::readUpstream);
        connect(m_upstream, &QTcpSocket::bytesWritten, this, &ProxyConnection::readClient);
        connect(m_upstream, &QTcpSocket::disconnected, this, &ProxyConnection::readUpstream);
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (!m_piping)
                refuse("502 Bad Gateway", m_upstream->errorString());
            else
                readUpstream();
        });
        if (decision.kind == KZTunnelRoute::Decision::Kind::Tunnel)
            m_upstream->connectToHost(QStringLiteral("127.0.0.1"), quint16(decision.request.url().port()));
        else
            m_upstream->connectToHost(m_target.host(), quint16(m_target.port()));
    }

    void upstreamConnected()
    {
        m_piping = true;
        if (m_connect)
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        m_upstream->write(std::exchange(m_rest, {}));
        readClient();
    }

    void refuse(const QByteArray &status, const QString &why)
    {
        if (m_closing)
            return;
        m_closing = true;
        const QByteArray body = why.toUtf8();
        m_client->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            close();
    }

    void close()
    {
        // An abort closes the socket before it says it is disconnected:
        // nothing reads it after that.
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
        }
        deleteLater();
    }

    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    QPointer<QTimer> m_waitTimer;
    QByteArray m_head;
    QByteArray m_rest;
    QUrl m_target;
    bool m_connect = false;
    bool m_piping = false;
    bool m_closing = false;
};

} // namespace

namespace KZWebTunnelProxy {

quint16 start()
{
    static const quint16 port = [] {
        static QThread *thread = new QThread; // for the life of the application
        thread->setObjectName(QStringLiteral("web tunnel proxy"));
        static QObject *anchor = new QObject; // the server's parent, on that thread
        anchor->moveToThread(thread);
        thread->start();
        quint16 listening = 0;
        QSemaphore ready;
        QMetaObject::invokeMethod(
            anchor,
            [&listening, &ready] {
                auto *server = new QTcpServer(anchor);
                if (server->listen(QHostAddress::LocalHost, 0)) {
                    listening = server->serverPort();
                    QObject::connect(server, &QTcpServer::newConnection, server, [server] {
                        while (QTcpSocket *client = server->nextPendingConnection())
                            (new ProxyConnection(client))->setParent(server);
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

void useForWebEngine()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A proxy chosen in the environment stays.
    if (flags.contains("--proxy-server") || flags.contains("--proxy-pac-url") || flags.contains("--no-proxy-server"))
        return;
    const quint16 port = start();
    if (port == 0)
        return;
    flags.append(flags.isEmpty() ? "" : " ").append("--proxy-server=http://127.0.0.1:" + QByteArray::number(port));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    KZLOG_INFO("web pages go through the proxy on 127.0.0.1:{}", port);
}

} // namespace KZWebTunnelProxy
