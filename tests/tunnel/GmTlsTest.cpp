// The TLS client in the national suites against the test gateway's TLS side
// (gmtlsd, our own server on libcrypto): certificates from a test CA made with
// the openssl command line, one gateway for the whole suite, its script
// rewritten before each connection and its JSON-lines log read back.

#include "CertificatesOfTheDay.h"
#include "GmTlsServer.h"
#include "OpenSslServer.h"
#include "PythonPrf.h"
#include "TunnelTestUtil.h"
#include "tlsclient.h"

#include "AppConfig.h"
#include "TestKit.h"
#include "smcrypto.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace TunnelTest;

namespace {

// An RSA CA and an SM2 CA (their bundle is what the client trusts) and a
// foreign SM2 CA. Gateways carry the server role; devices the client role.
const char *kMakeCertificates = R"(set -e
id="distid:1234567812345678"
sm2key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out $1.key 2>/dev/null
  openssl req -new -key $1.key -subj "/CN=localhost/O=$1" -sm3 -sigopt $id -out $1.csr 2>/dev/null
  touch $1.sm2
}
rsakey() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out $1.key 2>/dev/null
  openssl req -new -key $1.key -subj "/CN=localhost/O=$1" -out $1.csr 2>/dev/null
}
# name, CA, extensions
sign() {
  if [ "$2" = ca ]; then how="-sha256"; else how="-sm3 -sigopt $id"; fi
  vfy=""; [ -e $1.sm2 ] && vfy="-vfyopt $id"
  printf "$3" > $1.ext
  openssl x509 -req -in $1.csr $vfy -CA $2.crt -CAkey $2.key -CAcreateserial $how -days 3 -extfile $1.ext \
    -out $1.crt 2>/dev/null
}
rsakey ca; openssl req -x509 -new -key ca.key -subj "/CN=rsa test CA" -days 3 -out ca.crt
for c in smca foreign; do
  sm2key $c; openssl req -x509 -new -key $c.key -sm3 -sigopt $id -subj "/CN=$c test CA" -days 3 -out $c.crt
done
cat ca.crt smca.crt > trust.crt
server="extendedKeyUsage=serverAuth\n"
both="keyUsage=digitalSignature,keyAgreement\n"
rsakey rsagw; sign rsagw ca "$server"
rsakey norole; sign norole ca "keyUsage=digitalSignature\n"
sm2key smgw; sign smgw smca "$server$both"
sm2key nosign; sign nosign smca "${server}keyUsage=keyAgreement\n"
sm2key noagree; sign noagree smca "${server}keyUsage=digitalSignature\n"
sm2key byrsa; sign byrsa ca "$server$both"
sm2key stranger; sign stranger foreign "$server$both"
rsakey rsadev; sign rsadev ca "extendedKeyUsage=clientAuth\n"
sm2key smdev; sign smdev smca "extendedKeyUsage=clientAuth\n$both"
for c in rsadev smdev; do
  openssl pkcs12 -export -in $c.crt -inkey $c.key -passout pass:480372 -out $c.p12
done
)";

