/*
 * Runs the server side of a TLS 1.0 handshake for the SM1 cipher suites over an already connected
 * socket, driven by a Script parsed from JSON, and logs each step as one JSON line. Server is a
 * thin front over State: handshake(fd) must come first and runs State::run, after which read,
 * write and close move application data through the same record layer. Records carry an HMAC-SHA-1
 * or HMAC-SM3 MAC and are padded to 16 bytes, while SM1 leaves the bytes unchanged. Keys come from
 * a PRF that layers MD5, SHA-1 and SM3. Script faults bend the handshake at chosen points so a
 * client's handling of them can be exercised.
 */
#include "GmTlsServer.h"

#include "OpenSslErrorScope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace gmtls {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Record content types in the first byte of each record header; nextMessage and Server::read
// dispatch on them.
enum : std::uint8_t {
    kChangeCipherSpec = 20,
    kAlert = 21,
    kHandshake = 22,
    kApplicationData = 23,
};

// Handshake message types, the first byte of each handshake header written by sendHandshake and
// read by nextMessage.
enum : std::uint8_t {
    kClientHello = 1,
    kServerHello = 2,
    kCertificate = 11,
    kServerKeyExchange = 12,
    kCertificateRequest = 13,
    kServerHelloDone = 14,
    kCertificateVerify = 15,
    kClientKeyExchange = 16,
    kFinished = 20,
};

// How the premaster arrives: RSA-encrypted, by ECDHE on the SM2 curve with a signed
// ServerKeyExchange, or SM2-encrypted to the server certificate's key (Ecc).
enum class Exchange { Rsa, Ecdhe, Ecc };

// sm3 also sets the MAC key and MAC length to 32 bytes instead of 20 in deriveKeys and openRecord.
struct Suite {
    std::uint16_t id;
    const char *name;
    Exchange exchange;
    bool sm3; // MAC HMAC-SM3 (else HMAC-SHA-1)
};

// Every suite the server can negotiate; Script::fromJson refuses ids not listed here, and run
// picks from it in the script's order.
const Suite kSuites[] = {
    {0xE001, "ECDHE-SM1-SM3", Exchange::Ecdhe, true}, {0xE002, "ECDHE-SM1-SHA1", Exchange::Ecdhe, false},
    {0xE003, "ECC-SM1-SM3", Exchange::Ecc, true},     {0xE004, "ECC-SM1-SHA1", Exchange::Ecc, false},
    {0xE009, "RSA-SM1-SM3", Exchange::Rsa, true},     {0xE00A, "RSA-SM1-SHA1", Exchange::Rsa, false},
};

// Linear lookup; nullptr for an id outside kSuites, which run treats as not negotiable.
const Suite *findSuite(std::uint16_t id)
{
    for (const Suite &suite : kSuites)
        if (suite.id == id)
            return &suite;
    return nullptr;
}

// Fault names a script may give; run and serverKeyExchange compare Script::fault against these as
// text.
const char *const kFaults[] = {"", "noUncompressed", "skeInEcc", "badSignature", "close", "silence", "stockPrf"};

// Distinguishing id handed to SM2 verification in sm2Recheck and takeCertificateVerify, always
// with length 16.
const char kSm2Id[] = "1234567812345678";

// Lowercase hex, two digits per byte, high nibble first: byte 0x3A gives "3a".
std::string hex(const std::uint8_t *p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
std::string hex(const Bytes &b)
{
    return hex(b.data(), b.size());
}

// Appends the low 8 bits of v; higher bits are dropped by the cast.
void put8(Bytes &out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
}
// Big-endian: 0x0301 appends 03 then 01.
void put16(Bytes &out, unsigned v)
{
    put8(out, v >> 8);
    put8(out, v & 0xFF);
}
// Big-endian 24-bit length as used in handshake headers and certificate lists; bits above 24 are
// dropped.
void put24(Bytes &out, std::size_t v)
{
    put8(out, static_cast<unsigned>(v >> 16) & 0xFF);
    put16(out, static_cast<unsigned>(v & 0xFFFF));
}
void append(Bytes &out, const std::uint8_t *p, std::size_t n)
{
    out.insert(out.end(), p, p + n);
}

// Reads a body front to back; any overrun clears ok.
struct Cursor {
    // Read position and bytes left; take moves both together, so p + n stays at the end of the
    // body.
    const std::uint8_t *p;
    std::size_t n;
    bool ok = true;
    // Returns the next count bytes or nullptr; once ok is false every later take fails too, so a
    // parser can read many fields and check ok once at the end.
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
    // Big-endian number of up to 3 bytes here; 0 after an overrun.
    unsigned num(std::size_t bytes)
    {
        const std::uint8_t *at = take(bytes);
        unsigned v = 0;
        for (std::size_t i = 0; at && i < bytes; ++i)
            v = v << 8 | at[i];
        return v;
    }
    // Reads a length prefix of lengthBytes and returns a cursor over exactly that many bytes. The
    // child starts with this cursor's ok but keeps its own flag, so an overrun inside it clears
    // only the child's ok; callers check both.
    Cursor vec(std::size_t lengthBytes)
    {
        const std::size_t count = num(lengthBytes);
        const std::uint8_t *at = take(count);
        return Cursor{at, at ? count : 0, ok};
    }
};

// Hash by OpenSSL algorithm name ("MD5", "SHA1", "SM3"); empty when the algorithm cannot be
// fetched or hashing fails.
Bytes digest(const char *name, const Bytes &data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    const bool ok = md && EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) == 1;
    EVP_MD_free(md);
    out.resize(ok ? length : 0);
    return out;
}

// HMAC with the named digest through EVP_MAC; empty on any failure, which makes the size test in
// openRecord fail.
Bytes hmac(const char *name, const std::uint8_t *key, std::size_t keyLength, const Bytes &data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(name), 0),
                           OSSL_PARAM_construct_end()};
    const bool ok = ctx && EVP_MAC_init(ctx, key, keyLength, params) == 1 &&
                    EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    out.resize(ok ? length : 0);
    return out;
}

// P_hash of TLS 1.0 into out (XORed in).
void pHashXor(const char *name, const std::uint8_t *secret, std::size_t secretLength, const Bytes &seed, Bytes &out)
{
    // A(0) is the seed; each round sets A(i) = HMAC(secret, A(i-1)) and XORs HMAC(secret, A(i) ||
    // seed) into out, so calling this once per hash layers several hashes into one output.
    Bytes a = seed;
    std::size_t done = 0;
    while (done < out.size()) {
        a = hmac(name, secret, secretLength, a);
        Bytes input = a;
        input.insert(input.end(), seed.begin(), seed.end());
        const Bytes block = hmac(name, secret, secretLength, input);
        // The last block is cut to what out still needs: for 12 bytes one 16-byte MD5 block is
        // made and its first 12 bytes used.
        for (std::size_t i = 0; i < block.size() && done < out.size(); ++i)
            out[done++] ^= block[i];
    }
}

