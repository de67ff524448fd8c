// The push client against a push server that behaves as no sane one would: it
// stops answering at some stage of the connection, or sends what must not be
// read (huge tags, deep nesting, endless text, entity tricks, bad UTF-8,
// floods). Each time the attempt ends with a logged reason, the client
// connects again on the usual schedule and reaches the online state with a
// server that behaves. The server is a scripted one on loopback, as a real
// one would neither stall on purpose nor relay such bytes.

#include "KZXMPPManager.h"
#include "TestKit.h"
#include "XmppStream.h"

#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QByteArray kServerHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                 "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' "
                                 "version='1.0'>";

// What the server does on one connection; by default it lets the device in.
struct Behaviour {
    bool answersHeader = true;
    bool sendsFeatures = true;
    bool offersTls = false; // announces STARTTLS; says "proceed" only when `proceeds`
    bool proceeds = false;  // ... and then never starts the handshake
    bool answersRegistration = true;
    bool answersLogin = true;
    QByteArray afterFeatures = {}; // written right after the features
    QByteArray afterLogin = {};    // written right after the login answer
};

// Plays one behaviour per stream, in the order in which the streams open; the
// last one for every later stream.
class ScriptedServer {
public:
    explicit ScriptedServer(QList<Behaviour> behaviours, bool acceptsNothingYet = false)
        : m_behaviours(std::move(behaviours))
    {
        if (acceptsNothingYet)
            m_server.setListenBacklogSize(0);
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto peer = std::make_shared<Peer>();
                peer->socket = socket;
                m_peers.append(peer);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, peer] { serve(*peer); });
            }
        });
        if (acceptsNothingYet) {
            // One connection fills the queue of a listener that is not
            // accepting: the kernel drops the next one's handshake.
            m_server.pauseAccepting();
            m_filler.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
            EXPECT_TRUE(m_filler.waitForConnected(5000));
        }
    }
    ~ScriptedServer()
    {
        for (const auto &peer : m_peers)
            delete peer->socket;
    }

    quint16 port() const { return m_server.serverPort(); }
    int streams() const { return m_streams; }
    void resumeAccepting() { m_server.resumeAccepting(); }