// Holds everything the shared gmtlsd run needs. The process runs with folder as its working
// directory, so the relative "script.json" it is given resolves there. The port is parsed from the
// process's output, and connections numbers each connection's log file.
struct Gateway {
    // Removed with its contents when the Gateway is deleted, since a QTemporaryDir removes itself
    // by default; that is why the certificates live elsewhere, in the folder of the day.
    QTemporaryDir folder; // script and logs
    std::string certificates;
    ChildProcess process;
    std::uint16_t port = 0;
    // Bumped once per script() call, so the logs are log1.jsonl, log2.jsonl and so on, and a log
    // never holds lines from an earlier connection.
    int connections = 0;
    std::string path(const std::string &name) const
    {
        return QDir(folder.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    // Plain concatenation with no check that the file exists; a misspelt name surfaces only as a
    // failure in the client or the gateway.
    std::string certificate(const std::string &name) const { return certificates + "/" + name; }
};

// Made by the first suite that needs it, shared by all, gone at the end.
Gateway *gateway = nullptr;

// gtest runs TearDown once after every suite, which is the only place the shared gateway is
// deleted; deleting it ends the ChildProcess's ownership and removes the scratch folder.
struct GatewayEnvironment : ::testing::Environment {
    void TearDown() override
    {
        delete gateway;
        gateway = nullptr;
    }
};
// Registered during static initialisation so it is in place before tests run; gtest takes
// ownership of the environment, and the pointer itself is never used.
[[maybe_unused]] const auto *const kGatewayEnvironment = ::testing::AddGlobalTestEnvironment(new GatewayEnvironment);

// One connection's instructions to the gateway, turned key by key into script.json by script(). An
// empty suites list leaves the "suites" key out of the JSON altogether; records is always written,
// even when empty.
struct Script {
    std::vector<const char *> suites{};
    const char *cert = "smgw";
    bool request = false;
    const char *fault = "";
    bool secrets = false;
    int curve = 26;
    int emptyRecords = 0;
    // type is the TLS record content type: the tests use 21 for alerts, 22 for handshake and 23
    // for application data. hex is the payload, and times defaults to 1.
    struct Record {
        int type;
        const char *hex;
        int times = 1;
    };
    std::vector<Record> records{};
    int rounds = 1;
};

class GmTlsTest : public ::testing::Test {
protected:
    // gtest calls this once for each fixture class that has tests (GmTlsTest, GmTlsSuiteTest,
    // GmTlsFaultTest), so the early return makes the first caller build the one gateway and later
    // callers reuse it.
    static void SetUpTestSuite()
    {
        if (gateway)
            return;
        gateway = new Gateway;
        const std::string dir = gateway->folder.path().toStdString();
        std::string error;
        // smdev.p12 is made by the script's last loop, so its presence means the whole set exists.
        gateway->certificates = certificatesOfTheDay(QStringLiteral(GMTLS_CERT_DIR), kMakeCertificates,
                                                     QStringLiteral("smdev.p12"), &error);
        ASSERT_FALSE(gateway->certificates.empty()) << error;
        // The listening port is not fixed by the test; it is read back from the gateway's
        // LISTENING line below.
        ASSERT_TRUE(gateway->process.start({GMTLSD_PATH, "0", "script.json"}, dir));
        ASSERT_TRUE(gateway->process.waitForOutput("LISTENING ")) << gateway->process.output();
        const std::string out = gateway->process.output();
        // 10 is the length of "LISTENING "; stoi stops at the first non-digit, so output such as
        // "LISTENING 40123\n" yields 40123.
        gateway->port = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("LISTENING ") + 10)));
    }

    void SetUp() override
    {
        // Every fixture test starts with SM1 suites allowed, and TearDown resets the
        // configuration; a test that needs them off calls reset itself.
        AppConfig::shared().setValue(QLatin1String(kAllowSm1PlaceholderKey), QStringLiteral("true"));
    }
    void TearDown() override { AppConfig::shared().reset(); }

    // Writes the gateway's script for the next connection; its log is new.
    void script(const Script &s)
    {
        // Called before each connection. It picks a new log path first, so received() reads only
        // this connection's lines.
        logFile = gateway->path("log" + std::to_string(++gateway->connections) + ".jsonl");
        QJsonArray suites;
        for (const char *suite : s.suites)
            suites.append(suite);
        // The cert and key come from the same name in the set, for example "smgw" gives smgw.crt
        // and smgw.key; the CA is always the bundle the client also trusts.
        QJsonObject o{{"cert", QString::fromStdString(gateway->certificate(std::string(s.cert) + ".crt"))},
                      {"key", QString::fromStdString(gateway->certificate(std::string(s.cert) + ".key"))},
                      {"ca", QString::fromStdString(gateway->certificate("trust.crt"))},
                      {"requestClientCert", s.request},
                      {"curve", s.curve},
                      {"fault", s.fault},
                      {"log", QString::fromStdString(logFile)},
                      {"logSecrets", s.secrets},
                      {"emptyRecords", s.emptyRecords},
                      {"rounds", s.rounds}};
        if (!s.suites.empty())
            o["suites"] = suites;
        QJsonArray records;
        for (const Script::Record &record : s.records)
            records.append(QJsonObject{{"type", record.type}, {"hex", record.hex}, {"times", record.times}});
        o["records"] = records;
        QFile file(QString::fromStdString(gateway->path("script.json")));
        // Truncate matters because the file is rewritten for every connection; a shorter script
        // must not keep the tail of a longer one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(o).toJson());
        // The byte offset in the gateway's output before this connection; received() waits for a
        // DONE after it, not one left from an earlier connection.
        mark = gateway->process.output().size();
    }

    // With a device name, the client presents that device's PKCS #12 from the set, whose password
    // is the one the certificate script exported it with. The default log callback discards
    // everything; tests that inspect lines replace it.
    TlsClientConfig config(const char *device = nullptr)
    {
        TlsClientConfig c;
        c.caFile = gateway->certificate("trust.crt");
        if (device) {
            c.pkcs12File = gateway->certificate(std::string(device) + ".p12");
            c.pkcs12Password = "480372";
        }
        c.timeoutMs = 10000;
        c.log = [](int, const std::string &) {};
        return c;
    }

    std::unique_ptr<TlsClient> make(const TlsClientConfig &c)
    {
        std::string error;
        // On failure it records a non-fatal expectation and still returns the null pointer, with
        // the reason from create.
        auto client = TlsClient::create(c, &error);
        EXPECT_TRUE(client) << error;
        return client;
    }

    // Waits until the gateway is done with the connection, then its log.
    std::vector<QJsonObject> received()
    {
        // It waits for DONE first so the log is complete before reading. A missing log file yields
        // an empty vector; a line that is not JSON yields an empty object.
        EXPECT_TRUE(gateway->process.waitForOutput("DONE\n", mark)) << gateway->process.output().substr(mark);
        std::vector<QJsonObject> lines;
        QFile file(QString::fromStdString(logFile));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines.push_back(QJsonDocument::fromJson(line).object());
        return lines;
    }

    static QJsonObject event(const std::vector<QJsonObject> &log, const char *name)
    {
        for (const QJsonObject &o : log)
            if (o.value("event").toString() == QLatin1String(name))
                return o;
        return {};
    }

    // Writes the text once and requires the whole of it to be taken, then reads until as many
    // bytes have come back. The returned strings "write failed", "timed out" and "read failed"
    // double as results the tests compare against.
    static std::string echo(TlsClient &client, const std::string &text)
    {
        std::size_t count = 0;
        if (client.write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), count) != TlsIo::Ok ||
            count != text.size())
            return "write failed";
        std::string reply;
        std::uint8_t buffer[1024];
        while (reply.size() < text.size()) {
            pollfd p{client.socket(), POLLIN, 0};
            // poll sees only the socket; plaintext the client has already decrypted and buffered
            // would never wake it, so poll is skipped while any is pending.
            if (client.pendingPlaintext() == 0 && ::poll(&p, 1, 5000) <= 0)
                return "timed out";
            const TlsIo r = client.read(buffer, sizeof buffer, count);
            if (r == TlsIo::Ok)
                reply.append(reinterpret_cast<char *>(buffer), count);
            else if (r != TlsIo::WantRead)
                return "read failed";
        }
        return reply;
    }

    std::string logFile;
    std::size_t mark = 0;
};

