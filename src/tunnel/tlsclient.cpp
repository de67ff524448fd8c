#include "tlsclient.h"

#include "AppConfig.h"
#include "Logging.h"
#include "OpenSslErrorScope.h"
#include "certcheck.h"
#include "sm2.h"
#include "smcrypto.h"
#include "tlsrecord.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

using namespace tls;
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
constexpr std::uint16_t kExtCurves = 0x000a;
constexpr std::uint16_t kExtPointFormats = 0x000b;

const char *alertText(std::uint8_t description)
{
    switch (description) {
    case 0:
        return "close notify";
    case 10:
        return "unexpected_message";
    case 20:
        return "bad record mac";
    case 21:
        return "decryption failed";
    case 22:
        return "record overflow";
    case 30:
        return "decompression failure";
    case 40:
        return "handshake failure";
    case 41:
        return "no certificate";
    case 42:
        return "bad certificate";
    case 43:
        return "unsupported certificate";
    case 44:
        return "certificate revoked";
    case 45:
        return "certificate expired";
    case 46:
        return "certificate unknown";
    case 47:
        return "illegal parameter";
    case 48:
        return "unknown CA";
    case 49:
        return "access denied";
    case 50:
        return "decode error";
    case 51:
        return "decrypt error";
    case 60:
        return "export restriction";
    case 70:
        return "protocol version";
    case 71:
        return "insufficient security";
    case 80:
        return "internal error";
    case 90:
        return "user canceled";
    case 100:
        return "no renegotiation";
    case 110:
        return "unsupported extension";
    default:
        return "unknown";
    }
}

// In the order the library's rules leave them before the sort by strength:
// ephemeral ECDH first, RSA key exchange last.
const SuiteInfo kSuites[] = {
    {TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, "ECDHE-ECDSA-AES128-SHA", KeyExchange::EcdheEcdsa, EVP_aes_128_cbc, "SHA1",
     20, 16, 16, 128, false},
    {TLS_ECDHE_SM1_SM3, "ECDHE-SM1-SM3", KeyExchange::EcdheSm2, nullptr, "SM3", 32, 16, 16, 256, true},
    {TLS_ECDHE_SM1_SHA1, "ECDHE-SM1-SHA1", KeyExchange::EcdheSm2, nullptr, "SHA1", 20, 16, 16, 128, true},
    {TLS_ECC_SM1_SM3, "ECC-SM1-SM3", KeyExchange::EccSm2, nullptr, "SM3", 32, 16, 16, 1024, true},
    {TLS_ECC_SM1_SHA1, "ECC-SM1-SHA1", KeyExchange::EccSm2, nullptr, "SHA1", 20, 16, 16, 128, true},
    {TLS_RSA_WITH_AES_128_CBC_SHA, "AES128-SHA", KeyExchange::Rsa, EVP_aes_128_cbc, "SHA1", 20, 16, 16, 128, false},
    {TLS_RSA_SM1_SM3, "RSA-SM1-SM3", KeyExchange::Rsa, nullptr, "SM3", 32, 16, 16, 1024, true},
    {TLS_RSA_SM1_SHA1, "RSA-SM1-SHA1", KeyExchange::Rsa, nullptr, "SHA1", 20, 16, 16, 512, true},
};

constexpr std::uint16_t kSm2CurveId = 26;

bool isEcKey(EVP_PKEY *key)
{
    return key && (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC || isSm2Key(key));
}

std::unique_ptr<SM2Key> sm2PrivateKey(EVP_PKEY *key)
{
    BIGNUM *d = nullptr;
    if (!isSm2Key(key) || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
        return nullptr;
    std::uint8_t bytes[32];
    std::unique_ptr<SM2Key> sm2;
    if (BN_bn2binpad(d, bytes, sizeof bytes) == sizeof bytes)
        sm2 = SM2Key::fromPrivate(bytes, sizeof bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    BN_clear_free(d);
    return sm2;
}

const SuiteInfo *suiteById(std::uint16_t id)
{
    for (const SuiteInfo &suite : kSuites)
        if (suite.id == id)
            return &suite;
    return nullptr;
}

// Named curves by their TLS identifiers 1 to 25 (26, the SM2 curve, only in
// the national suites).
int curveNid(std::uint16_t id)
{
    static const int nids[] = {
        NID_sect163k1, NID_sect163r1, NID_sect163r2,        NID_sect193r1,        NID_sect193r2,
        NID_sect233k1, NID_sect233r1, NID_sect239k1,        NID_sect283k1,        NID_sect283r1,
        NID_sect409k1, NID_sect409r1, NID_sect571k1,        NID_sect571r1,        NID_secp160k1,
        NID_secp160r1, NID_secp160r2, NID_secp192k1,        NID_X9_62_prime192v1, NID_secp224k1,
        NID_secp224r1, NID_secp256k1, NID_X9_62_prime256v1, NID_secp384r1,        NID_secp521r1,
    };
    if (id < 1 || id > std::size(nids))
        return NID_undef;
    return nids[id - 1];
}
constexpr std::uint16_t kLastCurveId = 26; // offered: 1 to 26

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

std::string opensslErrors()
{
    std::string text;
    unsigned long code;
    char buffer[256];
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += text.empty() ? "" : "; ";
        text += buffer;
    }
    return text;
}

// OpenSSL 3 reads the RC2-protected PKCS #12 files of older tools only with
// its legacy provider; it is loaded once, when a file needs it.
void loadLegacyProvider()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct PointFree {
    void operator()(EC_POINT *p) const { EC_POINT_clear_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

void defaultLog(int level, const std::string &text)
{
    if (level <= 1)
        KZLOG_ERROR("{}", text);
    else if (level == 2)
        KZLOG_WARN("{}", text);
    else if (level <= 4)
        KZLOG_INFO("{}", text);
    else
        KZLOG_VERBOSE("{}", text);
}

} // namespace

namespace {

bool suiteMatches(const SuiteInfo &suite, const std::string &word)
{
    if (word == suite.name || word == "ALL" || word == "DEFAULT" || word == "HIGH")
        return true;
    if (word == "SM2")
        return suite.sm2Auth();
    if (word == "SM1-CBC")
        return suite.sm1();
    if (word == "SM3")
        return suite.sm3Mac();
    if (word == "SHA1" || word == "SHA")
        return !suite.sm3Mac();
    if (word == "kRSA" || word == "aRSA" || word == "RSA")
        return suite.keyExchange == KeyExchange::Rsa;
    if (word == "ECDHE" || word == "kEECDH" || word == "EECDH")
        return suite.ephemeral();
    if (word == "aECDSA" || word == "ECDSA")
        return suite.keyExchange == KeyExchange::EcdheEcdsa;
    if (word == "AES" || word == "AES128")
        return !suite.sm1();
    return false;
}

} // namespace

std::vector<std::uint16_t> tls_cipher_list(const std::string &cipherString)
{
    // The default order: the table's order sorted (stably) by strength.
    std::vector<const SuiteInfo *> ordered;
    for (const SuiteInfo &suite : kSuites)
        ordered.push_back(&suite);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SuiteInfo *a, const SuiteInfo *b) { return a->strength > b->strength; });

    std::vector<std::uint16_t> list;
    std::vector<std::uint16_t> banned;
    auto contains = [](const std::vector<std::uint16_t> &ids, std::uint16_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    std::string text = cipherString;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == ',' || c == ' ' || c == '\t'; }, ':');
    if (text.find_first_not_of(':') == std::string::npos)
        text = "DEFAULT";
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(':', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end + 1;
        char op = 0;
        if (!word.empty() && (word[0] == '!' || word[0] == '-' || word[0] == '+')) {
            op = word[0];
            word.erase(0, 1);
        }
        if (word.empty())
            continue;
        std::vector<std::uint16_t> selected;
        for (const SuiteInfo *suite : ordered)
            if (suiteMatches(*suite, word))
                selected.push_back(suite->id);
        for (std::uint16_t id : selected) {
            if (op == '!' && !contains(banned, id))
                banned.push_back(id);
            if (op == '!' || op == '-' || op == '+') {
                const bool had = contains(list, id);
                list.erase(std::remove(list.begin(), list.end(), id), list.end());
                if (op == '+' && had)
                    list.push_back(id);
            } else if (!contains(list, id) && !contains(banned, id)) {
                list.push_back(id);
            }
        }
    }
    if (!sm1_allowed())
        list.erase(std::remove_if(list.begin(), list.end(), [](std::uint16_t id) { return suiteById(id)->sm1(); }),
                   list.end());
    return list;
}

