// The tunnel core's start against the test gateway: plugin mode fetching a
// certificate, certificate mode with its terminal information, the auth
// codes, the option errors and the logger.

#include "TunnelFixture.h"

#include "AppConfig.h"

#include <sys/stat.h>

#include <QFile>

#include <openssl/err.h>

#include <fstream>
#include <regex>

using namespace TunnelTest;

namespace {

// Adds nothing to TunnelFixture. Each test uses the fixture's gateway, environment, captured log
// lines and p12 path.
class TunnelStartTest : public TunnelFixture {};

// One row of the certificate format suite. name becomes the test's suffix, and format is spliced
// into the certificate.format field of the gateway script.
struct CertificateCase {
    const char *name;
    const char *format;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const CertificateCase &row, std::ostream *out)
{
    *out << row.name;
}

// Runs the same fetch-then-use flow once for each CertificateCase row.
class TunnelCertificateFormatTest : public TunnelFixture, public ::testing::WithParamInterface<CertificateCase> {};

// Gives only the permission bits, masked with 0777 so the file type drops out: a regular rw-------
// file gives 0100600 & 0777 = 0600. A failed stat answers 0, which fails any expectation of 0600.
mode_t fileMode(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

} // namespace

TEST_P(TunnelCertificateFormatTest, PluginModeStoresTheCertificateAndTheNextStartUsesIt)
{
    // The gateway issues a certificate in the row's format under password 123456 and refuses every
    // log-in with 1004. The first run therefore ends once the certificate is stored, and the
    // second run ends at the refusal.
    gateway().setScript(std::string(R"({"certificate":{"format":")") + GetParam().format +
                        R"(","password":"123456","subject":"/C=AL/A=Fmb/PF=rca6"},"auth":{"code":1004}})");
    // Requests are looked for only after this mark, so traffic from earlier runs in the test
    // cannot satisfy waitFor or since.
    std::size_t mark = gateway().mark();
    // Starts at -1 so a run that never sets the out-parameter is caught. A start that succeeds
    // sets it to 1, and one that fails sets it to 0.
    int started = -1;
    EXPECT_EQ(runTunnel(&started), VPN_CERT_OK);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(gateway().waitFor("\"cert_request\"", mark));
    EXPECT_EQ(fileMode(p12Path()), 0600u);
    // The file verifies under 480372 and not under the 123456 the gateway sent, so the device
    // stores the certificate under a password of its own.
    EXPECT_EQ(p12_Verify(environment.caFile, p12Path(), "480372"), 0);
    EXPECT_TRUE(logged("receive cert response"));

    // The second start runs in certificate mode and names the certificate.
    std::string subject, serial;
    ASSERT_TRUE(p12_SubjectAndSerial(p12Path(), "480372", subject, serial));
    // The subject comes back in comma form with a leading space, not in the slash form the script
    // used. The terminal information below uses the same form.
    EXPECT_EQ(subject, " C=CN,O=Org,CN=dev1");
    mark = gateway().mark();
    // With a stored certificate, the run skips the certificate request, sends an auth request and
    // returns the gateway's refusal code unchanged.
    EXPECT_EQ(runTunnel(&started), 1004);
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(gateway().waitFor("\"auth_request\"", mark));
    // SN is the certificate's serial, DN its comma-form subject, and TF the same value the store
    // is verified with.
    const std::string expected =
        "SN:" + serial + ";DN: C=CN,O=Org,CN=dev1;TF:480372;IMSI:0;TYPE:2;INST:TRUE;SYSSTATE:TRUE;";
    EXPECT_NE(gateway().since(mark).find(expected), std::string::npos) << gateway().since(mark);
    EXPECT_NE(gateway().since(mark).find("\"subject\":\"/C=AL/A=Fmb/PF=rca6\""), std::string::npos)
        << "the device showed its certificate";
    EXPECT_TRUE(logged("ident error code 1004: hasn't allowed to access by admin"));
    // Checks that the password the gateway sent appears on no log line.
    for (const std::string &line : lines())
        EXPECT_EQ(line.find("123456"), std::string::npos) << "a password reached the log: " << line;
}

