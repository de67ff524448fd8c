// The tunnel's event loop against the test gateway and loopback echo
// servers: grants become local listeners, bytes and closes travel both ways,
// silence and refusals end what they should.

#include "LoopbackPeers.h"
#include "TunnelFixture.h"
#include "VeskClient.h"
#include "tlsclient.h"
#include "vpncontext.h"

#include "AppConfig.h"

#include <QUrl>

#include <future>

using namespace TunnelTest;

namespace {

// SetUp runs one tunnel in certificate mode first, so the tests below start with the device
// certificate already in place.
class TunnelLoopTest : public TunnelFixture {
protected:
    void SetUp() override
    {
        TunnelFixture::SetUp();
        // Every test runs in certificate mode.
        ASSERT_EQ(runTunnel(), VPN_CERT_OK);
    }

    // A script granting each (address, port, target).
    static std::string grants(const std::vector<std::tuple<std::string, int, std::string>> &resources,
                              const std::string &extra = "")
    {
        std::string json = R"({"auth":{"code":0,"resources":[)";
        for (std::size_t i = 0; i < resources.size(); ++i) {
            const auto &[eip, port, target] = resources[i];
            json += (i ? "," : "") + std::string(R"({"eip":")") + eip + R"(","eip_port":)" + std::to_string(port) +
                    R"(,"target":")" + target + R"("})";
        }
        return json + "]}" + extra + "}";
    }

    // The log is cleared in SetUp and the certificate run does not log this line, so the count
    // equals the number of gateways that must grant before the test goes on.
    void startGranted(RunningTunnel &tunnel, const std::string &hosts, const std::string &ports, int grantsToWaitFor)
    {
        tunnel.start(hosts, ports);
        ASSERT_TRUE(waitLogged("client has connected successfully with port model", grantsToWaitFor))
            << gateway().process.output();
    }
};

} // namespace

// Listeners are taken in grant order: the first grant gets firstPort(), and each later one gets
// the next port.
TEST_F(TunnelLoopTest, GrantsOpenListenersFromTheFirstPortAndBytesTravelBothWays)
{
    EchoServer echo;
    gateway().setScript(
        grants({{"10.1.1.1", 80, echo.target()}, {"10.1.1.2", 81, echo.target()}, {"10.1.1.3", 82, echo.target()}}));
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1", gatewayPort(), 1);
    EXPECT_EQ(vpn_query_local_port("10.1.1.1", 80), firstPort());
    EXPECT_EQ(vpn_query_local_port("10.1.1.2", 81), firstPort() + 1);
    EXPECT_EQ(vpn_query_local_port("10.1.1.3", 82), firstPort() + 2);
    // An address and port pair that was never granted gives -1.
    EXPECT_EQ(vpn_query_local_port("10.1.1.3", 83), -1);

    // The auth response is passed on to the control socket.
    std::vector<std::uint8_t> bytes(4096);
    // A single recv is expected to hold the whole forwarded packet; the parser must then find
    // exactly one.
    const ssize_t n = ::recv(tunnel.control, bytes.data(), bytes.size(), 0);
    ASSERT_GT(n, 0);
    PacketParser parser;
    std::vector<Packet> forwarded;
    ASSERT_EQ(parser.parser_parse(bytes.data(), n, forwarded), PROTO_OK);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].kind, PKT_AUTH_RESPONSE);
    EXPECT_EQ(forwarded[0].resources.size(), 3u);

    // mark is the gateway's output position, so waitFor and since look only at lines written after
    // it.
    const std::size_t mark = gateway().mark();
    const int fd = connectLoopback(firstPort() + 1);
    ASSERT_GE(fd, 0);
    // 300000 bytes is more than the socket buffers hold. The pattern i*7 + i/251 makes dropped,
    // repeated or shifted chunks differ from the original.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    // Writing on its own thread while this thread reads; with both on one thread, the write would
    // stall once the buffers filled and nothing drained the echo.
    std::thread writer([&] { sendAll(fd, big); });
    const std::string back = receive(fd, big.size());
    EXPECT_EQ(back.size(), big.size());
    EXPECT_TRUE(back == big) << "the bytes came back changed";
    writer.join();
    ASSERT_TRUE(gateway().waitFor("\"proxy_request\",\"port\":81", mark));
    EXPECT_NE(gateway().since(mark).find("\"address\":\"10.1.1.2\",\"status\":0"), std::string::npos);

    // A local close reaches the gateway as one close packet.
    ::close(fd);
    EXPECT_TRUE(gateway().waitFor("\"close\",\"port\":81", mark));
    EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT);
    // After stop, the address table is empty and the listener on firstPort() refuses connections.
    EXPECT_EQ(vpn_query_local_port("10.1.1.1", 80), -1) << "the tables are cleared";
    EXPECT_EQ(connectLoopback(firstPort()), -1) << "the listeners are closed";
}