std::string tls_suite_name(std::uint16_t suite)
{
    const SuiteInfo *info = suiteById(suite);
    return info ? info->name : "";
}

int tls_default_timeout_ms()
{
    bool ok = false;
    const int seconds = AppConfig::shared().value(QLatin1String(kTlsTimeoutKey)).trimmed().toInt(&ok);
    return ok && seconds > 0 ? seconds * 1000 : 30000;
}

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
    Clock::time_point deadline;

    const SuiteInfo *suite = nullptr;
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
    std::unique_ptr<Protection> readState = std::make_unique<Protection>();
    std::unique_ptr<Protection> writeState = std::make_unique<Protection>();
    std::unique_ptr<Protection> pendingRead;
    std::unique_ptr<Protection> pendingWrite;
    TlsBytes in; // received bytes not yet taken as records
    std::size_t inStart = 0;
    TlsBytes out; // ciphertext not yet taken by the socket
    std::size_t outStart = 0;
    TlsBytes handshakeBytes; // handshake fragments not yet whole messages
    TlsBytes plain;          // deciphered application data not yet read
    std::size_t plainStart = 0;

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
        X509_STORE_free(store);
        EVP_PKEY_free(clientKey);
        X509_free(clientCert);
        sk_X509_pop_free(clientChain, X509_free);
        X509_free(pinnedServer);
        X509_free(serverCert);
        sk_X509_pop_free(serverChain, X509_free);
        EC_POINT_free(serverPoint);
        EC_GROUP_free(ecGroup);
        OPENSSL_cleanse(master.data(), master.size());
    }

    void log(int level, const std::string &text) const
    {
        if (config.log)
            config.log(level, text);
        else
            defaultLog(level, text);
    }
    void step(const char *text) const { log(5, std::string("SSL state: ") + text); }

    // Records the failure, queues a fatal alert (unless none) and pushes it
    // out as far as the socket takes it without waiting. Always false.
    bool fail(std::uint8_t alert, const std::string &text)
    {
        if (failed)
            return false;
        failed = true;
        error = text;
        log(1, "TLS error: " + text);
        if (alert != AD_NONE && fd >= 0 && !closeSent) {
            sendAlert(AL_FATAL, alert);
            flushNow();
        }
        return false;
    }

    void sendAlert(std::uint8_t level, std::uint8_t description)
    {
        const std::uint8_t body[2] = {level, description};
        writeState->seal(CT_ALERT, body, 2, out);
        log(5, std::string("SSL ALERT (write): ") + (level == AL_FATAL ? "fatal" : "warning") + "; " +
                   alertText(description));
        if (description == AD_CLOSE_NOTIFY)
            closeSent = true;
    }

    int remainingMs() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    // Waits for the socket until the deadline or a cancel: 1 ready, 0 timed
    // out, -1 cancelled or failed (errno set).
    int waitSocket(int socket, short events)
    {
        for (;;) {
            const int left = remainingMs();
            if (left <= 0)
                return 0;
            pollfd p[2] = {{socket, events, 0}, {config.cancelFd, POLLIN, 0}};
            const int r = ::poll(p, config.cancelFd >= 0 ? 2 : 1, left);
            if (r > 0 && p[1].revents) {
                errno = ECANCELED;
                return -1;
            }
            if (r > 0)
                return 1;
            if (r < 0 && errno != EINTR)
                return -1;
        }
    }

    // Waits for the socket until the deadline.
    bool waitFor(short events)
    {
        const int r = waitSocket(fd, events);
        if (r > 0)
            return true;
        if (r == 0)
            return fail(AD_NONE, "handshake timed out");
        if (errno == ECANCELED)
            return fail(AD_NONE, "handshake cancelled");
        return fail(AD_NONE, std::string("poll: ") + std::strerror(errno));
    }

    // Sends what the socket takes now.
    TlsIo flushNow()
    {
        while (outStart < out.size()) {
            const ssize_t n = ::send(fd, out.data() + outStart, out.size() - outStart, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                outStart += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return TlsIo::WantWrite;
            out.clear();
            outStart = 0;
            if (!failed) {
                failed = true;
                error = std::string("write: ") + std::strerror(errno);
                log(1, "TLS error: " + error);
            }
            return TlsIo::Failed;
        }
        out.clear();
        outStart = 0;
        return TlsIo::Ok;
    }

    bool flushBlocking()
    {
        for (;;) {
            const TlsIo r = flushNow();
            if (r == TlsIo::Ok)
                return true;
            if (r == TlsIo::Failed || !waitFor(POLLOUT))
                return false;
        }
    }

    // Reads what the socket has now: 1 bytes came, 0 would block, -1 closed
    // or failed (error set).
    int receiveNow()
    {
        if (inStart > 0 && inStart == in.size()) {
            in.clear();
            inStart = 0;
        } else if (inStart > 65536) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(inStart));
            inStart = 0;
        }
        const std::size_t have = in.size();
        const std::size_t room = 32768 + 5;
        in.resize(have + room);
        for (;;) {
            const ssize_t n = ::recv(fd, in.data() + have, room, 0);
            if (n > 0) {
                in.resize(have + static_cast<std::size_t>(n));
                return 1;
            }
            in.resize(have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return 0;
            if (n == 0)
                fail(AD_NONE, "unexpected eof while reading");
            else
                fail(AD_NONE, std::string("read: ") + std::strerror(errno));
            return -1;
        }
    }

    // One whole record from the received bytes, deciphered in place: 1 with
    // type, body and length set, 0 when more bytes are needed, -1 on failure.
    int takeRecord(std::uint8_t &type, std::uint8_t *&body, std::size_t &length)
    {
        const std::size_t have = in.size() - inStart;
        if (have < 5)
            return 0;
        std::uint8_t *p = in.data() + inStart;
        type = p[0];
        const unsigned version = p[1] << 8 | p[2];
        const std::size_t bodyLength = static_cast<std::size_t>(p[3] << 8 | p[4]);
        if (type < CT_CHANGE_CIPHER_SPEC || type > CT_APPLICATION_DATA || (version >> 8) != 3)
            return failRecord(AD_PROTOCOL_VERSION, "wrong version number");
        if (suite && version != kVersion)
            return failRecord(AD_PROTOCOL_VERSION, "wrong version number");
        if (bodyLength > TLS_MAX_RECORD_BODY)
            return failRecord(AD_RECORD_OVERFLOW, "encrypted length too long");
        if (have < 5 + bodyLength)
            return 0;
        inStart += 5 + bodyLength;
        body = p + 5;
        if (!readState->open(type, body, bodyLength, length))
            return failRecord(AD_BAD_RECORD_MAC, "decryption failed or bad record mac");
        if (length > TLS_MAX_PLAINTEXT)
            return failRecord(AD_RECORD_OVERFLOW, "data length too long");
        return 1;
    }

    int failRecord(std::uint8_t alert, const char *text)
    {
        fail(alert, text);
        return -1;
    }

    // A received alert: false when it ends the connection.
    bool takeAlert(const std::uint8_t *body, std::size_t length)
    {
        if (length != 2)
            return fail(AD_DECODE_ERROR, "bad alert record");
        const bool fatal = body[0] == AL_FATAL;
        log(5, std::string("SSL ALERT (read): ") + (fatal ? "fatal" : "warning") + "; " + alertText(body[1]));
        if (body[1] == AD_CLOSE_NOTIFY) {
            peerClosed = true;
            if (!established)
                return fail(AD_NONE, "peer closed the connection during the handshake");
            if (!closeSent) {
                sendAlert(AL_WARNING, AD_CLOSE_NOTIFY);
                flushNow();
            }
            return false;
        }
        if (fatal || !established)
            return fail(AD_NONE, std::string("peer sent alert: ") + alertText(body[1]));
        return true;
    }

    // Blocking, during the handshake: the next record.
    bool nextRecord(std::uint8_t &type, std::uint8_t *&body, std::size_t &length)
    {
        for (;;) {
            const int r = takeRecord(type, body, length);
            if (r > 0)
                return true;
            if (r < 0)
                return false;
            if (!waitFor(POLLIN))
                return false;
            if (receiveNow() < 0)
                return false;
        }
    }

    // Blocking, during the handshake: the next handshake message, added to
    // the transcript. Messages may be split across records or share one.
    bool nextMessage(std::uint8_t &type, TlsBytes &body)
    {
        for (;;) {
            if (handshakeBytes.size() >= 4) {
                const std::size_t length = static_cast<std::size_t>(handshakeBytes[1]) << 16 |
                                           static_cast<std::size_t>(handshakeBytes[2]) << 8 | handshakeBytes[3];
                if (length > kMaxHandshakeMessage)
                    return fail(AD_ILLEGAL_PARAMETER, "excessive message size");
                if (handshakeBytes.size() >= 4 + length) {
                    type = handshakeBytes[0];
                    body.assign(handshakeBytes.begin() + 4, handshakeBytes.begin() + 4 + length);
                    const bool helloRequest = type == HS_HELLO_REQUEST;
                    if (!helloRequest)
                        transcript.insert(transcript.end(), handshakeBytes.begin(),
                                          handshakeBytes.begin() + 4 + length);
                    handshakeBytes.erase(handshakeBytes.begin(), handshakeBytes.begin() + 4 + length);
                    if (helloRequest) // ignored while a handshake runs
                        continue;
                    return true;
                }
            }
            std::uint8_t recordType = 0;
            std::uint8_t *data = nullptr;
            std::size_t length = 0;
            if (!nextRecord(recordType, data, length))
                return false;
            if (recordType == CT_HANDSHAKE)
                handshakeBytes.insert(handshakeBytes.end(), data, data + length);
            else if (recordType == CT_ALERT) {
                if (!takeAlert(data, length))
                    return false;
            } else
                return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
        }
    }

    bool expectMessage(std::uint8_t wanted, TlsBytes &body)
    {
        std::uint8_t type = 0;
        if (!nextMessage(type, body))
            return false;
        if (type != wanted)
            return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
        return true;
    }

    void sendMessage(std::uint8_t type, const TlsBytes &body)
    {
        TlsBytes message;
        message.reserve(4 + body.size());
        put8(message, type);
        put24(message, body.size());
        putBytes(message, body.data(), body.size());
        transcript.insert(transcript.end(), message.begin(), message.end());
        for (std::size_t at = 0; at < message.size(); at += TLS_MAX_PLAINTEXT)
            writeState->seal(CT_HANDSHAKE, message.data() + at, std::min(TLS_MAX_PLAINTEXT, message.size() - at), out);
    }

    bool offersEc() const
    {
        for (std::uint16_t id : offered) {
            const SuiteInfo *info = suiteById(id);
            if (info && info->ec())
                return true;
        }
        return false;
    }

    void sendClientHello()
    {
        TlsBytes body;
        put16(body, kVersion);
        RAND_bytes(clientRandom, sizeof clientRandom);
        putBytes(body, clientRandom, sizeof clientRandom);
        put8(body, 0); // no session to resume
        put16(body, static_cast<unsigned>(offered.size() * 2));
        for (std::uint16_t id : offered)
            put16(body, id);
        put8(body, 1);
        put8(body, 0); // no compression
        if (offersEc()) {
            sentPointFormats = true;
            TlsBytes extensions;
            put16(extensions, kExtPointFormats);
            put16(extensions, 4);
            put8(extensions, 3);
            put8(extensions, 0); // uncompressed
            put8(extensions, 1); // ANSI X9.62 compressed prime
            put8(extensions, 2); // ANSI X9.62 compressed char2
            put16(extensions, kExtCurves);
            put16(extensions, 2 + 2 * kLastCurveId);
            put16(extensions, 2 * kLastCurveId);
            for (unsigned id = 1; id <= kLastCurveId; ++id)
                put16(extensions, id);
            put16(body, static_cast<unsigned>(extensions.size()));
            putBytes(body, extensions.data(), extensions.size());
        }
        sendMessage(HS_CLIENT_HELLO, body);
        step("SSLv3/TLS write client hello");
    }

    bool takeServerHello(const TlsBytes &body)
    {
        Reader r{body.data(), body.size()};
        const unsigned version = r.u16();
        const std::uint8_t *random = r.take(TLS_RANDOM_LEN);
        Reader sessionId = r.sub(1);
        const unsigned suiteId = r.u16();
        const unsigned compression = r.u8();
        if (!r.ok || sessionId.n > 32)
            return fail(AD_DECODE_ERROR, "bad server hello");
        if (version != kVersion)
            return fail(AD_PROTOCOL_VERSION, "wrong ssl version");
        std::memcpy(serverRandom, random, TLS_RANDOM_LEN);
        if (std::find(offered.begin(), offered.end(), suiteId) == offered.end() || !suiteById(suiteId))
            return fail(AD_ILLEGAL_PARAMETER, "wrong cipher returned");
        if (compression != 0)
            return fail(AD_ILLEGAL_PARAMETER, "unsupported compression algorithm");
        suite = suiteById(static_cast<std::uint16_t>(suiteId));
        bool pointFormatsSeen = false;
        bool uncompressed = false;
        if (!r.empty()) {
            Reader extensions = r.sub(2);
            if (!r.ok || !r.empty())
                return fail(AD_DECODE_ERROR, "bad server hello");
            while (!extensions.empty()) {
                const unsigned type = extensions.u16();
                Reader data = extensions.sub(2);
                if (!extensions.ok)
                    return fail(AD_DECODE_ERROR, "bad extension");
                if (type != kExtPointFormats || !sentPointFormats)
                    return fail(AD_UNSUPPORTED_EXTENSION, "unsolicited extension");
                if (pointFormatsSeen)
                    return fail(AD_DECODE_ERROR, "bad extension");
                pointFormatsSeen = true;
                Reader formats = data.sub(1);
                if (!data.ok || !data.empty() || formats.empty())
                    return fail(AD_DECODE_ERROR, "bad extension");
                uncompressed = std::find(formats.p, formats.p + formats.n, 0) != formats.p + formats.n;
            }
        } else if (!r.ok) {
            return fail(AD_DECODE_ERROR, "bad server hello");
        }
        if (suite->ec() && pointFormatsSeen && !uncompressed)
            return fail(AD_ILLEGAL_PARAMETER, "tls invalid ecpointformat list");
        step("SSLv3/TLS read server hello");
        return true;
    }

    bool takeCertificate(const TlsBytes &body)
    {
        Reader r{body.data(), body.size()};
        Reader list = r.sub(3);
        if (!r.ok || !r.empty())
            return fail(AD_DECODE_ERROR, "bad certificate message");
        serverChain = sk_X509_new_null();
        while (!list.empty()) {
            Reader item = list.sub(3);
            if (!list.ok)
                return fail(AD_DECODE_ERROR, "bad certificate message");
            const unsigned char *p = item.p;
            X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(item.n));
            if (!certificate || p != item.p + item.n) {
                X509_free(certificate);
                return fail(AD_BAD_CERTIFICATE, "bad certificate");
            }
            if (!serverCert)
                serverCert = certificate;
            else
                sk_X509_push(serverChain, certificate);
        }
        if (!serverCert)
            return fail(AD_HANDSHAKE_FAILURE, "peer did not return a certificate");
        const int code = tunnel_verify_certificate(store, serverCert, serverChain, "ssl_server",
                                                   [this](int depth, bool ok, int error) {
                                                       if (ok)
                                                           log(3, "VERIFY OK (depth=" + std::to_string(depth) + ")");
                                                       else
                                                           log(1, "VERIFY ERROR (depth=" + std::to_string(depth) +
                                                                      "): " + X509_verify_cert_error_string(error));
                                                   });
        if (code != X509_V_OK) {
            std::uint8_t alert = AD_BAD_CERTIFICATE;
            if (code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
                code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
                alert = AD_UNKNOWN_CA;
            else if (code == X509_V_ERR_CERT_HAS_EXPIRED)
                alert = AD_CERTIFICATE_EXPIRED;
            return fail(alert, std::string("certificate verify failed: ") + X509_verify_cert_error_string(code));
        }
        if (!hasServerRole())
            return fail(AD_BAD_CERTIFICATE, "gateway certificate lacks the server role");
        EVP_PKEY *key = X509_get0_pubkey(serverCert);
        const int keyType = key ? EVP_PKEY_get_base_id(key) : 0;
        const bool keyUsage = X509_get_extension_flags(serverCert) & EXFLAG_KUSAGE;
        if (suite->keyExchange == KeyExchange::Rsa && keyType != EVP_PKEY_RSA)
            return fail(AD_UNSUPPORTED_CERTIFICATE, "wrong certificate type");
        if (suite->keyExchange == KeyExchange::EcdheEcdsa && (keyType != EVP_PKEY_EC || isSm2Key(key)))
            return fail(AD_UNSUPPORTED_CERTIFICATE, "wrong certificate type");
        if (suite->sm2Auth() && !(serverSm2 = sm2PublicKey(key)))
            return fail(AD_UNSUPPORTED_CERTIFICATE, "wrong certificate type");
        if (suite->keyExchange == KeyExchange::EccSm2) {
            if (keyUsage && !(X509_get_key_usage(serverCert) & KU_KEY_AGREEMENT))
                return fail(AD_UNSUPPORTED_CERTIFICATE, "ecc cert not for key agreement");
            const X509_ALGOR *algorithm = nullptr;
            X509_get0_signature(nullptr, &algorithm, serverCert);
            const ASN1_OBJECT *object = nullptr;
            X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
            const int sm = sm_nid_from_object(object);
            if (OBJ_obj2nid(object) != NID_ecdsa_with_SHA1 && sm != SM_NID_SM2 && sm != SM_NID_SM3)
                return fail(AD_UNSUPPORTED_CERTIFICATE, "ecc cert should have sha1 signature");
        }
        if (suite->ec() && keyUsage && !(X509_get_key_usage(serverCert) & KU_DIGITAL_SIGNATURE))
            return fail(AD_UNSUPPORTED_CERTIFICATE, "ecc cert not for signing");
        if (suite->keyExchange == KeyExchange::EccSm2) {
            ecGroup = EC_GROUP_dup(sm2_group());
            serverPoint = ecGroup ? EC_POINT_dup(serverSm2->publicPoint(), ecGroup) : nullptr;
            if (!serverPoint)
                return fail(AD_INTERNAL_ERROR, "out of memory");
        }
        step("SSLv3/TLS read server certificate");
        return true;
    }

    // A gateway shows the server role, or is the pinned certificate, or
    // names the configured host; a device certificate does none of these.
    bool hasServerRole() const
    {
        if ((X509_get_extension_flags(serverCert) & EXFLAG_XKUSAGE) &&
            (X509_get_extended_key_usage(serverCert) & XKU_SSL_SERVER))
            return true;
        if (pinnedServer && X509_cmp(pinnedServer, serverCert) == 0)
            return true;
        const std::string &host = config.serverHost;
        return !host.empty() && (X509_check_host(serverCert, host.data(), host.size(), 0, nullptr) == 1 ||
                                 X509_check_ip_asc(serverCert, host.c_str(), 0) == 1);
    }

    bool takeServerKeyExchange(const TlsBytes &body)
    {
        Reader r{body.data(), body.size()};
        const unsigned curveType = r.u8();
        const unsigned curveId = r.u16(); // both bytes
        Reader point = r.sub(1);
        const std::size_t paramsLength = body.size() - r.n;
        Reader signature = r.sub(2);
        if (!r.ok || !r.empty() || point.empty())
            return fail(AD_DECODE_ERROR, "bad server key exchange");
        if (curveType != 3)
            return fail(AD_HANDSHAKE_FAILURE, "unsupported elliptic curve");
        const bool sm2Curve = suite->sm2Auth() && curveId == kSm2CurveId;
        const int nid = curveNid(static_cast<std::uint16_t>(curveId));
        if (nid == NID_undef && !sm2Curve)
            return fail(AD_ILLEGAL_PARAMETER, "wrong curve");

        if (suite->sm2Auth()) {
            // SM3 over the randoms and the parameters, no Z value.
            sm3_context ctx;
            std::uint8_t digest[32];
            sm3_init(&ctx);
            sm3_update(&ctx, clientRandom, TLS_RANDOM_LEN);
            sm3_update(&ctx, serverRandom, TLS_RANDOM_LEN);
            sm3_update(&ctx, body.data(), static_cast<int>(paramsLength));
            sm3_finish(&ctx, digest);
            if (SM2_verify_digest(SM_NID_SM3, digest, sizeof digest, signature.p, signature.n, *serverSm2) != 1) {
                ERR_clear_error();
                return fail(AD_DECRYPT_ERROR, "bad signature");
            }
        }
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
        if (!suite->sm2Auth() &&
            (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(serverCert)) != 1 ||
             EVP_DigestVerifyUpdate(md.get(), clientRandom, TLS_RANDOM_LEN) != 1 ||
             EVP_DigestVerifyUpdate(md.get(), serverRandom, TLS_RANDOM_LEN) != 1 ||
             EVP_DigestVerifyUpdate(md.get(), body.data(), paramsLength) != 1 ||
             EVP_DigestVerifyFinal(md.get(), signature.p, signature.n) != 1)) {
            ERR_clear_error();
            return fail(AD_DECRYPT_ERROR, "bad signature");
        }
        ecGroup = sm2Curve ? EC_GROUP_dup(sm2_group()) : EC_GROUP_new_by_curve_name(nid);
        serverPoint = ecGroup ? EC_POINT_new(ecGroup) : nullptr;
        if (!serverPoint || EC_POINT_oct2point(ecGroup, serverPoint, point.p, point.n, nullptr) != 1 ||
            EC_POINT_is_at_infinity(ecGroup, serverPoint)) {
            ERR_clear_error();
            return fail(AD_ILLEGAL_PARAMETER, "bad ecpoint");
        }
        step("SSLv3/TLS read server key exchange");
        return true;
    }

    // The certificate types of a request that our key can sign for.
    bool takeCertificateRequest(const TlsBytes &body, bool &canAnswer)
    {
        Reader r{body.data(), body.size()};
        Reader types = r.sub(1);
        Reader authorities = r.sub(2);
        if (!r.ok || !r.empty() || types.empty())
            return fail(AD_DECODE_ERROR, "bad certificate request");
        while (!authorities.empty()) {
            authorities.sub(2);
            if (!authorities.ok)
                return fail(AD_DECODE_ERROR, "bad certificate request");
        }
        canAnswer = false;
        if (clientKey) {
            const int keyType = EVP_PKEY_get_base_id(clientKey);
            const std::uint8_t wanted = keyType == EVP_PKEY_RSA ? 1 : isEcKey(clientKey) ? 64 : 0;
            canAnswer = wanted && std::find(types.p, types.p + types.n, wanted) != types.p + types.n;
        }
        step("SSLv3/TLS read server certificate request");
        return true;
    }

    void sendCertificate(bool withOurs)
    {
        TlsBytes list;
        auto add = [&list](X509 *certificate) {
            const int length = i2d_X509(certificate, nullptr);
            if (length <= 0)
                return;
            put24(list, static_cast<std::size_t>(length));
            const std::size_t at = list.size();
            list.resize(at + static_cast<std::size_t>(length));
            unsigned char *p = list.data() + at;
            i2d_X509(certificate, &p);
        };
        if (withOurs) {
            add(clientCert);
            for (int i = 0; clientChain && i < sk_X509_num(clientChain); ++i)
                add(sk_X509_value(clientChain, i));
        }
        TlsBytes body;
        put24(body, list.size());
        putBytes(body, list.data(), list.size());
        sendMessage(HS_CERTIFICATE, body);
        step("SSLv3/TLS write client certificate");
    }

    bool sendClientKeyExchange(TlsBytes &premaster)
    {
        TlsBytes body;
        if (suite->keyExchange == KeyExchange::Rsa) {
            premaster.resize(48);
            premaster[0] = kVersion >> 8;
            premaster[1] = kVersion & 0xFF;
            if (RAND_priv_bytes(premaster.data() + 2, 46) != 1)
                return fail(AD_INTERNAL_ERROR, "no random bytes");
            std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new(X509_get0_pubkey(serverCert), nullptr));
            std::size_t length = 0;
            if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
                EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_encrypt(context.get(), nullptr, &length, premaster.data(), premaster.size()) != 1)
                return fail(AD_INTERNAL_ERROR, "rsa encrypt failed: " + opensslErrors());
            TlsBytes encrypted(length);
            if (EVP_PKEY_encrypt(context.get(), encrypted.data(), &length, premaster.data(), premaster.size()) != 1)
                return fail(AD_INTERNAL_ERROR, "rsa encrypt failed: " + opensslErrors());
            put16(body, static_cast<unsigned>(length));
            putBytes(body, encrypted.data(), length);
        } else {
            std::uint8_t encoded[1 + 2 * 66];
            std::size_t length = 0;
            if (!ecdh(premaster, encoded, sizeof encoded, length))
                return false;
            if (suite->keyExchange == KeyExchange::EccSm2) {
                // The premaster goes SM2-encrypted; our point is not sent.
                // The length field counts one byte past the ciphertext, and
                // that byte is sent too.
                std::uint8_t sealed[SM2_ciphertext_length(66)];
                const long sealedLength =
                    SM2_encrypt(ecGroup, premaster.data(), premaster.size(), serverPoint, sealed, sizeof sealed);
                if (sealedLength <= 0)
                    return fail(AD_INTERNAL_ERROR, "sm2 encrypt failed");
                put16(body, static_cast<unsigned>(sealedLength));
                putBytes(body, sealed, static_cast<std::size_t>(sealedLength));
                put8(body, 0);
            } else {
                put8(body, static_cast<unsigned>(length));
                putBytes(body, encoded, length);
            }
        }
        sendMessage(HS_CLIENT_KEY_EXCHANGE, body);
        step("SSLv3/TLS write client key exchange");
        return true;
    }

    // An ephemeral key on ecGroup and the x coordinate of its product with
    // serverPoint (the premaster); our point, uncompressed, into encoded.
    bool ecdh(TlsBytes &premaster, std::uint8_t *encoded, std::size_t capacity, std::size_t &length)
    {
        std::unique_ptr<BN_CTX, BnCtxFree> bn(BN_CTX_new());
        std::unique_ptr<BIGNUM, BnFree> d(BN_secure_new());
        std::unique_ptr<EC_POINT, PointFree> ours(EC_POINT_new(ecGroup));
        std::unique_ptr<EC_POINT, PointFree> shared(EC_POINT_new(ecGroup));
        std::unique_ptr<BIGNUM, BnFree> x(BN_new());
        if (!bn || !d || !ours || !shared || !x)
            return fail(AD_INTERNAL_ERROR, "out of memory");
        BN_set_flags(d.get(), BN_FLG_CONSTTIME);
        do {
            if (BN_priv_rand_range(d.get(), EC_GROUP_get0_order(ecGroup)) != 1)
                return fail(AD_INTERNAL_ERROR, "no random bytes");
        } while (BN_is_zero(d.get()));
        if (EC_POINT_mul(ecGroup, ours.get(), d.get(), nullptr, nullptr, bn.get()) != 1 ||
            EC_POINT_mul(ecGroup, shared.get(), nullptr, serverPoint, d.get(), bn.get()) != 1 ||
            EC_POINT_is_at_infinity(ecGroup, shared.get()) ||
            EC_POINT_get_affine_coordinates(ecGroup, shared.get(), x.get(), nullptr, bn.get()) != 1)
            return fail(AD_INTERNAL_ERROR, "ecdh failed: " + opensslErrors());
        const int fieldBytes = (EC_GROUP_get_degree(ecGroup) + 7) / 8;
        premaster.resize(static_cast<std::size_t>(fieldBytes));
        BN_bn2binpad(x.get(), premaster.data(), fieldBytes);
        length = EC_POINT_point2oct(ecGroup, ours.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, capacity, bn.get());
        if (length == 0)
            return fail(AD_INTERNAL_ERROR, "ecdh failed");
        return true;
    }

    // Stock suites: RSA signs MD5 || SHA-1 of the transcript (PKCS #1 type
    // 1, no digest info); ECDSA signs its SHA-1. National suites sign the SM3
    // hash (SM3-MAC suites) or the SHA-1 hash: RSA as above, an SM2 key with
    // SM2 over SM3 with its Z value.
    bool sendCertificateVerify()
    {
        TlsBytes digest = tls1_handshake_hash(transcript, suite->national ? TlsPrf::ThreeHash : TlsPrf::Md5Sha1);
        const bool rsa = EVP_PKEY_get_base_id(clientKey) == EVP_PKEY_RSA;
        if (suite->national) {
            const std::size_t from = suite->sm3Mac() ? 36 : 16, length = suite->sm3Mac() ? 32 : 20;
            digest = TlsBytes(digest.begin() + static_cast<std::ptrdiff_t>(from),
                              digest.begin() + static_cast<std::ptrdiff_t>(from + length));
        } else if (!rsa) {
            digest.erase(digest.begin(), digest.begin() + 16);
        }
        if (suite->national && clientSm2) {
            TlsBytes signature;
            if (SM2_sign_message(digest.data(), digest.size(), signature, *clientSm2) != 1)
                return fail(AD_INTERNAL_ERROR, "signing failed");
            TlsBytes body;
            put16(body, static_cast<unsigned>(signature.size()));
            putBytes(body, signature.data(), signature.size());
            sendMessage(HS_CERTIFICATE_VERIFY, body);
            step("SSLv3/TLS write certificate verify");
            return true;
        }
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new(clientKey, nullptr));
        std::size_t length = 0;
        if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
            (rsa && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) ||
            EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1)
            return fail(AD_INTERNAL_ERROR, "signing failed: " + opensslErrors());
        TlsBytes signature(length);
        if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
            return fail(AD_INTERNAL_ERROR, "signing failed: " + opensslErrors());
        TlsBytes body;
        put16(body, static_cast<unsigned>(length));
        putBytes(body, signature.data(), length);
        sendMessage(HS_CERTIFICATE_VERIFY, body);
        step("SSLv3/TLS write certificate verify");
        return true;
    }

    bool deriveKeys(const TlsBytes &premaster)
    {
        master = tls1_master_secret(premaster, clientRandom, serverRandom, prf());
        const std::size_t macLength = suite->macLength, keyLength = suite->keyLength, ivLength = suite->ivLength;
        TlsBytes block =
            tls1_key_block(master, clientRandom, serverRandom, 2 * (macLength + keyLength + ivLength), prf());
        if (master.empty() || block.empty())
            return fail(AD_INTERNAL_ERROR, "key derivation failed");
        const std::uint8_t *p = block.data();
        const std::uint8_t *clientMac = p, *serverMac = p + macLength;
        const std::uint8_t *clientKeyBytes = serverMac + macLength, *serverKeyBytes = clientKeyBytes + keyLength;
        const std::uint8_t *clientIv = serverKeyBytes + keyLength, *serverIv = clientIv + ivLength;
        pendingWrite = std::make_unique<Protection>();
        pendingRead = std::make_unique<Protection>();
        // Asked once per handshake: it warns each time it is chosen.
        const SM1Cipher *sm1 = suite->sm1() ? EVP_sm1_cbc() : nullptr;
        const bool ok = pendingWrite->init(*suite, clientMac, clientKeyBytes, clientIv, true, sm1);
        const bool readOk = pendingRead->init(*suite, serverMac, serverKeyBytes, serverIv, false, sm1);
        OPENSSL_cleanse(block.data(), block.size());
        if (!ok || !readOk)
            return fail(AD_INTERNAL_ERROR, "cipher set-up failed: " + opensslErrors());
        return true;
    }
    TlsPrf prf() const { return suite->national ? TlsPrf::ThreeHash : TlsPrf::Md5Sha1; }

    bool run()
    {
        const bool sm1 = sm1_allowed();
        for (std::uint16_t id : config.suites.empty() ? tls_cipher_list("DEFAULT") : config.suites)
            if (suiteById(id) && (sm1 || !suiteById(id)->sm1()) &&
                std::find(offered.begin(), offered.end(), id) == offered.end())
                offered.push_back(id);
        if (offered.empty())
            return fail(AD_NONE, "no cipher suites available");
        sendClientHello();
        if (!flushBlocking())
            return false;

        TlsBytes body;
        if (!expectMessage(HS_SERVER_HELLO, body) || !takeServerHello(body))
            return false;
        if (!expectMessage(HS_CERTIFICATE, body) || !takeCertificate(body))
            return false;
        std::uint8_t type = 0;
        if (!nextMessage(type, body))
            return false;
        if (suite->ephemeral()) {
            if (type != HS_SERVER_KEY_EXCHANGE)
                return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
            if (!takeServerKeyExchange(body) || !nextMessage(type, body))
                return false;
        }
        bool requested = false;
        bool canAnswer = false;
        if (type == HS_CERTIFICATE_REQUEST) {
            requested = true;
            if (!takeCertificateRequest(body, canAnswer) || !nextMessage(type, body))
                return false;
        }
        if (type != HS_SERVER_HELLO_DONE)
            return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
        if (!body.empty())
            return fail(AD_DECODE_ERROR, "bad server done");
        step("SSLv3/TLS read server done");

        if (requested)
            sendCertificate(canAnswer);
        TlsBytes premaster;
        const bool keyExchanged = sendClientKeyExchange(premaster) && deriveKeys(premaster);
        OPENSSL_cleanse(premaster.data(), premaster.size());
        if (!keyExchanged)
            return false;
        if (requested && canAnswer && !sendCertificateVerify())
            return false;
        const std::uint8_t changeCipherSpec = 1;
        writeState->seal(CT_CHANGE_CIPHER_SPEC, &changeCipherSpec, 1, out);
        writeState = std::move(pendingWrite);
        step("SSLv3/TLS write ChangeCipherSpec");
        sendMessage(HS_FINISHED, tls1_finished(master, true, transcript, prf()));
        step("SSLv3/TLS write finished");
        if (!flushBlocking())
            return false;

        std::uint8_t recordType = 0;
        std::uint8_t *data = nullptr;
        std::size_t length = 0;
        for (;;) {
            if (!handshakeBytes.empty())
                return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
            if (!nextRecord(recordType, data, length))
                return false;
            if (recordType == CT_CHANGE_CIPHER_SPEC)
                break;
            if (recordType != CT_ALERT)
                return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
            if (!takeAlert(data, length))
                return false;
        }
        if (length != 1 || data[0] != 1)
            return fail(AD_ILLEGAL_PARAMETER, "bad ChangeCipherSpec");
        readState = std::move(pendingRead);
        step("SSLv3/TLS read ChangeCipherSpec");
        const TlsBytes expected = tls1_finished(master, false, transcript, prf());
        if (!expectMessage(HS_FINISHED, body))
            return false;
        if (body.size() != TLS_FINISHED_LEN || CRYPTO_memcmp(body.data(), expected.data(), TLS_FINISHED_LEN) != 0)
            return fail(AD_DECRYPT_ERROR, "digest check failed");
        step("SSLv3/TLS read finished");
        established = true;
        TlsBytes().swap(transcript);
        step("SSL negotiation finished successfully");
        log(4, std::string("TLS 1.0 established with ") + suite->name);
        return true;
    }
};

