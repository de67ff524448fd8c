// The tunnel supervisor's recovery: every attempt that does not reach a
// gateway is tried again, a gateway's every address goes to the tunnel, and
// lookups given up do not pile up. Names resolve through a scripted
// resolver; the tunnel is a scripted client, or the real one against the
// test gateway.

#include "BlackHole.h"
#include "LoopbackPeers.h"
#include "OpenSslServer.h"
#include "ScriptedResolver.h"
#include "ScriptedVeskClient.h"
#include "ShellOverrides.h"
#include "TestGateway.h"
#include "TestKit.h"

#include "AppConfig.h"
#include "GlobalData.h"
#include "KZTunnelSupervisor.h"
#include "VeskClient.h"
#include "tlsclient.h"
#include "vpncore.h"

#include <QFile>
#include <QTemporaryDir>

#include <netdb.h>

#include <gtest/gtest.h>

namespace {

class TunnelSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlobalData &state = GlobalData::shareInstance();
        state.currentNode.needSafeConnect = false;
        state.qnServerCode.needSafeConnect = false;
        state.currentSafePort = 0;
        state.qnSafePort = 0;
        timeout = TestKit::overrideTunnelLookupTimeout(200);
    }
    void TearDown() override
    {
        GlobalData &state = GlobalData::shareInstance();
        state.currentNode.needSafeConnect = false;
        state.qnServerCode.needSafeConnect = false;
    }

    void scriptTheTunnel()
    {
        tunnels = TestKit::overrideVeskFactory(
            [script = script](std::weak_ptr<VeskClientDelegate> delegate, VeskClient::DelegateQueue queue) {
                return std::make_unique<ScriptedVeskClient>(std::move(delegate), std::move(queue), script);
            });
    }
    static void needTunnel(KZNodeDirectoryModel &node, const QString &gateway, const QString &gatewayPort,
                           const QString &app = QStringLiteral("10.1.1.1"),
                           const QString &appPort = QStringLiteral("80"))
    {
        node.needSafeConnect = true;
        node.safeConnectAddress = gateway;
        node.safeConnectPort = gatewayPort;
        node.appConnectAddress = app;
        node.appConnectPort = appPort;
    }

    // The real tunnel against the test gateway, with its documents in that
    // folder; false when no four loopback ports in a row were free.
    static bool useTestGateway(const TunnelTest::TestGateway &gateway, const QString &documents)
    {
        VpnEnvironment environment;
        environment.documents = documents.toStdString();
        environment.caFile = gateway.caFile();
        environment.certificatePassword = "480372";
        environment.terminalPassword = "480372";
        environment.pluginStartsBeforeBackoff = 1000;
        environment.firstLocalPort = TunnelTest::freeLoopbackPorts(4);
        if (environment.firstLocalPort == 0)
            return false;
        vpn_set_environment(&environment);
        return true;
    }

    std::shared_ptr<TunnelScript> script = std::make_shared<TunnelScript>();
    TestKit::ScopedOverride timeout;
    TestKit::ScopedOverride tunnels;
};