// One row of the suite test. signedLength is the digest size the client's CertificateVerify
// covers: 32 bytes for SM3, 20 for SHA-1.
struct SuiteCase {
    const char *name;
    std::uint16_t suite;
    const char *cert;   // the gateway's
    const char *device; // the client's PKCS #12, or none
    const char *covers; // the hash its CertificateVerify signs
    int signedLength;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const SuiteCase &row, std::ostream *out)
{
    *out << row.name;
}

class GmTlsSuiteTest : public GmTlsTest, public ::testing::WithParamInterface<SuiteCase> {};

TEST_P(GmTlsSuiteTest, CompletesAndEchoes)
{
    const SuiteCase &c = GetParam();
    // A client certificate is requested only in rows that have a device, so those rows alone
    // expect certificate and certificate_verify events.
    script({.suites = {}, .cert = c.cert, .request = c.device != nullptr});
    TlsClientConfig settings = config(c.device);
    // Only the row's suite is offered, so the suite negotiated must be exactly that one.
    settings.suites = {c.suite};
    auto client = make(settings);
    ASSERT_TRUE(client->connect("127.0.0.1", gateway->port)) << client->lastError();
    EXPECT_EQ(client->suite(), c.suite);
    EXPECT_EQ(echo(*client, "through the gateway"), "through the gateway");
    client->close();

    const auto log = received();
    EXPECT_TRUE(event(log, "finished").value("ok").toBool());
    EXPECT_EQ(event(log, "established").value("suite").toString().toStdString(), tls_suite_name(c.suite));
    // 19 is the length of "through the gateway", the text echo sent.
    EXPECT_EQ(event(log, "data").value("length").toInt(), 19);
    const QJsonObject exchange = event(log, "client_key_exchange");
    // Only in the ECC suites is the ClientKeyExchange the SM2-encrypted premaster whose framing
    // the comment below describes.
    if (c.suite == TLS_ECC_SM1_SM3 || c.suite == TLS_ECC_SM1_SHA1) {
        // Length 132: 00 81, the 129-byte SM2 ciphertext, one byte more.
        EXPECT_EQ(exchange.value("length").toInt(), 132);
        EXPECT_EQ(exchange.value("head").toString(), "0081");
        EXPECT_EQ(exchange.value("extra").toInt(), 1);
    }
    if (c.device) {
        const QJsonObject certificate = event(log, "certificate");
        EXPECT_TRUE(certificate.value("verified").toBool())
            << certificate.value("verify_error").toString().toStdString();
        // The rows' device names start with 'r' only for rsadev, so everything else expects an SM2
        // key.
        EXPECT_EQ(certificate.value("key").toString(), c.device[0] == 'r' ? "RSA" : "SM2");
        const QJsonObject verify = event(log, "certificate_verify");
        EXPECT_TRUE(verify.value("ok").toBool());
        EXPECT_EQ(verify.value("covers").toString().toStdString(), c.covers);
        EXPECT_EQ(verify.value("signed_length").toInt(), c.signedLength);
    } else {
        EXPECT_TRUE(event(log, "certificate_verify").isEmpty());
    }
}