// The national PRF: MD5, SHA-1 and SM3 over thirds of the secret, the i-th
// starting at i times a third rounded down and one byte longer when the
// length is odd (never past the end); or the stock one, MD5 and SHA-1 over
// halves.
Bytes prf(const Bytes &secret, const std::string &label, const Bytes &seed, std::size_t length, bool stock = false)
{
    // label || seed is the seed every P_hash receives.
    Bytes labelled(label.begin(), label.end());
    labelled.insert(labelled.end(), seed.begin(), seed.end());
    Bytes out(length, 0);
    if (stock) {
        // The halves share the middle byte when the length is odd: 47 bytes give half 24, MD5 over
        // bytes 0-23 and SHA-1 over bytes 23-46.
        const std::size_t half = (secret.size() + 1) / 2;
        pHashXor("MD5", secret.data(), half, labelled, out);
        pHashXor("SHA1", secret.data() + secret.size() - half, half, labelled, out);
        return out;
    }
    // A 48-byte secret gives third 16 and part 16: MD5 over 0-15, SHA-1 over 16-31, SM3 over
    // 32-47. A 47-byte one gives third 15 and part 16: MD5 over 0-15, SHA-1 over 15-30, SM3 over
    // 30-45.
    const std::size_t third = secret.size() / 3;
    const std::size_t part = third + (secret.size() % 2);
    pHashXor("MD5", secret.data(), part, labelled, out);
    pHashXor("SHA1", secret.data() + third, part, labelled, out);
    // The min keeps the SM3 part inside the secret.
    pHashXor("SM3", secret.data() + 2 * third, std::min(part, secret.size() - 2 * third), labelled, out);
    return out;
}

// One direction of records: plain until keys are set, then MAC, TLS 1.0
// padding to 16 bytes, and SM1, which leaves the bytes as they are.
struct Direction {
    // active turns on MAC and padding; sequence restarts at 0 whenever a pending Direction is
    // copied in at a ChangeCipherSpec.
    bool active = false;
    bool sm3 = false;
    Bytes macKey;
    std::uint64_t sequence = 0;

    // MAC input is the 8-byte sequence, type, version 0x0301, 16-bit length and data. The sequence
    // is bumped on every call, so mac must be called exactly once per record, in record order.
    Bytes mac(std::uint8_t type, const std::uint8_t *data, std::size_t length)
    {
        Bytes input;
        for (int i = 7; i >= 0; --i)
            put8(input, static_cast<unsigned>(sequence >> (8 * i)) & 0xFF);
        ++sequence;
        put8(input, type);
        put16(input, 0x0301);
        put16(input, static_cast<unsigned>(length));
        append(input, data, length);
        return hmac(sm3 ? "SM3" : "SHA1", macKey.data(), macKey.size(), input);
    }
};

// Deleters that let unique_ptr own OpenSSL objects.
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// Drains the OpenSSL error queue into one string, entries joined by "; "; empty when the queue is
// empty.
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

// True for a key of type SM2 or an EC key whose group reports the name SM2; false for null.
bool isSm2(EVP_PKEY *key)
{
    if (!key)
        return false;
    if (EVP_PKEY_is_a(key, "SM2"))
        return true;
    char name[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) == 1 &&
           std::strcmp(name, "SM2") == 0;
}

// DER length and element helpers for the SM2 ciphertext OpenSSL reads.
void derLength(Bytes &out, std::size_t n)
{
    // Short form below 128, else 0x81 or 0x82 followed by one or two length bytes: 200 gives 81
    // C8, 300 gives 82 01 2C. Lengths from 65536 up are outside these forms.
    if (n < 0x80) {
        put8(out, static_cast<unsigned>(n));
    } else if (n < 0x100) {
        put8(out, 0x81);
        put8(out, static_cast<unsigned>(n));
    } else {
        put8(out, 0x82);
        put16(out, static_cast<unsigned>(n));
    }
}
// Tag, DER length, then the content.
void derElement(Bytes &out, std::uint8_t tag, const Bytes &content)
{
    put8(out, tag);
    derLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}
// DER INTEGER from a big-endian unsigned value: leading zero bytes are dropped (keeping at least
// one) and 00 is prepended when the top bit is set, so 32 bytes starting 9A become 33 bytes of
// content, 00 9A ... Needs n of at least 1.
Bytes derInteger(const std::uint8_t *p, std::size_t n)
{
    while (n > 1 && p[0] == 0) {
        ++p;
        --n;
    }
    Bytes content;
    if (p[0] & 0x80)
        put8(content, 0);
    append(content, p, n);
    Bytes out;
    derElement(out, 0x02, content);
    return out;
}

// OpenSSL's certificate check runs SM2 with an empty distinguishing id;
// certificates are signed with the standard one. A failed SM2 signature is
// checked again with that id.
int sm2Recheck(int ok, X509_STORE_CTX *ctx)
{
    // Successes and other errors pass through untouched; only a signature failure is checked
    // again.
    if (ok || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_CERT_SIGNATURE_FAILURE)
        return ok;
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
    X509 *subject = X509_STORE_CTX_get_current_cert(ctx);
    // The issuer is the next certificate up the chain; at the top, a self-signed root is its own
    // issuer.
    X509 *issuer = chain && depth + 1 < sk_X509_num(chain) ? sk_X509_value(chain, depth + 1) : subject;
    EVP_PKEY *key = issuer ? X509_get0_pubkey(issuer) : nullptr;
    // A non-SM2 issuer keeps the original failure.
    if (!subject || !isSm2(key))
        return ok;
    const ASN1_BIT_STRING *signature = nullptr;
    X509_get0_signature(&signature, nullptr, subject);
    unsigned char *tbs = nullptr;
    // Re-encodes the to-be-signed part, the bytes the signature covers; OpenSSL allocates tbs,
    // released below.
    const int tbsLength = i2d_re_X509_tbs(subject, &tbs);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // The id goes on a key context that the digest context then uses, so DigestVerify computes SM3
    // over Z from this id and the data.
    bool good = tbsLength > 0 && signature && md && pctx && EVP_PKEY_CTX_set1_id(pctx, kSm2Id, 16) == 1;
    if (good) {
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx);
        good = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
               EVP_DigestVerify(md.get(), ASN1_STRING_get0_data(signature),
                                static_cast<std::size_t>(ASN1_STRING_length(signature)), tbs,
                                static_cast<std::size_t>(tbsLength)) == 1;
    }
    // EVP_MD_CTX_set_pkey_ctx does not pass ownership of pctx to md, so pctx is freed separately
    // after md.
    md.reset();
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(tbs);
    // The first failed check left entries on the error queue; clearing them keeps them out of
    // later error reports.
    ERR_clear_error();
    if (good)
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return good ? 1 : 0;
}

} // namespace

