// The push client against real Prosody servers on loopback: one with plain
// streams and two hosts on two ports, one with STARTTLS.

#include "KZThreeDESCrypt.h"
#include "KZXMPPManager.h"
#include "ProsodyServer.h"
#include "PushSender.h"
#include "SelfSignedCertificate.h"
#include "TestKit.h"
#include "UserDefaults.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

using namespace std::chrono_literals;
using testplatform::ProsodyServer;
using testplatform::PushSender;

namespace {

const QString kLocalhost = QStringLiteral("localhost");
const QString kLoopback = QStringLiteral("127.0.0.1");

// Fast timing, so that the schedule can be watched within a test.
xmpp::Timing fastTiming()
{
    // The reconnect delays are set so the tests can check them exactly: the first retry after a
    // loss waits reconnectFirst (100 ms) and the second waits reconnectRepeat (500 ms), which the
    // tests expect as {100ms, 500ms}. A ping every 150 ms with a 400 ms answer limit lets a silent
    // server be noticed well within the tests' waits.
    xmpp::Timing timing;
    timing.pingInterval = 150ms;
    timing.pingTimeout = 400ms;
    timing.reconnectFirst = 100ms;
    timing.reconnectRepeat = 500ms;
    return timing;
}

// What the stream reported, in order.
struct EventLog {
    // Each signal name is appended as it is emitted, so tests compare the whole order; for
    // example, a fresh device on the plain server gives connected, registered, authenticated.
    QStringList events;
    // One entry per reconnectScheduled signal, holding the planned wait; tests wait on its size to
    // know how many retries were scheduled.
    QList<std::chrono::milliseconds> delays;
    // Counts the manager's online signal, not any stream signal; waitOnline(log, n) waits until
    // this reaches n.
    int onlines = 0;

    // It reads manager->stream(), so it needs setupStream to have run first; makeManager calls it
    // after setupStream and before any setStreamHost, so the log covers the first connection.
    void watch(KZXMPPManager *manager)
    {
        xmpp::Stream *s = manager->stream();
        // The outer lambda builds one slot per signal; the inner one keeps the name pointer, which
        // points at a string literal and stays valid for the whole run.
        auto note = [this](const char *name) { return [this, name] { events << QString::fromLatin1(name); }; };
        // The stream is the context object of each connection, so Qt drops these connections when
        // the stream is destroyed.
        QObject::connect(s, &xmpp::Stream::connected, s, note("connected"));
        QObject::connect(s, &xmpp::Stream::secured, s, note("secured"));
        QObject::connect(s, &xmpp::Stream::registered, s, note("registered"));
        QObject::connect(s, &xmpp::Stream::registrationRefused, s, note("registrationRefused"));
        QObject::connect(s, &xmpp::Stream::authenticated, s, note("authenticated"));
        QObject::connect(s, &xmpp::Stream::authenticationRefused, s, note("authenticationRefused"));
        QObject::connect(s, &xmpp::Stream::disconnected, s, note("disconnected"));
        QObject::connect(s, &xmpp::Stream::reconnectScheduled, s,
                         [this](std::chrono::milliseconds delay) { delays << delay; });
        QObject::connect(manager, &KZXMPPManager::online, manager, [this] { ++onlines; });
    }
};

// A loopback relay to a server that can slip bytes into what the server sends.
class Relay {
public:
    // Listens on a free loopback port; each accepted client gets its own socket to the target
    // port, and whatever either side sends is written to the other as soon as it arrives.
    explicit Relay(quint16 target) : m_target(target)
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // The loop drains every pending connection, because one newConnection signal can stand
            // for more than one accepted client.
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                // The outbound socket is a child of the client socket, so deleting the client in
                // the destructor also deletes it.
                auto *server = new QTcpSocket(client);
                m_clients << client;
                // Each forwarding slot has the writing socket as its context, so forwarding stops
                // once that socket is gone.
                QObject::connect(client, &QTcpSocket::readyRead, server,
                                 [client, server] { server->write(client->readAll()); });
                QObject::connect(server, &QTcpSocket::readyRead, client,
                                 [client, server] { client->write(server->readAll()); });
                // A close on either side is passed on to the other, so the push client sees the
                // server end its stream.
                QObject::connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
                QObject::connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                // The outbound connect starts only after all forwarding is wired, so the server's
                // first bytes are relayed.
                server->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }
    // Only client sockets are held in the list; their child sockets to the server go with them.
    ~Relay() { qDeleteAll(m_clients); }

