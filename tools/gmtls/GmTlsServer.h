#pragma once

// The server side of the national TLS 1.0 suites (SM1 records, SM3 or SHA-1
// MACs, SM2 or RSA key transport and authentication), for the test gateway.
// Written on libcrypto alone, apart from the tunnel's own TLS client, so that
// the two cannot share a mistake. Blocking, one connection per object, one
// thread at a time.
//
//   gmtls::Script script;                 // or Script::fromJson(...)
//   gmtls::Server server(script);
//   if (server.handshake(fd)) { server.read(...); server.write(...); }
//   server.close();
//
// Every handshake message received, and each read, is written as one JSON
// object per line to Script::logFile (when set).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gmtls {

// What a connection should do.
struct Script {
    // Suites in the server's order of preference, by wire value; the first
    // that the client offers is chosen. Default: all six.
    std::vector<std::uint16_t> suites{0xE003, 0xE009, 0xE00A, 0xE001, 0xE002, 0xE004};
    // PEM files: the server's certificate (followed by any chain) and key,
    // RSA or SM2.
    std::string certFile{};
    std::string keyFile{};
    // PEM file of the authorities a client certificate must chain to.
    std::string caFile{};
    // Ask for a client certificate (RSA or EC types); the client may send none.
    bool requestClientCert = false;
    // The named-curve id the ServerKeyExchange of ECDHE suites gives (the
    // point is always on the SM2 curve, id 26).
    int curve = 26;
    // One fault to inject:
    //   "noUncompressed" point formats of the ServerHello without 0
    //   "skeInEcc"       a ServerKeyExchange in an ECC-SM1 suite
    //   "badSignature"   a ServerKeyExchange signature over other bytes
    //   "close"          close the connection after the ClientHello
    //   "silence"        say nothing after the ClientHello until the client goes
    //   "stockPrf"       the server Finished made with the MD5/SHA-1 PRF
    std::string fault{};
    // JSON-lines log of what was received; appended to.
    std::string logFile{};
    // Test use only: also log randoms, premaster and transcript, so that the
    // key derivation can be checked from outside.
    bool logSecrets = false;
    // For each blocking step of the handshake (reads after it wait as long
    // as it takes).
    int timeoutMs = 10000;
    // Empty application-data records sent right after the handshake.
    int emptyRecords = 0;
    // Records sent after those, the whole list "rounds" times: each of a
    // content type and a body ("hex" repeated "times" over).
    struct Record {
        std::uint8_t type = 23;
        std::vector<std::uint8_t> body;
    };
    std::vector<Record> records{};
    int rounds = 1;

    // From a JSON object with the keys "suites" (numbers or names such as
    // "ECC-SM1-SM3"), "cert", "key", "ca", "requestClientCert", "curve",
    // "fault", "log", "logSecrets", "timeoutMs", "emptyRecords", "records"
    // (objects with "type", "hex", "times"), "rounds". None, with
    // the reason, when the text is not such an object or names an unknown
    // suite or fault.
    static std::optional<Script> fromJson(const std::string &text, std::string *error);
};

// The wire value of a suite name ("RSA-SM1-SM3"), or 0.
std::uint16_t suiteByName(const std::string &name);

class Server {
public:
    explicit Server(Script script);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Takes the connected socket (closed with the object) and runs the
    // server handshake. false with error() set on any failure, also when the
    // script's fault ends the connection.
    bool handshake(int fd);
    // Application data: bytes read (up to capacity), 0 at close_notify or
    // end of stream, -1 on error.
    long read(std::uint8_t *buffer, std::size_t capacity);
    bool write(const std::uint8_t *data, std::size_t length);
    // For a caller that waits on several sockets: read() has data without
    // blocking when pending() is not 0 or the socket is readable.
    int socket() const;
    std::size_t pending() const;
    // Sends close_notify when the handshake completed, then closes.
    void close();

    std::uint16_t suite() const;
    std::string error() const;
    // The client certificate's subject in one line (empty without one), and
    // whether it chains to the script's CA file.
    std::string peerSubject() const;
    bool peerVerified() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace gmtls