TlsClient::TlsClient() : d(std::make_unique<State>()) {}

TlsClient::~TlsClient() = default;

std::unique_ptr<TlsClient> TlsClient::create(const TlsClientConfig &config, std::string *error)
{
    const OpenSslErrorScope clean;
    std::unique_ptr<TlsClient> client(new TlsClient());
    State &s = *client->d;
    s.config = config;
    auto refuse = [&](const std::string &text) -> std::unique_ptr<TlsClient> {
        const std::string detail = opensslErrors();
        s.log(1, detail.empty() ? text : text + ": " + detail);
        if (error)
            *error = text;
        return nullptr;
    };
    s.store = X509_STORE_new();
    if (!s.store)
        return refuse("failed to create the certificate store");
    if (!config.caFile.empty() && !tunnel_load_authorities(s.store, config.caFile))
        return refuse("can't load CA file '" + config.caFile + "'");
    if (!config.pkcs12File.empty()) {
        const std::string &file = config.pkcs12File;
        BIO *bio = BIO_new_file(file.c_str(), "rb");
        if (!bio)
            return refuse("can't open PKCS#12 file '" + file + "'");
        PKCS12 *p12 = d2i_PKCS12_bio(bio, nullptr);
        BIO_free(bio);
        if (!p12)
            return refuse("can't read PKCS#12 file '" + file + "'");
        const char *password = config.pkcs12Password.c_str();
        int parsed = PKCS12_parse(p12, password, &s.clientKey, &s.clientCert, &s.clientChain);
        if (parsed != 1) {
            ERR_clear_error();
            loadLegacyProvider();
            parsed = PKCS12_parse(p12, password, &s.clientKey, &s.clientCert, &s.clientChain);
        }
        PKCS12_free(p12);
        if (parsed != 1)
            return refuse("can't parsing PKCS#12 file '" + file + "'");
        if (!s.clientKey)
            return refuse("can't load private key from PKCS#12 file '" + file + "'");
        if (!s.clientCert)
            return refuse("can't load certificate from PKCS#12 file '" + file + "'");
        if (X509_check_private_key(s.clientCert, s.clientKey) != 1)
            return refuse("private key doesn't match certificate within PKCS#12 file '" + file + "'");
        if (isSm2Key(s.clientKey) && !(s.clientSm2 = sm2PrivateKey(s.clientKey)))
            return refuse("can't load private key from PKCS#12 file '" + file + "'");
    }
    if (!config.pinnedServerCertFile.empty()) {
        BIO *bio = BIO_new_file(config.pinnedServerCertFile.c_str(), "r");
        s.pinnedServer = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (!s.pinnedServer)
            return refuse("can't load certificate '" + config.pinnedServerCertFile + "'");
    }
    return client;
}