    quint16 port() const { return m_server.serverPort(); }
    // The list is never pruned, so this counts every connection ever accepted, closed ones
    // included; a test uses it to see that a reconnect went through the relay.
    int connections() const { return int(m_clients.size()); }
    // To the client of the newest connection, as if from the server.
    void slipIn(const QByteArray &bytes) { m_clients.last()->write(bytes); }

private:
    // Port of the real server that every relayed connection goes to.
    quint16 m_target;
    QTcpServer m_server;
    QList<QTcpSocket *> m_clients;
};

// The servers live for the whole suite and are shared by all tests, so each test needs a device id
// of its own to get an account of its own.
class PushServerTest : public FreshHomeTest {
protected:
    // The plain server serves both host names on two ports; the TLS server serves only localhost
    // on one port with STARTTLS.
    static void SetUpTestSuite()
    {
        // No server can start without the prosody binary, so this is checked first and the message
        // tells where it comes from.
        ASSERT_TRUE(ProsodyServer::isInstalled()) << "prosody is installed by scripts/install-deps.sh";
        folder = new QTemporaryDir();
        plain = new ProsodyServer();
        ASSERT_TRUE(
            plain->start(folder->path() + QStringLiteral("/plain"), {.hosts = {kLocalhost, kLoopback}, .ports = 2}))
            << plain->errorString().toStdString();
        tls = new ProsodyServer();
        ASSERT_TRUE(
            tls->start(folder->path() + QStringLiteral("/tls"), {.hosts = {kLocalhost}, .ports = 1, .tls = true}))
            << tls->errorString().toStdString();
    }
    // The servers are deleted before the temporary directory that holds their files.
    static void TearDownTestSuite()
    {
        delete plain;
        delete tls;
        delete folder;
        plain = tls = nullptr;
        folder = nullptr;
    }

    // A random device id per test keeps accounts apart on the shared servers; the session then
    // points at the plain server's first port unless a test moves it.
    void SetUp() override
    {
        deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.deviceId = deviceId;
        pointAt(kLocalhost, plain->ports()[0]);
    }

    // Only the stored session changes; a manager sees the new host and port the next time it reads
    // the session source set in makeManager.
    void pointAt(const QString &host, quint16 port)
    {
        session.pushHost = host;
        session.pushPort = port;
    }

    // Passing plainAllowed as false makes TLS required; trusted becomes the list of CA
    // certificates the server certificate is checked against. The TLS tests pass false along with
    // the TLS server's own certificate.
    static PushSettings settings(bool plainAllowed, const QList<QSslCertificate> &trusted = {})
    {
        PushSettings s;
        s.password = QStringLiteral("480372");
        s.sea = QStringLiteral("QUILLMARSH-PUSH-DEVICE-ID");
        s.resource = QStringLiteral("kzmp");
        s.tls.required = !plainAllowed;
        s.tls.caCertificates = trusted;
        s.timing = fastTiming();
        return s;
    }

    std::unique_ptr<KZXMPPManager> makeManager(const PushSettings &s, EventLog *log = nullptr)
    {
        // The source lambda returns the test's session by value on every call, so the manager
        // always gets whatever pointAt set last.
        auto manager = std::make_unique<KZXMPPManager>(s);
        manager->setSessionSource([this] { return session; });
        // The stream must exist before log->watch reads manager->stream().
        manager->setupStream();
        if (log)
            log->watch(manager.get());
        return manager;
    }

    // Starts a second client on the given server that stands for the push service; tests read the
    // IQs it receives. By default it neither requires TLS nor adds a trusted certificate.
    std::unique_ptr<PushSender> startSender(ProsodyServer *server, const QString &host, quint16 port,
                                            const xmpp::TlsOptions &options = {.required = false, .caCertificates = {}})
    {
        auto sender = std::make_unique<PushSender>(host, port, options);
        // The sender gets the same fast timing before it starts, so its own pings and retries keep
        // up with the device's.
        sender->stream()->setTiming(fastTiming());
        sender->start();
        // EXPECT is used rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; the server's error string explains a sender that never got online.
        EXPECT_TRUE(sender->waitUntilOnline()) << server->errorString().toStdString();
        return sender;
    }