TEST_F(TunnelSupervisorTest, EveryAttemptThatReachesNoGatewayIsTriedAgain)
{
    scriptTheTunnel();
    enum class Fault { LookupTimesOut, NoSuchName, NoAddress, StartRefused };
    const struct {
        const char *name;
        Fault fault;
    } cases[] = {
        {"timed-out.test", Fault::LookupTimesOut},
        {"unknown.test", Fault::NoSuchName},
        {"empty.test", Fault::NoAddress},
        {"refused.test", Fault::StartRefused},
    };
    for (const auto &c : cases) {
        TestKit::ScriptedResolver resolver;
        script->connects.clear();
        script->starts = c.fault != Fault::StartRefused;
        switch (c.fault) {
        case Fault::LookupTimesOut:
            resolver.answer(c.name, {"127.0.0.5"});
            resolver.hold(c.name);
            break;
        case Fault::NoSuchName:
            resolver.fail(c.name, EAI_NONAME);
            break;
        case Fault::NoAddress:
            resolver.answer(c.name, std::vector<std::string>{});
            break;
        case Fault::StartRefused:
            resolver.answer(c.name, {"127.0.0.5"});
            break;
        }
        needTunnel(GlobalData::shareInstance().currentNode, QString::fromLatin1(c.name), QStringLiteral("443"));
        KZTunnelSupervisor supervisor;
        supervisor.connectTunnel();
        ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); })) << c.name;
        EXPECT_FALSE(supervisor.connected()) << c.name;
        EXPECT_EQ(script->connects.size(), c.fault == Fault::StartRefused ? 1 : 0) << c.name;

        // Mended: the retry reaches the gateway.
        resolver.answer(c.name, {"127.0.0.5"});
        resolver.release();
        script->starts = true;
        ASSERT_TRUE(supervisor.fireReconnectTimer()) << c.name;
        ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.connected(); })) << c.name;
        EXPECT_EQ(script->connects.last(), qMakePair(QStringLiteral("127.0.0.5"), QStringLiteral("443"))) << c.name;
        EXPECT_FALSE(supervisor.reconnectPending()) << c.name;
    }
}

TEST_F(TunnelSupervisorTest, TheTunnelGetsEveryAddressOfEachGateway)
{
    scriptTheTunnel();
    TestKit::ScriptedResolver resolver;
    resolver.answer("gateway.test", {"127.0.0.2", "127.0.0.1"});
    resolver.answer("hq.test", {"10.0.0.9"});
    GlobalData &state = GlobalData::shareInstance();
    needTunnel(state.currentNode, QStringLiteral("gateway.test"), QStringLiteral("443"));
    needTunnel(state.qnServerCode, QStringLiteral("hq.test"), QStringLiteral("4433"));
    KZTunnelSupervisor supervisor;
    supervisor.connectTunnel();
    // A tunnel per node.
    ASSERT_TRUE(TestKit::waitUntil([&] { return script->connects.size() == 2; }));
    EXPECT_TRUE(script->connects.contains(qMakePair(QStringLiteral("127.0.0.2,127.0.0.1"), QStringLiteral("443"))));
    EXPECT_TRUE(script->connects.contains(qMakePair(QStringLiteral("10.0.0.9"), QStringLiteral("4433"))));
    EXPECT_EQ(supervisor.address(), QStringLiteral("127.0.0.2,127.0.0.1;10.0.0.9"));
    EXPECT_EQ(supervisor.port(), QStringLiteral("443;4433"));
}

// Retries back off from 2 s, doubling to about a minute, each with up to a
// quarter more; a failure said once per change; once the tunnel grants its
// port, the next drop is retried after 2 s again.
TEST_F(TunnelSupervisorTest, RetriesBackOffAndStartOverOnceThroughAndSayEachFailureOnce)
{
    scriptTheTunnel();
    TestKit::ScriptedResolver resolver;
    resolver.fail("flaky.test", EAI_NONAME);
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("flaky.test"), QStringLiteral("443"));
    script->ports.insert(QStringLiteral("10.1.1.1:80"), 20001);
    TestKit::LogCapture log;
    KZTunnelSupervisor supervisor;
    supervisor.connectTunnel();
    const int waits[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const int wait : waits) {
        ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); })) << wait;
        const int delay = supervisor.reconnectDelay(KZTunnelSupervisor::CurrentNode);
        EXPECT_GE(delay, wait);
        EXPECT_LE(delay, wait + wait / 4);
        ASSERT_TRUE(supervisor.fireReconnectTimer());
    }
    // Warnings of the failure; a repeat goes to the debug level.
    auto count = [&log](const std::string &text) {
        int n = 0;
        for (const QString &line : QString::fromStdString(log.text()).split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("[warning]")) && line.contains(QString::fromStdString(text)))
                ++n;
        return n;
    };
    ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); }));
    EXPECT_EQ(count("flaky.test has no address"), 1) << log.text();
    resolver.fail("flaky.test", EAI_AGAIN);
    ASSERT_TRUE(supervisor.fireReconnectTimer());
    ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); }));
    EXPECT_EQ(count("flaky.test has no address"), 2) << "another failure is said";

    resolver.answer("flaky.test", {"127.0.0.5"});
    ASSERT_TRUE(supervisor.fireReconnectTimer());
    ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.connected(); }));
    ASSERT_TRUE(supervisor.firePortTimer());
    EXPECT_EQ(GlobalData::shareInstance().currentSafePort, 20001);
    static_cast<ScriptedVeskClient *>(supervisor.client())->drop(5003);
    ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); }));
    const int delay = supervisor.reconnectDelay(KZTunnelSupervisor::CurrentNode);
    EXPECT_GE(delay, 2000);
    EXPECT_LE(delay, 2500);
}