// Exact, case-sensitive match; 0 for an unknown name, an id no suite has, so Script::fromJson then
// refuses it.
std::uint16_t suiteByName(const std::string &name)
{
    for (const Suite &suite : kSuites)
        if (name == suite.name)
            return suite.id;
    return 0;
}

std::optional<Script> Script::fromJson(const std::string &text, std::string *error)
{
    const OpenSslErrorScope clean;
    // Sets *error when one is given and yields no script; every refusal below goes through it.
    auto refuse = [&](const std::string &why) -> std::optional<Script> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    // Parse errors and non-object documents both end here.
    if (!document.isObject())
        return refuse("script is not a JSON object");
    const QJsonObject o = document.object();
    Script script;
    // Without "suites" Script's own list stays; with it the list is replaced, entries given as
    // names or numbers: ["ECC-SM1-SM3", 57353] gives 0xE003 then 0xE009.
    if (o.contains("suites")) {
        script.suites.clear();
        for (const QJsonValue &v : o.value("suites").toArray()) {
            const std::uint16_t id =
                v.isString() ? suiteByName(v.toString().toStdString()) : static_cast<std::uint16_t>(v.toInt());
            if (!findSuite(id))
                return refuse("unknown suite in script");
            script.suites.push_back(id);
        }
    }
    // Missing string keys become empty strings; curve and timeoutMs keep Script's own defaults
    // when absent.
    script.certFile = o.value("cert").toString().toStdString();
    script.keyFile = o.value("key").toString().toStdString();
    script.caFile = o.value("ca").toString().toStdString();
    script.requestClientCert = o.value("requestClientCert").toBool();
    script.curve = o.value("curve").toInt(script.curve);
    script.fault = o.value("fault").toString().toStdString();
    script.logFile = o.value("log").toString().toStdString();
    script.logSecrets = o.value("logSecrets").toBool();
    script.timeoutMs = o.value("timeoutMs").toInt(script.timeoutMs);
    // Negative counts clamp to 0.
    script.emptyRecords = std::max(0, o.value("emptyRecords").toInt(0));
    for (const QJsonValue &value : o.value("records").toArray()) {
        const QJsonObject record = value.toObject();
        Script::Record item;
        // Record type defaults to 23, application data.
        item.type = static_cast<std::uint8_t>(record.value("type").toInt(23));
        const QByteArray once = QByteArray::fromHex(record.value("hex").toString().toLatin1());
        // The hex is repeated "times" times, at least once: {"hex":"00ff","times":3} gives
        // 00ff00ff00ff.
        for (int i = 0; i < std::max(1, record.value("times").toInt(1)); ++i)
            item.body.insert(item.body.end(), once.begin(), once.end());
        // The limit applies after repetition, matching the 16384-byte records Server::write sends.
        if (item.body.size() > 16384)
            return refuse("record body longer than 16384 bytes in script");
        script.records.push_back(std::move(item));
    }
    // At least one round, so a scripted record list is always sent once.
    script.rounds = std::max(1, o.value("rounds").toInt(1));
    bool known = false;
    // The fault must equal one of kFaults exactly.
    for (const char *fault : kFaults)
        known = known || script.fault == fault;
    if (!known)
        return refuse("unknown fault in script: " + script.fault);
    return script;
}

// All connection state behind Server; run fills it in handshake order and the public methods read
// it afterwards.
struct Server::State {
    Script script;
    // The socket, closed by the destructor unless close or the "close" fault already set it to -1.
    int fd = -1;
    std::string error;
    // Negotiated suite; null until run picks one, and Server::suite reports 0 until then.
    const Suite *suite = nullptr;
    bool established = false;
    bool closed = false;
    std::ofstream log;

    Bytes in;         // received, not yet taken as records
    Bytes handshake;  // handshake bytes not yet whole messages
    Bytes plain;      // application data not yet read
    Bytes transcript; // handshake messages, for the Finished and CertificateVerify
    // reading and writing protect records now; pendingRead and pendingWrite are filled by
    // deriveKeys and copied in at ChangeCipherSpec, reading at the client's and writing at ours.
    Direction reading, writing, pendingRead, pendingWrite;