// Crosses six suites with three client choices (none, rsadev, smdev), giving 18 rows.
std::vector<SuiteCase> suiteCases()
{
    const struct {
        const char *name;
        std::uint16_t suite;
        const char *cert;
    } suites[] = {
        {"EcdheSm1Sm3", TLS_ECDHE_SM1_SM3, "smgw"}, {"EcdheSm1Sha1", TLS_ECDHE_SM1_SHA1, "smgw"},
        {"EccSm1Sm3", TLS_ECC_SM1_SM3, "smgw"},     {"EccSm1Sha1", TLS_ECC_SM1_SHA1, "smgw"},
        {"RsaSm1Sm3", TLS_RSA_SM1_SM3, "rsagw"},    {"RsaSm1Sha1", TLS_RSA_SM1_SHA1, "rsagw"},
    };
    // Each SuiteCase keeps a const char * into one of these strings. Being static keeps them alive
    // after return, and reserving 32 (more than the 18 rows) means no push_back reallocates and
    // moves a string already pointed to.
    static std::vector<std::string> names;
    names.reserve(32);
    std::vector<SuiteCase> cases;
    for (const auto &s : suites) {
        const bool sm3 = s.suite == TLS_ECDHE_SM1_SM3 || s.suite == TLS_ECC_SM1_SM3 || s.suite == TLS_RSA_SM1_SM3;
        for (const char *device : {static_cast<const char *>(nullptr), "rsadev", "smdev"}) {
            // For example, EccSm1Sm3 with smdev becomes "EccSm1Sm3Sm2Client".
            names.push_back(std::string(s.name) + (!device            ? "NoClientCertificate"
                                                   : device[0] == 'r' ? "RsaClient"
                                                                      : "Sm2Client"));
            cases.push_back({names.back().c_str(), s.suite, s.cert, device, sm3 ? "sm3" : "sha1", sm3 ? 32 : 20});
        }
    }
    return cases;
}

// The name generator reuses the row name, so the test names match what PrintTo shows.
INSTANTIATE_TEST_SUITE_P(Suites, GmTlsSuiteTest, ::testing::ValuesIn(suiteCases()),
                         [](const ::testing::TestParamInfo<SuiteCase> &info) { return std::string(info.param.name); });

// Empty records keep a reader busy without data: a run of them ends the
// connection, as OpenSSL ends it, at the 33rd.
TEST_F(GmTlsTest, ARunOfEmptyRecordsEndsTheConnectionPastItsLimit)
{
    // 32 is the most that may pass; the 33rd empty record must end the connection.
    const struct {
        int empty;
        bool taken;
    } cases[] = {{32, true}, {33, false}};
    for (const auto &c : cases) {
        script({.emptyRecords = c.empty});
        TlsClientConfig settings = config();
        std::vector<std::string> lines;
        // The lines are captured so the test can see the fatal alert the client writes when it
        // gives up.
        settings.log = [&lines](int, const std::string &text) { lines.push_back(text); };
        auto client = make(settings);
        ASSERT_TRUE(client->connect("127.0.0.1", gateway->port)) << client->lastError();
        EXPECT_EQ(echo(*client, "after the empty records"), c.taken ? "after the empty records" : "read failed")
            << c.empty;
        const bool alerted =
            std::find(lines.begin(), lines.end(), "SSL ALERT (write): fatal; unexpected_message") != lines.end();
        // Both outcomes are checked: no error when the data got through, and "record too small"
        // when it did not.
        EXPECT_EQ(client->lastError(), c.taken ? "" : "record too small") << c.empty;
        EXPECT_EQ(alerted, !c.taken) << c.empty;
        client->close();
        // It waits for the gateway's DONE before the next round rewrites script.json and moves the
        // mark.
        received();
    }
}