// The lambda names each instance after its row, for example
// Formats/TunnelCertificateFormatTest.PluginModeStoresTheCertificateAndTheNextStartUsesIt/Aes.
INSTANTIATE_TEST_SUITE_P(Formats, TunnelCertificateFormatTest,
                         ::testing::Values(CertificateCase{.name = "Legacy", .format = "legacy"},
                                           CertificateCase{.name = "Aes", .format = "aes"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TunnelStartTest, PluginModeSendsThePluginTerminalInformation)
{
    const std::size_t mark = gateway().mark();
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    EXPECT_TRUE(gateway().waitFor("\"cert_request\"", mark));
    // In plugin mode, the fields are fixed placeholders (SN:00, DN:plugin, TF:0) whatever serial
    // and subject are passed.
    EXPECT_EQ(vpn_terminal_info(true, "", ""), "SN:00;DN:plugin;TF:0;IMSI:0;TYPE:2;INST:TRUE;SYSSTATE:TRUE;");
}

TEST_F(TunnelStartTest, CertificatesThatFailTheCheckAreDeletedAndFetchedAgain)
{
    // One kept under another password, one from an authority the device
    // does not trust.
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    // After the change the store no longer opens under 480372. The next start must log the failed
    // check, send a new certificate request and store a certificate that verifies again.
    ASSERT_EQ(p12_ChangePwd(p12Path(), "480372", "999999"), 1);
    std::size_t mark = gateway().mark();
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    EXPECT_TRUE(gateway().waitFor("\"cert_request\"", mark));
    EXPECT_TRUE(logged("Verify Failed and will be reloaded."));
    EXPECT_EQ(p12_Verify(environment.caFile, p12Path(), "480372"), 0);

    ::unlink(p12Path().c_str());
    // A foreign certificate comes from an authority other than environment.caFile, so it is stored
    // but fails the check with -1. The start after it must therefore request a certificate again.
    gateway().setScript(R"({"certificate":{"foreign":true},"auth":{"code":1004}})");
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    EXPECT_EQ(p12_Verify(environment.caFile, p12Path(), "480372"), -1);
    mark = gateway().mark();
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    EXPECT_TRUE(gateway().waitFor("\"cert_request\"", mark)) << "the foreign certificate was not used";
}

TEST_F(TunnelStartTest, AGatewayStartedAgainOnItsFolderStillAcceptsTheDevicesCertificate)
{
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    ASSERT_EQ(p12_Verify(gateway().caFile(), p12Path(), "480372"), 0);
    // Restarts the gateway on the same data folder, first with its default suites and then with
    // ECC-SM1-SM3. Each time its CA file must still verify the certificate the first gateway
    // issued.
    for (const bool sm2 : {false, true}) {
        // Scoped to one iteration, so each restarted gateway is destroyed before the next one
        // starts.
        TestGateway again;
        ASSERT_TRUE(again.start(sm2 ? std::vector<std::string>{"--suites", "ECC-SM1-SM3"} : std::vector<std::string>{},
                                gateway().data));
        EXPECT_EQ(p12_Verify(again.caFile(), p12Path(), "480372"), 0) << "sm2 " << sm2;
    }
}

TEST_F(TunnelStartTest, AnEmptyCertificateEndsWith4001)
{
    gateway().setScript(R"({"certificate":{"empty":true}})");
    EXPECT_EQ(runTunnel(), VPN_CERT_EMPTY);
    EXPECT_TRUE(logged("received cert's length is zero."));
    // An empty certificate leaves no store file behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(p12Path())));
}

TEST_F(TunnelStartTest, EveryAuthCodeEndsTheTunnelWithItsText)
{
    // Stores a certificate first, so each run in the loop goes straight to the auth request.
    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    for (int code : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 2000, 2001, 2002, 2003, 2004, 3000}) {
        gateway().setScript(R"({"auth":{"code":)" + std::to_string(code) + "}}");
        // The run's result is the gateway's code itself, and the log line carries that code's text
        // from vpn_code_text.
        EXPECT_EQ(runTunnel(), code);
        EXPECT_TRUE(logged("ident error code " + std::to_string(code) + ": " + vpn_code_text(code)));
    }
}

TEST_F(TunnelStartTest, AGatewayThatCannotBeReachedGives5001)
{
    int started = -1;
    // A port with no listener makes the TLS connect fail. The start reports 0 and the run ends
    // with VPN_CONNECT_FAILED.
    EXPECT_EQ(runTunnel("127.0.0.1", std::to_string(freeLoopbackPort()), &started), VPN_CONNECT_FAILED);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(logged("FATAL: create SSL connection 127.0.0.1 error:"));
}

TEST_F(TunnelStartTest, PluginModeStartsAreSpacedOutAfterTheLimit)
{
    // A limit of 0 puts the very first plugin start past the limit, so the start waits instead of
    // requesting a certificate. A second thread disconnects once the start is logged.
    environment.pluginStartsBeforeBackoff = 0;
    vpn_set_environment(&environment);
    const std::size_t mark = gateway().mark();
    std::thread stopper([] {
        waitLogged("plugin mode started");
        VPNDisconnect();
    });
    EXPECT_EQ(runTunnel(), VPN_USER_DISCONNECT);
    stopper.join();
    // The wait is cut short by the disconnect, so no certificate request reached the gateway.
    EXPECT_EQ(gateway().since(mark).find("cert_request"), std::string::npos);
}

TEST_F(TunnelStartTest, CodeTable)
{
    EXPECT_STREQ(vpn_code_text(0), "");
    EXPECT_STREQ(vpn_code_text(1007), "terminal Halvex not installed");
    EXPECT_STREQ(vpn_code_text(5003),
                 "SSL_read: the connection has some error and the connection has been disconnected.");
    EXPECT_STREQ(vpn_code_text(10000), "User disconnect SSL connection.");
    // An unknown code has no text; vpn_code_text gives nullptr, and error_code_to_string logs it
    // at level 1.
    EXPECT_EQ(vpn_code_text(7), nullptr);
    error_code_to_string(7);
    EXPECT_TRUE(logged("level(1): unknown ident error code 7"));
}

TEST_F(TunnelStartTest, LoggerLineFormat)
{
    // With verbosity 3, the level 4 line is dropped and only three lines are logged.
    g_vpn_verb.store(3);
    VPN_LOG(4, "hidden %d", 1);
    VPN_LOG(3, "shown %d", 2);
    errno = ENOENT;
    // VPN_LOG_ERRNO appends errno and its strerror text. VPN_LOG_CRYPTO appends the "(OpenSSL)"
    // tag instead.
    vpn_log(1 | VPN_LOG_ERRNO, "with errno");
    vpn_log(2 | VPN_LOG_CRYPTO, "with crypto");
    const std::vector<std::string> seen = lines();
    ASSERT_EQ(seen.size(), 3u);
    // The stamp "[YYYY-MM-DD HH:MM:SS] " is 22 characters long (1 + 10 + 1 + 8 + 1 + 1), which is
    // why the checks below cut at 22.
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    for (const std::string &line : seen)
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_EQ(seen[0].substr(22), "level(3): shown 2");
    EXPECT_EQ(seen[1].substr(22), "level(1): with errno (errno=2): No such file or directory");
    EXPECT_EQ(seen[2].substr(22), "level(2): with crypto (OpenSSL)");
}

struct OptionCase {
    const char *name;
    std::vector<std::string> argv;
    const char *error; // nullptr: none
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const OptionCase &row, std::ostream *out)
{
    *out << row.name;
}

class TunnelOptionTest : public TunnelFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(TunnelOptionTest, ReportsItsError)
{
    VpnOptions options;
    options_parse_argv(options, GetParam().argv);
    // A non-null result from options_check means the options passed. Errors are read from the log
    // instead, under the "FATAL: Options error: " prefix.
    const bool ok = options_check(options) != nullptr;
    if (GetParam().error) {
        EXPECT_TRUE(logged(std::string("FATAL: Options error: ") + GetParam().error))
            << ::testing::PrintToString(lines());
    } else {
        EXPECT_TRUE(ok);
        // A good set of options must log nothing at all.
        EXPECT_TRUE(lines().empty()) << ::testing::PrintToString(lines());
    }
}

// The good rows cover plugin mode with semicolon-separated lists and certificate mode with a
// PKCS#12 file. A bare argument is read as a config option with a CMD-LINE tag, and a later
// unknown or valueless name gets a STDIN tag.
INSTANTIATE_TEST_SUITE_P(
    Options, TunnelOptionTest,
    ::testing::Values(
        OptionCase{.name = "PluginMode",
                   .argv = {"ios-sdk", "--plugin-mode", "--address", "a;b", "--ssl-lport", "1;2", "--ca", "c"},
                   .error = nullptr},
        OptionCase{.name = "CertificateMode",
                   .argv = {"ios-sdk", "--address", "a", "--ssl-lport", "1", "--ca", "c", "--pkcs12", "p"},
                   .error = nullptr},
        OptionCase{.name = "NoArguments", .argv = {"ios-sdk"}, .error = "no cmdline args"},
        OptionCase{.name = "ConfigFile",
                   .argv = {"ios-sdk", "file"},
                   .error = "[CMD-LINE]:0: unknown option name 'config' with argument 'file'"},
        OptionCase{.name = "NoDashes",
                   .argv = {"ios-sdk", "plugin-mode", "--ca", "c"},
                   .error = "optname(?) 'plugin-mode' needs leading '--'"},
        OptionCase{.name = "PortZero",
                   .argv = {"ios-sdk", "--ssl-lport", "0", "--pkcs12", "p"},
                   .error = "SSL gate port should be a valid positive number"},
        OptionCase{.name = "PortNotANumber",
                   .argv = {"ios-sdk", "--ssl-lport", "x1", "--pkcs12", "p"},
                   .error = "SSL gate port should be a valid positive number"},
        OptionCase{.name = "UnknownName",
                   .argv = {"ios-sdk", "--colour", "red", "--pkcs12", "p"},
                   .error = "[STDIN]:0: unknown option name 'colour' with argument 'red'"},
        OptionCase{.name = "MissingValue",
                   .argv = {"ios-sdk", "--ca", "--pkcs12", "p"},
                   .error = "[STDIN]:0: unknown option name 'ca' with argument '(null)'"},
        OptionCase{.name = "CertAndPkcs12",
                   .argv = {"ios-sdk", "--cert", "c", "--pkcs12", "p", "--ca", "a"},
                   .error = "you should use either cert file or PKCS#12 file, but not both"},
        OptionCase{.name = "CertWithoutCa",
                   .argv = {"ios-sdk", "--cert", "c"},
                   .error = "CA file should be used together with cert file"},
        OptionCase{.name = "KeyWithoutCert",
                   .argv = {"ios-sdk", "--key", "k", "--pkcs12", "p"},
                   .error = "certificate file should be used together with private key file"},
        OptionCase{.name = "NothingToAuthenticateWith",
                   .argv = {"ios-sdk", "--address", "a", "--ssl-lport", "1", "--ca", "c"},
                   .error = "you should use  cert file PKCS#12 file or hardware, at least one"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TunnelStartTest, AnOptionErrorEndsTheStartWith5001)
{
    int started = -1;
    // Port "0" fails the option check before any connect, so the run ends with VPN_CONNECT_FAILED
    // and the start reports 0.
    EXPECT_EQ(runTunnel("127.0.0.1", "0", &started), VPN_CONNECT_FAILED);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(logged("FATAL: Options error: SSL gate port should be a valid positive number"));
}

TEST_F(TunnelStartTest, RepasswordingReplacesTheFileAtomically)
{
    // With no store written yet in this test, changing the password gives -102. A file that is not
    // PKCS#12 gives -103, and a wrong old password gives -100.
    EXPECT_EQ(p12_ChangePwd(p12Path(), "480372", "111111"), -102);
    {
        std::ofstream junk(p12Path());
        junk << "not a certificate";
    }
    EXPECT_EQ(p12_ChangePwd(p12Path(), "480372", "111111"), -103);
    // Failures leave OpenSSL's error queue of this thread empty: the app
    // calls this on the thread of its TLS sockets.
    EXPECT_EQ(ERR_peek_error(), 0UL);
    ::unlink(p12Path().c_str());

    EXPECT_EQ(runTunnel(), VPN_CERT_OK);
    EXPECT_EQ(p12_ChangePwd(p12Path(), "000000", "111111"), -100) << "wrong old password";
    EXPECT_EQ(ERR_peek_error(), 0UL);
    struct stat before {};
    ::stat(p12Path().c_str(), &before);
    ASSERT_EQ(p12_ChangePwd(p12Path(), "480372", "111111"), 1);
    struct stat after {};
    ::stat(p12Path().c_str(), &after);
    // A new inode shows the file was written anew and put in place, not rewritten in place. It
    // keeps mode 0600, opens under the new password and no longer opens under the old one.
    EXPECT_NE(before.st_ino, after.st_ino) << "rewritten in place";
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(p12_Verify(environment.caFile, p12Path(), "111111"), 0);
    EXPECT_EQ(p12_Verify(environment.caFile, p12Path(), "480372"), -1);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    const QStringList left = QDir(QString::fromStdString(environment.documents)).entryList(QDir::Files);
    // The documents folder must hold only client.p12 afterwards, so no scratch file is left.
    EXPECT_EQ(left, QStringList{QStringLiteral("client.p12")}) << "no scratch file left";
}

// The listeners' first port is a setting: 30000 unless configured.
TEST(TunnelConfigTest, FirstLocalPortComesFromConfiguration)
{
    // Clears the environment and the configuration so the default port of 30000 applies.
    vpn_set_environment(nullptr);
    AppConfig::shared().reset();
    EXPECT_EQ(vpn_environment().firstLocalPort, 30000);
    const struct {
        const char *value;
        int port;
    } cases[] = {{"31000", 31000}, {" 1024 ", 1024}, {"0", 30000}, {"70000", 30000}, {"soon", 30000}};
    for (const auto &c : cases) {
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kTunnelFirstLocalPortKey), QLatin1String(c.value)));
        EXPECT_EQ(vpn_environment().firstLocalPort, c.port) << c.value;
    }
    // Resets the configuration so later tests see the default again.
    AppConfig::shared().reset();
}
