// The tunnel beside a direct connection, the sides alternated round by round:
// - bulk: 16 MiB from a loopback source through the test gateway, TLS 1.0
//   AES128-SHA, the tunnel and its local listener, beside the same bytes
//   fetched by our TLS client over one direct TLS connection of the same
//   suite from `openssl s_server -WWW` (whose certificate carries the server
//   role), its handshake made before the time starts as the tunnel's session
//   is; both readers copy into one buffer, 64 KiB a read at most, and check
//   the bytes;
// - a small request: 64-byte echoes through the tunnel beside straight to the
//   echo server, on one connection each (the mean and the median echo);
// - the CBC record check on 1 KiB records with the most padding beside none
//   (processor time of this thread).
// A side that fails fails the run (bench::fail), with no ratio.

#include "LoopbackPeers.h"
#include "OpenSslServer.h"
#include "tlsclient.h"
#include "tlsrecord.h"
#include "vpncore.h"

#include "SideBySide.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

using namespace TunnelTest;

namespace {

constexpr std::size_t kBulkBytes = 16 << 20;
constexpr std::size_t kReadSize = 64 * 1024;
// Echo round trips per round and side.
constexpr int kEchoes = 2000;

// Sends every accepted connection the same prepared bytes, then closes it:
// the source costs what s_server's page from the page cache costs.
class BulkSource {
public:
    explicit BulkSource(const std::string &bytes) : m_bytes(bytes)
    {
        m_fd = listenOnLoopback(4, &port);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                sendAll(fd, m_bytes);
                ::close(fd);
            }
        });
    }
    ~BulkSource()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port = 0;

private:
    const std::string &m_bytes;
    int m_fd = -1;
    std::thread m_thread;
};

struct Setup {
    std::string folder;
    std::string bulk;
    ChildProcess gateway;
    OpenSslServer stock;
    std::unique_ptr<BulkSource> source;
    std::unique_ptr<EchoServer> echo;
    std::thread loop;
    VpnEnvironment environment;
    std::vector<char> received = std::vector<char>(kBulkBytes + kReadSize);
    bool ready = false;
    std::string error;

