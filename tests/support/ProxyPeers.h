#pragma once

// Loopback peers around the web pages' proxy: a stand-in for the tunnel's
// local port, and a connection to the proxy as any local process could open
// one. Main thread.

#include "TestKit.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <chrono>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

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

namespace detail {

// Each IPv4 TCP socket of the states given (a mask of 1 << TCP_*) as the
// kernel's sock_diag lists it, to `each`; false when it cannot be asked.
template <typename Each> bool eachSocket(unsigned states, Each each)
{
    const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } question{};
    question.header.nlmsg_len = sizeof(question);
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    question.request.sdiag_family = AF_INET;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = states;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ended = sendto(diag, &question, sizeof(question), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) !=
                 ssize_t(sizeof(question));
    const bool asked = !ended;
    alignas(nlmsghdr) char answers[32 * 1024];
    while (!ended) {
        ssize_t got = recv(diag, answers, sizeof(answers), 0);
        if (got <= 0)
            break;
        for (auto *header = reinterpret_cast<nlmsghdr *>(answers); NLMSG_OK(header, got);
             header = NLMSG_NEXT(header, got)) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                ended = true;
                break;
            }
            each(*static_cast<const inet_diag_msg *>(NLMSG_DATA(header)));
        }
    }
    ::close(diag);
    return asked;
}

} // namespace detail

// How many connections wait in the queue of the IPv4 listener on `port`,
// not yet accepted, as the kernel counts them (sock_diag); nothing when it
// cannot be asked. Any thread.
inline std::optional<int> listenQueue(quint16 port)
{
    std::optional<int> waiting;
    detail::eachSocket(1U << TCP_LISTEN, [&](const inet_diag_msg &listener) {
        if (ntohs(listener.id.idiag_sport) == port)
            waiting = int(listener.idiag_rqueue);
    });
    return waiting;
}

// The bytes the IPv4 connection from `localPort` to `peerPort` has received
// and its owner not yet read; nothing when there is no such connection or
// the kernel cannot be asked. Any thread.
inline std::optional<int> unreadBytes(quint16 localPort, quint16 peerPort)
{
    std::optional<int> unread;
    detail::eachSocket(~0U, [&](const inet_diag_msg &connection) {
        if (ntohs(connection.id.idiag_sport) == localPort && ntohs(connection.id.idiag_dport) == peerPort &&
            connection.idiag_state != TCP_LISTEN)
            unread = int(connection.idiag_rqueue);
    });
    return unread;
}

// The kernel's state (TCP_ESTABLISHED, TCP_CLOSE_WAIT...) of the IPv4
// connection from `localPort` to `peerPort`; nothing when there is none or
// the kernel cannot be asked. Any thread.
inline std::optional<int> connectionState(quint16 localPort, quint16 peerPort)
{
    std::optional<int> state;
    detail::eachSocket(~0U, [&](const inet_diag_msg &connection) {
        if (ntohs(connection.id.idiag_sport) == localPort && ntohs(connection.id.idiag_dport) == peerPort &&
            connection.idiag_state != TCP_LISTEN)
            state = int(connection.idiag_state);
    });
    return state;
}

} // namespace TestKit
