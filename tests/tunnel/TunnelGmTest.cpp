// Whole tunnel runs over the national suites: the test gateway speaks them
// with an SM2 or RSA certificate, the device fetches its certificate, is
// granted a resource and bytes travel both ways through it.

#include "LoopbackPeers.h"
#include "TunnelFixture.h"
#include "smcrypto.h"

#include "AppConfig.h"

using namespace TunnelTest;

namespace {

class TunnelGmTest : public TunnelFixture {
protected:
    void SetUp() override
    {
        TunnelFixture::SetUp();
        AppConfig::shared().setValue(QLatin1String(kAllowSm1PlaceholderKey), QStringLiteral("true"));
    }
    void TearDown() override
    {
        AppConfig::shared().reset();
        TunnelFixture::TearDown();
    }
};

} // namespace

TEST_F(TunnelGmTest, CertificateGrantAndDataOverEachSuite)
{
    const struct {
        const char *name;
        const char *gatewaySuites;
        const char *established;
        bool sm2Device = false; // the device is issued an SM2 certificate by the SM2 authority
    } cases[] = {
        {.name = "ECC with an SM2 certificate", .gatewaySuites = "ECC-SM1-SM3", .established = "ECC-SM1-SM3"},
        {.name = "ECDHE with an SM2 certificate", .gatewaySuites = "0xE001", .established = "ECDHE-SM1-SM3"},
        {.name = "ECC, an SM2 device certificate",
         .gatewaySuites = "ECC-SM1-SM3",
         .established = "ECC-SM1-SM3",
         .sm2Device = true},
        {.name = "ECDHE, an SM2 device certificate",
         .gatewaySuites = "0xE001",
         .established = "ECDHE-SM1-SM3",
         .sm2Device = true},
        {.name = "RSA key transport", .gatewaySuites = "RSA-SM1-SM3,RSA-SM1-SHA1", .established = "RSA-SM1-SM3"},
        {.name = "RSA with the SHA-1 MAC", .gatewaySuites = "0xE00A", .established = "RSA-SM1-SHA1"},
    };
    EchoServer echo;
    int run = 0; // the core's log is kept across the cases
    for (const auto &c : cases) {
        ++run;
        SCOPED_TRACE(c.name);
        TestGateway gm;
        ASSERT_TRUE(gm.start({"--suites", c.gatewaySuites})) << gm.process.output();
        environment.caFile = gm.caFile();
        std::remove(p12Path().c_str());
        vpn_set_environment(&environment);
        const std::string port = std::to_string(gm.port);

        // The first start fetches the device certificate.
        if (c.sm2Device)
            gm.setScript(R"({"certificate":{"sm2":true}})");
        std::size_t mark = gm.mark();
        EXPECT_EQ(runTunnel("127.0.0.1", port), VPN_CERT_OK) << gm.process.output();
        EXPECT_TRUE(gm.waitFor("\"cert_request\"", mark));
        EXPECT_TRUE(waitLogged(std::string("TLS 1.0 established with ") + c.established))
            << "the first start of this case";
        // It verifies against the authority file, which holds the RSA and
        // the SM2 authority.
        EXPECT_EQ(p12_Verify(environment.caFile, p12Path(), "480372"), 0);

        gm.setScript(R"({"auth":{"code":0,"resources":[{"eip":"10.1.1.1","eip_port":80,"target":")" + echo.target() +
                     R"("}]}})");
        mark = gm.mark();
        RunningTunnel tunnel;
        tunnel.start("127.0.0.1", port);
        ASSERT_TRUE(waitLogged("client has connected successfully with port model", run)) << gm.process.output();
        // The device came in with the certificate it was given.
        EXPECT_TRUE(gm.waitFor("\"subject\":\"/C=CN", mark)) << gm.since(mark);
        EXPECT_EQ(gm.since(mark).find("cert_request"), std::string::npos) << "the certificate was fetched again";
        const int local = vpn_query_local_port("10.1.1.1", 80);
        ASSERT_GT(local, 0);
        const int fd = connectLoopback(static_cast<std::uint16_t>(local));
        ASSERT_GE(fd, 0);
        std::string big(70000, '\0');
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 13 + i / 257);
        std::thread writer([&] { sendAll(fd, big); });
        const std::string back = receive(fd, big.size());
        writer.join();
        EXPECT_TRUE(back == big) << "the bytes came back changed (" << back.size() << " bytes)";
        ::close(fd);
        EXPECT_TRUE(gm.waitFor("\"close\",\"port\":80", mark));
        EXPECT_EQ(tunnel.stop(), VPN_USER_DISCONNECT);
    }
}

TEST_F(TunnelGmTest, AGatewayWithoutACommonSuiteEndsTheStart)
{
    // The device offers no national suite without SM1.
    AppConfig::shared().reset();
    TestGateway gm;
    ASSERT_TRUE(gm.start({"--suites", "ECC-SM1-SM3"})) << gm.process.output();
    environment.caFile = gm.caFile();
    vpn_set_environment(&environment);
    const std::size_t mark = gm.mark();
    EXPECT_EQ(runTunnel("127.0.0.1", std::to_string(gm.port)), VPN_CONNECT_FAILED);
    EXPECT_TRUE(gm.waitFor("handshake_failed", mark));
}

TEST(TestGatewaySuitesTest, AnUnknownSuiteIsRefused)
{
    for (const char *list : {"AES128-SHA", "0xE005", "0xE00B", ","}) {
        SCOPED_TRACE(list);
        TestGateway gm;
        EXPECT_FALSE(gm.start({"--suites", list}));
    }
}