    std::uint8_t clientRandom[32] = {};
    std::uint8_t serverRandom[32] = {};
    // premaster comes from ClientKeyExchange, master from deriveKeys.
    Bytes premaster, master;
    // The key, chain and clientCert are owned by State and released in its destructor.
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::vector<X509 *> chain;
    X509 *clientCert = nullptr;
    bool clientVerified = false;
    // group and ephemeral exist only after serverKeyExchange; the ECDHE branch of
    // takeClientKeyExchange multiplies with them.
    EC_GROUP *group = nullptr;
    BIGNUM *ephemeral = nullptr;
    // Set when the client sent ec_point_formats; ServerHello echoes the extension only then.
    bool clientPointFormats = false;

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
        for (X509 *c : chain)
            X509_free(c);
        X509_free(clientCert);
        EC_GROUP_free(group);
        BN_clear_free(ephemeral);
    }

    // One JSON object per line; values are strings, numbers or booleans.
    void note(QJsonObject object)
    {
        // Without a log file, events are dropped.
        if (!log.is_open())
            return;
        log << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
        // Flushed per line so the log is current while the connection is still open.
        log.flush();
    }

    // Keeps only the first error text, always returns false so callers can return it, and sends a
    // fatal (level 2) alert unless alert is 0. The alert goes through sendRecord, so after our
    // ChangeCipherSpec it carries a MAC.
    bool fail(const std::string &text, std::uint8_t alert = 40)
    {
        if (error.empty())
            error = text;
        note({{"event", "error"}, {"text", QString::fromStdString(text)}});
        if (alert && fd >= 0) {
            const std::uint8_t body[2] = {2, alert};
            sendRecord(kAlert, body, 2);
        }
        return false;
    }

    bool waitFor(short events)
    {
        // During the handshake the wait ends after script.timeoutMs; once established it waits
        // without limit. An EINTR restarts the full timeout.
        pollfd p{fd, events, 0};
        int r;
        do
            r = ::poll(&p, 1, established ? -1 : script.timeoutMs);
        while (r < 0 && errno == EINTR);
        // Timeout and poll error both give false.
        return r > 0;
    }

    bool sendAll(const Bytes &bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; send may take only part of
            // the buffer, so the loop goes on from at.
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool sendRecord(std::uint8_t type, const std::uint8_t *data, std::size_t length)
    {
        // The MAC covers the plain data and record type and uses up one write sequence number.
        Bytes body(data, data + length);
        if (writing.active) {
            const Bytes mac = writing.mac(type, data, length);
            body.insert(body.end(), mac.begin(), mac.end());
            // With an SM3 MAC, 5 data bytes plus 32 of MAC give 37, so 11 padding bytes of value
            // 10 bring it to 48; a body already a multiple of 16 gets 16 bytes of value 15.
            const std::size_t pad = 16 - body.size() % 16; // 1 to 16 bytes
            body.insert(body.end(), pad, static_cast<std::uint8_t>(pad - 1));
            // SM1-CBC here is the identity, as on the client.
        }
        Bytes record;
        put8(record, type);
        put16(record, 0x0301);
        // From Server::write the body is at most 16384 bytes plus MAC and padding, well within 16
        // bits.
        put16(record, static_cast<unsigned>(body.size()));
        record.insert(record.end(), body.begin(), body.end());
        return sendAll(record);
    }

    void sendHandshake(std::uint8_t type, const Bytes &body)
    {
        Bytes message;
        put8(message, type);
        put24(message, body.size());
        message.insert(message.end(), body.begin(), body.end());
        // Each sent handshake message joins the transcript before its record goes out, so Finished
        // and CertificateVerify hashes include it.
        transcript.insert(transcript.end(), message.begin(), message.end());
        sendRecord(kHandshake, message.data(), message.size());
    }

    // 1 a record, 0 end of stream, -1 error.
    int nextRecord(std::uint8_t &type, Bytes &body)
    {
        for (;;) {
            // in holds raw socket bytes; records are cut off and opened one at a time, so a key
            // switch in nextMessage applies to records already received but not yet taken.
            if (in.size() >= 5) {
                const std::size_t length = static_cast<std::size_t>(in[3] << 8 | in[4]);
                // 16384 + 2048 = 18432 bytes is the limit for a protected TLS record; a longer
                // length in the header gets alert 22 as soon as the header is in.
                if (length > 16384 + 2048) {
                    fail("record too long", 22);
                    return -1;
                }
                if (in.size() >= 5 + length) {
                    type = in[0];
                    body.assign(in.begin() + 5, in.begin() + 5 + static_cast<std::ptrdiff_t>(length));
                    in.erase(in.begin(), in.begin() + 5 + static_cast<std::ptrdiff_t>(length));
                    // The record is removed from in before opening; a bad MAC or padding ends the
                    // connection with alert 20.
                    if (reading.active && !openRecord(type, body)) {
                        fail("bad record mac", 20);
                        return -1;
                    }
                    return 1;
                }
            }
            if (!waitFor(POLLIN)) {
                // A timeout sends no alert.
                fail("timed out", 0);
                return -1;
            }
            std::uint8_t buffer[16384];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // recv returning 0 is the client closing; a recv error is reported the same way.
            if (n <= 0)
                return 0;
            in.insert(in.end(), buffer, buffer + n);
        }
    }

    bool openRecord(std::uint8_t type, Bytes &body)
    {
        // The protected body is data, MAC, then padding whose every byte, the last included,
        // equals the padding length.
        const std::size_t macLength = reading.sm3 ? 32 : 20;
        if (body.empty() || body.size() % 16)
            return false;
        const std::size_t pad = body.back();
        // For a 48-byte body with an SM3 MAC whose last byte is 10, 11 bytes are checked for 10
        // and the data is 48 - 10 - 1 - 32 = 5 bytes.
        if (pad + 1 + macLength > body.size())
            return false;
        for (std::size_t i = 0; i <= pad; ++i)
            if (body[body.size() - 1 - i] != pad)
                return false;
        const std::size_t length = body.size() - pad - 1 - macLength;
        const Bytes mac = reading.mac(type, body.data(), length);
        // A failed HMAC returns an empty MAC, which fails the size test.
        if (mac.size() != macLength || CRYPTO_memcmp(mac.data(), body.data() + length, macLength) != 0)
            return false;
        body.resize(length);
        return true;
    }

    // The next handshake message (added to the transcript unless Finished
    // is still to be checked against it: the caller adds that one).
    bool nextMessage(std::uint8_t &type, Bytes &body, bool keepOut = false)
    {
        for (;;) {
            // Messages may span records or share one; the 4-byte header holds the type and a
            // 24-bit length, and only whole messages leave the buffer.
            if (handshake.size() >= 4) {
                const std::size_t length = static_cast<std::size_t>(handshake[1]) << 16 |
                                           static_cast<std::size_t>(handshake[2]) << 8 | handshake[3];
                // Messages over 100 KiB are refused with alert 47.
                if (length > 100 * 1024)
                    return fail("handshake message too long", 47);
                if (handshake.size() >= 4 + length) {
                    type = handshake[0];
                    body.assign(handshake.begin() + 4, handshake.begin() + 4 + static_cast<std::ptrdiff_t>(length));
                    if (!keepOut)
                        transcript.insert(transcript.end(), handshake.begin(),
                                          handshake.begin() + 4 + static_cast<std::ptrdiff_t>(length));
                    handshake.erase(handshake.begin(), handshake.begin() + 4 + static_cast<std::ptrdiff_t>(length));
                    return true;
                }
            }
            std::uint8_t recordType = 0;
            Bytes record;
            const int r = nextRecord(recordType, record);
            if (r <= 0)
                return r == 0 ? fail("connection closed by the client", 0) : false;
            if (recordType == kAlert) {
                note({{"event", "alert"},
                      {"level", record.size() > 0 ? record[0] : 0},
                      {"description", record.size() > 1 ? record[1] : 0}});
                return fail("client sent an alert", 0);
            }
            // The client's ChangeCipherSpec switches reading to the keys from deriveKeys, which
            // run has already called right after ClientKeyExchange.
            if (recordType == kChangeCipherSpec) {
                note({{"event", "change_cipher_spec"}});
                reading = pendingRead;
                continue;
            }
            // Application data or any other type during the handshake is refused.
            if (recordType != kHandshake)
                return fail("unexpected record", 10);
            handshake.insert(handshake.end(), record.begin(), record.end());
        }
    }

    // Reads the next message and refuses one of any other type with alert 10.
    bool expect(std::uint8_t wanted, Bytes &body, bool keepOut = false)
    {
        std::uint8_t type = 0;
        if (!nextMessage(type, body, keepOut))
            return false;
        if (type != wanted) {
            note({{"event", "unexpected"}, {"type", type}});
            return fail("unexpected message", 10);
        }
        return true;
    }

    bool loadCredentials()
    {
        BIO *bio = BIO_new_file(script.keyFile.c_str(), "r");
        // Key and certificates are PEM from the script's files; the certificate file may hold
        // several, kept and sent in file order.
        key.reset(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
        BIO_free(bio);
        bio = BIO_new_file(script.certFile.c_str(), "r");
        while (X509 *c = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr)
            chain.push_back(c);
        BIO_free(bio);
        // The failed read that ends the PEM loop leaves errors queued; clearing them keeps them
        // out of later reports.
        ERR_clear_error();
        if (!key || chain.empty())
            return fail("cannot load the server certificate or key", 80);
        return true;
    }

    bool takeClientHello(const Bytes &body, std::vector<std::uint16_t> &offered)
    {
        // ClientHello: 2-byte version, 32-byte random, session id (skipped), 2-byte suite list,
        // 1-byte compression list, then optional extensions.
        Cursor c{body.data(), body.size()};
        const unsigned version = c.num(2);
        const std::uint8_t *random = c.take(32);
        c.vec(1);
        Cursor suites = c.vec(2);
        Cursor compressions = c.vec(1);
        if (!c.ok)
            return fail("bad client hello", 50);
        // random is non-null here, since c.ok still held after its take.
        std::memcpy(clientRandom, random, 32);
        QJsonArray suiteList, curves, formats;
        // Suites are read two bytes at a time; an odd trailing byte is ignored.
        while (suites.n >= 2) {
            offered.push_back(static_cast<std::uint16_t>(suites.num(2)));
            suiteList.append(offered.back());
        }
        // Extensions are parsed only when bytes remain after the compression list.
        if (c.n > 0) {
            Cursor extensions = c.vec(2);
            while (extensions.ok && extensions.n > 0) {
                const unsigned type = extensions.num(2);
                Cursor data = extensions.vec(2);
                // 0x000b is ec_point_formats and 0x000a the supported curves list of RFC 4492;
                // other extensions are skipped whole by vec.
                if (type == 0x000b) {
                    clientPointFormats = true;
                    Cursor list = data.vec(1);
                    while (list.n > 0)
                        formats.append(static_cast<int>(list.num(1)));
                } else if (type == 0x000a) {
                    Cursor list = data.vec(2);
                    while (list.n >= 2)
                        curves.append(static_cast<int>(list.num(2)));
                }
            }
            if (!extensions.ok)
                return fail("bad client hello extensions", 50);
        }
        // compressions logs the byte count of the compression list, one byte per method.
        note({{"event", "client_hello"},
              {"version", static_cast<int>(version)},
              {"suites", suiteList},
              {"compressions", static_cast<int>(compressions.n)},
              {"point_formats", formats},
              {"curves", curves}});
        return true;
    }

    Bytes certificateBody()
    {
        // Each certificate gets a 3-byte length then its DER; i2d_X509 runs once to size and once
        // to write in place.
        Bytes list;
        for (X509 *c : chain) {
            const int length = i2d_X509(c, nullptr);
            put24(list, static_cast<std::size_t>(length));
            const std::size_t at = list.size();
            list.resize(at + static_cast<std::size_t>(length));
            unsigned char *p = list.data() + at;
            i2d_X509(c, &p);
        }
        Bytes body;
        // The whole list is wrapped in a 3-byte total length.
        put24(body, list.size());
        body.insert(body.end(), list.begin(), list.end());
        return body;
    }

    // ECParameters (named curve), our ephemeral SM2-curve point, and an SM2
    // signature over SM3(client random || server random || parameters).
    bool serverKeyExchange(Bytes &body)
    {
        // A fresh ephemeral scalar on the SM2 curve for each handshake, kept in State for the
        // client's point.
        group = EC_GROUP_new_by_curve_name(NID_sm2);
        ephemeral = BN_secure_new();
        EC_POINT *point = group ? EC_POINT_new(group) : nullptr;
        std::uint8_t encoded[65];
        // The scalar is drawn below the group order and must not be zero; the point is encoded
        // uncompressed, 04 || x || y, exactly 65 bytes.
        bool ok = point && BN_priv_rand_range(ephemeral, EC_GROUP_get0_order(group)) == 1 && !BN_is_zero(ephemeral) &&
                  EC_POINT_mul(group, point, ephemeral, nullptr, nullptr, nullptr) == 1 &&
                  EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, nullptr) ==
                      sizeof encoded;
        EC_POINT_free(point);
        if (!ok)
            return fail("cannot make the ephemeral key: " + opensslErrors(), 80);
        // curve_type 3 (named_curve), the curve id from the script, then the point with a 1-byte
        // length.
        put8(body, 3);
        put16(body, static_cast<unsigned>(script.curve));
        put8(body, sizeof encoded);
        append(body, encoded, sizeof encoded);
        Bytes signed_(clientRandom, clientRandom + 32);
        append(signed_, serverRandom, 32);
        signed_.insert(signed_.end(), body.begin(), body.end());
        // The fault adds a byte to the signed input only, so the signature does not match the
        // bytes the client checks.
        if (script.fault == "badSignature")
            signed_.push_back(0);
        const Bytes hash = digest("SM3", signed_);
        Bytes signature;
        if (!sm2SignDigest(hash, signature))
            return false;
        // Final layout: parameters, 2-byte signature length, signature; the insert and swap put
        // the parameters ahead of the signature.
        put16(body, static_cast<unsigned>(signature.size()));
        signature.insert(signature.begin(), body.begin(), body.end());
        body.swap(signature);
        return true;
    }

    // SM2 over a digest as given (no Z value), DER.
    bool sm2SignDigest(const Bytes &hash, Bytes &signature)
    {
        // A non-SM2 server key fails here with alert 80, before any ServerKeyExchange is sent.
        if (!isSm2(key.get()))
            return fail("an ECDHE-SM1 suite needs an SM2 server key", 80);
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        std::size_t length = 0;
        // The first call asks for the largest signature size and the second writes it; the DER
        // signature can be shorter, hence the second resize.
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()) != 1)
            return fail("sm2 sign failed: " + opensslErrors(), 80);
        signature.resize(length);
        if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, hash.data(), hash.size()) != 1)
            return fail("sm2 sign failed: " + opensslErrors(), 80);
        signature.resize(length);
        return true;
    }

    bool takeClientCertificate(const Bytes &body)
    {
        Cursor c{body.data(), body.size()};
        // Certificate message: a 3-byte total, then each certificate with its own 3-byte length.
        Cursor list = c.vec(3);
        int count = 0;
        STACK_OF(X509) *rest = sk_X509_new_null();
        while (list.ok && list.n > 0) {
            Cursor item = list.vec(3);
            const unsigned char *p = item.p;
            X509 *cert = item.ok ? d2i_X509(nullptr, &p, static_cast<long>(item.n)) : nullptr;
            // Decoding stops at the first entry that is not a certificate.
            if (!cert)
                break;
            // The first certificate is the client's and stays in State; the rest go to rest, used
            // only as intermediates for the check and freed below.
            if (count++ == 0)
                clientCert = cert;
            else
                sk_X509_push(rest, cert);
        }
        QJsonObject entry{{"event", "certificate"}, {"count", count}};
        if (clientCert) {
            char subject[256];
            X509_NAME_oneline(X509_get_subject_name(clientCert), subject, sizeof subject);
            entry["subject"] = subject;
            EVP_PKEY *pub = X509_get0_pubkey(clientCert);
            entry["key"] = isSm2(pub) ? "SM2" : EVP_PKEY_get_base_id(pub) == EVP_PKEY_RSA ? "RSA" : "other";
            // A fresh store from script.caFile for each check; with no caFile the certificate
            // counts as unverified.
            X509_STORE *store = X509_STORE_new();
            X509_STORE_CTX *ctx = X509_STORE_CTX_new();
            bool verified = store && ctx && !script.caFile.empty() &&
                            X509_STORE_load_file(store, script.caFile.c_str()) == 1 &&
                            X509_STORE_CTX_init(ctx, store, clientCert, rest) == 1;
            if (verified) {
                // sm2Recheck lets SM2 signatures made with the distinguishing id pass.
                X509_STORE_CTX_set_verify_cb(ctx, sm2Recheck);
                verified = X509_verify_cert(ctx) == 1;
            }
            if (!verified && ctx)
                entry["verify_error"] = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
            X509_STORE_CTX_free(ctx);
            X509_STORE_free(store);
            ERR_clear_error();
            // A failed check is logged and kept in clientVerified but does not end the handshake;
            // only a malformed message does.
            entry["verified"] = verified;
            clientVerified = verified;
        }
        sk_X509_pop_free(rest, X509_free);
        note(entry);
        if (!c.ok || !list.ok)
            return fail("bad client certificate message", 50);
        return true;
    }

    bool takeClientKeyExchange(const Bytes &body)
    {
        // head logs the first two bytes at most, the length prefix in the RSA and ECC forms.
        QJsonObject entry{{"event", "client_key_exchange"}, {"length", static_cast<int>(body.size())}};
        entry["head"] = QString::fromStdString(hex(body.data(), std::min<std::size_t>(body.size(), 2)));
        Cursor c{body.data(), body.size()};
        if (suite->exchange == Exchange::Rsa) {
            // RSA: a vector with a 2-byte length holding PKCS#1 v1.5 ciphertext, with nothing
            // after it; the plaintext must be exactly 48 bytes.
            Cursor sealed = c.vec(2);
            std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
            std::size_t length = 0;
            Bytes plain(512);
            length = plain.size();
            const bool ok = sealed.ok && c.n == 0 && ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                            EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, sealed.p, sealed.n) == 1 && length == 48;
            // The event is logged before the result, so it appears even when decryption fails.
            note(entry);
            if (!ok)
                return fail("rsa decrypt failed: " + opensslErrors(), 51);
            premaster.assign(plain.begin(), plain.begin() + 48);
        } else if (suite->exchange == Exchange::Ecdhe) {
            // ECDHE: a client point with a 1-byte length; the premaster is the x coordinate of
            // ephemeral times that point, left-padded to 32 bytes. It needs group and ephemeral,
            // which run always creates for ECDHE suites.
            Cursor point = c.vec(1);
            note(entry);
            EC_POINT *peer = EC_POINT_new(group);
            EC_POINT *shared = EC_POINT_new(group);
            BIGNUM *x = BN_new();
            premaster.assign(32, 0);
            const bool ok = point.ok && c.n == 0 && peer && shared && x &&
                            EC_POINT_oct2point(group, peer, point.p, point.n, nullptr) == 1 &&
                            EC_POINT_mul(group, shared, nullptr, peer, ephemeral, nullptr) == 1 &&
                            EC_POINT_get_affine_coordinates(group, shared, x, nullptr, nullptr) == 1 &&
                            BN_bn2binpad(x, premaster.data(), 32) == 32;
            EC_POINT_free(peer);
            EC_POINT_free(shared);
            BN_free(x);
            if (!ok)
                return fail("bad client point", 47);
        } else {
            // 2-byte length, 04 || x || y || C2 || C3, then one byte more.
            Cursor sealed = c.vec(2);
            // Bytes after the ciphertext vector are counted in the log rather than refused.
            entry["extra"] = static_cast<int>(c.n);
            note(entry);
            // 97 = 1 (the 04) + 64 (x and y) + 32 (C3), so at least one byte of C2 is required.
            if (!sealed.ok || sealed.n < 97 + 1 || sealed.p[0] != 4)
                return fail("bad sm2 ciphertext", 50);
            // A 146-byte ciphertext holds 49 bytes of C2 at offset 65 and C3 in its last 32 bytes.
            const std::size_t messageLength = sealed.n - 97;
            Bytes fields = derInteger(sealed.p + 1, 32);
            const Bytes y = derInteger(sealed.p + 33, 32);
            fields.insert(fields.end(), y.begin(), y.end());
            // OpenSSL reads SEQUENCE {x, y, C3, C2}, so the tail C3 goes in before C2.
            derElement(fields, 0x04, Bytes(sealed.p + 65 + messageLength, sealed.p + sealed.n));
            derElement(fields, 0x04, Bytes(sealed.p + 65, sealed.p + 65 + messageLength));
            Bytes der;
            derElement(der, 0x30, fields);
            std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
            Bytes plain(der.size());
            std::size_t length = plain.size();
            if (!isSm2(key.get()) || !ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
                EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, der.data(), der.size()) != 1)
                return fail("sm2 decrypt failed: " + opensslErrors(), 51);
            // The premaster is every decrypted byte, whatever their count; prf splits any length.
            premaster.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
        }
        return true;
    }

    // RSA: the signed bytes recovered; SM2: checked over the SM3 and the SHA-1
    // handshake hash in turn, SM3 with the client key's Z value.
    bool takeCertificateVerify(const Bytes &body, const Bytes &sha1Hash, const Bytes &sm3Hash)
    {
        // The signature is a vector with a 2-byte length that fills the message.
        Cursor c{body.data(), body.size()};
        Cursor signature = c.vec(2);
        EVP_PKEY *pub = X509_get0_pubkey(clientCert);
        QJsonObject entry{{"event", "certificate_verify"}};
        std::string covered;
        // RSA: the PKCS#1 block is recovered and compared whole with the 32-byte SM3 or 20-byte
        // SHA-1 transcript hash, without a DigestInfo.
        if (signature.ok && c.n == 0 && EVP_PKEY_get_base_id(pub) == EVP_PKEY_RSA) {
            std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr));
            Bytes recovered(512);
            std::size_t length = recovered.size();
            if (ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &length, signature.p, signature.n) == 1) {
                recovered.resize(length);
                entry["signed_length"] = static_cast<int>(length);
                if (recovered == sm3Hash)
                    covered = "sm3";
                else if (recovered == sha1Hash)
                    covered = "sha1";
            }
        } else if (signature.ok && c.n == 0 && isSm2(pub)) {
            // SM2: a digest-verify with SM3 and the distinguishing id over the hash bytes, SM3
            // hash tried first; the first that verifies sets covered.
            for (const Bytes *hash : {&sm3Hash, &sha1Hash}) {
                std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
                EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
                EVP_MD *sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
                bool ok = md && ctx && EVP_PKEY_CTX_set1_id(ctx, kSm2Id, 16) == 1;
                if (ok)
                    EVP_MD_CTX_set_pkey_ctx(md.get(), ctx);
                ok = ok && EVP_DigestVerifyInit(md.get(), nullptr, sm3, nullptr, pub) == 1 &&
                     EVP_DigestVerify(md.get(), signature.p, signature.n, hash->data(), hash->size()) == 1;
                EVP_MD_free(sm3);
                md.reset();
                EVP_PKEY_CTX_free(ctx);
                ERR_clear_error();
                if (ok) {
                    covered = hash == &sm3Hash ? "sm3" : "sha1";
                    entry["signed_length"] = static_cast<int>(hash->size());
                    break;
                }
            }
        }
        ERR_clear_error();
        entry["covers"] = QString::fromStdString(covered);
        // The suite's MAC hash decides which coverage passes: an SM3 suite needs the SM3
        // transcript hash signed, a SHA-1 suite the SHA-1 one.
        const std::string wanted = suite->sm3 ? "sm3" : "sha1";
        entry["ok"] = covered == wanted;
        note(entry);
        if (covered != wanted)
            return fail("bad certificate verify", 51);
        return true;
    }

    // verify_data: 12 bytes of PRF(master, label, MD5 || SHA-1 || SM3 of
    // the transcript).
    Bytes finished(const std::string &label, bool stock = false)
    {
        // The seed is 16 + 20 + 32 = 68 bytes, or 36 with the stock PRF, which leaves SM3 out.
        Bytes seed = digest("MD5", transcript);
        const Bytes sha1 = digest("SHA1", transcript);
        seed.insert(seed.end(), sha1.begin(), sha1.end());
        if (!stock) {
            const Bytes sm3 = digest("SM3", transcript);
            seed.insert(seed.end(), sm3.begin(), sm3.end());
        }
        return prf(master, label, seed, 12, stock);
    }

    bool deriveKeys()
    {
        Bytes randoms(clientRandom, clientRandom + 32);
        append(randoms, serverRandom, 32);
        // Master secret from client random then server random, 48 bytes.
        master = prf(premaster, "master secret", randoms, 48);
        Bytes swapped(serverRandom, serverRandom + 32);
        append(swapped, clientRandom, 32);
        const std::size_t macLength = suite->sm3 ? 32 : 20;
        // The key block takes server random first. With SM3 it is 2 * (32 + 16 + 16) = 128 bytes,
        // of which only the two MAC keys are taken: the client write MAC for reading, then the
        // server write MAC for writing.
        const Bytes block = prf(master, "key expansion", swapped, 2 * (macLength + 16 + 16));
        // Both start at sequence 0 and become live only when copied into reading or writing at a
        // ChangeCipherSpec.
        pendingRead = Direction{true, suite->sm3, Bytes(block.begin(), block.begin() + macLength), 0};
        pendingWrite = Direction{true, suite->sm3,
                                 Bytes(block.begin() + static_cast<std::ptrdiff_t>(macLength),
                                       block.begin() + static_cast<std::ptrdiff_t>(2 * macLength)),
                                 0};
        return master.size() == 48;
    }

    bool run()
    {
        // Fixed order: ClientHello, our ServerHello to ServerHelloDone, client Certificate if
        // asked, ClientKeyExchange, CertificateVerify if a certificate came, client Finished, then
        // our ChangeCipherSpec and Finished and the scripted records.
        Bytes body;
        if (!expect(kClientHello, body))
            return false;
        std::vector<std::uint16_t> offered;
        if (!takeClientHello(body, offered))
            return false;
        if (script.fault == "close") {
            ::close(fd);
            // Closing before fail means no alert is sent and the destructor does not close the
            // socket again.
            fd = -1;
            return fail("closed after the client hello, as scripted", 0);
        }
        if (script.fault == "silence") {
            std::uint8_t type = 0;
            Bytes rest;
            // Reads and drops records until the client closes or the handshake timeout ends the
            // wait.
            while (nextRecord(type, rest) > 0) {
            }
            return fail("silent after the client hello, as scripted", 0);
        }
        // Preference follows the script's order, not the client's: the first script suite the
        // client offered wins.
        for (std::uint16_t id : script.suites)
            if (!suite && std::find(offered.begin(), offered.end(), id) != offered.end())
                suite = findSuite(id);
        if (!suite)
            return fail("no shared cipher", 40);
        // Credentials load only after a suite is chosen, so a missing key ends the connection with
        // alert 80 after the ClientHello.
        if (!loadCredentials())
            return false;

        RAND_bytes(serverRandom, sizeof serverRandom);
        Bytes hello;
        // TLS 1.0 version, random, empty session id, the suite, null compression.
        put16(hello, 0x0301);
        append(hello, serverRandom, 32);
        put8(hello, 0);
        put16(hello, suite->id);
        put8(hello, 0);
        // 6 bytes of extensions: type 0x000b, length 2, a list of one format, 0 (uncompressed) or
        // 1 under the noUncompressed fault.
        if (clientPointFormats && suite->exchange != Exchange::Rsa) {
            put16(hello, 6);
            put16(hello, 0x000b);
            put16(hello, 2);
            put8(hello, 1);
            put8(hello, script.fault == "noUncompressed" ? 1 : 0);
        }
        sendHandshake(kServerHello, hello);
        sendHandshake(kCertificate, certificateBody());
        // ECDHE suites always send ServerKeyExchange; ECC ones only under the skeInEcc fault.
        if (suite->exchange == Exchange::Ecdhe || (suite->exchange == Exchange::Ecc && script.fault == "skeInEcc")) {
            Bytes exchange;
            if (!serverKeyExchange(exchange))
                return false;
            sendHandshake(kServerKeyExchange, exchange);
        }
        if (script.requestClientCert) {
            Bytes request;
            // Two certificate types, rsa_sign and ecdsa_sign, then an empty list of CA names.
            put8(request, 2);
            put8(request, 1);  // rsa_sign
            put8(request, 64); // ecdsa_sign
            put16(request, 0);
            sendHandshake(kCertificateRequest, request);
        }
        sendHandshake(kServerHelloDone, {});

        if (script.requestClientCert && (!expect(kCertificate, body) || !takeClientCertificate(body)))
            return false;
        if (!expect(kClientKeyExchange, body) || !takeClientKeyExchange(body) || !deriveKeys())
            return false;
        // CertificateVerify is expected only when the client sent a certificate; its hashes are
        // taken first, over the transcript up to ClientKeyExchange.
        if (clientCert) {
            const Bytes sha1 = digest("SHA1", transcript), sm3 = digest("SM3", transcript);
            if (!expect(kCertificateVerify, body) || !takeCertificateVerify(body, sha1, sm3))
                return false;
        }
        // The expected value is computed before the Finished is read, and keepOut keeps that
        // Finished out of the transcript meanwhile.
        const Bytes expected = finished("client finished");
        if (!expect(kFinished, body, true))
            return false;
        const bool finishedOk = body == expected;
        QJsonObject entry{{"event", "finished"}, {"ok", finishedOk}};
        // With logSecrets the randoms, premaster and transcript go to the log, enough to rebuild
        // every key of the connection.
        if (script.logSecrets) {
            entry["client_random"] = QString::fromStdString(hex(clientRandom, 32));
            entry["server_random"] = QString::fromStdString(hex(serverRandom, 32));
            entry["premaster"] = QString::fromStdString(hex(premaster));
            entry["transcript"] = QString::fromStdString(hex(transcript));
            entry["verify_data"] = QString::fromStdString(hex(body));
        }
        // The client Finished is added now under a rebuilt header (type 20, length 12) so that our
        // Finished covers it.
        transcript.insert(transcript.end(), {kFinished, 0, 0, 12});
        transcript.insert(transcript.end(), body.begin(), body.end());
        if (!finishedOk) {
            note(entry);
            return fail("bad client finished", 51);
        }
        // ChangeCipherSpec goes out unprotected; writing switches right after, so the Finished
        // that follows carries MAC and padding.
        const std::uint8_t one = 1;
        sendRecord(kChangeCipherSpec, &one, 1);
        writing = pendingWrite;
        // With the stockPrf fault the server Finished uses the stock PRF and a seed without SM3,
        // so it differs from what the national PRF gives.
        const Bytes ours = finished("server finished", script.fault == "stockPrf");
        if (script.logSecrets)
            entry["server_verify_data"] = QString::fromStdString(hex(ours));
        note(entry);
        sendHandshake(kFinished, ours);
        established = true;
        note({{"event", "established"}, {"suite", suite->name}});
        // Zero-length application-data records, each still with MAC and padding; a non-null
        // pointer is passed with length 0.
        const std::uint8_t none = 0;
        for (int i = 0; i < script.emptyRecords; ++i)
            if (!sendRecord(kApplicationData, &none, 0))
                return false;
        // Scripted records go out after the handshake, rounds times in list order, under the write
        // keys.
        for (int round = 0; round < script.rounds; ++round)
            for (const Script::Record &record : script.records)
                if (!sendRecord(record.type, record.body.data(), record.body.size()))
                    return fail("the client went while records were sent", 0);
        return true;
    }
};