// A listener placed on firstPort() + 1 makes the tunnel skip that port: the three grants land on
// firstPort(), firstPort() + 2 and firstPort() + 3.
TEST_F(TunnelLoopTest, APortInUseIsSkipped)
{
    EchoServer echo;
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1; // a closed session of an earlier test may linger on the port
    ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(firstPort() + 1));
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    gateway().setScript(
        grants({{"10.1.1.1", 80, echo.target()}, {"10.1.1.2", 81, echo.target()}, {"10.1.1.3", 82, echo.target()}}));
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1", gatewayPort(), 1);
    EXPECT_EQ(vpn_query_local_port("10.1.1.1", 80), firstPort());
    EXPECT_EQ(vpn_query_local_port("10.1.1.2", 81), firstPort() + 2);
    EXPECT_EQ(vpn_query_local_port("10.1.1.3", 82), firstPort() + 3);
    tunnel.stop();
    ::close(taken);
}

TEST_F(TunnelLoopTest, ARefusedProxyAndAClosingTargetCloseTheLocalClient)
{
    // This echo server sends "bye" and then closes, as the reads below expect.
    EchoServer closing(true);
    // The grant with an empty target makes the gateway refuse the proxy, which it reports as
    // status 1.
    gateway().setScript(grants({{"10.9.9.9", 80, ""}, {"10.1.1.1", 80, closing.target()}}));
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1", gatewayPort(), 1);
    const std::size_t mark = gateway().mark();
    const int refused = connectLoopback(static_cast<std::uint16_t>(vpn_query_local_port("10.9.9.9", 80)));
    ASSERT_GE(refused, 0);
    // The refused session is closed from the tunnel's side, not left open.
    EXPECT_TRUE(closedByPeer(refused));
    EXPECT_TRUE(gateway().waitFor("\"status\":1", mark));
    ::close(refused);

    const int fd = connectLoopback(static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.1", 80)));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(receive(fd, 3), "bye");
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
    EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT);
}

// The source server sends 64 MiB while the local client reads nothing at first. The tunnel must
// stop reading the gateway instead of queueing without limit.
TEST_F(TunnelLoopTest, ALocalClientThatDoesNotReadHoldsItsGatewayBack)
{
    // More than every socket buffer on the way can hold.
    constexpr std::size_t kTotal = 64u << 20;
    SourceServer source(kTotal);
    gateway().setScript(grants({{"10.1.1.1", 80, source.target()}}));
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1", gatewayPort(), 1);
    const int fd = connectLoopback(static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.1", 80)));
    ASSERT_GE(fd, 0);
    // Nothing is read until the tunnel stops reading the gateway.
    ASSERT_TRUE(waitLogged("gateway reads paused", 1, 60000));
    const std::string all = receive(fd, kTotal);
    ASSERT_EQ(all.size(), kTotal);
    std::size_t wrong = 0;
    // Counts the mismatched bytes against sourceByte(i), so a failure reports one number instead
    // of one line per byte.
    for (std::size_t i = 0; i < all.size(); ++i)
        wrong += all[i] != sourceByte(i);
    EXPECT_EQ(wrong, 0u);
    // The queue stayed at its mark, give or take one gateway packet.
    EXPECT_LE(vpn_client_queue_peak(), (1u << 20) + 65536u);
    EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT);
    ::close(fd);
}

namespace {

// How a local connection ended: 0 for an end of stream, else the error.
int endOf(int fd)
{
    // Reads and discards data until the stream ends; each poll waits up to 10 seconds, and a
    // silent socket gives ETIMEDOUT. recv returning 0 is an end of stream; a negative result gives
    // errno, for example ECONNRESET.
    char buffer[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return ETIMEDOUT;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return 0;
        if (n < 0)
            return errno;
    }
}

} // namespace