    // The check is reaching the count, not being equal to it, so waitOnline(log, 2) holds after
    // the second online, which follows one reconnect.
    static bool waitOnline(const EventLog &log, int count = 1)
    {
        return TestKit::waitUntil([&] { return log.onlines >= count; }, 10s);
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; every test in the suite uses the
    // same instances.
    static inline QTemporaryDir *folder = nullptr;
    static inline ProsodyServer *plain = nullptr;
    static inline ProsodyServer *tls = nullptr;
    QString deviceId;
    PushSessionInfo session;
};

TEST_F(PushServerTest, FreshDeviceRegistersLogsInAndRegistersItselfWithThePushService)
{
    auto sender = startSender(plain, kLocalhost, plain->ports()[0]);
    EventLog log;
    // Plain streams are allowed, since the plain server offers no STARTTLS.
    auto manager = makeManager(settings(true), &log);
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));
    // No "secured" on a plain stream, and "registered" comes before "authenticated" because a
    // device with no remembered account creates it before logging in.
    EXPECT_EQ(log.events, (QStringList{"connected", "registered", "authenticated"}));
    EXPECT_TRUE(plain->hasAccount(deviceId, kLocalhost));

    // The registration IQ reaches the sender some time after the device is online, so the test
    // waits for it instead of reading the list at once.
    ASSERT_TRUE(sender->waitForIqs(1));
    const xmpp::Element iq = sender->iqs().first();
    // The sender is the device id at the session's host with the resource from settings; the
    // receiver is the push account on the same host.
    EXPECT_EQ(iq.attribute(QStringLiteral("from")), deviceId + QStringLiteral("@localhost/kzmp"));
    EXPECT_EQ(iq.attribute(QStringLiteral("to")), QStringLiteral("push@localhost"));
    EXPECT_EQ(iq.attribute(QStringLiteral("type")), QStringLiteral("set"));
    // The IQ's id is the one the manager reports as the last device-info id it sent.
    EXPECT_EQ(iq.attribute(QStringLiteral("id")), manager->lastDeviceInfoId());
    QStringList children;
    // Children are flattened to name=text in document order, so both their order and their values
    // are compared.
    for (const xmpp::Element &c : iq.children)
        children << c.name + QLatin1Char('=') + c.text;
    EXPECT_EQ(children, (QStringList{"username=" + deviceId, "usertype=1", "channel=1"}));
}

TEST_F(PushServerTest, KnownAccountIsRefusedRegistrationAndStillLogsInThenIsNotRegisteredAgain)
{
    EventLog first;
    auto manager = makeManager(settings(true), &first);
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(first));
    // The same deviceId is used below because SetUp runs only once per test.
    manager->disconnect();

    // Another install of the same device id: nothing remembered here.
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("KZPushRegisteredAccounts"));
    EventLog second;
    auto again = makeManager(settings(true), &second);
    again->setStreamHost();
    ASSERT_TRUE(waitOnline(second));
    // The server refuses registration because the account already exists, and login still succeeds
    // with the same password.
    EXPECT_EQ(second.events, (QStringList{"connected", "registrationRefused", "authenticated"}));
    again->disconnect();

    // The refusal said the account exists: the next connection only logs in.
    EventLog third;
    auto later = makeManager(settings(true), &third);
    later->setStreamHost();
    ASSERT_TRUE(waitOnline(third));
    // The refusal was stored as a known account, so this connection skips registration.
    EXPECT_EQ(third.events, (QStringList{"connected", "authenticated"}));
}

TEST_F(PushServerTest, RefusedLoginClosesTheStreamAndRetriesLater)
{
    // The account exists with another password.
    PushSettings other = settings(true);
    // A first manager creates the account with another password; with the remembered list then
    // cleared, the next manager tries to register, is refused, and logs in with the wrong
    // password.
    other.password = QStringLiteral("not-the-device-password");
    EventLog owner;
    auto first = makeManager(other, &owner);
    first->setStreamHost();
    ASSERT_TRUE(waitOnline(owner));
    first->disconnect();
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("KZPushRegisteredAccounts"));

    auto sender = startSender(plain, kLocalhost, plain->ports()[0]);
    EventLog log;
    auto manager = makeManager(settings(true), &log);
    manager->setStreamHost();
    // Two scheduled retries show that a refused login closes the stream and keeps retrying on the
    // 100 ms then 500 ms schedule, instead of giving up.
    ASSERT_TRUE(TestKit::waitUntil([&] { return log.delays.size() >= 2; }, 10s));
    EXPECT_EQ(log.events.mid(0, 4),
              (QStringList{"connected", "registrationRefused", "authenticationRefused", "disconnected"}));
    EXPECT_EQ(log.delays.mid(0, 2), (QList<std::chrono::milliseconds>{100ms, 500ms}));
    EXPECT_EQ(log.onlines, 0);
    EXPECT_TRUE(sender->iqs().isEmpty()); // neither presence nor device registration
    // After disconnect no retry is left pending.
    manager->disconnect();
    EXPECT_FALSE(manager->stream()->isReconnectPending());
}

