// Bulk throughput through the tunnel (a loopback source -> test gateway ->
// TLS 1.0 -> tunnel -> local listener -> reader) beside the same bytes over a
// plain loopback TLS connection of the stock suite (our TLS client fetching
// from `openssl s_server -WWW`, AES128-SHA), and the added latency of one
// small request (64-byte echo through the tunnel beside straight to the
// echo server); and the CBC record check with no padding beside the most.
// Ratios are printed at the end; a side that fails fails the run.

#include "LoopbackPeers.h"
#include "OpenSslServer.h"
#include "tlsclient.h"
#include "tlsrecord.h"
#include "vpncore.h"

#include <benchmark/benchmark.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>

using namespace TunnelTest;

namespace {

constexpr std::size_t kBulkBytes = 16 << 20;

struct Setup {
    std::string folder;
    ChildProcess gateway;
    OpenSslServer stock;
    std::unique_ptr<SourceServer> source;
    std::unique_ptr<EchoServer> echo;
    std::thread loop;
    VpnEnvironment environment;
    bool ready = false;
    std::string error;

    Setup()
    {
        char name[] = "/tmp/tunnel_bench.XXXXXX";
        if (!::mkdtemp(name))
            return;
        folder = name;
        std::string bulk(kBulkBytes, '\0');
        for (std::size_t i = 0; i < bulk.size(); ++i)
            bulk[i] = sourceByte(i);
        std::ofstream(folder + "/bulk.bin", std::ios::binary).write(bulk.data(), static_cast<long>(bulk.size()));
        source = std::make_unique<SourceServer>(kBulkBytes);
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
            !gateway.waitForOutput("listening on 127.0.0.1:")) {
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

double g_tunnelBulk = 0, g_plainBulk = 0, g_tunnelLatency = 0, g_directLatency = 0;

void BM_Bulk_Tunnel(benchmark::State &state)
{
    if (!setup().ready)
        return state.SkipWithError(setup().error.c_str());
    const auto port = static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.1", 80));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int fd = connectLoopback(port);
        const std::string got = receive(fd, kBulkBytes);
        ::close(fd);
        if (got.size() != kBulkBytes)
            return state.SkipWithError("short read through the tunnel");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_tunnelBulk = static_cast<double>(state.iterations()) * kBulkBytes / seconds / 1e6;
    state.counters["MB/s"] = g_tunnelBulk;
}
BENCHMARK(BM_Bulk_Tunnel)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_Bulk_PlainTls(benchmark::State &state)
{
    if (!setup().ready)
        return state.SkipWithError(setup().error.c_str());
    TlsClientConfig config;
    config.caFile = setup().folder + "/cert.pem";
    config.suites = {TLS_RSA_WITH_AES_128_CBC_SHA};
    config.log = [](int, const std::string &) {};
    std::vector<std::uint8_t> buffer(1 << 16);
    const std::string request = "GET /bulk.bin HTTP/1.0\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string error;
        std::unique_ptr<TlsClient> client = TlsClient::create(config, &error);
        if (!client || !client->connect("127.0.0.1", setup().stock.port))
            return state.SkipWithError(("no TLS connection: " + (client ? client->lastError() : error)).c_str());
        std::size_t count = 0;
        client->write(reinterpret_cast<const std::uint8_t *>(request.data()), request.size(), count);
        std::size_t total = 0;
        for (;;) {
            const TlsIo r = client->read(buffer.data(), buffer.size(), count);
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
        if (total < kBulkBytes)
            return state.SkipWithError("short read over TLS");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_plainBulk = static_cast<double>(state.iterations()) * kBulkBytes / seconds / 1e6;
    state.counters["MB/s"] = g_plainBulk;
}
BENCHMARK(BM_Bulk_PlainTls)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

double echoRoundTrips(benchmark::State &state, std::uint16_t port)
{
    const int fd = connectLoopback(port);
    const std::string ping(64, 'p');
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sendAll(fd, ping);
        if (receive(fd, ping.size()).size() != ping.size()) {
            state.SkipWithError("echo failed");
            ::close(fd);
            return 0;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return seconds / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())) * 1e6;
}

void BM_SmallRequest_Tunnel(benchmark::State &state)
{
    if (!setup().ready)
        return state.SkipWithError(setup().error.c_str());
    g_tunnelLatency = echoRoundTrips(state, static_cast<std::uint16_t>(vpn_query_local_port("10.1.1.2", 7)));
}
BENCHMARK(BM_SmallRequest_Tunnel)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

void BM_SmallRequest_Direct(benchmark::State &state)
{
    if (!setup().ready)
        return state.SkipWithError(setup().error.c_str());
    g_directLatency = echoRoundTrips(state, setup().echo->port);
}
BENCHMARK(BM_SmallRequest_Direct)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// The CBC record check on 1 KiB AES128-SHA records with no padding beside
// the same length with the most padding (256 bytes): the check should cost
// the same whatever the padding says.
constexpr std::size_t kRecordLength = 1024;
constexpr int kRecordBatch = 256;
double g_recordNs[2] = {0, 0};

// kRecordBatch records of kRecordLength bytes, chained as on the wire.
TlsBytes sealedRecords(std::size_t pad, const std::uint8_t *macKey, const std::uint8_t *key, const std::uint8_t *iv)
{
    TlsBytes out;
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    for (int sequence = 0; sequence < kRecordBatch; ++sequence) {
        const std::size_t dataLength = kRecordLength - 20 - (pad + 1);
        TlsBytes plain = {0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          static_cast<std::uint8_t>(sequence),
                          23,
                          3,
                          1,
                          static_cast<std::uint8_t>(dataLength >> 8),
                          static_cast<std::uint8_t>(dataLength)};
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

void recordCheck(benchmark::State &state, int side)
{
    const std::size_t pad = side == 0 ? 0 : 255;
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
    const TlsBytes sealed = sealedRecords(pad, macKey, key, iv);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TlsBytes work = sealed;
        tls::Protection reader;
        const bool ready = reader.init(suite, macKey, key, iv, false, nullptr);
        state.ResumeTiming();
        // This thread's processor time: waiting for a processor on a busy
        // machine is not the check's.
        const double start = threadSeconds();
        for (int i = 0; ready && i < kRecordBatch; ++i) {
            std::size_t plain = 0;
            if (!reader.open(23, work.data() + i * kRecordLength, kRecordLength, plain) ||
                plain != kRecordLength - 20 - (pad + 1))
                return state.SkipWithError("a record did not open");
        }
        seconds += threadSeconds() - start;
        if (!ready)
            return state.SkipWithError("no record protection");
    }
    g_recordNs[side] = seconds / static_cast<double>(state.iterations() * kRecordBatch) * 1e9;
    state.counters["ns/record"] = g_recordNs[side];
}

void BM_RecordCheck_NoPadding(benchmark::State &state)
{
    recordCheck(state, 0);
}
BENCHMARK(BM_RecordCheck_NoPadding)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BM_RecordCheck_MostPadding(benchmark::State &state)
{
    recordCheck(state, 1);
}
BENCHMARK(BM_RecordCheck_MostPadding)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each comparison needs both of its sides; a side that failed (or did not
    // run) fails the whole run.
    bool failed = false;
    if (g_tunnelBulk > 0 && g_plainBulk > 0) {
        std::printf("bulk: tunnel %.0f MB/s, plain TLS %.0f MB/s, ratio %.2f\n", g_tunnelBulk, g_plainBulk,
                    g_tunnelBulk / g_plainBulk);
    } else {
        std::fprintf(stderr, "tunnel_bench: FAILED: bulk has no ratio (tunnel %.0f MB/s, plain TLS %.0f MB/s)%s%s\n",
                     g_tunnelBulk, g_plainBulk, setup().error.empty() ? "" : ": ", setup().error.c_str());
        failed = true;
    }
    if (g_tunnelLatency > 0 && g_directLatency > 0) {
        std::printf("small request: tunnel %.0f us, direct %.0f us, added %.0f us\n", g_tunnelLatency, g_directLatency,
                    g_tunnelLatency - g_directLatency);
    } else {
        std::fprintf(stderr, "tunnel_bench: FAILED: small request has no difference (tunnel %.0f us, direct %.0f us)\n",
                     g_tunnelLatency, g_directLatency);
        failed = true;
    }
    if (g_recordNs[0] > 0 && g_recordNs[1] > 0) {
        std::printf("record check, 1 KiB AES128-SHA: no padding %.0f ns, 256 bytes of padding %.0f ns (%+.0f ns)\n",
                    g_recordNs[0], g_recordNs[1], g_recordNs[1] - g_recordNs[0]);
    } else {
        std::fprintf(stderr, "tunnel_bench: FAILED: the record check has no comparison\n");
        failed = true;
    }
    return failed ? 1 : 0;
}