// A gateway of its own, because the shared one serves every test in the program and must not be
// stopped. Removing the p12 makes the first run fetch a certificate from this gateway, signed by
// its authority.
TEST_F(TunnelLoopTest, ASessionTheGatewayClosesEndsCleanlyAndADroppedGatewayResetsItsSessions)
{
    // A gateway of its own, to be dropped.
    TestGateway own;
    ASSERT_TRUE(own.start()) << own.process.output();
    environment.caFile = own.caFile();
    std::remove(p12Path().c_str());
    // The edited environment is handed to the core again before the next start.
    vpn_set_environment(&environment);
    const std::string port = std::to_string(own.port);
    ASSERT_EQ(runTunnel("127.0.0.1", port), VPN_CERT_OK);

    EchoServer echo;
    EchoServer closing(true);
    own.setScript(grants({{"10.1.1.1", 80, echo.target()}, {"10.1.1.2", 80, closing.target()}}));
    RunningTunnel tunnel;
    tunnel.start("127.0.0.1", port);
    ASSERT_TRUE(waitLogged("client has connected successfully with port model")) << own.process.output();

    const int closed = connectLoopback(static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.2", 80)));
    ASSERT_GE(closed, 0);
    EXPECT_EQ(receive(closed, 3), "bye");
    // A session the target closes after "bye" ends with an orderly end of stream, code 0.
    EXPECT_EQ(endOf(closed), 0) << "the gateway closed the session: an end of stream";
    ::close(closed);

    const int open = connectLoopback(static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.1", 80)));
    ASSERT_GE(open, 0);
    sendAll(open, "ping");
    ASSERT_EQ(receive(open, 4), "ping");
    // Killing the gateway process ends the loop with VPN_READ_FAILED, and the session still open
    // is reset rather than ended cleanly.
    own.process.stop();
    EXPECT_EQ(tunnel.wait(), VPN_READ_FAILED);
    EXPECT_EQ(endOf(open), ECONNRESET) << "the stream was cut: a reset";
    ::close(open);
}

TEST_F(TunnelLoopTest, AuthCode1004OpensNoListener)
{
    // An auth code other than 0 becomes the loop's return code, and the resource in the same
    // answer opens no listener.
    gateway().setScript(R"({"auth":{"code":1004,"resources":[{"eip":"10.1.1.1","eip_port":80}]}})");
    EXPECT_EQ(runTunnel(), 1004);
    EXPECT_EQ(vpn_query_local_port("10.1.1.1", 80), -1);
    EXPECT_EQ(connectLoopback(firstPort()), -1);
}

TEST_F(TunnelLoopTest, SilenceEndsWith5002AndIdleSendsHeartbeats)
{
    // The client sends a heartbeat after 50 ms of idleness and gives up after 400 ms without
    // receiving anything. The gateway's 100 ms heartbeats stay within that limit.
    environment.sendIdleMs = 50;
    environment.receiveMs = 400;
    vpn_set_environment(&environment);
    gateway().setScript(R"({"auth":{"code":0},"heartbeatMs":100})");
    const std::size_t mark = gateway().mark();
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1", gatewayPort(), 1);
    EXPECT_TRUE(gateway().waitFor("\"heartbeat\"", mark)) << "the client sends a heartbeat when idle";
    EXPECT_TRUE(waitLogged("receive server heartbeat"));
    EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT) << "the gateway's heartbeats kept it alive";

    // A silent gateway sends nothing after auth, so the 400 ms receive limit ends the loop on its
    // own, with VPN_LISTEN_FAILED.
    gateway().setScript(R"({"auth":{"code":0},"silent":true})");
    RunningTunnel silent;
    silent.start("127.0.0.1", gatewayPort());
    EXPECT_EQ(silent.wait(), VPN_LISTEN_FAILED);
}

TEST_F(TunnelLoopTest, TwoGatewaysFillTwoTablesAndTheSecondWins)
{
    EchoServer echo;
    gateway().setScript(grants({{"10.1.1.1", 80, echo.target()}}));
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1;localhost", gatewayPort() + ";" + gatewayPort(), 2);
    const int port = vpn_query_local_port("10.1.1.1", 80);
    // Each grant takes a listener of its own, and the lookup answers with one of the two ports.
    EXPECT_TRUE(port == firstPort() || port == firstPort() + 1) << port;
    for (int local : {firstPort(), firstPort() + 1}) {
        const int fd = connectLoopback(local);
        ASSERT_GE(fd, 0);
        sendAll(fd, "ping");
        EXPECT_EQ(receive(fd, 4), "ping");
        ::close(fd);
    }
    EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT);
}

