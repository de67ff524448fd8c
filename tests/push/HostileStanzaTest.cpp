// A push server that relays a hostile stanza (nested a million levels deep):
// the stream ends with a log line and is opened again on the usual schedule.
// A loopback server speaks the stream, as a real one would not relay this.

#include "TestKit.h"
#include "XmppStream.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;

namespace {

// A loopback server answers every stream header with its own header and an empty feature list, and
// on its first connection only it also writes one message nested a million elements deep. The test
// waits until the stream has connected twice. It then checks that the first end was reported and
// logged as nesting deeper than 128, that exactly two connections were made, and that the first
// reconnect came after the short first delay.
const QByteArray kServerHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                 "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' "
                                 "version='1.0'><stream:features/>";

TEST(HostileStanza, DeepNestingEndsTheStreamAndItIsOpenedAgain)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Counts accepted connections; the test expects exactly two, the hostile one and the one after
    // it.
    int connections = 0;
    QList<QTcpSocket *> peers;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            ++connections;
            peers << peer;
            // Fixed when the connection is accepted and captured by value, so only the first peer
            // ever writes the deep stanza; every later peer just answers the header.
            const bool hostile = connections == 1;
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer, hostile] {
                // Only a read that holds the stream's opening tag is answered; the client's other
                // stanzas get nothing back.
                if (!peer->readAll().contains("<stream:stream"))
                    return;
                peer->write(kServerHeader);
                if (hostile) {
                    constexpr int kLevels = 1000000;
                    // About 7 MB in one write: 19 bytes of opening tag, 3,000,000 of open tags,
                    // one of text, 4,000,000 of closing tags and 10 for the end of the message.
                    peer->write("<message id='deep'>" + QByteArray("<a>").repeated(kLevels) + "x" +
                                QByteArray("</a>").repeated(kLevels) + "</message>");
                }
            });
        }
    });

    xmpp::Stream stream;
    stream.setHost(QStringLiteral("127.0.0.1"), server.serverPort());
    stream.setMyJid(xmpp::Jid{QStringLiteral("device"), QStringLiteral("localhost"), QStringLiteral("kzmp")});
    stream.setTlsOptions({.required = false, .caCertificates = {}});
    xmpp::Timing timing;
    // The first retry waits 50 ms, the value checked against the first scheduled delay below.
    timing.reconnectFirst = 50ms;
    timing.reconnectRepeat = 500ms;
    stream.setTiming(timing);
    QStringList errors;
    QList<std::chrono::milliseconds> delays;
    int connects = 0;
    QObject::connect(&stream, &xmpp::Stream::disconnected, [&](const QString &error) { errors << error; });
    QObject::connect(&stream, &xmpp::Stream::reconnectScheduled,
                     [&](std::chrono::milliseconds delay) { delays << delay; });
    QObject::connect(&stream, &xmpp::Stream::connected, [&] { ++connects; });

    TestKit::LogCapture log;
    ASSERT_TRUE(stream.connectToHost());
    // Two connected signals mean the deep stanza ended the first stream and the scheduled
    // reconnect reached the second, well-behaved peer.
    ASSERT_TRUE(TestKit::waitUntil([&] { return connects >= 2; }, 20s)) << errors.join(" | ").toStdString();
    EXPECT_EQ(connections, 2);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.first().contains(QStringLiteral("nested deeper than 128"))) << errors.first().toStdString();
    EXPECT_EQ(delays.value(0), 50ms);
    EXPECT_NE(log.text().find("ended: a stanza is nested deeper"), std::string::npos) << log.text();
    stream.disconnect();
    qDeleteAll(peers);
}

} // namespace
