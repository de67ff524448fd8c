// The tunnel core against gateways that fail it after the connect: one that
// never lets the device in, one whose first address never answers, and a
// grant with nobody on the control socket.

#include "BlackHole.h"
#include "TunnelFixture.h"

#include "AppConfig.h"
#include "tlsclient.h"

#include <gtest/gtest.h>

using namespace TunnelTest;

namespace {

class TunnelRecoveryTest : public TunnelFixture {};

TEST_F(TunnelRecoveryTest, AGatewayThatDoesNotAnswerTheLogInEndsTheTunnelAtItsDeadline)
{
    const struct {
        const char *name;
        bool certificate; // the device has one: an auth request, else a certificate request
    } cases[] = {{"certificate request", false}, {"auth request", true}};
    for (const auto &c : cases) {
        gateway().setScript("{}");
        environment.answerMs = 30000; // making a certificate takes a while
        vpn_set_environment(&environment);
        if (c.certificate) {
            ASSERT_EQ(runTunnel(), VPN_CERT_OK) << c.name;
        }
        environment.answerMs = 300;
        vpn_set_environment(&environment);
        gateway().setScript(R"({"auth":{"code":0},"silent":true})");
        RunningTunnel silent;
        silent.start("127.0.0.1", gatewayPort());
        const std::string line = "no answer from gateway 127.0.0.1 to the log-in request in 300 ms";
        if (!waitLogged(line, 1, 10000)) {
            ADD_FAILURE() << c.name << ": the tunnel still waits";
            silent.stop();
            continue;
        }
        EXPECT_EQ(silent.wait(), VPN_LISTEN_FAILED) << c.name;
        ::unlink(p12Path().c_str());
    }
}

TEST_F(TunnelRecoveryTest, AnAnsweredLogInHasNoDeadline)
{
    ASSERT_EQ(runTunnel(), VPN_CERT_OK);
    environment.answerMs = 300;
    vpn_set_environment(&environment);
    gateway().setScript(R"({"auth":{"code":0},"heartbeatMs":100})");
    RunningTunnel tunnel;
    tunnel.start("127.0.0.1", gatewayPort());
    ASSERT_TRUE(waitLogged("client has connected successfully with port model"));
    // Well past the deadline, the tunnel still runs on the gateway's heartbeats.
    ASSERT_TRUE(waitLogged("receive server heartbeat", 8));
    EXPECT_FALSE(logged("to the log-in request"));
    EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT);
}

TEST_F(TunnelRecoveryTest, AGatewaysAddressesAreTriedInTurnWithTheirShareOfTheTime)
{
    // The gateway's first address never answers; its second is the gateway.
    BlackHole hole("127.0.0.2", gateway().port);
    ASSERT_NE(hole.port, 0);
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kTlsTimeoutKey), QStringLiteral("3")));
    const int code = runTunnel("127.0.0.2,127.0.0.1", gatewayPort());
    AppConfig::shared().reset();
    EXPECT_EQ(code, VPN_CERT_OK);
    EXPECT_TRUE(
        logged("connect to 127.0.0.2:" + gatewayPort() + " failed: Connection timed out; trying the next address"));
}

TEST_F(TunnelRecoveryTest, AGrantWithNobodyOnTheControlSocketSaysSo)
{
    ASSERT_EQ(runTunnel(), VPN_CERT_OK);
    gateway().setScript(R"({"auth":{"code":0,"resources":[{"eip":"10.1.1.1","eip_port":80}]}})");
    std::atomic<int> code{0};
    std::thread loop([&] {
        VPNStart(-1, "127.0.0.1", gatewayPort());
        code = VPNLoop();
    });
    const bool said = waitLogged("local app send err");
    VPNDisconnect();
    loop.join();
    ASSERT_TRUE(said);
    EXPECT_TRUE(logged("level(1): local app send err: no control socket"));
    EXPECT_FALSE(logged("send err: Success"));
    EXPECT_EQ(code.load(), VPN_USER_DISCONNECT);
}

} // namespace
