#pragma once

// Inside the tunnel's TLS client: its state and what its files share (the
// message and alert codes, bounded reading of message bodies). Included by
// the tlsclient files only.

#include "sm2.h"
#include "tlsclient.h"
#include "tlsrecord.h"

#include <openssl/ec.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tls {

using Clock = std::chrono::steady_clock;

enum ContentType : std::uint8_t {
    CT_CHANGE_CIPHER_SPEC = 20,
    CT_ALERT = 21,
    CT_HANDSHAKE = 22,
    CT_APPLICATION_DATA = 23,
};

enum HandshakeType : std::uint8_t {
    HS_HELLO_REQUEST = 0,
    HS_CLIENT_HELLO = 1,
    HS_SERVER_HELLO = 2,
    HS_CERTIFICATE = 11,
    HS_SERVER_KEY_EXCHANGE = 12,
    HS_CERTIFICATE_REQUEST = 13,
    HS_SERVER_HELLO_DONE = 14,
    HS_CERTIFICATE_VERIFY = 15,
    HS_CLIENT_KEY_EXCHANGE = 16,
    HS_FINISHED = 20,
};

enum AlertLevel : std::uint8_t { AL_WARNING = 1, AL_FATAL = 2 };

enum AlertDescription : std::uint8_t {
    AD_CLOSE_NOTIFY = 0,
    AD_UNEXPECTED_MESSAGE = 10,
    AD_BAD_RECORD_MAC = 20,
    AD_RECORD_OVERFLOW = 22,
    AD_HANDSHAKE_FAILURE = 40,
    AD_BAD_CERTIFICATE = 42,
    AD_UNSUPPORTED_CERTIFICATE = 43,
    AD_CERTIFICATE_EXPIRED = 45,
    AD_ILLEGAL_PARAMETER = 47,
    AD_UNKNOWN_CA = 48,
    AD_DECODE_ERROR = 50,
    AD_DECRYPT_ERROR = 51,
    AD_PROTOCOL_VERSION = 70,
    AD_INTERNAL_ERROR = 80,
    AD_NO_RENEGOTIATION = 100,
    AD_UNSUPPORTED_EXTENSION = 110,
    AD_NONE = 255, // fail without sending an alert
};

constexpr std::size_t kMaxHandshakeMessage = 100 * 1024;
// Empty application-data records in a row that we take; the next one ends
// the connection, as a peer that sends only those keeps us busy for nothing.
// Only a record with data ends the run: alerts and renegotiation requests
// between them do not, nor a record its reader calls keep-alive.
constexpr int kMaxEmptyRecords = 32;
// Warning alerts and renegotiation requests in such a run: the fifth ends
// the connection, as OpenSSL ends it (each request also costs us an alert).
constexpr int kMaxWarnings = 5;
constexpr std::uint16_t kExtCurves = 0x000a;
constexpr std::uint16_t kExtPointFormats = 0x000b;
constexpr std::uint16_t kLastCurveId = 26; // offered: 1 to 26

const SuiteInfo *suiteById(std::uint16_t id);

// Handshake messages as pure functions on bytes (tlsmessages.cpp): the body
// of our ClientHello (with the point-format and curve extensions when an EC
// suite is offered), of our Certificate (the leaf, then the chain; none
// without a leaf), and the certificate types of a CertificateRequest (false
// when it is malformed).
TlsBytes clientHelloBody(const std::uint8_t random[TLS_RANDOM_LEN], const std::vector<std::uint16_t> &suites,
                         bool ecExtensions);
TlsBytes certificateBody(X509 *leaf, const STACK_OF(X509) * chain);
bool decodeCertificateRequest(const TlsBytes &body, std::vector<std::uint8_t> &types);
// The crypto library's queued errors in one line (the queue is emptied).
std::string opensslErrors();

// Bounds-checked reading of a message body; a short body leaves ok false.
struct Reader {
    const std::uint8_t *p = nullptr;
    std::size_t n = 0;
    bool ok = true;

    bool empty() const { return n == 0; }
    const std::uint8_t *take(std::size_t count)
    {
        if (!ok || count > n) {
            ok = false;
            return nullptr;
        }
        const std::uint8_t *at = p;
        p += count;
        n -= count;
        return at;
    }
    unsigned number(std::size_t bytes)
    {
        const std::uint8_t *at = take(bytes);
        unsigned value = 0;
        for (std::size_t i = 0; at && i < bytes; ++i)
            value = value << 8 | at[i];
        return value;
    }
    unsigned u8() { return number(1); }
    unsigned u16() { return number(2); }
    unsigned u24() { return number(3); }
    Reader sub(std::size_t lengthBytes)
    {
        const std::size_t count = number(lengthBytes);
        const std::uint8_t *at = take(count);
        Reader inner{at, at ? count : 0, ok};
        return inner;
    }
};

} // namespace tls

struct TlsClient::State {
    TlsClientConfig config;
    X509_STORE *store = nullptr;
    EVP_PKEY *clientKey = nullptr;
    X509 *clientCert = nullptr;
    STACK_OF(X509) *clientChain = nullptr;
    std::unique_ptr<SM2Key> clientSm2; // the client key again, when it is an SM2 key
    X509 *pinnedServer = nullptr;

    int fd = -1;
    bool established = false;
    bool failed = false;
    bool peerClosed = false;
    bool closeSent = false;
    std::string error;
    tls::Clock::time_point deadline;