TEST_F(PushServerTest, DroppedServerIsReconnectedOnTheSchedule)
{
    EventLog log;
    auto manager = makeManager(settings(true), &log);
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));

    // The stream drops while the server is stopped; two failed attempts give the delays 100 ms
    // then 500 ms.
    plain->stop();
    ASSERT_TRUE(TestKit::waitUntil([&] { return log.delays.size() >= 2; }, 10s));
    EXPECT_EQ(log.delays.mid(0, 2), (QList<std::chrono::milliseconds>{100ms, 500ms}));
    ASSERT_TRUE(plain->restart()) << plain->errorString().toStdString();
    ASSERT_TRUE(waitOnline(log, 2));
    // A new loss after a login starts the schedule afresh.
    const int before = log.delays.size();
    plain->stop();
    ASSERT_TRUE(TestKit::waitUntil([&] { return log.delays.size() > before; }, 10s));
    EXPECT_EQ(log.delays[before], 100ms);
    ASSERT_TRUE(plain->restart());
    ASSERT_TRUE(waitOnline(log, 3));
}

TEST_F(PushServerTest, ServerUnreachableAtStartIsRetried)
{
    // With the server down before the first attempt, the failed connect gets a retry scheduled at
    // 100 ms, the same as a loss after login.
    plain->stop();
    EventLog log;
    auto manager = makeManager(settings(true), &log);
    manager->setStreamHost();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !log.delays.isEmpty(); }, 10s));
    EXPECT_EQ(log.delays.first(), 100ms);
    ASSERT_TRUE(plain->restart()) << plain->errorString().toStdString();
    ASSERT_TRUE(waitOnline(log));
}

// A stream that ends on bytes that are not UTF-8 comes back: the client
// connects again and logs in on the real server.
TEST_F(PushServerTest, InvalidUtf8EndsTheStreamAndTheClientGetsOnlineAgain)
{
    // The relay sits between the device and the plain server, so bytes can be slipped into the
    // server-to-device direction.
    Relay relay(plain->ports()[0]);
    pointAt(kLocalhost, relay.port());
    EventLog log;
    QStringList errors;
    auto manager = makeManager(settings(true), &log);
    // Disconnect error strings are collected; exactly one is expected, from the slipped bytes.
    QObject::connect(manager->stream(), &xmpp::Stream::disconnected, manager.get(),
                     [&](const QString &error) { errors << error; });
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));

    // The body holds bytes the stream rejects as not valid UTF-8; the stream ends and a single 100
    // ms retry brings it back online.
    relay.slipIn("<message><body>\xc3\x28</body></message>");
    ASSERT_TRUE(waitOnline(log, 2)) << errors.join(" | ").toStdString();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(QStringLiteral("not valid UTF-8"))) << errors.first().toStdString();
    EXPECT_EQ(log.delays, (QList<std::chrono::milliseconds>{100ms}));
    // Two relayed connections: the one ended by the slipped bytes and the reconnect.
    EXPECT_EQ(relay.connections(), 2);
    EXPECT_TRUE(manager->stream()->isAuthenticated());
}

