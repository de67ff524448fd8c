// What a TLS server sends to the tunnel's client: the bytes are the server's
// whole side of a handshake (records, handshake messages, alerts). The client
// runs its handshake against them over a socket pair; it must end, and end
// in failure unless the bytes really finish a handshake, which random bytes
// cannot. The seeds are recorded flights of OpenSSL's s_server, whose
// authority the client trusts here.

#include "FuzzTarget.h"

#include "tlsclient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

PORTAL_FUZZ_TARGET(tls_records)
{
    static const std::unique_ptr<TlsClientConfig> config = [] {
        auto made = std::make_unique<TlsClientConfig>();
        made->caFile = FUZZ_DATA_DIR "/tls/ca.pem";
        made->serverHost = "localhost";
        made->suites = {TLS_RSA_WITH_AES_128_CBC_SHA,
                        TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA,
                        TLS_ECDHE_SM1_SM3,
                        TLS_ECDHE_SM1_SHA1,
                        TLS_ECC_SM1_SM3,
                        TLS_ECC_SM1_SHA1,
                        TLS_RSA_SM1_SM3,
                        TLS_RSA_SM1_SHA1};
        made->timeoutMs = 5000;
        made->log = [](int, const std::string &) {};
        return made;
    }();
    int pair[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    // The whole server side waits in the socket before the client starts;
    // the client's own records fit in the other direction's buffer.
    const int room = 1 << 20;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break; // the rest does not fit: the client sees a shorter server
        sent += std::size_t(n);
    }
    ::shutdown(pair[1], SHUT_WR);
    std::string error;
    std::unique_ptr<TlsClient> client = TlsClient::create(*config, &error);
    FUZZ_CHECK(client);
    const bool done = client->handshake(pair[0]); // the client owns pair[0] now
    FUZZ_CHECK(!done);
    FUZZ_CHECK(!client->lastError().empty());
    client->close();
    ::close(pair[1]);
}