    const tls::SuiteInfo *suite = nullptr;
    std::vector<std::uint16_t> offered;
    bool sentPointFormats = false;
    std::uint8_t clientRandom[TLS_RANDOM_LEN] = {};
    std::uint8_t serverRandom[TLS_RANDOM_LEN] = {};
    TlsBytes transcript;
    TlsBytes master;
    X509 *serverCert = nullptr;
    STACK_OF(X509) *serverChain = nullptr;
    std::unique_ptr<SM2Key> serverSm2; // the certificate's key in the SM2-authenticated suites
    EC_GROUP *ecGroup = nullptr;
    EC_POINT *serverPoint = nullptr;

    // Current protections; the pending ones take effect at ChangeCipherSpec.
    std::unique_ptr<tls::Protection> readState = std::make_unique<tls::Protection>();
    std::unique_ptr<tls::Protection> writeState = std::make_unique<tls::Protection>();
    std::unique_ptr<tls::Protection> pendingRead;
    std::unique_ptr<tls::Protection> pendingWrite;
    TlsBytes in; // received bytes not yet taken as records: inStart to inEnd
    std::size_t inStart = 0;
    std::size_t inEnd = 0;
    bool drained = false; // the last read from the socket took all it had
    // The run of records without data: empty ones, and warnings among them;
    // and what they were before the record read last, for a keep-alive.
    int emptyRecords = 0;
    int warnings = 0;
    int emptyRecordsBefore = 0;
    int warningsBefore = 0;
    TlsBytes out; // ciphertext not yet taken by the socket
    std::size_t outStart = 0;
    TlsBytes handshakeBytes; // handshake fragments not yet whole messages
    TlsBytes plain;          // deciphered application data not yet read
    std::size_t plainStart = 0;

    ~State();

    void log(int level, const std::string &text) const;
    void step(const char *text) const;
    TlsPrf prf() const { return suite->national ? TlsPrf::ThreeHash : TlsPrf::Md5Sha1; }

    // The handshake in order (tlsclient.cpp).
    bool run();

    // Records and alerts on the socket (tlsrecordio.cpp).
    // Records the failure, queues a fatal alert (unless none) and pushes it
    // out as far as the socket takes it without waiting. Always false.
    bool fail(std::uint8_t alert, const std::string &text);
    void sendAlert(std::uint8_t level, std::uint8_t description);
    int remainingMs() const;
    // Waits for the socket until the deadline or a cancel: 1 ready, 0 timed
    // out, -1 cancelled or failed (errno set).
    int waitSocket(int socket, short events);
    // Waits for the socket until the deadline.
    bool waitFor(short events);
    // Sends what the socket takes now.
    TlsIo flushNow();
    bool flushBlocking();
    // Reads what the socket has now: 1 bytes came, 0 would block, -1 closed
    // or failed (error set).
    int receiveNow();
    // One whole record from the received bytes, deciphered in place: 1 with
    // type, body and length set, 0 when more bytes are needed, -1 on failure.
    int takeRecord(std::uint8_t &type, std::uint8_t *&body, std::size_t &length);
    int failRecord(std::uint8_t alert, const char *text);
    // A received alert: false when it ends the connection.
    bool takeAlert(const std::uint8_t *body, std::size_t length);
    // One more warning in the run without data: false when it ends the connection.
    bool countWarning();
    std::size_t outputPending() const { return out.size() - outStart; }
    // Blocking, during the handshake: the next record.
    bool nextRecord(std::uint8_t &type, std::uint8_t *&body, std::size_t &length);
    // Blocking, during the handshake: the next handshake message, added to
    // the transcript. Messages may be split across records or share one.
    bool nextMessage(std::uint8_t &type, TlsBytes &body);
    bool expectMessage(std::uint8_t wanted, TlsBytes &body);
    void sendMessage(std::uint8_t type, const TlsBytes &body);

    // Hellos, the certificate request and our certificate (tlsmessages.cpp).
    bool offersEc() const;
    void sendClientHello();
    bool takeServerHello(const TlsBytes &body);
    // The certificate types of a request that our key can sign for.
    bool takeCertificateRequest(const TlsBytes &body, bool &canAnswer);
    void sendCertificate(bool withOurs);

    // The gateway's certificate and identity (tlsservercert.cpp).
    bool takeCertificate(const TlsBytes &body);
    // A gateway shows the server role, or is the pinned certificate, or
    // names the configured host; a device certificate does none of these.
    bool hasServerRole() const;

    // Key exchange per family: RSA, ECDHE, ECC-SM; the client signature and the keys (tlskeyexchange.cpp).
    bool takeServerKeyExchange(const TlsBytes &body);
    bool sendClientKeyExchange(TlsBytes &premaster);
    // An ephemeral key on ecGroup and the x coordinate of its product with
    // serverPoint (the premaster); our point, uncompressed, into encoded.
    bool ecdh(TlsBytes &premaster, std::uint8_t *encoded, std::size_t capacity, std::size_t &length);
    // Stock suites: RSA signs MD5 || SHA-1 of the transcript (PKCS #1 type
    // 1, no digest info); ECDSA signs its SHA-1. National suites sign the SM3
    // hash (SM3-MAC suites) or the SHA-1 hash: RSA as above, an SM2 key with
    // SM2 over SM3 with its Z value.
    bool sendCertificateVerify();
    bool deriveKeys(const TlsBytes &premaster);
};