    Setup()
    {
        char name[] = "/tmp/tunnel_bench.XXXXXX";
        if (!::mkdtemp(name))
            return;
        folder = name;
        bulk.resize(kBulkBytes);
        RAND_bytes(reinterpret_cast<unsigned char *>(bulk.data()), static_cast<int>(bulk.size()));
        std::ofstream(folder + "/bulk.bin", std::ios::binary).write(bulk.data(), static_cast<long>(bulk.size()));
        source = std::make_unique<BulkSource>(bulk);
        echo = std::make_unique<EchoServer>();

        ChildProcess make;
        make.start({"sh", "-c",
                    "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                    "-addext extendedKeyUsage=serverAuth -keyout key.pem -out cert.pem 2>/dev/null"},
                   folder);
        if (make.wait() != 0 || !stock.start(folder, {"-cert", "cert.pem", "-key", "key.pem", "-WWW"})) {
            error = "s_server did not start";
            return;
        }

        const std::string script = folder + "/script.json";
        std::ofstream(script)
            << R"({"auth":{"code":0,"resources":[{"eip":"10.1.1.1","eip_port":80,"target":"127.0.0.1:)" << source->port
            << R"("},{"eip":"10.1.1.2","eip_port":7,"target":"127.0.0.1:)" << echo->port << R"("}]}})";
        if (!gateway.start({TESTGATEWAY_PATH, "--port", "0", "--data", folder + "/gateway", "--script", script}, "/") ||
            // It makes its keys first: seconds on a busy machine.
            !gateway.waitForOutput("listening on 127.0.0.1:", 0, 60000)) {
            error = "testgateway did not start";
            return;
        }
        std::smatch match;
        const std::string out = gateway.output();
        std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:(\\d+)"));
        const std::string port = match[1];

        environment.documents = folder;
        environment.caFile = folder + "/gateway/ca.crt";
        environment.certificatePassword = "480372";
        environment.terminalPassword = "480372";
        vpn_set_environment(&environment);
        g_vpn_verb.store(1); // the per-read lines of level 4 are not what is measured
        if (VPNStart(-1, "127.0.0.1", port) != 1 || VPNLoop() != VPN_CERT_OK) {
            error = "no certificate from the gateway";
            return;
        }
        loop = std::thread([port] {
            VPNStart(-1, "127.0.0.1", port);
            VPNLoop();
        });
        for (int i = 0; i < 1000 && vpn_query_local_port("10.1.1.2", 7) < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ready = vpn_query_local_port("10.1.1.2", 7) > 0;
        if (!ready)
            error = "the gateway granted nothing";
    }
    ~Setup()
    {
        VPNDisconnect();
        if (loop.joinable())
            loop.join();
        gateway.stop();
        stock.process.stop();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

// The last kBulkBytes of what came are the source's bytes.
bool bulkArrived(std::size_t total)
{
    return total >= kBulkBytes &&
           std::memcmp(setup().received.data() + (total - kBulkBytes), setup().bulk.data(), kBulkBytes) == 0;
}

std::optional<double> tunnelBulk()
{
    const int port = vpn_query_local_port("10.1.1.1", 80);
    return bench::timed([port] {
        const int fd = connectLoopback(static_cast<std::uint16_t>(port));
        if (fd < 0)
            return false;
        std::size_t total = 0;
        while (total < kBulkBytes) {
            // The same read size as the direct side's.
            const ssize_t n = ::recv(fd, setup().received.data() + total, std::min(kReadSize, kBulkBytes - total), 0);
            if (n <= 0)
                break;
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return bulkArrived(total);
    });
}

std::optional<double> directBulk()
{
    TlsClientConfig config;
    config.caFile = setup().folder + "/cert.pem";
    config.suites = {TLS_RSA_WITH_AES_128_CBC_SHA};
    config.log = [](int, const std::string &) {};
    // The handshake before the time starts, as the tunnel's session is up
    // before its side's: both times are the bytes asked for and read.
    std::unique_ptr<TlsClient> client = TlsClient::create(config, nullptr);
    if (!client || !client->connect("127.0.0.1", setup().stock.port))
        return std::nullopt;
    return bench::timed([&client] {
        const std::string request = "GET /bulk.bin HTTP/1.0\r\n\r\n";
        std::size_t count = 0;
        client->write(reinterpret_cast<const std::uint8_t *>(request.data()), request.size(), count);
        std::vector<char> &into = setup().received;
        std::size_t total = 0;
        for (;;) {
            const std::size_t room = std::min(kReadSize, into.size() - total);
            if (room == 0)
                return false;
            const TlsIo r = client->read(reinterpret_cast<std::uint8_t *>(into.data() + total), room, count);
            if (r == TlsIo::Ok) {
                total += count;
            } else if (r == TlsIo::WantRead || r == TlsIo::WantWrite) {
                pollfd p{client->socket(), static_cast<short>(r == TlsIo::WantRead ? POLLIN : POLLOUT), 0};
                ::poll(&p, 1, 5000);
                if (r == TlsIo::WantWrite)
                    client->flush();
            } else {
                break;
            }
        }
        client->close();
        return bulkArrived(total);
    });
}

// Each side's median round trip per round, warm-up included: the mean of a
// round is mostly the few echoes that waited for a processor on a busy
// machine, the median is a typical one.
std::vector<double> g_tunnelEchoMedians, g_directEchoMedians;

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

std::optional<double> echoes(std::uint16_t port, std::vector<double> &medians)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return std::nullopt;
    const std::string ping(64, 'p');
    std::vector<double> each;
    each.reserve(kEchoes);
    const std::optional<double> seconds = bench::timed([&] {
        for (int i = 0; i < kEchoes; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!sendAll(fd, ping) || receive(fd, ping.size()) != ping)
                return false;
            each.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return true;
    });
    ::close(fd);
    if (seconds)
        medians.push_back(median(each));
    return seconds;
}

std::optional<double> tunnelEchoes()
{
    return echoes(static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.2", 7)), g_tunnelEchoMedians);
}

std::optional<double> directEchoes()
{
    return echoes(setup().echo->port, g_directEchoMedians);
}

// The CBC record check on 1 KiB AES128-SHA records with no padding beside
// the same length with the most padding (256 bytes): the check should cost
// the same whatever the padding says.
constexpr std::size_t kRecordLength = 1024;
constexpr int kRecordBatch = 4096;

// kRecordBatch records of kRecordLength bytes, chained as on the wire.
TlsBytes sealedRecords(std::size_t pad, const std::uint8_t *macKey, const std::uint8_t *key, const std::uint8_t *iv)
{
    TlsBytes out;
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    for (int sequence = 0; sequence < kRecordBatch; ++sequence) {
        const std::size_t dataLength = kRecordLength - 20 - (pad + 1);
        TlsBytes plain(8, 0);
        plain[6] = static_cast<std::uint8_t>(sequence >> 8);
        plain[7] = static_cast<std::uint8_t>(sequence);
        plain.insert(plain.end(),
                     {23, 3, 1, static_cast<std::uint8_t>(dataLength >> 8), static_cast<std::uint8_t>(dataLength)});
        plain.resize(13 + dataLength, 'd');
        std::uint8_t mac[20];
        unsigned int macLength = 0;
        HMAC(EVP_sha1(), macKey, 20, plain.data(), plain.size(), mac, &macLength);
        plain.erase(plain.begin(), plain.begin() + 13);
        plain.insert(plain.end(), mac, mac + 20);
        plain.resize(kRecordLength, static_cast<std::uint8_t>(pad));
        const std::size_t at = out.size();
        out.resize(at + kRecordLength);
        int written = 0;
        EVP_EncryptUpdate(cipher, out.data() + at, &written, plain.data(), static_cast<int>(plain.size()));
    }
    EVP_CIPHER_CTX_free(cipher);
    return out;
}

double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// This thread's processor time for opening kRecordBatch records: waiting for
// a processor on a busy machine is not the check's.
std::optional<double> recordCheck(std::size_t pad)
{
    const tls::SuiteInfo suite{TLS_RSA_WITH_AES_128_CBC_SHA,
                               "AES128-SHA",
                               tls::KeyExchange::Rsa,
                               EVP_aes_128_cbc,
                               "SHA1",
                               20,
                               16,
                               16,
                               128,
                               false};
    std::uint8_t macKey[20], key[16], iv[16];
    RAND_bytes(macKey, sizeof macKey);
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    TlsBytes work = sealedRecords(pad, macKey, key, iv);
    tls::Protection reader;
    if (!reader.init(suite, macKey, key, iv, false, nullptr))
        return std::nullopt;
    const double start = threadSeconds();
    for (int i = 0; i < kRecordBatch; ++i) {
        std::size_t plain = 0;
        if (!reader.open(23, work.data() + i * kRecordLength, kRecordLength, plain) ||
            plain != kRecordLength - 20 - (pad + 1))
            return std::nullopt;
    }
    return threadSeconds() - start;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 9);
    if (!setup().ready)
        bench::fail("tunnel", setup().error);

    const bench::Rounds bulk = bench::alternate("tunnel bulk 16 MiB", rounds, tunnelBulk, directBulk);
    bench::report("tunnel bulk 16 MiB", "direct TLS", bulk, {"ms", 1000}, bench::Ratio::SpeedOfOurs, 0.8,
                  "16 MiB from a loopback source through the test gateway, TLS 1.0 AES128-SHA and the tunnel's local "
                  "listener (a new local connection each round, the tunnel's session up before), beside the same bytes "
                  "over one direct TLS connection of the same suite (our client, openssl s_server -WWW), its "
                  "handshake made before the time starts; both read into one buffer in reads of at most 64 KiB and "
                  "check the bytes");
    bench::note("tunnel bulk: most bytes queued for one local client", {static_cast<double>(vpn_client_queue_peak())},
                {"KiB", 1.0 / 1024},
                "the largest local-client queue during the bulk rounds (its high-water mark is 1 MiB)");

    const bench::Rounds echo = bench::alternate("tunnel 64-byte echo", rounds, tunnelEchoes, directEchoes);
    bench::Rounds added = echo;
    for (std::size_t i = 0; i < added.ours.size(); ++i)
        added.ours[i] = (echo.ours[i] - echo.reference[i]) / kEchoes;
    bench::report("tunnel 64-byte echo", "straight to the echo server", echo, {"µs per echo", 1e6 / kEchoes},
                  bench::Ratio::OursOverReference, 0,
                  "2000 round trips of 64 bytes on one connection through the tunnel and the test gateway, beside "
                  "straight to the same echo server");
    bench::note("tunnel 64-byte echo: added per round trip", added.ours, {"µs", 1e6},
                "per round, the tunnel's time per echo less the direct one's (goal: at most 50 µs)");
    std::vector<double> typical;
    const std::size_t first = g_tunnelEchoMedians.size() - echo.ours.size();
    for (std::size_t i = first; i < g_tunnelEchoMedians.size(); ++i)
        typical.push_back(g_tunnelEchoMedians[i] - g_directEchoMedians[i]);
    bench::note("tunnel 64-byte echo: added per median round trip", typical, {"µs", 1e6},
                "per round, the tunnel's median echo less the direct one's median echo");

    const bench::Rounds record = bench::alternate(
        "CBC record check", rounds, [] { return recordCheck(255); }, [] { return recordCheck(0); });
    bench::report("CBC record check", "no padding", record, {"ns per record", 1e9 / kRecordBatch},
                  bench::Ratio::OursOverReference, 0,
                  "this thread's processor time to open 4096 1 KiB AES128-SHA records with 256 bytes of padding, "
                  "beside the same records with none");
    return 0;
}