// Devices that lost their gateways together do not come back in step: the
// first wait of each is 2 s and a random part of up to a quarter more, over
// the whole range.
TEST_F(TunnelSupervisorTest, RetriesOfManyDevicesSpreadOverAQuarterMore)
{
    scriptTheTunnel();
    script->starts = false;
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("127.0.0.5"), QStringLiteral("443"));
    QList<int> delays;
    for (int device = 0; device < 64; ++device) {
        KZTunnelSupervisor supervisor;
        supervisor.connectTunnel();
        ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); }));
        delays << supervisor.reconnectDelay(KZTunnelSupervisor::CurrentNode);
    }
    for (const int delay : delays) {
        EXPECT_GE(delay, 2000);
        EXPECT_LE(delay, 2500);
    }
    // 64 draws all in one half of the range: one chance in 2^63.
    const auto below = std::count_if(delays.cbegin(), delays.cend(), [](int delay) { return delay < 2250; });
    EXPECT_GT(below, 0) << "no wait in the lower half";
    EXPECT_LT(below, delays.size()) << "no wait in the upper half";
}

// While the gateway grants no port, the port is looked up each second; the
// port line is said once per change, not at each lookup.
TEST_F(TunnelSupervisorTest, ThePortIsSaidOncePerChange)
{
    scriptTheTunnel();
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("127.0.0.5"), QStringLiteral("443"));
    TestKit::LogCapture log;
    const auto said = [&log](int port) {
        const QString text = QStringLiteral("当前节点Port：%1").arg(port);
        int n = 0;
        for (const QString &line : QString::fromStdString(log.text()).split(QLatin1Char('\n')))
            if (line.endsWith(text))
                ++n;
        return n;
    };
    KZTunnelSupervisor supervisor;
    supervisor.connectTunnel();
    ASSERT_TRUE(supervisor.connected());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(supervisor.firePortTimer());
    EXPECT_EQ(script->lookups, 5);
    EXPECT_EQ(said(-1), 1) << log.text();

    script->ports.insert(QStringLiteral("10.1.1.1:80"), 20001);
    ASSERT_TRUE(supervisor.firePortTimer());
    EXPECT_EQ(GlobalData::shareInstance().currentSafePort, 20001);
    EXPECT_EQ(said(20001), 1) << log.text();

    // Down again: the port lost is said once more.
    static_cast<ScriptedVeskClient *>(supervisor.client())->drop(5003);
    ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); }));
    script->ports.clear();
    ASSERT_TRUE(supervisor.fireReconnectTimer());
    ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.connected(); }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(supervisor.firePortTimer());
    EXPECT_EQ(said(-1), 2) << log.text();
    EXPECT_EQ(said(20001), 1) << log.text();
}