// Records that carry no data keep a reader busy as well when warnings or
// heartbeats come between them: neither ends a run. Five warnings in a row
// (alerts, or renegotiation requests, each of which we answer) end the
// connection, as OpenSSL ends it.
TEST_F(GmTlsTest, RunsOfRecordsWithoutDataEndTheConnection)
{
    const char *const warning = "0164";           // no_renegotiation
    const char *const request = "00000000";       // HelloRequest
    const char *const heartbeat = "000000000106"; // the tunnel's
    // Content types here are 21 for an alert, 22 for handshake and 23 for application data. In the
    // "across" rows, 32 empty records, then the interruption, then one empty record make 33, so an
    // interruption that reset the run would let the data through. The mixed row counts two
    // warnings plus three requests as five.
    const struct {
        const char *name;
        int empty;
        std::vector<Script::Record> records;
        bool keepAlive;
        const char *error; // "": the connection goes on
    } cases[] = {
        {"32 empty records", 32, {}, false, ""},
        {"33 empty records across a warning", 32, {{21, warning}, {23, ""}}, false, "record too small"},
        {"four warnings", 0, {{21, warning}, {21, warning}, {21, warning}, {21, warning}}, false, ""},
        {"five warnings",
         0,
         {{21, warning}, {21, warning}, {21, warning}, {21, warning}, {21, warning}},
         false,
         "too many warn alerts"},
        {"five renegotiation requests in a record", 0, {{22, request, 5}}, false, "too many warn alerts"},
        {"warnings across a renegotiation request",
         0,
         {{21, warning}, {21, warning}, {22, request, 3}},
         false,
         "too many warn alerts"},
        {"33 empty records across a heartbeat", 32, {{23, heartbeat}, {23, ""}}, true, "record too small"},
        {"heartbeats alone", 0, {{23, heartbeat, 1}, {23, heartbeat, 1}, {23, heartbeat, 1}}, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script({.emptyRecords = c.empty, .records = c.records});
        auto client = make(config());
        ASSERT_TRUE(client->connect("127.0.0.1", gateway->port)) << client->lastError();
        const std::string text = "after the records";
        std::size_t count = 0;
        ASSERT_EQ(client->write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), count), TlsIo::Ok);
        std::string reply;
        TlsIo r = TlsIo::Ok;
        // This uses readView instead of echo so each record can be looked at, and the tunnel's
        // heartbeat can be taken out of the reply.
        while (reply.size() < text.size()) {
            const std::uint8_t *data = nullptr;
            r = client->readView(data, count);
            if (r == TlsIo::Ok) {
                const std::string bytes(reinterpret_cast<const char *>(data), count);
                // The six bytes are the heartbeat's hex "000000000106"; the client is told about
                // them instead of their being counted as data.
                if (c.keepAlive && bytes == std::string("\0\0\0\0\1\6", 6))
                    client->lastRecordWasKeepAlive();
                else
                    reply += bytes;
                // An Ok read may leave further records buffered, so reading goes on without
                // polling.
                continue;
            }
            pollfd p{client->socket(), POLLIN, 0};
            // A failure or a five-second silence ends the loop; r keeps the last result for the
            // checks below.
            if (r != TlsIo::WantRead || ::poll(&p, 1, 5000) <= 0)
                break;
        }
        // The error is a non-empty string only in the rows where the connection must end.
        if (*c.error) {
            EXPECT_EQ(r, TlsIo::Failed);
            EXPECT_EQ(client->lastError(), c.error);
        } else {
            EXPECT_EQ(reply, text) << client->lastError();
        }
        client->close();
        received();
    }
}

// A gateway that sends renegotiation requests between data and never reads
// our refusals: they wait up to the mark, and then we read no more. The
// gateway runs here, over a socket pair, whose buffers fill predictably.
TEST_F(GmTlsTest, AnswersToAPeerThatDoesNotReadStopAtTheMark)
{
    // This gateway is built in the test and runs on a thread, not as gmtlsd: a HelloRequest record
    // and a one-byte data record are sent each round, for 20000 rounds.
    gmtls::Script deafGateway;
    deafGateway.certFile = gateway->certificate("smgw.crt");
    deafGateway.keyFile = gateway->certificate("smgw.key");
    deafGateway.caFile = gateway->certificate("trust.crt");
    deafGateway.records = {{22, {0, 0, 0, 0}}, {23, {0}}};
    deafGateway.rounds = 20000;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A small send buffer on the client's end fills after a few refusals, so the client's pending
    // output climbs within a bounded number of rounds.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    // Sends every round, blocked while we do not read, until we close.
    std::thread peer([&deafGateway, fd = pair[1]] {
        gmtls::Server server(deafGateway);
        server.handshake(fd);
    });
    auto client = make(config());
    // The client is destroyed and the thread joined before FAIL returns from the test, because
    // destroying a std::thread that is still joinable terminates the process.
    if (!client->handshake(pair[0])) {
        const std::string why = client->lastError();
        client.reset();
        peer.join();
        FAIL() << why;
    }
    std::size_t most = 0;
    std::size_t records = 0;
    TlsIo r;
    for (;;) {
        const std::uint8_t *data = nullptr;
        std::size_t count = 0;
        r = client->readView(data, count);
        // Sampled after every read, so most is the highest output backlog the client reached at
        // any point.
        most = std::max(most, client->pendingOutput());
        if (r == TlsIo::Ok) {
            ++records;
            continue;
        }
        pollfd p{client->socket(), POLLIN, 0};
        // The gateway has sent all it had: only a client that never stops
        // reading gets here.
        if (r != TlsIo::WantRead || ::poll(&p, 1, 5000) <= 0)
            break;
    }
    // Closing comes before join; the peer thread is blocked on sends and only returns once the
    // client's end goes away.
    client->close();
    peer.join();
    // WantWrite shows that reading stopped because output was backed up, not because of an error
    // or a timeout.
    EXPECT_EQ(r, TlsIo::WantWrite) << client->lastError();
    EXPECT_LT(records, 20000u) << "reading stopped before the gateway was done";
    // The backlog may pass the mark by no more than one record's worth, 1024 bytes here, and must
    // have got beyond half of it, which shows the limit was in fact reached.
    EXPECT_LE(most, TLS_OUTPUT_HIGH_WATER + 1024);
    EXPECT_GT(most, TLS_OUTPUT_HIGH_WATER / 2);
}

