#pragma once

// Loopback peers around the web pages' proxy: a stand-in for the tunnel's
// local port, and a connection to the proxy as any local process could open
// one. Main thread.

#include "TestKit.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>

namespace TestKit {

// Carries each connection to a loopback port, as the tunnel's local port does.
class Forwarder : public QObject {
public:
    explicit Forwarder(quint16 target) : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection())
                carry(in);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    void carry(QTcpSocket *in)
    {
        ++m_connections;
        auto *out = new QTcpSocket(in);
        auto pending = std::make_shared<QByteArray>();
        connect(in, &QTcpSocket::readyRead, out, [in, out, pending] {
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(in->readAll());
            else
                pending->append(in->readAll());
        });
        connect(out, &QTcpSocket::connected, out, [out, pending] { out->write(std::exchange(*pending, {})); });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        connect(out, &QTcpSocket::errorOccurred, in, [in] { in->disconnectFromHost(); });
        connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
        out->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_connections = 0;
};

// One connection to the proxy: what it answered, and whether it was closed.
class ProxyPeer {
public:
    explicit ProxyPeer(quint16 proxyPort)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_answer += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, proxyPort);
    }
    ProxyPeer(const ProxyPeer &) = delete;
    ProxyPeer &operator=(const ProxyPeer &) = delete;

    QTcpSocket &socket() { return m_socket; }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    QByteArray answer() const { return m_answer; }
    bool closed() const { return m_closed; }
    bool waitConnected() const
    {
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool waitAnswer(const QByteArray &part, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        return waitUntil([this, part] { return m_answer.contains(part); }, timeout);
    }
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        return waitUntil([this] { return m_closed; }, timeout);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
    bool m_closed = false;
};

} // namespace TestKit