private:
    struct Peer {
        QTcpSocket *socket = nullptr;
        int index = -1;
        QByteArray received;
        bool opened = false;
        bool tlsAnswered = false;
        QSet<QString> answered;
    };

    void serve(Peer &peer)
    {
        peer.received += peer.socket->readAll();
        if (peer.index < 0)
            peer.index = m_streams++;
        const Behaviour &b = m_behaviours[std::min<qsizetype>(peer.index, m_behaviours.size() - 1)];
        if (!peer.opened && peer.received.contains("<stream:stream")) {
            peer.opened = true;
            if (!b.answersHeader)
                return;
            peer.socket->write(kServerHeader);
            if (!b.sendsFeatures)
                return;
            peer.socket->write("<stream:features>" +
                               QByteArray(b.offersTls ? "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" : "") +
                               "<register xmlns='http://jabber.org/features/iq-register'/></stream:features>");
            peer.socket->write(b.afterFeatures);
        }
        if (b.offersTls && !peer.tlsAnswered && peer.received.contains("<starttls")) {
            peer.tlsAnswered = true;
            if (b.proceeds)
                peer.socket->write("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        }
        static const QRegularExpression query(
            QStringLiteral("<iq type='set' id='([^']+)'><query xmlns='jabber:iq:(register|auth)'>"));
        for (const QRegularExpressionMatch &m : query.globalMatch(QString::fromUtf8(peer.received))) {
            const QString id = m.captured(1);
            const bool login = m.captured(2) == QLatin1String("auth");
            if (peer.answered.contains(id) || !(login ? b.answersLogin : b.answersRegistration))
                continue;
            peer.answered.insert(id);
            peer.socket->write("<iq type='result' id='" + id.toUtf8() + "'/>");
            if (login)
                peer.socket->write(b.afterLogin);
        }
    }

    QList<Behaviour> m_behaviours;
    QTcpServer m_server;
    QTcpSocket m_filler;
    QList<std::shared_ptr<Peer>> m_peers;
    int m_streams = 0;
};

// Deadlines short enough to be watched; no pings, which the server would not answer.
xmpp::Timing quickTiming(std::chrono::milliseconds deadline)
{
    xmpp::Timing t;
    t.pingInterval = 1h;
    t.reconnectFirst = 50ms;
    t.reconnectRepeat = 200ms;
    t.connectTimeout = t.openTimeout = t.tlsTimeout = t.registerTimeout = t.loginTimeout = deadline;
    return t;
}

class HostileServerTest : public FreshHomeTest {
protected:
    // The push client as the app runs it, pointed at the server; it logs in
    // once the server lets it.
    void start(quint16 port, std::chrono::milliseconds deadline = 15s)
    {
        PushSettings settings;
        settings.password = QStringLiteral("480372");
        settings.sea = QStringLiteral("QUILLMARSH-PUSH-DEVICE-ID");
        settings.resource = QStringLiteral("kzmp");
        settings.tls.required = false;
        settings.timing = quickTiming(deadline);
        manager = std::make_unique<KZXMPPManager>(settings);
        // A new device each time: none is known as registered yet.
        manager->setSessionSource([port, device = QUuid::createUuid().toString(QUuid::WithoutBraces)] {
            PushSessionInfo info;
            info.deviceId = device;
            info.pushHost = QStringLiteral("127.0.0.1");
            info.pushPort = port;
            return info;
        });
        manager->setupStream();
        xmpp::Stream *s = manager->stream();
        QObject::connect(s, &xmpp::Stream::disconnected, s, [this](const QString &error) { errors << error; });
        QObject::connect(s, &xmpp::Stream::reconnectScheduled, s,
                         [this](std::chrono::milliseconds delay) { delays << delay; });
        QObject::connect(manager.get(), &KZXMPPManager::online, manager.get(), [this] { ++onlines; });
        manager->setStreamHost();
    }

    bool waitOnline(int count)
    {
        return TestKit::waitUntil([&] { return onlines >= count; }, 20s);
    }

    void TearDown() override
    {
        if (manager)
            manager->disconnect();
    }

    std::unique_ptr<KZXMPPManager> manager;
    QStringList errors;
    QList<std::chrono::milliseconds> delays;
    int onlines = 0;
};

// A server that accepts and then stops answering at one stage: the stage's
// deadline ends the attempt, and the next one gets through.
TEST_F(HostileServerTest, EveryStageHasADeadlineAfterWhichTheClientConnectsAgain)
{
    const struct {
        const char *name;
        Behaviour first;
        bool tcpNeverAccepted;
        const char *stage;
    } cases[] = {
        {.name = "TCP handshake never completed", .first = {}, .tcpNeverAccepted = true, .stage = "connecting"},
        {.name = "header never answered",
         .first = {.answersHeader = false},
         .tcpNeverAccepted = false,
         .stage = "opening the stream"},
        {.name = "header without features",
         .first = {.sendsFeatures = false},
         .tcpNeverAccepted = false,
         .stage = "opening the stream"},
        {.name = "STARTTLS never answered",
         .first = {.offersTls = true},
         .tcpNeverAccepted = false,
         .stage = "starting TLS"},
        {.name = "TLS handshake never started",
         .first = {.offersTls = true, .proceeds = true},
         .tcpNeverAccepted = false,
         .stage = "starting TLS"},
        {.name = "registration never answered",
         .first = {.answersRegistration = false},
         .tcpNeverAccepted = false,
         .stage = "registering"},
        {.name = "login never answered",
         .first = {.answersLogin = false},
         .tcpNeverAccepted = false,
         .stage = "logging in"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        delays.clear();
        onlines = 0;
        ScriptedServer server({c.first, Behaviour()}, c.tcpNeverAccepted);
        TestKit::LogCapture log;
        start(server.port(), 500ms);
        if (c.tcpNeverAccepted) {
            ASSERT_TRUE(TestKit::waitUntil([&] { return !errors.isEmpty(); }, 20s));
            server.resumeAccepting();
        }
        ASSERT_TRUE(waitOnline(1)) << errors.join(" | ").toStdString();
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_EQ(errors.first(), QStringLiteral("no answer in time while %1").arg(QLatin1String(c.stage)));
        EXPECT_EQ(delays.value(0), 50ms);
        EXPECT_NE(log.text().find("given up: no answer in time while " + std::string(c.stage)), std::string::npos)
            << log.text();
        manager->disconnect();
        manager.reset();
    }
}

// After a stream that ended on bad UTF-8, a server that takes the connection
// but never opens the stream is given up too, and the one after that is used.
TEST_F(HostileServerTest, AfterInvalidUtf8AStalledReconnectionIsGivenUpAndTheNextOneGetsOnline)
{
    Behaviour invalid;
    invalid.afterLogin = "<message from='push@127.0.0.1' id='bad'><body>\xff\xfe</body></message>";
    ScriptedServer server({invalid, {.answersHeader = false}, Behaviour()});
    start(server.port(), 500ms);
    ASSERT_TRUE(waitOnline(2)) << errors.join(" | ").toStdString();
    ASSERT_GE(errors.size(), 2);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("not valid UTF-8"))) << errors[0].toStdString();
    EXPECT_EQ(errors[1], QStringLiteral("no answer in time while opening the stream"));
    EXPECT_EQ(delays.mid(0, 2), (QList<std::chrono::milliseconds>{50ms, 200ms}));
    EXPECT_EQ(server.streams(), 3);
}