bool TlsClient::connect(const std::string &host, std::uint16_t port)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    s.deadline = Clock::now() + std::chrono::milliseconds(s.config.timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0)
        return s.fail(AD_NONE, std::string("cannot resolve ") + host + ": " + gai_strerror(resolved));
    std::string reason = "no address";
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            r = s.waitSocket(fd, POLLOUT);
            int code = 0;
            socklen_t size = sizeof code;
            if (r == 0)
                code = ETIMEDOUT;
            else if (r < 0)
                code = errno;
            else
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size);
            r = code == 0 ? 0 : -1;
            errno = code;
        }
        if (r != 0) {
            const int failure = errno;
            reason = std::strerror(failure);
            ::close(fd);
            fd = -1;
            if (failure == ECANCELED)
                break;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        return s.fail(AD_NONE, "connect to " + host + ":" + std::to_string(port) + " failed: " + reason);
    return handshake(fd);
}

bool TlsClient::handshake(int fd)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    if (s.fd >= 0 || s.established)
        return s.fail(AD_NONE, "handshake already run");
    s.fd = fd;
    if (s.deadline == Clock::time_point{})
        s.deadline = Clock::now() + std::chrono::milliseconds(s.config.timeoutMs);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return s.fail(AD_NONE, std::string("fcntl: ") + std::strerror(errno));
    s.step("before SSL initialization");
    return s.run();
}