// The log opens for appending, so events from several connections gather in one file.
Server::Server(Script script) : d(std::make_unique<State>())
{
    d->script = std::move(script);
    if (!d->script.logFile.empty())
        d->log.open(d->script.logFile, std::ios::app);
}

Server::~Server() = default;

// Takes the socket, which State's destructor closes; must precede read and write, which refuse
// until established.
bool Server::handshake(int fd)
{
    const OpenSslErrorScope clean;
    d->fd = fd;
    return d->run();
}

long Server::read(std::uint8_t *buffer, std::size_t capacity)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    // Buffered plaintext is served first; only when it is empty is another record read, waiting
    // without a timeout after the handshake.
    while (s.plain.empty()) {
        // Before the handshake completes reads give -1; after end of stream they keep giving 0.
        if (!s.established || s.closed)
            return s.closed ? 0 : -1;
        std::uint8_t type = 0;
        Bytes body;
        const int r = s.nextRecord(type, body);
        if (r <= 0) {
            s.closed = r == 0;
            return r == 0 ? 0 : -1;
        }
        if (type == kAlert) {
            s.note({{"event", "alert"},
                    {"level", body.size() > 0 ? body[0] : 0},
                    {"description", body.size() > 1 ? body[1] : 0}});
            // close_notify (description 0) ends the stream with 0; another fatal (level 2) alert
            // gives -1; warnings are skipped.
            if (body.size() > 1 && body[1] == 0) {
                s.closed = true;
                return 0;
            }
            if (!body.empty() && body[0] == 2)
                return -1;
            continue;
        }
        if (type != kApplicationData) {
            s.fail("unexpected record after the handshake", 10);
            return -1;
        }
        // Empty records add nothing, so the loop reads again.
        if (!body.empty())
            s.note({{"event", "data"}, {"length", static_cast<int>(body.size())}});
        s.plain.insert(s.plain.end(), body.begin(), body.end());
    }
    // At most capacity bytes leave; the rest waits in plain for the next call.
    const std::size_t count = std::min(capacity, s.plain.size());
    std::memcpy(buffer, s.plain.data(), count);
    s.plain.erase(s.plain.begin(), s.plain.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<long>(count);
}