// The port is looked up for as long as the slowest connect and log-in the
// settings allow may take, and then no longer.
TEST_F(TunnelSupervisorTest, PortLookupsOutlastTheLongestConnectTheSettingsAllow)
{
    scriptTheTunnel();
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kTlsTimeoutKey), QStringLiteral("90")));
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("127.0.0.5"), QStringLiteral("443"));
    KZTunnelSupervisor supervisor;
    supervisor.connectTunnel();
    ASSERT_TRUE(supervisor.connected());
    int lookups = 0;
    while (supervisor.firePortTimer() && lookups < 1000)
        ++lookups;
    AppConfig::shared().reset();
    // Connect and handshake 90 s, then the log-in answer 90 s, a second a lookup.
    EXPECT_GE(lookups, 180);
    EXPECT_LE(lookups, 240);
    EXPECT_EQ(script->lookups, lookups);
}

TEST_F(TunnelSupervisorTest, ConnectsGivenUpDuringASlowLookupShareIt)
{
    scriptTheTunnel();
    TestKit::ScriptedResolver resolver;
    resolver.answer("slow.test", {"127.0.0.5"});
    resolver.hold("slow.test");
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("slow.test"), QStringLiteral("443"));
    KZTunnelSupervisor supervisor;
    KZTunnelSupervisor::setLookupTimeout(60000);
    supervisor.connectTunnel();
    ASSERT_TRUE(resolver.waitForCalls("slow.test", 1));
    const int before = TestKit::processThreads();
    for (int i = 0; i < 200; ++i) {
        supervisor.connectTunnel();
        supervisor.disconnectTunnel();
    }
    EXPECT_EQ(resolver.calls("slow.test"), 1);
    EXPECT_EQ(HostLookup::threadsRunning(), 1);
    EXPECT_LE(TestKit::processThreads(), before);
    resolver.release();
    // Only the last connect is answered.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !script->connects.isEmpty(); }));
    TestKit::processEvents();
    EXPECT_EQ(script->connects.size(), 1);
}

// The real tunnel through the supervisor, against the test gateway: it comes
// back by itself, without a restart, after its gateway's name timed out and
// when the gateway's first address never answers.
TEST_F(TunnelSupervisorTest, TheTunnelComesBackByItself)
{
    TunnelTest::TestGateway gateway;
    ASSERT_TRUE(gateway.start()) << gateway.process.output();
    gateway.setScript(R"({"auth":{"code":0,"resources":[{"eip":"10.1.1.1","eip_port":80}]}})");
    QTemporaryDir documents;
    ASSERT_TRUE(useTestGateway(gateway, documents.path()));
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kTlsTimeoutKey), QStringLiteral("3")));
    const QString port = QString::number(gateway.port);
    const struct {
        const char *name;
        bool lookupTimesOut;
        bool firstAddressDead;
    } cases[] = {{"lookup timed out", true, false}, {"first address dead", false, true}};
    for (const auto &c : cases) {
        GlobalData &state = GlobalData::shareInstance();
        state.currentSafePort = 0;
        TunnelTest::BlackHole hole("127.0.0.2", gateway.port);
        ASSERT_NE(hole.port, 0) << c.name;
        TestKit::ScriptedResolver resolver;
        if (c.firstAddressDead)
            resolver.answer("gateway.test", {"127.0.0.2", "127.0.0.1"});
        else
            resolver.answer("gateway.test", {"127.0.0.1"});
        if (c.lookupTimesOut)
            resolver.hold("gateway.test");
        needTunnel(state.currentNode, QStringLiteral("gateway.test"), port);
        KZTunnelSupervisor supervisor;
        supervisor.connectTunnel();
        if (c.lookupTimesOut) {
            ASSERT_TRUE(TestKit::waitUntil([&] { return supervisor.reconnectPending(); })) << c.name;
            EXPECT_EQ(supervisor.client(), nullptr) << c.name;
            resolver.release();
        }
        // The reconnects come by themselves; the test only hurries them.
        EXPECT_TRUE(TestKit::waitUntil(
            [&] {
                supervisor.fireReconnectTimer();
                return state.currentSafePort > 0;
            },
            std::chrono::seconds(30)))
            << c.name;
        EXPECT_TRUE(supervisor.connected()) << c.name;
    }
    AppConfig::shared().reset();
    vpn_set_environment(nullptr);
}