TEST_F(PushServerTest, NodeChangeMovesTheStreamToTheNewHost)
{
    // This sender logs in on the second host and port, so it can only get the device's IQ after
    // the move.
    auto newSender = startSender(plain, kLoopback, plain->ports()[1]);
    EventLog log;
    auto manager = makeManager(settings(true), &log);
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));

    // Setting the host while online keeps the connection.
    pointAt(kLoopback, plain->ports()[1]);
    manager->setStreamHost();
    TestKit::processEvents();
    EXPECT_TRUE(manager->stream()->isAuthenticated());
    EXPECT_FALSE(log.events.contains(QStringLiteral("disconnected")));

    // The change itself: unavailable, close, then the new host.
    manager->disconnect();
    EXPECT_TRUE(manager->stream()->isDisconnected());
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log, 2));
    ASSERT_TRUE(newSender->waitForIqs(1));
    EXPECT_EQ(newSender->iqs().first().attribute(QStringLiteral("from")), deviceId + QStringLiteral("@127.0.0.1/kzmp"));
    EXPECT_EQ(newSender->iqs().first().attribute(QStringLiteral("to")), QStringLiteral("push@127.0.0.1"));
    // Logging in on the other host created a new account under that host.
    EXPECT_TRUE(plain->hasAccount(deviceId, kLoopback));
    EXPECT_EQ(log.events.count(QStringLiteral("disconnected")), 1);
    // A requested close schedules no retry, so delays stays empty, and the only disconnect is the
    // requested one.
    EXPECT_TRUE(log.delays.isEmpty()); // the requested close is not retried
}

TEST_F(PushServerTest, PingsKeepTheStreamAliveAndASilentServerIsDropped)
{
    EventLog log;
    auto manager = makeManager(settings(true), &log);
    int pongs = 0;
    // Two answered pings at the 150 ms interval show the keepalive is running before the server is
    // paused.
    QObject::connect(manager->stream(), &xmpp::Stream::pongReceived, manager.get(), [&] { ++pongs; });
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));
    ASSERT_TRUE(TestKit::waitUntil([&] { return pongs >= 2; }, 5s));

    // While the server is paused, the test waits up to 5 s for a scheduled retry, which the 400 ms
    // ping limit allows; after resume the device gets online a second time.
    plain->pause();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !log.delays.isEmpty(); }, 5s));
    plain->resume();
    ASSERT_TRUE(waitOnline(log, 2));
}

TEST_F(PushServerTest, MessagesAndIqsFromThePushServiceReachTheHooks)
{
    auto sender = startSender(plain, kLocalhost, plain->ports()[0]);
    EventLog log;
    auto manager = makeManager(settings(true), &log);
    QList<xmpp::Element> messages, iqs;
    QObject::connect(manager.get(), &KZXMPPManager::messageReceived, manager.get(),
                     [&](const xmpp::Element &m) { messages << m; });
    QObject::connect(manager.get(), &KZXMPPManager::iqReceived, manager.get(),
                     [&](const xmpp::Element &iq) { iqs << iq; });
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));
    // The device's registration IQ follows its presence: once it is here the device is available.
    ASSERT_TRUE(sender->waitForIqs(1));

    // The body mixes non-ASCII text with angle brackets, so escaping and decoding must survive the
    // trip through the server.
    const QString id = sender->sendMessage(deviceId + QStringLiteral("@localhost"),
                                           {{"subjecttype", "1"}, {"body", "停电通知 <明天>"}, {"pkid", "p-1"}});
    // A hand-built set IQ in its own namespace, addressed to the device's full address including
    // the resource.
    xmpp::Element lock(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    lock.setAttribute(QStringLiteral("type"), QStringLiteral("set"))
        .setAttribute(QStringLiteral("id"), QStringLiteral("lock-1"))
        .setAttribute(QStringLiteral("to"), deviceId + QStringLiteral("@localhost/kzmp"));
    lock.addChild(xmpp::Element(QStringLiteral("query"), QStringLiteral("switch:location")))
        .addTextChild(QStringLiteral("bodytype"), QStringLiteral("4"));
    sender->stream()->send(lock);

    // Messages arrive through messageReceived and IQs through iqReceived; the test needs one of
    // each.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !messages.isEmpty() && !iqs.isEmpty(); }))
        << messages.size() << " messages, " << iqs.size() << " iqs";
    EXPECT_EQ(messages.first().attribute(QStringLiteral("id")), id);
    EXPECT_EQ(messages.first().childText(QStringLiteral("body")), QStringLiteral("停电通知 <明天>"));
    EXPECT_EQ(messages.first().childText(QStringLiteral("pkid")), QStringLiteral("p-1"));
    EXPECT_EQ(iqs.first().attribute(QStringLiteral("id")), QStringLiteral("lock-1"));
    EXPECT_EQ(iqs.first().child(QStringLiteral("query"), QStringLiteral("switch:location"))->childText("bodytype"),
              QStringLiteral("4"));
}

