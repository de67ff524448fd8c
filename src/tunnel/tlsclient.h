#pragma once

// A client-only TLS 1.0 engine on libcrypto primitives, for the tunnel's
// gateways. The handshake is blocking (bounded by a time-out) on the caller's
// thread; afterwards the socket is non-blocking and read/write report when
// they would block, as an event loop pumps them. One thread at a time.
//
// Every handshake is a full one: no session cache, no resumption, and a
// renegotiation request is declined.

#include "tlsprf.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum : std::uint16_t {
    TLS_RSA_WITH_AES_128_CBC_SHA = 0x002F,
    TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA = 0xC009,
    // The national suites: SM1 records, SM3 or SHA-1 MACs, the three-digest
    // PRF; SM2 or RSA for authentication and key transport.
    TLS_ECDHE_SM1_SM3 = 0xE001,
    TLS_ECDHE_SM1_SHA1 = 0xE002,
    TLS_ECC_SM1_SM3 = 0xE003,
    TLS_ECC_SM1_SHA1 = 0xE004,
    TLS_RSA_SM1_SM3 = 0xE009,
    TLS_RSA_SM1_SHA1 = 0xE00A,
};

// The suites a cipher string selects, in order: names ("ECC-SM1-SM3",
// "AES128-SHA", ...) and the aliases "DEFAULT", "ALL", "HIGH", "SM2",
// "SM1-CBC", "SM3", "SHA1", "kRSA", "aRSA", "RSA", "ECDHE", "aECDSA",
// separated by ':', ',' or blanks; "!x" removes for good, "-x" removes,
// "+x" moves to the end. Suites with SM1 are left out unless configuration
// allows SM1. Unknown words are skipped; an empty string is "DEFAULT".
std::vector<std::uint16_t> tls_cipher_list(const std::string &cipherString);
// The library's name of a suite, or "" for one we do not know.
std::string tls_suite_name(std::uint16_t suite);

// Largest plaintext of a record, and largest record body we accept.
constexpr std::size_t TLS_MAX_PLAINTEXT = 16384;
constexpr std::size_t TLS_MAX_RECORD_BODY = 16384 + 2048;
// Ciphertext of our own answers (alerts) that may wait for the peer to read
// before we stop reading from it.
constexpr std::size_t TLS_OUTPUT_HIGH_WATER = 64 * 1024;

// Log lines of the engine: level 1 (errors) to 5 (every handshake step and
// alert). Lines name no secret.
using TlsLogFunction = std::function<void(int level, const std::string &text)>;

// Configuration key (AppConfig.ini): seconds that the TCP connect and the
// handshake together may take before they fail.
constexpr const char *kTlsTimeoutKey = "tunnel/handshakeTimeoutSeconds";
// The configured time-out in milliseconds (30 s when unset or unreadable).
int tls_default_timeout_ms();

struct TlsClientConfig {
    // PEM file of the certificate authorities the server must chain to.
    std::string caFile{};
    // PKCS #12 file with the client's key and certificate, and its password;
    // empty: the client answers a certificate request with no certificate.
    std::string pkcs12File{};
    std::string pkcs12Password{};
    // Suites in order of preference; empty: tls_cipher_list("DEFAULT").
    std::vector<std::uint16_t> suites{};
    // The gateway's certificate must also carry the server role (extended key
    // usage serverAuth), or equal the certificate in this PEM file, or name
    // this host name or address; a device certificate presented by a gateway
    // is refused.
    std::string pinnedServerCertFile{};
    std::string serverHost{};
    // Time-out for the TCP connect and the handshake together; the tunnel
    // takes it from tls_default_timeout_ms().
    int timeoutMs = 30000;
    // The TCP connect and the handshake give up as soon as this descriptor
    // turns readable (a stop pipe; it is not read); -1: none.
    int cancelFd = -1;
    // Where log lines go; empty: the app's log.
    TlsLogFunction log{};
};

enum class TlsIo {
    Ok,        // something was read or accepted
    WantRead,  // wait until the socket is readable, then call again
    WantWrite, // wait until the socket is writable, then call again (or flush)
    Closed,    // the peer closed with close_notify
    Failed,    // fatal error or alert; lastError() says which
};

class TlsClient {
public:
    // Loads the CA file and the PKCS #12 file. None, with the reason in
    // error, when either cannot be used.
    static std::unique_ptr<TlsClient> create(const TlsClientConfig &config, std::string *error);
    ~TlsClient();
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    // Opens a TCP connection to host:port and runs the handshake on it. false
    // with lastError() set on any failure, time-outs included.
    bool connect(const std::string &host, std::uint16_t port);
    // The same over the addresses of several hosts (names or addresses), in
    // order: each address gets an equal share of the time still left for
    // its TCP connect, and the first that connects runs the handshake.
    bool connect(const std::vector<std::string> &hosts, std::uint16_t port);
    // Runs the handshake on a connected socket, which the client then owns.
    bool handshake(int fd);

    // After the handshake. read() fills up to capacity with application
    // data. write() takes up to one record of data (count says how much),
    // enciphers it and keeps what the socket does not take; the caller must
    // not depend on the data staying in its buffer. While ciphertext is
    // pending, write() first flushes it and answers WantWrite when it cannot.
    TlsIo read(std::uint8_t *buffer, std::size_t capacity, std::size_t &count);
    // As read(), without a copy: the next record's data where it was
    // deciphered, valid until the next call on this client.
    TlsIo readView(const std::uint8_t *&data, std::size_t &count);
    TlsIo write(const std::uint8_t *data, std::size_t length, std::size_t &count);
    TlsIo flush();
    bool hasPendingOutput() const;
    // Ciphertext not yet taken by the socket. Answers to the peer (alerts)
    // keep it at about TLS_OUTPUT_HIGH_WATER: past it, read() and readView()
    // answer WantWrite until the peer has read them.
    std::size_t pendingOutput() const;
    // The record read last carried only keep-alive for the caller (a
    // heartbeat): it does not end a run of records without data. Runs of
    // empty records (33) and of warning alerts and renegotiation requests
    // (5) end the connection.
    void lastRecordWasKeepAlive();
    // Plaintext already deciphered and waiting for read().
    std::size_t pendingPlaintext() const;
    // Nothing waits to be read: no plaintext, no whole record received, and
    // the last read from the socket found it empty. Another read() would
    // answer WantRead after one more system call.
    bool inputDrained() const;
    // Sends close_notify (best effort, without waiting) and closes the socket.
    void close();

    int socket() const;
    bool isEstablished() const;
    std::uint16_t suite() const;
    std::string lastError() const;

private:
    TlsClient();
    struct State;
    std::unique_ptr<State> d;
};
