// The TLS client against OpenSSL's s_server on loopback (certificates made
// with the openssl command line, once a day), and against scripted bytes for
// the replies no real server sends.

#include "tlsclient.h"
#include "BlackHole.h"
#include "CertificatesOfTheDay.h"
#include "OpenSslServer.h"
#include "ScriptedResolver.h"
#include "TunnelTestUtil.h"

#include "AppConfig.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace TunnelTest;

namespace {

// Passphrase the certificate script gives `openssl pkcs12 -export`. `config()` hands it over with
// every client identity; the "wrong password" row swaps in another to make parsing fail.
constexpr const char *kPassword = "480372";

// The certificates: a test CA issuing an RSA and an EC server certificate and
// RSA and EC client identities (PKCS #12), and a foreign CA with its own
// server certificate.
const char *kMakeTlsCertificates = R"(set -e
req() { openssl req -new -nodes -subj "/CN=$2" -keyout $1.key -out $1.csr $3 2>/dev/null; }
sign() { openssl x509 -req -in $1.csr -CA $2.crt -CAkey $2.key -CAcreateserial -days 2 $3 -out $1.crt 2>/dev/null; }
echo "extendedKeyUsage=serverAuth" > server.ext
for ca in ca foreign; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ca test CA" -keyout $ca.key -out $ca.crt 2>/dev/null
done
req server localhost "-newkey rsa:2048"; sign server ca "-extfile server.ext"
req ecserver localhost "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"; sign ecserver ca "-extfile server.ext"
req stranger localhost "-newkey rsa:2048"; sign stranger foreign "-extfile server.ext"
req client device-rsa "-newkey rsa:2048"; sign client ca
req ecclient device-ec "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"; sign ecclient ca
for c in client ecclient; do
  openssl pkcs12 -export -in $c.crt -inkey $c.key -passout pass:480372 -out $c.p12
done
)";

// Four s_server instances that all load their certificates from one shared folder, which the
// script fills.
struct Peers {
    std::string folder;
    OpenSslServer optional; // asks for a client certificate, takes none too
    OpenSslServer required; // -Verify 1
    OpenSslServer foreign;  // certificate from another CA
    OpenSslServer plain;    // no -rev: reads its stdin for commands
    // Joins a file name to the certificate folder, e.g. "ca.crt" becomes folder + "/ca.crt".
    std::string path(const char *name) const { return folder + "/" + name; }
};

// Created in SetUpTestSuite and deleted in TearDownTestSuite. gtest calls these inherited statics
// once per suite, so each suite derived from TlsClientTest gets its own set of servers.
Peers *peers = nullptr;

class TlsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allocated before any ASSERT, so TearDownTestSuite has something to delete even when a
        // server fails to start and the ASSERT returns early.
        peers = new Peers;
        std::string error;
        // Runs the certificate script in a folder under TLS_CERT_DIR. It passes "ecclient.p12",
        // the last file the script writes, and returns an empty folder string with the reason in
        // error on failure.
        peers->folder = certificatesOfTheDay(QStringLiteral(TLS_CERT_DIR), kMakeTlsCertificates,
                                             QStringLiteral("ecclient.p12"), &error);
        ASSERT_FALSE(peers->folder.empty()) << error;
        const std::string &dir = peers->folder;
        // The RSA pair as the main certificate and the EC pair as the -dcert one, so a single
        // server can complete either the RSA or the ECDHE suite.
        const std::vector<std::string> both = {"-cert",  "server.crt",   "-key",  "server.key",
                                               "-dcert", "ecserver.crt", "-dkey", "ecserver.key"};
        // Puts both certificate pairs in front of a server's own options; the foreign server skips
        // this and carries only the stranger certificate.
        auto with = [&](std::vector<std::string> extra) {
            extra.insert(extra.begin(), both.begin(), both.end());
            return extra;
        };
        // -verify 1 asks for a client certificate but goes on without one. -rev sends each line
        // back reversed, e.g. "hello\n" returns as "olleh\n".
        ASSERT_TRUE(peers->optional.start(dir, with({"-CAfile", "ca.crt", "-verify", "1", "-rev"})))
            << peers->optional.process.output();
        // -Verify 1 fails the handshake when the client sends no certificate;
        // FatalAlertFromServerEndsHandshake relies on this.
        ASSERT_TRUE(peers->required.start(dir, with({"-CAfile", "ca.crt", "-Verify", "1", "-rev"})))
            << peers->required.process.output();
        // A certificate signed by the foreign CA, which ca.crt does not hold, so the client's
        // verification at depth 0 must fail.
        ASSERT_TRUE(peers->foreign.start(dir, {"-cert", "stranger.crt", "-key", "stranger.key", "-rev"}))
            << peers->foreign.process.output();
        // Without -rev, s_server takes commands on stdin. -legacy_renegotiation lets it start the
        // renegotiation that RenegotiationRequestIsDeclined asks for with "R".
        ASSERT_TRUE(peers->plain.start(dir, with({"-legacy_renegotiation"}))) << peers->plain.process.output();
    }

    static void TearDownTestSuite()
    {
        delete peers;
        // Cleared so no test can reach servers already deleted, and the next suite's
        // SetUpTestSuite starts from null.
        peers = nullptr;
    }

    // Builds a client setup that trusts the test CA, with a client identity only when a PKCS#12
    // name is given, and collects the log into logged.
    TlsClientConfig config(const char *pkcs12 = nullptr)
    {
        TlsClientConfig c;
        c.caFile = peers->path("ca.crt");
        if (pkcs12) {
            c.pkcs12File = peers->path(pkcs12);
            c.pkcs12Password = kPassword;
        }
        c.timeoutMs = 10000;
        // Each line is stored as "level text", e.g. level 3 with "VERIFY OK (depth=0)" becomes "3
        // VERIFY OK (depth=0)". logHas matches against that form. The lambda holds this, so a
        // client must not outlive the fixture.
        c.log = [this](int level, const std::string &text) { logged.push_back(std::to_string(level) + " " + text); };
        return c;
    }

    // On failure this records the creation error through EXPECT and returns null; callers ASSERT
    // on the result before using it.
    std::unique_ptr<TlsClient> make(const TlsClientConfig &c)
    {
        std::string error;
        auto client = TlsClient::create(c, &error);
        EXPECT_TRUE(client) << error;
        return client;
    }

    // Substring match against any collected line, so a test can check a message with or without
    // its level prefix.
    bool logHas(const std::string &text) const
    {
        return std::any_of(logged.begin(), logged.end(),
                           [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }

    // Writes everything and reads until the reply holds length bytes,
    // waiting on the socket between steps.
    static std::string exchange(TlsClient &client, const std::string &data, std::size_t length,
                                bool *sawWantWrite = nullptr)
    {
        // Collects everything read, so on Failed, Closed or a poll timeout the caller gets what
        // arrived so far. It may pass length when a read brings more.
        std::string reply;
        std::size_t sent = 0;
        std::uint8_t buffer[8192];
        // Each round writes once (or flushes), then reads once. Alternating this way keeps the
        // loop from blocking on one direction while the other fills up.
        while (reply.size() < length) {
            // Output the TLS layer already encrypted but could not yet send; it must be flushed
            // even once all of data has been handed over.
            bool wantWrite = client.hasPendingOutput();
            if (sent < data.size() || wantWrite) {
                std::size_t count = 0;
                // Hands over the rest of data, or only flushes when all of it was taken. count
                // says how much of data was consumed, which can be less than offered under a small
                // socket buffer.
                const TlsIo w = sent < data.size()
                                    ? client.write(reinterpret_cast<const std::uint8_t *>(data.data()) + sent,
                                                   data.size() - sent, count)
                                    : client.flush();
                sent += count;
                if (w == TlsIo::WantWrite && sawWantWrite)
                    *sawWantWrite = true;
                if (w == TlsIo::Failed)
                    break;
                // Remembered for the poll choice below; a WantWrite from the write step means the
                // socket send buffer is full.
                wantWrite = w == TlsIo::WantWrite;
            }
            std::size_t count = 0;
            // Reads once per round without blocking, even while sending, so the peer's replies
            // drain and it does not stall on a full return path.
            const TlsIo r = client.read(buffer, sizeof buffer, count);
            reply.append(reinterpret_cast<char *>(buffer), count);
            if (r == TlsIo::Failed || r == TlsIo::Closed)
                break;
            // Nothing more to send (all sent, or the write is blocked) and nothing pending, so the
            // only progress can come from incoming data: wait up to 10 s for readability.
            if (r == TlsIo::WantRead && (sent == data.size() || wantWrite) && !client.hasPendingOutput()) {
                pollfd p{client.socket(), POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0)
                    break;
            } else if (r == TlsIo::WantRead && wantWrite) {
                pollfd p{client.socket(), static_cast<short>(POLLIN | POLLOUT), 0};
                if (::poll(&p, 1, 10000) <= 0)
                    break;
            }
        }
        return reply;
    }

    std::vector<std::string> logged;
};

// One row of the suite matrix: the suite offered, the identity to present, and which server to
// use.
struct TlsSuiteCase {
    const char *name;
    std::uint16_t suite;
    const char *pkcs12; // null: no client certificate
    bool required;      // against the server that insists on one
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const TlsSuiteCase &row, std::ostream *out)
{
    *out << row.name;
}

// Inherits the fixture's per-suite servers and helpers, adding the row parameter.
class TlsSuiteTest : public TlsClientTest, public ::testing::WithParamInterface<TlsSuiteCase> {};

TEST_P(TlsSuiteTest, CompletesAndCarriesDataBothWays)
{
    const TlsSuiteCase &c = GetParam();
    TlsClientConfig settings = config(c.pkcs12);
    // Offers exactly one suite, so the negotiated suite must equal it.
    settings.suites = {c.suite};
    auto client = make(settings);
    ASSERT_TRUE(client);
    // Rows with a client certificate go to the server that insists on one, so the handshake only
    // succeeds if the certificate is actually sent.
    OpenSslServer &server = c.required ? peers->required : peers->optional;
    // The server is shared across rows; marking its output length here makes the subject search
    // below look only at this connection's lines.
    const std::size_t mark = server.process.output().size();
    ASSERT_TRUE(client->connect("127.0.0.1", server.port)) << client->lastError();
    EXPECT_TRUE(client->isEstablished());
    EXPECT_EQ(client->suite(), c.suite);
    // Depth 0 is the server certificate and depth 1 the test CA; both must verify at level 3.
    EXPECT_TRUE(logHas("3 VERIFY OK (depth=0)"));
    EXPECT_TRUE(logHas("3 VERIFY OK (depth=1)"));

    const std::string line = "hello tunnel\n";
    EXPECT_EQ(exchange(*client, line, line.size()), "lennut olleh\n");
    if (c.pkcs12) {
        // A name starting with 'e' ("ecclient.p12") maps to the CN "device-ec" the script gave
        // that identity, any other to "device-rsa".
        const std::string subject = std::string("CN = ") + (c.pkcs12[0] == 'e' ? "device-ec" : "device-rsa");
        // s_server prints the subject of the certificate the client presented.
        EXPECT_TRUE(server.process.waitForOutput(subject, mark)) << server.process.output().substr(mark);
    }
    client->close();
}

// Three identities (none, RSA, EC) crossed with the two suites; each test name is the row's name.
INSTANTIATE_TEST_SUITE_P(
    Suites, TlsSuiteTest,
    ::testing::Values(
        TlsSuiteCase{.name = "RsaNoClientCertificate", .suite = 0x002F, .pkcs12 = nullptr, .required = false},
        TlsSuiteCase{.name = "EcdheNoClientCertificate", .suite = 0xC009, .pkcs12 = nullptr, .required = false},
        TlsSuiteCase{.name = "RsaWithRsaClient", .suite = 0x002F, .pkcs12 = "client.p12", .required = true},
        TlsSuiteCase{.name = "EcdheWithRsaClient", .suite = 0xC009, .pkcs12 = "client.p12", .required = true},
        TlsSuiteCase{.name = "RsaWithEcClient", .suite = 0x002F, .pkcs12 = "ecclient.p12", .required = true},
        TlsSuiteCase{.name = "EcdheWithEcClient", .suite = 0xC009, .pkcs12 = "ecclient.p12", .required = true}),
    [](const ::testing::TestParamInfo<TlsSuiteCase> &info) { return std::string(info.param.name); });

TEST_F(TlsClientTest, DefaultListPrefersEcdhe)
{
    // No suites set, so the client's default list is offered. The server holds both an RSA and an
    // EC certificate, so the ECDHE suite must win.
    auto client = make(config());
    ASSERT_TRUE(client->connect("127.0.0.1", peers->optional.port)) << client->lastError();
    EXPECT_EQ(client->suite(), TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA);
}

TEST_F(TlsClientTest, ForeignCaFailsVerification)
{
    // The foreign server's certificate chains to a CA not in ca.crt, so the issuer lookup fails at
    // depth 0. It is logged at level 1 and becomes lastError.
    auto client = make(config());
    EXPECT_FALSE(client->connect("127.0.0.1", peers->foreign.port));
    EXPECT_TRUE(logHas("1 VERIFY ERROR (depth=0): unable to get local issuer certificate"));
    EXPECT_EQ(client->lastError(), "certificate verify failed: unable to get local issuer certificate");
    EXPECT_FALSE(client->isEstablished());
}

TEST_F(TlsClientTest, FatalAlertFromServerEndsHandshake)
{
    // The server's fatal handshake_failure alert must appear as the handshake error and in the log
    // at level 5.
    auto client = make(config()); // no client certificate for a server that requires one
    EXPECT_FALSE(client->connect("127.0.0.1", peers->required.port));
    EXPECT_EQ(client->lastError(), "peer sent alert: handshake failure");
    EXPECT_TRUE(logHas("5 SSL ALERT (read): fatal; handshake failure"));
}

TEST_F(TlsClientTest, CloseNotifyFromServerIsAClose)
{
    // "CLOSE" makes the -rev server end the session with a close_notify. The client must report
    // Closed and answer with its own close_notify.
    auto client = make(config());
    ASSERT_TRUE(client->connect("127.0.0.1", peers->optional.port)) << client->lastError();
    std::size_t count = 0;
    const std::string close = "CLOSE\n";
    // The line is small enough to go out in one write, so anything but Ok fails here.
    ASSERT_EQ(client->write(reinterpret_cast<const std::uint8_t *>(close.data()), close.size(), count), TlsIo::Ok);
    std::uint8_t buffer[256];
    TlsIo r;
    std::string reply;
    // Keeps reading through Ok and WantRead, polling only on WantRead, until the read reports
    // something else.
    while ((r = client->read(buffer, sizeof buffer, count)) == TlsIo::Ok || r == TlsIo::WantRead) {
        reply.append(reinterpret_cast<char *>(buffer), count);
        pollfd p{client->socket(), POLLIN, 0};
        if (r == TlsIo::WantRead) {
            ASSERT_GT(::poll(&p, 1, 10000), 0);
        }
    }
    EXPECT_EQ(r, TlsIo::Closed) << client->lastError();
    // Closed stays the answer on later reads.
    EXPECT_EQ(client->read(buffer, sizeof buffer, count), TlsIo::Closed);
    EXPECT_TRUE(logHas("SSL ALERT (read): warning; close notify"));
    EXPECT_TRUE(logHas("SSL ALERT (write): warning; close notify"));
}

TEST_F(TlsClientTest, PartialWritesUnderASmallSocketBuffer)
{
    auto client = make(config());
    ASSERT_TRUE(client->connect("127.0.0.1", peers->optional.port)) << client->lastError();
    const int small = 4096;
    // A 4 KiB send buffer makes writes of the roughly 2 MB stream block partway, which drives the
    // WantWrite and flush path in exchange.
    ASSERT_EQ(::setsockopt(client->socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string data, expected;
    // Each line is "line " + i + 900 copies of a letter cycling a..z + "<". The expected reply is
    // that line reversed without its newline, e.g. "<aaa…a0 enil\n" for i = 0, matching what -rev
    // sends back.
    for (int i = 0; data.size() < 2'000'000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(900, 'a' + i % 26) + "<";
        data += line + "\n";
        std::reverse(line.begin(), line.end());
        expected += line + "\n";
    }
    bool sawWantWrite = false;
    const std::string reply = exchange(*client, data, expected.size(), &sawWantWrite);
    // Proves the partial-write path actually ran rather than the data fitting in the buffer.
    EXPECT_TRUE(sawWantWrite);
    EXPECT_EQ(reply.size(), expected.size()) << client->lastError();
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch does not print two multi-megabyte strings.
    EXPECT_TRUE(reply == expected);
}

TEST_F(TlsClientTest, RenegotiationRequestIsDeclined)
{
    auto client = make(config());
    OpenSslServer &server = peers->plain;
    // Marks the server's output so the waits below only see this connection.
    const std::size_t mark = server.process.output().size();
    ASSERT_TRUE(client->connect("127.0.0.1", server.port)) << client->lastError();
    // s_server prints this after the handshake completes; the "R" command is only sent once the
    // session exists.
    ASSERT_TRUE(server.process.waitForOutput("CIPHER is", mark)) << server.process.output();
    // Asks s_server to start a renegotiation, which reaches the client as a handshake request
    // during a read.
    server.process.writeInput("R\n");
    std::uint8_t buffer[256];
    std::size_t count = 0;
    TlsIo r;
    // Reads, polling between calls, until the client stops returning Ok or WantRead after it has
    // refused.
    while ((r = client->read(buffer, sizeof buffer, count)) == TlsIo::WantRead || r == TlsIo::Ok) {
        pollfd p{client->socket(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0);
    }
    EXPECT_TRUE(logHas("SSL ALERT (write): warning; no renegotiation"));
    // OpenSSL's server takes the refusal as the end of the connection.
    EXPECT_EQ(r, TlsIo::Failed);
    // The server's own output must show that the refusal reached it.
    EXPECT_TRUE(server.process.waitForOutput("no renegotiation", mark)) << server.process.output().substr(mark);
}

TEST_F(TlsClientTest, SilentServerTimesOut)
{
    // A listener that never accepts: the kernel still completes the TCP connect, but no
    // ServerHello ever comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    TlsClientConfig settings = config();
    // A 200 ms limit keeps the wait short and must surface as a handshake timeout, not a connect
    // failure.
    settings.timeoutMs = 200;
    auto client = make(settings);
    EXPECT_FALSE(client->connect("127.0.0.1", ntohs(address.sin_port)));
    EXPECT_EQ(client->lastError(), "handshake timed out");
    ::close(listener);
}

TEST_F(TlsClientTest, AnAddressThatNeverAnswersLeavesTheNextOneItsShare)
{
    // Gives an address whose connect never completes; its port must be nonzero.
    BlackHole hole;
    ASSERT_NE(hole.port, 0);
    TestKit::ScriptedResolver resolver;
    // The name resolves to two addresses, the black hole first. The log line below shows each
    // address carries its own port into the connect.
    resolver.answerAddresses("gateway.test", {HostLookup::ipv4("127.0.0.1", hole.port),
                                              HostLookup::ipv4("127.0.0.1", peers->optional.port)});
    TlsClientConfig settings = config();
    // Within this limit the client must give up on the first address and still complete the
    // handshake and exchange through the second.
    settings.timeoutMs = 3000;
    auto client = make(settings);
    ASSERT_TRUE(client->connect("gateway.test", peers->optional.port)) << client->lastError();
    const std::string line = "hello\n";
    EXPECT_EQ(exchange(*client, line, line.size()), "olleh\n");
    EXPECT_TRUE(logHas("connect to 127.0.0.1:" + std::to_string(hole.port) +
                       " failed: Connection timed out; trying the next address"));
}

// A relay between the client and a server that, once told, flips one byte of
// each chunk the server sends.
class CorruptingRelay {
public:
    // Listens on a free loopback port and starts a thread that serves one client by relaying it to
    // target.
    explicit CorruptingRelay(std::uint16_t target, long offset) : m_offset(offset)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        // Read back from getsockname after binding to port 0; this is what the test connects to.
        port = ntohs(address.sin_port);
        m_thread = std::thread([this, target] { relay(target); });
    }
    // The thread checks m_stop at least every 50 ms, so join returns soon after it is set.
    ~CorruptingRelay()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::uint16_t port = 0;
    // Set by the test only after the handshake, so the handshake passes through unchanged and only
    // later server data is altered.
    std::atomic<bool> corrupt{false};

private:
    void relay(std::uint16_t target)
    {
        pollfd accepting{m_listener, POLLIN, 0};
        // Polls in 50 ms slices so a stop request is seen even if no client ever connects.
        while (!m_stop && ::poll(&accepting, 1, 50) == 0) {
        }
        if (m_stop)
            return;
        // Accepts a single client, then opens its own connection to the target for it.
        const int client = ::accept(m_listener, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target);
        ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address);
        char buffer[65536];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // Nothing ready within 50 ms: go round again and recheck m_stop.
            if (::poll(p, 2, 50) <= 0)
                continue;
            // When both ends are ready, the server's bytes go first; the client's are read on the
            // next round.
            const bool fromServer = p[1].revents != 0;
            const ssize_t n = ::read(fromServer ? server : client, buffer, sizeof buffer);
            // A read of zero or less (end of stream or error on either side) ends the relay.
            if (n <= 0)
                break;
            if (fromServer && corrupt) {
                // A negative offset counts back from the chunk's end, e.g. -1 with n = 53 flips
                // byte 52. A positive one is capped at the last byte, e.g. 10 with n = 6 flips
                // byte 5.
                const long at = m_offset < 0 ? n + m_offset : std::min<long>(m_offset, n - 1);
                // Flips the lowest bit of the chosen byte.
                buffer[at] ^= 0x01;
            }
            (void)!::write(fromServer ? client : server, buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
        ::close(server);
    }

    // Which byte of each server chunk is flipped; see the rule in relay.
    long m_offset;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(TlsClientTest, TamperedRecordsFailTheirCheck)
{
    const struct {
        const char *name;
        long offset; // negative: from the end of the chunk
    } cases[] = {{"last byte (padding)", -1}, {"inside the first record (MAC)", 10}};
    for (const auto &c : cases) {
        // A fresh relay per case. It is declared before the client, so the client is destroyed
        // first and the relay's join comes after.
        CorruptingRelay relay(peers->optional.port, c.offset);
        auto client = make(config());
        // Connecting through the relay; the handshake travels unaltered because corrupt is still
        // false.
        ASSERT_TRUE(client->connect("127.0.0.1", relay.port)) << client->lastError();
        relay.corrupt = true;
        const std::string line = "hello\n";
        // The tampered reply must fail its check, so nothing reaches the caller.
        EXPECT_EQ(exchange(*client, line, line.size()), "") << c.name;
        EXPECT_EQ(client->lastError(), "decryption failed or bad record mac") << c.name;
        EXPECT_TRUE(logHas("SSL ALERT (write): fatal; bad record mac")) << c.name;
    }
}

TEST(TlsConfigTest, TimeoutComesFromConfiguration)
{
    // Clears stored values so the 30 s default can be checked first.
    AppConfig::shared().reset();
    EXPECT_EQ(tls_default_timeout_ms(), 30000);
    const struct {
        const char *value;
        int ms;
    } cases[] = {{"5", 5000}, {" 12 ", 12000}, {"0", 30000}, {"-3", 30000}, {"soon", 30000}};
    for (const auto &c : cases) {
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kTlsTimeoutKey), QLatin1String(c.value)));
        EXPECT_EQ(tls_default_timeout_ms(), c.ms) << c.value;
    }
    // Leaves the shared configuration at its default for later tests.
    AppConfig::shared().reset();
}

TEST_F(TlsClientTest, UnusableFilesAreRefusedAtCreation)
{
    struct Case {
        const char *name = "";
        std::string ca{};
        std::string pkcs12{};
        std::string password{};
        std::string error{};
    };
    const std::string missing = peers->path("missing.p12");
    const std::string p12 = peers->path("client.p12");
    // A real CA file reused as the "CA" of the PKCS#12 rows, so only the PKCS#12 step can fail. It
    // is also the non-PKCS#12 input of the third row.
    const std::string notP12 = peers->path("ca.crt");
    const Case cases[] = {
        {.name = "missing CA",
         .ca = peers->path("none.crt"),
         .error = "can't load CA file '" + peers->path("none.crt") + "'"},
        {.name = "missing PKCS#12",
         .ca = notP12,
         .pkcs12 = missing,
         .password = kPassword,
         .error = "can't open PKCS#12 file '" + missing + "'"},
        {.name = "not PKCS#12",
         .ca = notP12,
         .pkcs12 = notP12,
         .password = kPassword,
         .error = "can't read PKCS#12 file '" + notP12 + "'"},
        {.name = "wrong password",
         .ca = notP12,
         .pkcs12 = p12,
         .password = "000000",
         .error = "can't parsing PKCS#12 file '" + p12 + "'"},
    };
    for (const Case &c : cases) {
        TlsClientConfig settings = config();
        settings.caFile = c.ca;
        settings.pkcs12File = c.pkcs12;
        settings.pkcs12Password = c.password;
        std::string error;
        // Each case must fail at creation with its exact message, before any connection.
        EXPECT_FALSE(TlsClient::create(settings, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// Replies that s_server never sends, written into a socket pair before the
// client starts; the client's ClientHello goes unread into the other end.
TlsBytes record(std::uint8_t type, const TlsBytes &body, unsigned version = 0x0301)
{
    // A 5-byte record header (type, two version bytes, big-endian 16-bit length) followed by body,
    // e.g. type 21 with body {2, 40} gives 15 03 01 00 02 02 28.
    TlsBytes out{type, static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version),
                 static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TlsBytes handshakeMessage(std::uint8_t type, const TlsBytes &body)
{
    // A handshake header: one type byte, then a big-endian 24-bit body length.
    TlsBytes out{type, static_cast<std::uint8_t>(body.size() >> 16), static_cast<std::uint8_t>(body.size() >> 8),
                 static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TlsBytes serverHello(unsigned version, unsigned suite, unsigned compression, const TlsBytes &extensions)
{
    TlsBytes body{static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
    // Grows the two version bytes to 34, filling the 32-byte random with 0x5A.
    body.resize(2 + 32, 0x5A);
    body.push_back(0); // no session id
    body.push_back(static_cast<std::uint8_t>(suite >> 8));
    body.push_back(static_cast<std::uint8_t>(suite));
    body.push_back(static_cast<std::uint8_t>(compression));
    // An empty extensions argument leaves out the extensions length too, giving a hello that ends
    // at the compression byte.
    if (!extensions.empty()) {
        body.push_back(static_cast<std::uint8_t>(extensions.size() >> 8));
        body.push_back(static_cast<std::uint8_t>(extensions.size()));
        body.insert(body.end(), extensions.begin(), extensions.end());
    }
    // Wrapped as handshake type 2 (ServerHello) in a handshake record (type 22) with the default
    // record version.
    return record(22, handshakeMessage(2, body));
}

struct ReplyCase {
    const char *name;
    TlsBytes reply;
    std::string error;
    // Shuts the sending side after the reply, so the client meets end of stream rather than
    // silence.
    bool closeAfter = false;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const ReplyCase &row, std::ostream *out)
{
    *out << row.name;
}

class TlsReplyTest : public TlsClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(TlsReplyTest, MalformedReplyFailsWithItsReason)
{
    const ReplyCase &c = GetParam();
    int pair[2];
    // A connected pair stands in for a socket: pair[1] is the scripted server end.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The whole reply is written up front and must fit the pair's buffer in one call.
    ASSERT_EQ(::write(pair[1], c.reply.data(), c.reply.size()), static_cast<ssize_t>(c.reply.size()));
    if (c.closeAfter)
        ::shutdown(pair[1], SHUT_WR);
    TlsClientConfig settings = config();
    // Short, so the "Silent" row fails fast with a timeout.
    settings.timeoutMs = 2000;
    auto client = make(settings);
    // Runs the handshake on an already-connected descriptor, skipping the connect step.
    EXPECT_FALSE(client->handshake(pair[0]));
    EXPECT_EQ(client->lastError(), c.error);
    ::close(pair[1]);
}

struct HelloCase {
    const char *name;
    std::vector<std::uint16_t> suites;
    TlsBytes tail; // the bytes after the suite list
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const HelloCase &row, std::ostream *out)
{
    *out << row.name;
}

class TlsHelloTest : public TlsClientTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(TlsHelloTest, ClientHelloOffersSuitesAndCurves)
{
    const HelloCase &c = GetParam();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A fatal handshake_failure alert (level 2, description 40) waits in the pair, so the
    // handshake ends right after the ClientHello is sent.
    const TlsBytes alert = record(21, {2, 40});
    ASSERT_EQ(::write(pair[1], alert.data(), alert.size()), static_cast<ssize_t>(alert.size()));
    TlsClientConfig settings = config();
    settings.suites = c.suites;
    auto client = make(settings);
    EXPECT_FALSE(client->handshake(pair[0]));
    TlsBytes hello(4096);
    // One read takes the whole ClientHello, which the client wrote before reading the alert.
    const ssize_t n = ::read(pair[1], hello.data(), hello.size());
    ASSERT_GT(n, 0);
    hello.resize(static_cast<std::size_t>(n));
    ::close(pair[1]);
    // record header, message header, version, random, empty session id
    ASSERT_GT(hello.size(), 5u + 4 + 2 + 32 + 1 + 2);
    // A handshake record (22) with record version 3.1.
    EXPECT_EQ(hex(TlsBytes(hello.begin(), hello.begin() + 3)), "160301");
    // Byte 5, just after the record header, is the message type: 1 is ClientHello.
    EXPECT_EQ(hello[5], 1);
    // Bytes 9–10, after the 4-byte message header, hold the client version.
    EXPECT_EQ(hex(TlsBytes(hello.begin() + 9, hello.begin() + 11)), "0301");
    // Byte 43 = 9 + 2 + 32 is the session id length; the client offers none.
    EXPECT_EQ(hello[43], 0);
    // Bytes 44–45 give the suite list length in bytes, two per suite.
    const std::size_t suiteBytes = static_cast<std::size_t>(hello[44] << 8 | hello[45]);
    ASSERT_EQ(suiteBytes, 2 * c.suites.size());
    for (std::size_t i = 0; i < c.suites.size(); ++i)
        EXPECT_EQ(hello[46 + 2 * i] << 8 | hello[47 + 2 * i], c.suites[i]);
    // Everything after the suites is compared as hex, so a mismatch shows byte by byte.
    EXPECT_EQ(hex(TlsBytes(hello.begin() + 46 + static_cast<long>(suiteBytes), hello.end())), hex(c.tail));
}

TlsBytes ecTail()
{
    // The curve list holds 26 ids of two bytes, 52 = 0x34 bytes. With its 2-byte length the
    // extension body is 0x36.
    TlsBytes tail = fromHex("0100"                  // one compression method: none
                            "0042"                  // extensions: 8 + 58 bytes
                            "000b 0004 03 00 01 02" // point formats
                            "000a 0036 0034");      // curves 1 to 26
    // Appends ids 1 to 26 in order as big-endian 16-bit values.
    for (std::uint8_t id = 1; id <= 26; ++id) {
        tail.push_back(0);
        tail.push_back(id);
    }
    return tail;
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, TlsHelloTest,
    ::testing::Values(HelloCase{.name = "RsaOnlyHasNoExtensions", .suites = {0x002F}, .tail = fromHex("0100")},
                      HelloCase{
                          .name = "EcdheAddsPointFormatsAndCurves", .suites = {0xC009, 0x002F}, .tail = ecTail()}),
    [](const ::testing::TestParamInfo<HelloCase> &info) { return std::string(info.param.name); });

// A point formats extension listing only format 1, leaving out 0 (uncompressed).
const TlsBytes kPointFormatsWithoutUncompressed = {0x00, 0x0b, 0x00, 0x02, 0x01, 0x01};
// An empty renegotiation_info extension, which the client never offered.
const TlsBytes kRenegotiationInfo = {0xff, 0x01, 0x00, 0x01, 0x00};

// Each row names the error a bad reply must produce. RecordTooLong claims 0x4801 = 18433 bytes,
// one past the 16384 + 2048 limit for an encrypted record. OversizedMessage claims a 0x100000-byte
// handshake message. ClosedMidHello promises 40 bytes, sends 2, then ends.
INSTANTIATE_TEST_SUITE_P(
    Replies, TlsReplyTest,
    ::testing::Values(
        ReplyCase{
            .name = "NotTls", .reply = {'H', 'T', 'T', 'P', '/', '1', '.', '0', ' '}, .error = "wrong version number"},
        ReplyCase{.name = "RecordTooLong", .reply = {22, 3, 1, 0x48, 0x01}, .error = "encrypted length too long"},
        ReplyCase{.name = "Ssl3Hello", .reply = serverHello(0x0300, 0x002F, 0, {}), .error = "wrong ssl version"},
        ReplyCase{
            .name = "SuiteNotOffered", .reply = serverHello(0x0301, 0x0035, 0, {}), .error = "wrong cipher returned"},
        ReplyCase{.name = "Compression",
                  .reply = serverHello(0x0301, 0x002F, 1, {}),
                  .error = "unsupported compression algorithm"},
        ReplyCase{.name = "PointFormatsWithoutUncompressed",
                  .reply = serverHello(0x0301, 0xC009, 0, kPointFormatsWithoutUncompressed),
                  .error = "tls invalid ecpointformat list"},
        ReplyCase{.name = "UnsolicitedExtension",
                  .reply = serverHello(0x0301, 0x002F, 0, kRenegotiationInfo),
                  .error = "unsolicited extension"},
        ReplyCase{.name = "HelloSplitAcrossRecords",
                  .reply =
                      [] {
                          // An SSL 3.0 ServerHello split after its first 3 bytes over two records.
                          // It must still fail on the version, so the client joins the pieces
                          // before parsing.
                          const TlsBytes whole = serverHello(0x0300, 0x002F, 0, {});
                          // Drops the 5-byte record header, keeping the handshake message.
                          const TlsBytes message(whole.begin() + 5, whole.end());
                          TlsBytes bytes = record(22, TlsBytes(message.begin(), message.begin() + 3));
                          const TlsBytes rest = record(22, TlsBytes(message.begin() + 3, message.end()));
                          bytes.insert(bytes.end(), rest.begin(), rest.end());
                          return bytes;
                      }(),
                  .error = "wrong ssl version"},
        ReplyCase{
            .name = "TruncatedHello", .reply = record(22, handshakeMessage(2, {3, 1, 0})), .error = "bad server hello"},
        ReplyCase{.name = "OversizedMessage", .reply = record(22, {2, 0x10, 0, 0}), .error = "excessive message size"},
        ReplyCase{.name = "DataBeforeHello", .reply = record(23, {1, 2, 3}), .error = "unexpected message"},
        ReplyCase{.name = "CertificateFirst",
                  .reply = record(22, handshakeMessage(11, {0, 0, 0})),
                  .error = "unexpected message"},
        ReplyCase{.name = "FatalAlert", .reply = record(21, {2, 40}), .error = "peer sent alert: handshake failure"},
        ReplyCase{.name = "EmptyCertificate",
                  .reply =
                      [] {
                          // A valid hello followed by a Certificate message whose list length is
                          // zero.
                          TlsBytes bytes = serverHello(0x0301, 0x002F, 0, {});
                          const TlsBytes certificate = record(22, handshakeMessage(11, {0, 0, 0}));
                          bytes.insert(bytes.end(), certificate.begin(), certificate.end());
                          return bytes;
                      }(),
                  .error = "peer did not return a certificate"},
        ReplyCase{.name = "ClosedMidHello",
                  .reply = {22, 3, 1, 0, 40, 2, 0},
                  .error = "unexpected eof while reading",
                  .closeAfter = true},
        ReplyCase{.name = "Silent", .reply = {}, .error = "handshake timed out"},
        ReplyCase{.name = "EmptyHandshakeRecord",
                  .reply =
                      [] {
                          // A zero-length handshake record ahead of a valid hello must be refused
                          // before the hello is read.
                          TlsBytes bytes = record(22, {});
                          const TlsBytes hello = serverHello(0x0301, 0x002F, 0, {});
                          bytes.insert(bytes.end(), hello.begin(), hello.end());
                          return bytes;
                      }(),
                  .error = "record too small"},
        ReplyCase{.name = "EmptyAlertRecord", .reply = record(21, {}), .error = "record too small"}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

// Curve 26 names the SM2 curve only in the national suites.
TEST_F(TlsClientTest, StockSuiteTakesNoSm2CurveId)
{
    // Loads the EC server certificate to send inside a hand-built Certificate message.
    BIO *bio = BIO_new_file(peers->path("ecserver.crt").c_str(), "r");
    X509 *certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    ASSERT_TRUE(certificate);
    // The first i2d_X509 call only sizes the DER; the second writes it into der.
    TlsBytes der(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
    unsigned char *p = der.data();
    i2d_X509(certificate, &p);
    X509_free(certificate);
    // A 24-bit list length of der + 3 (the entry's own length bytes), then the entry's 24-bit
    // length. The top bytes are zero, so the certificate must stay under 64 KiB.
    TlsBytes list{0, static_cast<std::uint8_t>((der.size() + 3) >> 8), static_cast<std::uint8_t>(der.size() + 3),
                  0, static_cast<std::uint8_t>(der.size() >> 8),       static_cast<std::uint8_t>(der.size())};
    list.insert(list.end(), der.begin(), der.end());
    // A named curve (type 3) with id 0x001a = 26, then a 65-byte point: the 0x04 marker and 64
    // filler bytes.
    TlsBytes keyExchange = fromHex("03 001a 41 04");
    keyExchange.resize(keyExchange.size() + 64, 0x11);
    // Appends an empty 2-byte-length signature; the curve is checked first, so the signature is
    // never examined.
    keyExchange.insert(keyExchange.end(), {0, 0});
    // A point formats extension with format 0 only, so the hello itself is acceptable.
    TlsBytes reply = serverHello(0x0301, TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, 0, fromHex("000b 0002 01 00"));
    for (const TlsBytes &part : {record(22, handshakeMessage(11, list)), record(22, handshakeMessage(12, keyExchange))})
        reply.insert(reply.end(), part.begin(), part.end());

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    TlsClientConfig settings = config();
    // Offering only the stock ECDHE suite makes curve 26 invalid here, although the client lists
    // ids 1 to 26 in its hello.
    settings.suites = {TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA};
    auto client = make(settings);
    EXPECT_FALSE(client->handshake(pair[0]));
    EXPECT_EQ(client->lastError(), "wrong curve");
    ::close(pair[1]);
}

} // namespace