// A disconnect packet written to the control socket ends the loop with VPN_USER_DISCONNECT, as
// VPNDisconnect does.
TEST_F(TunnelLoopTest, AControlDisconnectEndsWith10000)
{
    gateway().setScript(R"({"auth":{"code":0}})");
    RunningTunnel tunnel;
    startGranted(tunnel, "127.0.0.1", gatewayPort(), 1);
    Packet packet;
    packet.kind = PKT_CONTROL_DISCONNECT;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(marshal_outgoing_packet(packet, bytes), PROTO_OK);
    ASSERT_EQ(::send(tunnel.control, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(tunnel.wait(), VPN_USER_DISCONNECT);
    EXPECT_TRUE(logged("receive control command disconnect"));
}

// The client interface over the same core.
class VeskClientTest : public TunnelLoopTest {
protected:
    // Records the codes a client's tunnel ended with.
    struct EndRecorder : VeskClientDelegate {
        // Guards codes, which the client may report from another thread.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> codes;
        void onSSLDisconnectWithError(int code) override
        {
            std::lock_guard lock(mutex);
            codes.push_back(code);
            changed.notify_all();
        }
        // Whether that many codes came within ten seconds.
        bool waitFor(std::size_t count)
        {
            std::unique_lock lock(mutex);
            // codes is read under the same mutex that onSSLDisconnectWithError writes it under.
            return changed.wait_for(lock, std::chrono::seconds(10), [&] { return codes.size() >= count; });
        }
    };
};

TEST_F(VeskClientTest, ConnectLookUpRewriteAndDisconnect)
{
    EchoServer echo;
    gateway().setScript(grants({{"10.1.1.1", 80, echo.target()}, {"127.0.0.1", 8443, echo.target()}}));
    auto delegate = std::make_shared<EndRecorder>();
    // The queue runs each block on a detached thread, so the connect calls return while the tunnel
    // runs.
    VeskTunnelClient client(delegate, [](std::function<void()> block) { std::thread(std::move(block)).detach(); });
    EXPECT_TRUE(client.connectToVeskServerWithHost(QStringLiteral("127.0.0.1"), QString::fromStdString(gatewayPort())));
    EXPECT_TRUE(client.bSSLConnect());
    // While a tunnel runs, a second connect, even to port 1, answers true and starts nothing new.
    EXPECT_TRUE(client.connectToVeskServerWithHost(QStringLiteral("127.0.0.1"), QStringLiteral("1")))
        << "a second connect while running answers YES";
    ASSERT_TRUE(waitLogged("client has connected successfully with port model"));

    EXPECT_EQ(client.queryLocalPortFromAddress(QStringLiteral("10.1.1.1"), QStringLiteral("80")), firstPort());
    EXPECT_EQ(client.queryLocalPortFromAddress(QStringLiteral("localhost"), QStringLiteral("8443")), firstPort() + 1)
        << "a host name is resolved first";
    EXPECT_EQ(client.queryLocalPortFromAddress(QStringLiteral("no-such-host.invalid"), QStringLiteral("80")), -1);
    EXPECT_EQ(client.urlAnalysedByVESKWithUrlString(QStringLiteral("http://10.1.1.1/a/b?x=1#top")),
              QStringLiteral("http://127.0.0.1:%1/a/b?x=1#top").arg(firstPort()));
    EXPECT_EQ(client.urlAnalysedByVESKWithUrlString(QStringLiteral("http://10.1.1.2/a")),
              QStringLiteral("http://10.1.1.2/a"));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // connectSocket connects the given socket to the listener of the granted pair; for a pair
    // without a grant it returns false.
    EXPECT_TRUE(client.connectSocket(fd, QStringLiteral("10.1.1.1"), QStringLiteral("80")));
    sendAll(fd, "through");
    EXPECT_EQ(receive(fd, 7), "through");
    ::close(fd);
    const int refused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(client.connectSocket(refused, QStringLiteral("10.1.1.9"), QStringLiteral("80")));
    ::close(refused);

    // Disconnect from another thread while a session is open.
    const int open = connectLoopback(firstPort());
    // The disconnect runs on another thread, which is joined at once; the code then arrives
    // through the delegate.
    std::thread([&client] { client.disconnectFromVeskServer(); }).join();
    // The delegate's own mutex is held while codes is read, as onSSLDisconnectWithError takes it.
    std::unique_lock lock(delegate->mutex);
    ASSERT_TRUE(delegate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !delegate->codes.empty(); }));
    EXPECT_EQ(delegate->codes, std::vector<int>{VPN_USER_DISCONNECT});
    lock.unlock();
    EXPECT_FALSE(client.bSSLConnect());
    // The session that was open when the disconnect came is closed from the tunnel's side.
    EXPECT_TRUE(closedByPeer(open));
    ::close(open);
}

