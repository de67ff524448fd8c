// Our TLS 1.0 client beside OpenSSL's (`openssl s_time`) against the same
// local `openssl s_server`, suite AES128-SHA (0x002F): full handshakes per
// second, and bulk throughput fetching a 16 MiB file over one connection.
// The ratios (ours / OpenSSL's) are printed at the end.

#include "OpenSslServer.h"
#include "tlsclient.h"

#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

using namespace TunnelTest;

namespace {

constexpr std::size_t kBulkBytes = 16 << 20;
constexpr int kOpenSslSeconds = 4;

struct Server {
    std::string folder;
    OpenSslServer server;
    bool ready = false;

    Server()
    {
        char name[] = "/tmp/tls_bench.XXXXXX";
        if (!::mkdtemp(name))
            return;
        folder = name;
        ChildProcess make;
        make.start({"sh", "-c",
                    "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                    "-addext extendedKeyUsage=serverAuth -keyout key.pem -out cert.pem 2>/dev/null"},
                   folder);
        if (make.wait() != 0)
            return;
        std::vector<char> bytes(kBulkBytes);
        RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
        std::ofstream(folder + "/bulk.bin", std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        ready = server.start(folder, {"-cert", "cert.pem", "-key", "key.pem", "-WWW"});
    }
    ~Server()
    {
        server.process.stop();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

Server &server()
{
    static Server s;
    return s;
}

TlsClientConfig clientConfig()
{
    TlsClientConfig config;
    config.caFile = server().folder + "/cert.pem";
    config.suites = {TLS_RSA_WITH_AES_128_CBC_SHA};
    config.timeoutMs = 10000;
    config.log = [](int level, const std::string &text) {
        if (level <= 1)
            std::fprintf(stderr, "%s\n", text.c_str());
    };
    return config;
}

double g_ourHandshakes = 0, g_opensslHandshakes = 0, g_ourBulk = 0, g_opensslBulk = 0;

// Fetches the page; the bytes received (headers included), or -1.
long fetch(TlsClient &client, const std::string &page)
{
    const std::string request = "GET " + page + " HTTP/1.0\r\n\r\n";
    std::size_t count = 0;
    if (client.write(reinterpret_cast<const std::uint8_t *>(request.data()), request.size(), count) != TlsIo::Ok)
        return -1;
    static std::vector<std::uint8_t> buffer(64 * 1024);
    long total = 0;
    for (;;) {
        if (client.hasPendingOutput())
            client.flush();
        const TlsIo r = client.read(buffer.data(), buffer.size(), count);
        total += static_cast<long>(count);
        if (r == TlsIo::Closed)
            return total;
        if (r == TlsIo::Failed)
            return client.lastError() == "unexpected eof while reading" ? total : -1;
        if (r == TlsIo::WantRead) {
            pollfd p{client.socket(), POLLIN, 0};
            ::poll(&p, 1, 10000);
        }
    }
}

// Runs s_time; connections and bytes per connection as it reports them, and
// the wall time it took.
bool sTime(const std::vector<std::string> &extra, double &connections, double &bytesPerConnection, double &seconds)
{
    std::vector<std::string> arguments{"openssl",  "s_time",
                                       "-connect", "127.0.0.1:" + std::to_string(server().server.port),
                                       "-new",     "-tls1",
                                       "-cipher",  "AES128-SHA:@SECLEVEL=0",
                                       "-time",    std::to_string(kOpenSslSeconds)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ChildProcess process;
    const auto start = std::chrono::steady_clock::now();
    if (!process.start(arguments, server().folder) || process.wait() != 0)
        return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::smatch match;
    const std::string output = process.output();
    static const std::regex line("([0-9]+) connections in [0-9]+ real seconds, ([0-9]+) bytes read per connection");
    if (!std::regex_search(output, match, line))
        return false;
    connections = std::stod(match[1]);
    bytesPerConnection = std::stod(match[2]);
    return true;
}

void BM_Handshake_Ours(benchmark::State &state)
{
    if (!server().ready)
        return state.SkipWithError("s_server did not start");
    const TlsClientConfig config = clientConfig();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto client = TlsClient::create(config, nullptr);
        if (!client || !client->connect("127.0.0.1", server().server.port))
            return state.SkipWithError("handshake failed");
        client->close();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_ourHandshakes = static_cast<double>(state.iterations()) / seconds;
    state.counters["handshakes/s"] = g_ourHandshakes;
}
BENCHMARK(BM_Handshake_Ours)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

void BM_Handshake_OpenSsl(benchmark::State &state)
{
    if (!server().ready)
        return state.SkipWithError("s_server did not start");
    for (auto _ : state) {
        double connections = 0, perConnection = 0, seconds = 0;
        if (!sTime({}, connections, perConnection, seconds))
            return state.SkipWithError("s_time failed");
        g_opensslHandshakes = connections / seconds;
        state.SetIterationTime(seconds / connections);
    }
    state.counters["handshakes/s"] = g_opensslHandshakes;
}
BENCHMARK(BM_Handshake_OpenSsl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_Bulk_Ours(benchmark::State &state)
{
    if (!server().ready)
        return state.SkipWithError("s_server did not start");
    const TlsClientConfig config = clientConfig();
    long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto client = TlsClient::create(config, nullptr);
        if (!client || !client->connect("127.0.0.1", server().server.port))
            return state.SkipWithError("handshake failed");
        const long got = fetch(*client, "/bulk.bin");
        if (got < static_cast<long>(kBulkBytes))
            return state.SkipWithError("fetch failed");
        bytes += got;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_ourBulk = static_cast<double>(bytes) / seconds / 1e6;
    state.SetBytesProcessed(bytes);
    state.counters["MB/s"] = g_ourBulk;
}
BENCHMARK(BM_Bulk_Ours)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_Bulk_OpenSsl(benchmark::State &state)
{
    if (!server().ready)
        return state.SkipWithError("s_server did not start");
    for (auto _ : state) {
        double connections = 0, perConnection = 0, seconds = 0;
        if (!sTime({"-www", "/bulk.bin"}, connections, perConnection, seconds) || perConnection < kBulkBytes)
            return state.SkipWithError("s_time failed");
        g_opensslBulk = connections * perConnection / seconds / 1e6;
        state.SetIterationTime(seconds / connections);
    }
    state.counters["MB/s"] = g_opensslBulk;
}
BENCHMARK(BM_Bulk_OpenSsl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_opensslHandshakes > 0 && g_ourHandshakes > 0)
        std::printf("handshakes: ours %.0f/s, OpenSSL %.0f/s, ratio %.2f (target >= 0.67, i.e. within 1.5x)\n",
                    g_ourHandshakes, g_opensslHandshakes, g_ourHandshakes / g_opensslHandshakes);
    if (g_opensslBulk > 0 && g_ourBulk > 0)
        std::printf("bulk: ours %.0f MB/s, OpenSSL %.0f MB/s, ratio %.2f (target >= 0.5)\n", g_ourBulk, g_opensslBulk,
                    g_ourBulk / g_opensslBulk);
    return 0;
}