bool Server::write(const std::uint8_t *data, std::size_t length)
{
    const OpenSslErrorScope clean;
    if (!d->established || d->fd < 0)
        return false;
    // Data is cut into records of at most 16384 bytes: 40000 bytes go as 16384, 16384 and 7232.
    // Zero length sends no record.
    for (std::size_t at = 0; at < length; at += 16384)
        if (!d->sendRecord(kApplicationData, data + at, std::min<std::size_t>(16384, length - at)))
            return false;
    return true;
}

void Server::close()
{
    const OpenSslErrorScope clean;
    if (d->fd < 0)
        return;
    // close_notify is sent only after a completed handshake.
    if (d->established) {
        const std::uint8_t body[2] = {1, 0};
        d->sendRecord(kAlert, body, 2);
    }
    ::close(d->fd);
    // With fd at -1, later close and write calls and the destructor leave the socket alone.
    d->fd = -1;
}

int Server::socket() const
{
    return d->fd;
}

std::size_t Server::pending() const
{
    // Bytes already opened count first.
    if (!d->plain.empty())
        return d->plain.size();
    // A whole record already taken off the socket: polling the socket would
    // not show it. Its size stands in until it is opened.
    const Bytes &in = d->in;
    // A header declaring 100 bytes with 105 bytes in in gives 105.
    if (in.size() >= 5 && in.size() >= 5 + static_cast<std::size_t>(in[3] << 8 | in[4]))
        return 5 + static_cast<std::size_t>(in[3] << 8 | in[4]);
    return 0;
}

std::uint16_t Server::suite() const
{
    return d->suite ? d->suite->id : 0;
}

std::string Server::error() const
{
    return d->error;
}

std::string Server::peerSubject() const
{
    if (!d->clientCert)
        return {};
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(d->clientCert), subject, sizeof subject);
    return subject;
}

bool Server::peerVerified() const
{
    // A certificate that failed the check gives false here while peerSubject still names it.
    return d->clientCert && d->clientVerified;
}

} // namespace gmtls