TlsIo TlsClient::read(std::uint8_t *buffer, std::size_t capacity, std::size_t &count)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    count = 0;
    if (s.failed || !s.established)
        return TlsIo::Failed;
    if (s.plainStart < s.plain.size()) {
        count = std::min(capacity, s.plain.size() - s.plainStart);
        std::memcpy(buffer, s.plain.data() + s.plainStart, count);
        s.plainStart += count;
        if (s.plainStart == s.plain.size()) {
            s.plain.clear();
            s.plainStart = 0;
        }
        return TlsIo::Ok;
    }
    if (s.peerClosed)
        return TlsIo::Closed;
    for (;;) {
        std::uint8_t type = 0;
        std::uint8_t *body = nullptr;
        std::size_t length = 0;
        const int r = s.takeRecord(type, body, length);
        if (r < 0)
            return TlsIo::Failed;
        if (r == 0) {
            const int received = s.receiveNow();
            if (received < 0)
                return TlsIo::Failed;
            if (received == 0)
                return TlsIo::WantRead;
            continue;
        }
        switch (type) {
        case CT_APPLICATION_DATA:
            if (length == 0)
                continue;
            count = std::min(capacity, length);
            std::memcpy(buffer, body, count);
            s.plain.insert(s.plain.end(), body + count, body + length);
            return TlsIo::Ok;
        case CT_ALERT:
            if (!s.takeAlert(body, length))
                return s.peerClosed && !s.failed ? TlsIo::Closed : TlsIo::Failed;
            continue;
        case CT_HANDSHAKE:
            s.handshakeBytes.insert(s.handshakeBytes.end(), body, body + length);
            while (s.handshakeBytes.size() >= 4) {
                // Only an empty HelloRequest may come now; it is declined.
                if (s.handshakeBytes[0] != HS_HELLO_REQUEST || s.handshakeBytes[1] || s.handshakeBytes[2] ||
                    s.handshakeBytes[3]) {
                    s.fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
                    return TlsIo::Failed;
                }
                s.handshakeBytes.erase(s.handshakeBytes.begin(), s.handshakeBytes.begin() + 4);
                s.log(4, "renegotiation requested; declined");
                s.sendAlert(AL_WARNING, AD_NO_RENEGOTIATION);
                if (s.flushNow() == TlsIo::Failed)
                    return TlsIo::Failed;
            }
            continue;
        default:
            s.fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
            return TlsIo::Failed;
        }
    }
}