// Defaults give a normal ECDHE-SM1-SM3 handshake against smgw; each row changes only what it
// tests, and an empty error means the handshake must succeed.
struct FaultCase {
    const char *name;
    const char *suite = "ECDHE-SM1-SM3";
    const char *cert = "smgw";
    const char *fault = "";
    int curve = 26;
    std::string host{};
    bool pin = false;
    int timeoutMs = 10000;
    std::string error{}; // empty: the handshake completes
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const FaultCase &row, std::ostream *out)
{
    *out << row.name;
}

class GmTlsFaultTest : public GmTlsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GmTlsFaultTest, FailsWithItsText)
{
    const FaultCase &c = GetParam();
    script({.suites = {c.suite}, .cert = c.cert, .fault = c.fault, .curve = c.curve});
    TlsClientConfig settings = config();
    // The suite is named by text and turned into numbers with the same parser the cipher-list test
    // checks, so client and gateway agree on the names.
    settings.suites = tls_cipher_list(c.suite);
    settings.serverHost = c.host;
    if (c.pin)
        settings.pinnedServerCertFile = gateway->certificate(std::string(c.cert) + ".crt");
    settings.timeoutMs = c.timeoutMs;
    auto client = make(settings);
    const bool connected = client->connect("127.0.0.1", gateway->port);
    // The exact text is compared; an empty expected error requires that the client reported none.
    EXPECT_EQ(client->lastError(), c.error);
    EXPECT_EQ(connected, c.error.empty());
    client->close();
    received();
}

