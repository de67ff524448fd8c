// The platform's traffic through the real tunnel: the nodes' address is a
// documentation address that only the test gateway carries to the platform,
// so a request that went around the tunnel would never reach it.

#include "LoopbackPeers.h"
#include "NetFixture.h"
#include "ShellOverrides.h"
#include "TestGateway.h"

#include "KZTunnelRoute.h"
#include "KZTunnelSupervisor.h"
#include "VeskClient.h"
#include "tlsclient.h"
#include "vpncore.h"

#include <QTemporaryDir>

namespace {

using testplatform::Answer;

const QString kTrafficNodeAddress = QStringLiteral("192.0.2.1");
const QString kTrafficLogin = QStringLiteral("extuser/userLoginV2.do");

class TunnelTraffic : public PlatformTest {
protected:
    void SetUp() override
    {
        KZTunnelRoute::reset();
        platform.setNodeAddress(kTrafficNodeAddress);
        PlatformTest::SetUp();
        ASSERT_TRUE(gateway.start()) << gateway.process.output();
        const QString port = QString::number(platform.port());
        gateway.setScript(QStringLiteral(R"({"auth":{"code":0,"resources":[{"eip":"%1","eip_port":%2,)"
                                         R"("target":"127.0.0.1:%2"}]}})")
                              .arg(kTrafficNodeAddress, port)
                              .toStdString());
        environment.documents = documents.path().toStdString();
        environment.caFile = gateway.caFile();
        environment.certificatePassword = "480372";
        environment.terminalPassword = "480372";
        environment.pluginStartsBeforeBackoff = 1000;
        // Free ports, so that a tunnel running elsewhere on the machine is no matter.
        environment.firstLocalPort = TunnelTest::freeLoopbackPorts(4);
        ASSERT_NE(environment.firstLocalPort, 0);
        vpn_set_environment(&environment);
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kTlsTimeoutKey), QStringLiteral("3")));

        // The province node asks for the tunnel; the head office lives on
        // the same address and is reached through it too.
        GlobalData &state = GlobalData::shareInstance();
        const QString root =
            QStringLiteral("https://%1:%2%3").arg(kTrafficNodeAddress, port, QLatin1String(testplatform::kServiceRoot));
        state.currentNode.zurOdirUrl = root;
        state.qnServerCode.zurOdirUrl = root;
        state.currentNode.needSafeConnect = true;
        state.currentNode.safeConnectAddress = QStringLiteral("127.0.0.1");
        state.currentNode.safeConnectPort = QString::number(gateway.port);
        state.currentNode.appConnectAddress = kTrafficNodeAddress;
        state.currentNode.appConnectPort = port;
        state.currentSafePort = 0;
        platform.setAnswer(servicePath(kTrafficLogin), Answer::envelope(QJsonObject{}));
    }
    void TearDown() override
    {
        GlobalData::shareInstance().currentNode.needSafeConnect = false;
        supervisor.reset();
        vpn_set_environment(nullptr);
        KZTunnelRoute::reset();
        PlatformTest::TearDown();
    }

    // Runs until the outcome is in; the tunnel's reconnects and port lookups
    // come by themselves, the test only hurries them. The lookups are
    // hurried once the grant is there: they are limited in number, and a
    // busy processor's start would use them all up before it.
    bool waitFor(const Outcome &outcome)
    {
        return TestKit::waitUntil(
            [&] {
                supervisor->fireReconnectTimer();
                VeskClient *client = supervisor->client(KZTunnelSupervisor::CurrentNode);
                if (client &&
                    client->queryLocalPortFromAddress(kTrafficNodeAddress, QString::number(platform.port())) > 0)
                    supervisor->firePortTimer();
                return outcome.calls() > 0;
            },
            std::chrono::seconds(30));
    }

    TunnelTest::TestGateway gateway;
    QTemporaryDir documents;
    VpnEnvironment environment;
    std::unique_ptr<KZTunnelSupervisor> supervisor = std::make_unique<KZTunnelSupervisor>();
};

TEST_F(TunnelTraffic, RequestsSentBeforeTheTunnelIsUpReachThePlatformThroughIt)
{
    const std::size_t mark = gateway.mark();
    supervisor->connectTunnel();
    // Sent at once: it waits for the tunnel's port instead of going around it.
    Outcome login;
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(kTrafficLogin, QJsonObject{{QStringLiteral("a"), 1}}, login.success(),
                                                  login.failure());
    ASSERT_TRUE(waitFor(login));
    ASSERT_EQ(login.successes(), 1) << login.error().value_or(KZHttpError{}).description.toStdString();
    EXPECT_GT(GlobalData::shareInstance().currentSafePort, 0);
    const QList<testplatform::RecordedRequest> received = platform.requests(servicePath(kTrafficLogin));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].header("Host"), platform.nodeHost().toLatin1());
    EXPECT_TRUE(received[0].signatureValid);
    EXPECT_TRUE(gateway.waitFor(R"("proxy_request")", mark)) << gateway.since(mark);
    EXPECT_NE(gateway.since(mark).find(R"("address":"192.0.2.1")"), std::string::npos) << gateway.since(mark);

    // The tunnel stops: the next request fails with its reason and reaches nothing.
    supervisor->disconnectTunnel();
    ASSERT_TRUE(TestKit::waitUntil([&] {
        return KZTunnelRoute::route(QNetworkRequest(QUrl(GlobalData::shareInstance().qnServerCode.zurOdirUrl))).kind ==
               KZTunnelRoute::Decision::Kind::Wait;
    }));
    EXPECT_TRUE(KZTunnelRoute::route(QNetworkRequest(QUrl(GlobalData::shareInstance().qnServerCode.zurOdirUrl)))
                    .failure.startsWith(QLatin1String("the secure connection is down")));
}

} // namespace