// The real tunnels against the test gateway: the head office's gateway
// fails (its name does not resolve, or nothing listens on its port), and the
// current node's tunnel comes up all the same and carries its bytes, while
// the head office's keeps being retried.
TEST_F(TunnelSupervisorTest, EachNodesTunnelStandsAlone)
{
    TunnelTest::TestGateway gateway;
    ASSERT_TRUE(gateway.start()) << gateway.process.output();
    TunnelTest::EchoServer echo;
    gateway.setScript(R"({"auth":{"code":0,"resources":[{"eip":"10.1.1.1","eip_port":80,"target":")" + echo.target() +
                      R"("}]}})");
    QTemporaryDir documents;
    ASSERT_TRUE(useTestGateway(gateway, documents.path()));
    KZTunnelSupervisor::setBackoff(100, 1000);
    struct BackoffReset {
        ~BackoffReset() { KZTunnelSupervisor::setBackoff(0, 0); }
    } backoffReset;
    const struct {
        const char *name;
        const char *gateway;
        QString port;
    } cases[] = {{"head office's name fails", "ctlbad.test", QStringLiteral("443")},
                 {"head office's gateway dead", "127.0.0.1", QString::number(TunnelTest::freeLoopbackPort())}};
    for (const auto &c : cases) {
        GlobalData &state = GlobalData::shareInstance();
        state.currentSafePort = 0;
        state.qnSafePort = 0;
        TestKit::ScriptedResolver resolver;
        resolver.answer("gateway.test", {"127.0.0.1"});
        resolver.fail("ctlbad.test", EAI_NONAME);
        needTunnel(state.currentNode, QStringLiteral("gateway.test"), QString::number(gateway.port));
        needTunnel(state.qnServerCode, QString::fromLatin1(c.gateway), c.port);
        KZTunnelSupervisor supervisor;
        supervisor.connectTunnel();
        // The first start fetches the device's certificate and ends; the
        // next is granted. The lookup is hurried once the grant is there.
        EXPECT_TRUE(TestKit::waitUntil(
            [&] {
                VeskClient *client = supervisor.client(KZTunnelSupervisor::CurrentNode);
                if (client && client->queryLocalPortFromAddress(QStringLiteral("10.1.1.1"), QStringLiteral("80")) > 0)
                    supervisor.firePortTimer();
                return state.currentSafePort > 0;
            },
            std::chrono::seconds(30)))
            << c.name;
        ASSERT_TRUE(TestKit::waitUntil([&] {
            return supervisor.reconnectDelay(KZTunnelSupervisor::HeadOfficeNode) > 0;
        })) << c.name;
        // The head office's retry fails again; the current node's tunnel stays.
        ASSERT_TRUE(supervisor.fireReconnectTimer()) << c.name;
        ASSERT_TRUE(TestKit::waitUntil([&] {
            return supervisor.reconnectDelay(KZTunnelSupervisor::HeadOfficeNode) > 0;
        })) << c.name;
        EXPECT_LE(state.qnSafePort, 0) << c.name;
        ASSERT_NE(supervisor.client(KZTunnelSupervisor::CurrentNode), nullptr);
        EXPECT_TRUE(supervisor.client(KZTunnelSupervisor::CurrentNode)->bSSLConnect()) << c.name;
        const int fd = TunnelTest::connectLoopback(static_cast<std::uint16_t>(state.currentSafePort));
        ASSERT_GE(fd, 0) << c.name;
        TunnelTest::sendAll(fd, "through");
        EXPECT_EQ(TunnelTest::receive(fd, 7), "through") << c.name;
        ::close(fd);
        state.qnServerCode.needSafeConnect = false;
    }
    vpn_set_environment(nullptr);
}

} // namespace