TEST_F(PushServerTest, StartTlsWithATrustedCertificateThenRegistersAndLogsIn)
{
    // The device and the sender both trust the TLS server's own certificate and both require TLS.
    pointAt(kLocalhost, tls->port());
    auto sender = startSender(tls, kLocalhost, tls->port(), {.required = true, .caCertificates = {tls->certificate()}});
    EventLog log;
    auto manager = makeManager(settings(false, {tls->certificate()}), &log);
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));
    // "connected" comes twice: once for the plain stream and again after STARTTLS restarts it over
    // TLS; registration and login only follow the second.
    EXPECT_EQ(log.events, (QStringList{"connected", "secured", "connected", "registered", "authenticated"}));
    EXPECT_TRUE(manager->stream()->isSecure());
    ASSERT_TRUE(sender->waitForIqs(1));
    EXPECT_EQ(sender->iqs().first().childText(QStringLiteral("username")), deviceId);
}

// The stream reads on the main thread; a failed decipher there (the personal
// page deciphers stored names) must not end it.
TEST_F(PushServerTest, ACipherFailureOnTheStreamsThreadLeavesTheTlsStreamUp)
{
    pointAt(kLocalhost, tls->port());
    auto sender = startSender(tls, kLocalhost, tls->port(), {.required = true, .caCertificates = {tls->certificate()}});
    EventLog log;
    auto manager = makeManager(settings(false, {tls->certificate()}), &log);
    QList<xmpp::Element> messages;
    QObject::connect(manager.get(), &KZXMPPManager::messageReceived, manager.get(),
                     [&](const xmpp::Element &m) { messages << m; });
    manager->setStreamHost();
    ASSERT_TRUE(waitOnline(log));
    ASSERT_TRUE(sender->waitForIqs(1));
    // The stream lives on the test's thread, so the decrypt calls below run on the thread that
    // reads the stream.
    ASSERT_EQ(manager->stream()->thread(), QThread::currentThread());

    // A string that is not valid cipher text gives an empty result, as does an empty input;
    // neither may disturb the stream.
    EXPECT_EQ(KZThreeDESCrypt::decrypt(QStringLiteral("bm90IGEgY2lwaGVy")), QString());
    EXPECT_EQ(KZThreeDESCrypt::decrypt(QString()), QString());
    sender->sendMessage(deviceId + QStringLiteral("@localhost"), {{"subjecttype", "1"}, {"body", "after"}});
    // The wait ends on either the message or a disconnect, so a dropped stream fails at once with
    // the event list printed.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !messages.isEmpty() || log.events.contains("disconnected"); }))
        << log.events.join(u',').toStdString();
    EXPECT_FALSE(log.events.contains("disconnected")) << log.events.join(u',').toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().childText(QStringLiteral("body")), QStringLiteral("after"));
}

TEST_F(PushServerTest, TlsFailuresSendNoPassword)
{
    // A self-signed certificate unrelated to the TLS server's certificate.
    const auto stranger = testplatform::SelfSignedCertificate::make();
    ASSERT_TRUE(stranger);
    const struct {
        const char *name;
        bool tlsServer;
        QList<QSslCertificate> trusted;
    } cases[] = {
        {.name = "certificate from another issuer", .tlsServer = true, .trusted = {stranger->certificate}},
        {.name = "server without STARTTLS", .tlsServer = false, .trusted = {}},
        {.name = "unreadable trust file", .tlsServer = true, .trusted = {QSslCertificate()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own device id, so hasAccount only reflects this attempt.
        deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.deviceId = deviceId;
        ProsodyServer *server = c.tlsServer ? tls : plain;
        pointAt(kLocalhost, server->port());
        EventLog log;
        // TLS is required in every case, so each must fail before any login is sent.
        auto manager = makeManager(settings(false, c.trusted), &log);
        manager->setStreamHost();
        ASSERT_TRUE(TestKit::waitUntil([&] { return !log.delays.isEmpty(); }, 10s));
        // Only connected then disconnected: nothing was secured, registered or authenticated, so
        // no password reached the server.
        EXPECT_EQ(log.events, (QStringList{"connected", "disconnected"}));
        EXPECT_FALSE(server->hasAccount(deviceId, kLocalhost));
        // Disconnect cancels the pending retry before the next case.
        manager->disconnect();
    }
}

} // namespace
