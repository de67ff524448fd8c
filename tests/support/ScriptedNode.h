#pragma once

// A node's plain-http server behind the tunnel's local port that answers as
// a test scripts it: what a broken or hostile server may send. It answers
// each request head with the bytes set for its path and keeps the connection
// open unless told to close it, as a server that keeps its connections
// alive; it records what each connection was sent. Main thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace TestKit {

class ScriptedNode : public QObject {
public:
    ScriptedNode()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                in->setParent(this);
                const qsizetype index = m_received.size();
                m_received.append(QByteArray());
                m_peerPorts.append(in->peerPort());
                m_open.append(in);
                auto looked = std::make_shared<qsizetype>(0);
                connect(in, &QTcpSocket::readyRead, in, [this, in, index, looked] {
                    m_received[index] += in->readAll();
                    // Each head the proxy writes ends with CRLF CRLF.
                    for (qsizetype end; (end = m_received[index].indexOf("\r\n\r\n", *looked)) >= 0;) {
                        const QByteArray head = m_received[index].mid(*looked, end - *looked);
                        *looked = end + 4;
                        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
                        answer(in, line.size() > 1 ? line[1] : QByteArray());
                    }
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // What a request for `path` is answered with (nothing: no answer, the
    // connection held); then the connection closed, when asked.
    void script(const QByteArray &path, const QByteArray &answer, bool closeAfter = false)
    {
        m_scripts.insert(path, {answer, closeAfter});
    }
    int connections() const { return int(m_received.size()); }
    // What each connection was sent, in the order they came.
    QList<QByteArray> received() const { return m_received; }
    // The port each connection came from, in the order they came.
    QList<quint16> peerPorts() const { return m_peerPorts; }
    // Whether every connection has sent all it was given.
    bool flushed() const
    {
        return std::all_of(m_open.cbegin(), m_open.cend(),
                           [](const QPointer<QTcpSocket> &in) { return !in || in->bytesToWrite() == 0; });
    }
    // More on every connection still open (a second answer sent later).
    void sendOnEveryOpenConnection(const QByteArray &bytes)
    {
        for (const QPointer<QTcpSocket> &in : m_open)
            if (in && in->state() == QAbstractSocket::ConnectedState)
                in->write(bytes);
    }

private:
    struct Script {
        QByteArray answer;
        bool closeAfter = false;
    };

    void answer(QTcpSocket *in, const QByteArray &path)
    {
        const Script script =
            m_scripts.value(path, {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true});
        in->write(script.answer);
        if (script.closeAfter)
            in->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Script> m_scripts;
    QList<QByteArray> m_received;
    QList<quint16> m_peerPorts;
    QList<QPointer<QTcpSocket>> m_open;
};

} // namespace TestKit