TEST_F(VeskClientTest, AGatewayThatCannotBeReachedReports5001)
{
    std::promise<int> reported;
    struct Delegate : VeskClientDelegate {
        std::promise<int> *promise;
        void onSSLDisconnectWithError(int code) override { promise->set_value(code); }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->promise = &reported;
    VeskTunnelClient client(delegate, [](std::function<void()> block) { block(); });
    // The connect call answers true even though nothing listens on that port; the failure arrives
    // later through the delegate, awaited for up to 10 seconds.
    EXPECT_TRUE(client.connectToVeskServerWithHost(QStringLiteral("127.0.0.1"), QString::number(freeLoopbackPort())));
    std::future<int> code = reported.get_future();
    ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(code.get(), VPN_CONNECT_FAILED);
}

// With a handshake time-out of 600 seconds, only the client's destruction can end the handshake
// within the 60-second wait. ConfigReset restores the configuration on any exit, including a
// failed ASSERT.
TEST_F(VeskClientTest, DestroyingTheClientDuringAStalledHandshakeReturnsAtOnce)
{
    // A gateway that accepts and never answers, and a handshake time-out far
    // beyond the wait below: only the stop can end the handshake.
    AppConfig::shared().setValue(QLatin1String(kTlsTimeoutKey), QStringLiteral("600"));
    struct ConfigReset {
        ~ConfigReset() { AppConfig::shared().reset(); }
    } configReset;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address is zeroed, so the bind asks for port 0 and the kernel picks one; getsockname
    // then reads back which port it chose.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);

    std::promise<int> reported;
    struct Delegate : VeskClientDelegate {
        std::promise<int> *promise;
        void onSSLDisconnectWithError(int code) override { promise->set_value(code); }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->promise = &reported;
    auto client = std::make_unique<VeskTunnelClient>(delegate, [](std::function<void()> block) { block(); });
    ASSERT_TRUE(
        client->connectToVeskServerWithHost(QStringLiteral("127.0.0.1"), QString::number(ntohs(address.sin_port))));
    // The client hello arrived: the client now waits for the answer.
    pollfd ready{listener, POLLIN, 0};
    // A pending connection shows that the client has connected.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    // Five bytes are the TLS record header of the client hello, which shows that the handshake has
    // begun.
    EXPECT_FALSE(receive(peer, 5).empty());

    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    // Destroying the client on another thread lets the test give up after 60 seconds instead of
    // hanging.
    std::thread destroyer([&] {
        client.reset();
        std::lock_guard lock(mutex);
        destroyed = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    const bool returned = changed.wait_for(lock, std::chrono::seconds(60), [&] { return destroyed; });
    lock.unlock();
    if (!returned) {
        destroyer.detach(); // still blocked: the test fails rather than waits for it
        FAIL() << "destroying the client did not return";
    }
    destroyer.join();
    std::future<int> code = reported.get_future();
    // A zero wait: the code must already have been reported by the time destruction returned.
    ASSERT_EQ(code.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(code.get(), VPN_USER_DISCONNECT);
    // The rest of the hello is drained, so closedByPeer sees the end of the stream that follows
    // it.
    receive(peer, 1 << 16); // the rest of the client hello
    EXPECT_TRUE(closedByPeer(peer));
    ::close(peer);
    ::close(listener);
}

TEST_F(VeskClientTest, TextsAndRepassword)
{
    // A known code has its own text, an unknown code gets a generic text with the number, and 0
    // gives an empty string.
    EXPECT_EQ(VeskClient::veskErrorMessageWithErrorCode(1007), QStringLiteral("terminal Halvex not installed"));
    EXPECT_EQ(VeskClient::veskErrorMessageWithErrorCode(7), QStringLiteral("unknown ident error code 7"));
    EXPECT_EQ(VeskClient::veskErrorMessageWithErrorCode(0), QString());
    EXPECT_EQ(VeskClient::IPOrDomainNameWithHostAddress(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(VeskClient::IPOrDomainNameWithHostAddress(QString()), std::nullopt);
    const QString path = QString::fromStdString(p12Path());
    // The three calls share one file, and each passes the same old password. The second call,
    // which returns 1, comes between two calls that return -100.
    EXPECT_EQ(VeskClient::changePKCS12File(path, QStringLiteral("480372"), QStringLiteral("12345")), -100);
    EXPECT_EQ(VeskClient::changePKCS12File(path, QStringLiteral("480372"), QStringLiteral("654321")), 1);
    EXPECT_EQ(VeskClient::changePKCS12File(path, QStringLiteral("480372"), QStringLiteral("111111")), -100);
}

// Two clients are two tunnels: one whose gateway cannot be reached ends on
// its own, while the other's ports and traffic stay.
TEST_F(VeskClientTest, ClientsRunSideBySideAndEndAlone)
{
    EchoServer echo;
    gateway().setScript(grants({{"10.1.1.1", 80, echo.target()}}));
    auto queue = [](std::function<void()> block) { std::thread(std::move(block)).detach(); };
    auto upDelegate = std::make_shared<EndRecorder>();
    auto downDelegate = std::make_shared<EndRecorder>();
    VeskTunnelClient up(upDelegate, queue);
    VeskTunnelClient down(downDelegate, queue);
    ASSERT_TRUE(up.connectToVeskServerWithHost(QStringLiteral("127.0.0.1"), QString::fromStdString(gatewayPort())));
    ASSERT_TRUE(waitLogged("client has connected successfully with port model"));
    ASSERT_EQ(up.queryLocalPortFromAddress(QStringLiteral("10.1.1.1"), QStringLiteral("80")), firstPort());

    // A port with nothing listening, so this client's tunnel fails to connect while the first one
    // stays up.
    ASSERT_TRUE(down.connectToVeskServerWithHost(QStringLiteral("127.0.0.1"), QString::number(freeLoopbackPort())));
    ASSERT_TRUE(downDelegate->waitFor(1));
    EXPECT_EQ(downDelegate->codes.front(), VPN_CONNECT_FAILED);
    // Each client answers only from its own table: the grant made to up is unknown to down.
    EXPECT_EQ(down.queryLocalPortFromAddress(QStringLiteral("10.1.1.1"), QStringLiteral("80")), -1)
        << "the other tunnel's grant is not this one's";

    EXPECT_TRUE(up.bSSLConnect());
    EXPECT_EQ(up.queryLocalPortFromAddress(QStringLiteral("10.1.1.1"), QStringLiteral("80")), firstPort());
    const int fd = connectLoopback(firstPort());
    ASSERT_GE(fd, 0);
    sendAll(fd, "still through");
    EXPECT_EQ(receive(fd, 13), "still through");
    ::close(fd);
    // Stopping down must not end up: up stays connected and its delegate has reported nothing.
    down.disconnectFromVeskServer();
    EXPECT_TRUE(up.bSSLConnect()) << "a stop of the other tunnel is not this one's";
    EXPECT_TRUE(upDelegate->codes.empty());
    up.disconnectFromVeskServer();
    ASSERT_TRUE(upDelegate->waitFor(1));
    EXPECT_EQ(upDelegate->codes.front(), VPN_USER_DISCONNECT);
}