// What a server sends that no push traffic needs ends the stream before Qt's
// XML reader works on it; the client logs why and connects again.
TEST_F(HostileServerTest, HostileStanzasEndTheStreamAndTheClientConnectsAgain)
{
    const auto attributes = [](int count) {
        QByteArray tag = "<message from='push@127.0.0.1' id='many'";
        for (int i = 0; i < count; ++i)
            tag += " a" + QByteArray::number(i) + "=''";
        return tag + "><body>x</body></message>";
    };
    const auto namespaces = [](int levels) {
        QByteArray tags = "<message from='push@127.0.0.1'>";
        for (int level = 0; level < levels; ++level) {
            tags += "<x";
            for (int i = 0; i < 30; ++i)
                tags += " xmlns:p" + QByteArray::number(level * 30 + i) + "='urn:p'";
            tags += ">";
        }
        return tags + QByteArray("</x>").repeated(levels) + "</message>";
    };
    const QByteArray laughs = "<!DOCTYPE lolz [<!ENTITY lol 'lol'><!ENTITY lol2 '&lol;&lol;&lol;&lol;&lol;'>]>"
                              "<message><body>&lol2;</body></message>";
    const struct {
        const char *name;
        QByteArray bytes;
        const char *error;
    } cases[] = {
        {.name = "a start tag of 22,000 attributes (231 KB)",
         .bytes = attributes(22000),
         .error = "an element has more than 32 attributes"},
        {.name = "a start tag of 200,000 attributes (2 MB)",
         .bytes = attributes(200000),
         .error = "an element has more than 32 attributes"},
        {.name = "an attribute value of 3 MB never closed",
         .bytes = "<message id='" + QByteArray(3 << 20, 'q'),
         .error = "a tag is larger than 4096 bytes"},
        {.name = "a stanza nested 1,000,000 deep",
         .bytes = "<message>" + QByteArray("<a>").repeated(1000000),
         .error = "a stanza is nested deeper than 128 elements"},
        {.name = "an endless text without '<'",
         .bytes = "<message><body>" + QByteArray(3 << 20, 't'),
         .error = "a stanza is larger than 524288 bytes"},
        {.name = "a stanza of 5,000 small elements",
         .bytes = "<message>" + QByteArray("<a/>").repeated(5000) + "</message>",
         .error = "a stanza has more than 2048 elements and attributes"},
        {.name = "90 namespace declarations in scope",
         .bytes = namespaces(3),
         .error = "more than 64 namespace declarations"},
        {.name = "entity expansion in a document type",
         .bytes = laughs,
         .error = "a comment or a document type declaration"},
        {.name = "an entity never declared",
         .bytes = "<message><body>&xxe;</body></message>",
         .error = "an entity reference other than the predefined ones"},
        {.name = "invalid UTF-8",
         .bytes = "<message><body>\xc3\x28</body></message>",
         .error = "the stream is not valid UTF-8"},
        {.name = "text between stanzas", .bytes = "junk<message/>", .error = "text outside a stanza"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        delays.clear();
        onlines = 0;
        Behaviour hostile;
        hostile.afterLogin = c.bytes;
        ScriptedServer server({hostile, Behaviour()});
        TestKit::LogCapture log;
        start(server.port());
        ASSERT_TRUE(waitOnline(2)) << errors.join(" | ").toStdString();
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.first().contains(QLatin1String(c.error))) << errors.first().toStdString();
        EXPECT_EQ(delays.value(0), 50ms);
        EXPECT_NE(log.text().find("ended: " + std::string(c.error)), std::string::npos) << log.text();
        manager->disconnect();
        manager.reset();
    }
}

// A flood of small stanzas is handed out a few per turn of the event loop,
// while the socket holds what waits (the server is held back by TCP).
TEST_F(HostileServerTest, AFloodOfStanzasIsTakenInBoundedTurns)
{
    constexpr int kMessages = 20000;
    QByteArray flood;
    for (int i = 0; i < kMessages; ++i)
        flood += "<message from='push@127.0.0.1' id='m" + QByteArray::number(i) + "'><body>" + QByteArray(150, 'b') +
                 "</body></message>";
    ScriptedServer server({Behaviour{.afterFeatures = flood}});

    xmpp::Stream stream;
    stream.setHost(QStringLiteral("127.0.0.1"), server.port());
    stream.setMyJid(xmpp::Jid{QStringLiteral("device"), QStringLiteral("127.0.0.1"), QStringLiteral("kzmp")});
    stream.setTlsOptions({.required = false, .caCertificates = {}});
    stream.setTiming(quickTiming(60s));
    int messages = 0;
    QObject::connect(&stream, &xmpp::Stream::messageReceived, [&] { ++messages; });

    // Counted between two turns of the event loop.
    int sinceTurn = 0, mostInATurn = 0, lastCount = 0;
    qint64 mostBuffered = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        sinceTurn = messages - lastCount;
        lastCount = messages;
        mostInATurn = std::max(mostInATurn, sinceTurn);
        mostBuffered = std::max(mostBuffered, stream.bufferedBytes());
    });
    turn.start();
    ASSERT_TRUE(stream.connectToHost());
    ASSERT_TRUE(TestKit::waitUntil([&] { return messages == kMessages || stream.isDisconnected(); }, 60s));
    EXPECT_EQ(messages, kMessages);
    EXPECT_TRUE(stream.isConnected());
    // Our turn may fall on either side of the counter's.
    EXPECT_LE(mostInATurn, 2 * xmpp::Stream::kElementsPerTurn);
    EXPECT_LE(mostBuffered, xmpp::Stream::kSocketBuffer + xmpp::Stream::kReadChunk);
    stream.disconnect();
}

} // namespace
