// Our TLS 1.0 client beside a libssl client doing the same work against the
// same local `openssl s_server`, suite AES128-SHA (0x002F), both verifying
// the server's certificate against the same CA file and reading in 64 KiB:
// full handshakes (connect, handshake, close), and a 16 MiB file fetched
// over one connection. The sides alternate round by round.

#include "OpenSslServer.h"
#include "tlsclient.h"

#include "SideBySide.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace TunnelTest;

namespace {

constexpr std::size_t kBulkBytes = 16 << 20;
constexpr std::size_t kReadSize = 64 * 1024;
// Handshakes per round and side.
constexpr int kHandshakes = 200;

// Owns a temporary folder holding a new self-signed certificate and the random bulk file, plus the
// s_server serving that folder. ready turns true only when every step succeeds; any failure
// returns early, and main then fails the run.
struct Server {
    std::string folder;
    OpenSslServer server;
    bool ready = false;

    Server()
    {
        // mkdtemp rewrites the six X's in place, so the array must be writable, and the folder
        // name is read back from it.
        char name[] = "/tmp/tls_bench.XXXXXX";
        if (!::mkdtemp(name))
            return;
        folder = name;
        ChildProcess make;
        // The key and certificate land in the folder, which is the child's working directory. That
        // is where s_server's relative "cert.pem" and "key.pem" and the clients' CA file look. The
        // certificate acts as its own CA.
        make.start({"sh", "-c",
                    "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                    "-addext extendedKeyUsage=serverAuth -keyout key.pem -out cert.pem 2>/dev/null"},
                   folder);
        if (make.wait() != 0)
            return;
        // The whole buffer is filled before writing, so the file served as /bulk.bin is exactly
        // kBulkBytes long.
        std::vector<char> bytes(kBulkBytes);
        RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
        std::ofstream(folder + "/bulk.bin", std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        // -WWW serves files from the folder by path, which is how fetch asks for /bulk.bin.
        ready = server.start(folder, {"-cert", "cert.pem", "-key", "key.pem", "-WWW"});
    }
    ~Server()
    {
        // s_server is stopped before the folder it serves is removed.
        server.process.stop();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

// As a function-local static, the server is built on the first call (main's ready check, before
// any timing) and torn down at exit.
Server &server()
{
    static Server s;
    return s;
}

TlsClientConfig clientConfig()
{
    TlsClientConfig config;
    // This reads server(), so building a config also brings the server up if it is not running
    // yet.
    config.caFile = server().folder + "/cert.pem";
    config.suites = {TLS_RSA_WITH_AES_128_CBC_SHA};
    config.timeoutMs = 10000;
    // Only levels 0 and 1 are printed; higher levels are dropped so they do not print inside the
    // timed loops.
    config.log = [](int level, const std::string &text) {
        if (level <= 1)
            std::fprintf(stderr, "%s\n", text.c_str());
    };
    return config;
}

// Fetches the page; the bytes received (headers included), or -1.
long fetch(TlsClient &client, const std::string &page)
{
    // With HTTP/1.0 and no keep-alive, s_server ends the response by closing the connection, and
    // that is what ends the read loop.
    const std::string request = "GET " + page + " HTTP/1.0\r\n\r\n";
    std::size_t count = 0;
    if (client.write(reinterpret_cast<const std::uint8_t *>(request.data()), request.size(), count) != TlsIo::Ok)
        return -1;
    // The buffer is static and reused across calls. Its contents are thrown away; only the counts
    // are summed.
    static std::vector<std::uint8_t> buffer(kReadSize);
    long total = 0;
    for (;;) {
        // Before each read, anything the write left queued (such as the request itself) is pushed
        // out.
        if (client.hasPendingOutput())
            client.flush();
        const TlsIo r = client.read(buffer.data(), buffer.size(), count);
        // count is added before the result is checked, so bytes from a read that also reports
        // Closed still count.
        total += static_cast<long>(count);
        if (r == TlsIo::Closed)
            return total;
        if (r == TlsIo::Failed)
            return client.lastError() == "unexpected eof while reading" ? total : -1;
        if (r == TlsIo::WantRead) {
            // poll's result is not checked, so after a 10 s timeout the loop simply tries another
            // read.
            pollfd p{client.socket(), POLLIN, 0};
            ::poll(&p, 1, 10000);
        }
    }
}

// The libssl client: the same version, suite and CA file, verification on.
SSL_CTX *libsslContext()
{
    // The lambda runs once. If any setup step fails, the static stays null for good and main fails
    // the run.
    static SSL_CTX *context = [] {
        SSL_CTX *c = SSL_CTX_new(TLS_client_method());
        if (!c)
            return c;
        // Setting the minimum and maximum to the same version pins the libssl client to TLS 1.0,
        // as ours is.
        SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_VERSION);
        // With no session cache, every handshake is a full one rather than a resumption.
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
        // SECLEVEL=0 lowers libssl's security level so that this old suite and version are
        // allowed.
        if (SSL_CTX_set_cipher_list(c, "AES128-SHA:@SECLEVEL=0") != 1 ||
            SSL_CTX_load_verify_locations(c, (server().folder + "/cert.pem").c_str(), nullptr) != 1) {
            SSL_CTX_free(c);
            return static_cast<SSL_CTX *>(nullptr);
        }
        // With SSL_VERIFY_PEER, the handshake fails unless the server's certificate chains to the
        // CA file.
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        return c;
    }();
    return context;
}

struct LibsslConnection {
    int fd = -1;
    SSL *ssl = nullptr;

    bool connect()
    {
        // If socket fails, connect returns false with fd still negative, and the destructor then
        // skips close.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server().server.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ssl = SSL_new(libsslContext());
        // All four steps must pass; the verify result is checked as well as the handshake itself.
        return ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    }
    ~LibsslConnection()
    {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0)
            ::close(fd);
        // Clearing the thread's error queue keeps a leftover error from being seen by the next
        // connection's ERR_peek_last_error.
        ERR_clear_error();
    }

    // The bytes of the page (headers included), or -1.
    long fetch(const std::string &page)
    {
        const std::string request = "GET " + page + " HTTP/1.0\r\n\r\n";
        if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
            return -1;
        static std::vector<char> buffer(kReadSize);
        long total = 0;
        for (;;) {
            const int got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (got > 0) {
                total += got;
                continue;
            }
            // A non-positive read is classified by SSL_get_error; only a close_notify and the
            // unexpected-eof case below count as success.
            const int error = SSL_get_error(ssl, got);
            if (error == SSL_ERROR_ZERO_RETURN)
                return total;
            // s_server may end the page without a close_notify.
            if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return total;
            return -1;
        }
    }
};

std::optional<double> ourHandshakes()
{
    const TlsClientConfig config = clientConfig();
    return bench::timed([&] {
        for (int i = 0; i < kHandshakes; ++i) {
            // Each of the 200 iterations creates, connects and closes inside the timed span. The
            // first failure ends the loop and fails the round.
            auto client = TlsClient::create(config, nullptr);
            if (!client || !client->connect("127.0.0.1", server().server.port))
                return false;
            client->close();
        }
        return true;
    });
}

std::optional<double> libsslHandshakes()
{
    return bench::timed([] {
        for (int i = 0; i < kHandshakes; ++i) {
            // The connection is destroyed at the end of each iteration, so shutdown and close are
            // timed along with the handshake.
            LibsslConnection connection;
            if (!connection.connect())
                return false;
        }
        return true;
    });
}

std::optional<double> ourBulk()
{
    const TlsClientConfig config = clientConfig();
    return bench::timed([&] {
        auto client = TlsClient::create(config, nullptr);
        // The check is >= rather than == because the response headers are counted too.
        return client && client->connect("127.0.0.1", server().server.port) &&
               fetch(*client, "/bulk.bin") >= static_cast<long>(kBulkBytes);
    });
}

std::optional<double> libsslBulk()
{
    return bench::timed([] {
        LibsslConnection connection;
        // One connect and one fetch per round, so the handshake is included in the timed span
        // here.
        return connection.connect() && connection.fetch("/bulk.bin") >= static_cast<long>(kBulkBytes);
    });
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 7);
    // This is the first call to server(), so the certificate, file and s_server are made before
    // any round is timed.
    if (!server().ready)
        bench::fail("TLS", "s_server did not start");
    if (!libsslContext())
        bench::fail("TLS", "the libssl client cannot be set up");
    const bench::Rounds handshakes = bench::alternate("TLS handshakes", rounds, ourHandshakes, libsslHandshakes);
    // {"ms per 200", 1000} turns the seconds of 200 handshakes into milliseconds.
    bench::report("TLS handshakes", "libssl client", handshakes, {"ms per 200", 1000}, bench::Ratio::OursOverReference,
                  1.5,
                  "200 full TLS 1.0 AES128-SHA handshakes (connect, verify the certificate, close) against a local "
                  "openssl s_server, beside a libssl client doing the same");
    const bench::Rounds bulk = bench::alternate("TLS bulk 16 MiB", rounds, ourBulk, libsslBulk);
    bench::report("TLS bulk 16 MiB", "libssl client", bulk, {"ms", 1000}, bench::Ratio::SpeedOfOurs, 0.5,
                  "one connection fetching a 16 MiB file from the same s_server in 64 KiB reads, beside the libssl "
                  "client doing the same");
    return 0;
}