TlsIo TlsClient::write(const std::uint8_t *data, std::size_t length, std::size_t &count)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    count = 0;
    if (s.failed || !s.established)
        return TlsIo::Failed;
    if (s.closeSent) {
        s.fail(AD_NONE, "write after close");
        return TlsIo::Failed;
    }
    const TlsIo flushed = s.flushNow();
    if (flushed != TlsIo::Ok)
        return flushed;
    if (length == 0)
        return TlsIo::Ok;
    count = std::min(length, TLS_MAX_PLAINTEXT);
    // An empty record first, so that the chained IV of the record that
    // carries data is not one the peer's observer has seen.
    if (!s.writeState->seal(CT_APPLICATION_DATA, nullptr, 0, s.out) ||
        !s.writeState->seal(CT_APPLICATION_DATA, data, count, s.out)) {
        count = 0;
        s.fail(AD_INTERNAL_ERROR, "encryption failed");
        return TlsIo::Failed;
    }
    return s.flushNow() == TlsIo::Failed ? TlsIo::Failed : TlsIo::Ok;
}

TlsIo TlsClient::flush()
{
    const OpenSslErrorScope clean;
    if (d->fd < 0)
        return TlsIo::Failed;
    return d->flushNow();
}

bool TlsClient::hasPendingOutput() const
{
    return d->outStart < d->out.size();
}

std::size_t TlsClient::pendingPlaintext() const
{
    return d->plain.size() - d->plainStart;
}

void TlsClient::close()
{
    const OpenSslErrorScope clean;
    State &s = *d;
    if (s.fd < 0)
        return;
    if (s.established && !s.failed && !s.closeSent) {
        s.sendAlert(AL_WARNING, AD_CLOSE_NOTIFY);
        s.flushNow();
    }
    ::close(s.fd);
    s.fd = -1;
}

int TlsClient::socket() const
{
    return d->fd;
}

bool TlsClient::isEstablished() const
{
    return d->established && !d->failed;
}

std::uint16_t TlsClient::suite() const
{
    return d->suite ? d->suite->id : 0;
}

std::string TlsClient::lastError() const
{
    return d->error;
}