// CurveIdReadWhole uses 0x011A, whose low byte 0x1A is the accepted 26, so the row fails only if
// the whole two-byte id is compared. The norole certificate has keyUsage but no extendedKeyUsage;
// it is accepted when the expected host equals its CN "localhost" or when it is pinned, and
// refused for any other host.
INSTANTIATE_TEST_SUITE_P(
    Faults, GmTlsFaultTest,
    ::testing::Values(
        FaultCase{.name = "Curve27", .curve = 27, .error = "wrong curve"},
        FaultCase{.name = "CurveIdReadWhole", .curve = 0x011A, .error = "wrong curve"},
        FaultCase{.name = "PointFormatsWithoutUncompressed",
                  .suite = "ECC-SM1-SM3",
                  .fault = "noUncompressed",
                  .error = "tls invalid ecpointformat list"},
        FaultCase{.name = "ServerKeyExchangeInEccSuite",
                  .suite = "ECC-SM1-SM3",
                  .fault = "skeInEcc",
                  .error = "unexpected message"},
        FaultCase{.name = "BadSignature", .fault = "badSignature", .error = "bad signature"},
        FaultCase{.name = "NotForSigning", .cert = "nosign", .error = "ecc cert not for signing"},
        FaultCase{.name = "NotForKeyAgreement",
                  .suite = "ECC-SM1-SHA1",
                  .cert = "noagree",
                  .error = "ecc cert not for key agreement"},
        FaultCase{.name = "SignedWithRsaSha256",
                  .suite = "ECC-SM1-SM3",
                  .cert = "byrsa",
                  .error = "ecc cert should have sha1 signature"},
        FaultCase{.name = "ForeignCa",
                  .cert = "stranger",
                  .error = "certificate verify failed: unable to get local issuer certificate"},
        FaultCase{.name = "DeviceCertificateAsGateway",
                  .cert = "smdev",
                  .error = "certificate verify failed: unsuitable certificate purpose"},
        FaultCase{.name = "NoServerRole",
                  .suite = "RSA-SM1-SM3",
                  .cert = "norole",
                  .error = "gateway certificate lacks the server role"},
        FaultCase{.name = "NoServerRoleButHostMatches", .suite = "RSA-SM1-SM3", .cert = "norole", .host = "localhost"},
        FaultCase{.name = "NoServerRoleButPinned", .suite = "RSA-SM1-SM3", .cert = "norole", .pin = true},
        FaultCase{.name = "NoServerRoleOtherHost",
                  .suite = "RSA-SM1-SM3",
                  .cert = "norole",
                  .host = "gateway.example",
                  .error = "gateway certificate lacks the server role"},
        FaultCase{.name = "RsaCertificateInSm2Suite", .cert = "rsagw", .error = "wrong certificate type"},
        FaultCase{.name = "StockPrfFinished", .fault = "stockPrf", .error = "digest check failed"},
        FaultCase{.name = "AbruptClose", .fault = "close", .error = "unexpected eof while reading"},
        FaultCase{.name = "Silence", .fault = "silence", .timeoutMs = 300, .error = "handshake timed out"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The gateway accepts only RSA-SM1-SM3, but the client offers its default list, whose head the log
// reveals.
TEST_F(GmTlsTest, DefaultClientHelloOffersTheNationalSuitesFirst)
{
    script({.suites = {"RSA-SM1-SM3"}, .cert = "rsagw"});
    auto client = make(config());
    ASSERT_TRUE(client->connect("127.0.0.1", gateway->port)) << client->lastError();
    client->close();
    const QJsonObject hello = event(received(), "client_hello");
    const QJsonArray suites = hello.value("suites").toArray();
    // These three match the head of the DEFAULT order in the cipher-list test; they appear only
    // because the fixture allows SM1.
    ASSERT_GE(suites.size(), 3);
    EXPECT_EQ(suites[0].toInt(), TLS_ECC_SM1_SM3);
    EXPECT_EQ(suites[1].toInt(), TLS_RSA_SM1_SM3);
    EXPECT_EQ(suites[2].toInt(), TLS_RSA_SM1_SHA1);
    EXPECT_EQ(hello.value("version").toInt(), 0x0301);
    // The point formats and the 26 curve ids are what the client offers in every default hello.
    EXPECT_EQ(hello.value("point_formats").toArray(), (QJsonArray{0, 1, 2}));
    const QJsonArray curves = hello.value("curves").toArray();
    ASSERT_EQ(curves.size(), 26);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(curves[i].toInt(), i + 1);
}

// One captured handshake: the client's Finished (made by our PRF) and the
// gateway's (made by its own) against Python's hashlib and hmac.
TEST_F(GmTlsTest, CapturedHandshakeMatchesIndependentPrf)
{
    // logSecrets makes the gateway log the premaster, both randoms, the transcript and both
    // verify_data values for recomputation.
    script({.suites = {"ECC-SM1-SM3"}, .request = true, .secrets = true});
    TlsClientConfig settings = config("smdev");
    settings.suites = {TLS_ECC_SM1_SM3};
    auto client = make(settings);
    ASSERT_TRUE(client->connect("127.0.0.1", gateway->port)) << client->lastError();
    client->close();
    const QJsonObject finished = event(received(), "finished");
    ASSERT_TRUE(finished.value("ok").toBool());
    const QString premaster = finished.value("premaster").toString();
    EXPECT_EQ(premaster.size(), 64); // 32 bytes: x of the shared point

    // The master secret is derived in Python from the logged premaster and randoms, then fed into
    // the Finished checks below.
    const QJsonArray master = runPython({QJsonObject{{"kind", "master"},
                                                     {"three", true},
                                                     {"secret", premaster},
                                                     {"client", finished.value("client_random")},
                                                     {"server", finished.value("server_random")}}});
    ASSERT_EQ(master.size(), 1);
    const QString transcript = finished.value("transcript").toString();
    // The server's Finished covers the client's Finished as well: 14 is the Finished handshake
    // type and 00000c its 12-byte length, followed by the client's verify_data.
    const QString withClientFinished = transcript + "1400000c" + finished.value("verify_data").toString();
    const QJsonArray answers = runPython({
        QJsonObject{{"kind", "finished"},
                    {"three", true},
                    {"secret", master[0]},
                    {"label", "client finished"},
                    {"messages", transcript}},
        QJsonObject{{"kind", "finished"},
                    {"three", true},
                    {"secret", master[0]},
                    {"label", "server finished"},
                    {"messages", withClientFinished}},
        QJsonObject{{"kind", "finished"},
                    {"three", false},
                    {"secret", master[0]},
                    {"label", "client finished"},
                    {"messages", transcript}},
    });
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers[0].toString(), finished.value("verify_data").toString());
    EXPECT_EQ(answers[1].toString(), finished.value("server_verify_data").toString());
    // The third request differs from the first only in "three", and must not match; this shows the
    // comparison above can tell the two derivations apart.
    EXPECT_NE(answers[2].toString(), finished.value("verify_data").toString());
}

// SM1 has no implementation here: its suites go only where configuration
// allows them, with a warning at every handshake that chooses one.
TEST_F(GmTlsTest, Sm1SuitesOnlyWhenAllowedAndNeverSilently)
{
    // Two rounds show the warning is logged at every handshake, not just the first.
    for (int round = 0; round < 2; ++round) {
        script({.suites = {"RSA-SM1-SHA1"}, .cert = "rsagw"});
        TestKit::LogCapture capture;
        TlsClientConfig settings = config();
        settings.suites = {TLS_RSA_SM1_SHA1};
        auto client = make(settings);
        ASSERT_TRUE(client->connect("127.0.0.1", gateway->port)) << client->lastError();
        client->close();
        received();
        const std::string text = capture.text();
        EXPECT_NE(text.find("SM1-CBC chosen"), std::string::npos) << round;
        // find equal to rfind means the text occurs exactly once in this round's capture.
        EXPECT_EQ(text.find("SM1-CBC chosen"), text.rfind("SM1-CBC chosen")) << "once per handshake";
    }
    // With the configuration reset, SM1 is no longer allowed, and both offered suites use it.
    AppConfig::shared().reset();
    TlsClientConfig settings = config();
    settings.suites = {TLS_RSA_SM1_SHA1, TLS_ECC_SM1_SM3};
    auto client = make(settings);
    EXPECT_FALSE(client->connect("127.0.0.1", gateway->port));
    EXPECT_EQ(client->lastError(), "no cipher suites available");
    client->close();
    received(); // the gateway is done with this connection too
}

// A plain TEST, not the fixture, so it allows SM1 itself and resets at the end. The rows show ""
// equals DEFAULT; "!" removes suites for good, as "!SM1-CBC:ALL" shows, while "+kRSA" moves RSA
// suites to the end. An unknown word gives an empty list.
TEST(GmTlsCipherListTest, StringsSelectSuitesInTheDefaultOrder)
{
    AppConfig::shared().setValue(QLatin1String(kAllowSm1PlaceholderKey), QStringLiteral("true"));
    const struct {
        const char *text;
        std::vector<std::uint16_t> suites;
    } cases[] = {
        {"DEFAULT",
         {TLS_ECC_SM1_SM3, TLS_RSA_SM1_SM3, TLS_RSA_SM1_SHA1, TLS_ECDHE_SM1_SM3, TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA,
          TLS_ECDHE_SM1_SHA1, TLS_ECC_SM1_SHA1, TLS_RSA_WITH_AES_128_CBC_SHA}},
        {"", tls_cipher_list("DEFAULT")},
        {"SM2", {TLS_ECC_SM1_SM3, TLS_ECDHE_SM1_SM3, TLS_ECDHE_SM1_SHA1, TLS_ECC_SM1_SHA1}},
        {"SM3", {TLS_ECC_SM1_SM3, TLS_RSA_SM1_SM3, TLS_ECDHE_SM1_SM3}},
        {"SM1-CBC:!SM2", {TLS_RSA_SM1_SM3, TLS_RSA_SM1_SHA1}},
        {"ALL:-SM1-CBC", {TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, TLS_RSA_WITH_AES_128_CBC_SHA}},
        {"RSA-SM1-SHA1, ECC-SM1-SM3", {TLS_RSA_SM1_SHA1, TLS_ECC_SM1_SM3}},
        {"ALL:+kRSA",
         {TLS_ECC_SM1_SM3, TLS_ECDHE_SM1_SM3, TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, TLS_ECDHE_SM1_SHA1,
          TLS_ECC_SM1_SHA1, TLS_RSA_SM1_SM3, TLS_RSA_SM1_SHA1, TLS_RSA_WITH_AES_128_CBC_SHA}},
        {"!SM1-CBC:ALL", {TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, TLS_RSA_WITH_AES_128_CBC_SHA}},
        {"NOSUCH", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tls_cipher_list(c.text), c.suites) << c.text;
    AppConfig::shared().reset();
    // Once SM1 is not allowed, DEFAULT keeps only the two AES suites.
    EXPECT_EQ(tls_cipher_list("DEFAULT"),
              (std::vector<std::uint16_t>{TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, TLS_RSA_WITH_AES_128_CBC_SHA}));
}

TEST(GmTlsScriptTest, ScriptsAreReadOrRefusedWithTheirReason)
{
    const struct {
        const char *name;
        const char *json;
        std::vector<std::uint16_t> suites{};
        std::string error{};
    } cases[] = {
        {.name = "Defaults", .json = "{}", .suites = {0xE003, 0xE009, 0xE00A, 0xE001, 0xE002, 0xE004}},
        {.name = "NamesAndNumbers", .json = R"({"suites": ["RSA-SM1-SHA1", 57345]})", .suites = {0xE00A, 0xE001}},
        {.name = "NotJson", .json = "suites: all", .error = "script is not a JSON object"},
        {.name = "NotAnObject", .json = "[1, 2]", .error = "script is not a JSON object"},
        {.name = "StockSuite", .json = R"({"suites": ["AES128-SHA"]})", .error = "unknown suite in script"},
        {.name = "UnknownFault", .json = R"({"fault": "meteor"})", .error = "unknown fault in script: meteor"},
    };
    for (const auto &c : cases) {
        std::string error;
        const std::optional<gmtls::Script> script = gmtls::Script::fromJson(c.json, &error);
        EXPECT_EQ(error, c.error) << c.name;
        // A script is returned exactly when there is no error, and only then are its suites
        // compared.
        EXPECT_EQ(script.has_value(), c.error.empty()) << c.name;
        if (script) {
            EXPECT_EQ(script->suites, c.suites) << c.name;
        }
    }
}

} // namespace
