// The client's face: loading its identity, connecting, the handshake in
// order, and application data once it is up.

#include "AppConfig.h"
#include "HostLookup.h"
#include "Logging.h"
#include "OpenSslErrorScope.h"
#include "OpenSslLegacyProvider.h"
#include "certcheck.h"
#include "smcrypto.h"
#include "tlsstate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tls;

namespace {

// Copies the private scalar of an SM2 key out of the EVP key into an SM2Key. BN_bn2binpad fails
// unless the scalar fits 32 bytes, and then none is returned; the byte copy and the BIGNUM are
// wiped on every path that got a scalar.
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

void defaultLog(int level, const std::string &text)
{
    // Levels 0 and 1 log as errors, 2 as warnings, 3 and 4 as info, and anything above as verbose.
    if (level <= 1)
        KZLOG_ERROR("{}", text);
    else if (level == 2)
        KZLOG_WARN("{}", text);
    else if (level <= 4)
        KZLOG_INFO("{}", text);
    else
        KZLOG_VERBOSE("{}", text);
}

std::string addressText(const HostLookup::Address &address)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    // Only the numeric host and service are asked for, so no reverse lookup runs; on failure the
    // generic "an address" keeps the log line readable.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&address.address), address.length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "an address";
    return std::string(host) + ":" + service;
}

} // namespace

std::string tls::opensslErrors()
{
    std::string text;
    unsigned long code;
    char buffer[256];
    // Drains OpenSSL's whole error queue, joining the entries with "; "; the result is empty when
    // the queue was empty.
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += text.empty() ? "" : "; ";
        text += buffer;
    }
    return text;
}

int tls_default_timeout_ms()
{
    bool ok = false;
    const int seconds = AppConfig::shared().value(QLatin1String(kTlsTimeoutKey)).trimmed().toInt(&ok);
    // Example: a configured "45" gives 45000; empty, non-numeric, zero or negative values fall
    // back to 30000.
    return ok && seconds > 0 ? seconds * 1000 : 30000;
}

TlsClient::State::~State()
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
    // The master secret is wiped before its storage goes away.
    OPENSSL_cleanse(master.data(), master.size());
}

void TlsClient::State::log(int level, const std::string &text) const
{
    if (config.log)
        config.log(level, text);
    else
        defaultLog(level, text);
}

void TlsClient::State::step(const char *text) const
{
    log(5, std::string("SSL state: ") + text);
}

bool TlsClient::State::run()
{
    const bool sm1 = sm1_allowed();
    // Builds offered from the configured suites, or the DEFAULT list when none are configured. It
    // keeps only suites that suiteById knows, drops SM1 suites unless configuration allows them,
    // and drops duplicates while keeping first-seen order.
    for (std::uint16_t id : config.suites.empty() ? tls_cipher_list("DEFAULT") : config.suites)
        if (suiteById(id) && (sm1 || !suiteById(id)->sm1()) &&
            std::find(offered.begin(), offered.end(), id) == offered.end())
            offered.push_back(id);
    if (offered.empty())
        return fail(AD_NONE, "no cipher suites available");
    // The ClientHello must be fully sent, with a blocking flush, before any server message is
    // awaited.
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
    // Ephemeral suites require a ServerKeyExchange right after Certificate; other suites go
    // straight to the optional CertificateRequest.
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
    // ServerHelloDone carries no body; any bytes in it are a decode error.
    if (!body.empty())
        return fail(AD_DECODE_ERROR, "bad server done");
    step("SSLv3/TLS read server done");

    // A requested Certificate goes out before the ClientKeyExchange. CertificateVerify follows
    // only after the keys are derived, and only when takeCertificateRequest set canAnswer.
    if (requested)
        sendCertificate(canAnswer);
    TlsBytes premaster;
    const bool keyExchanged = sendClientKeyExchange(premaster) && deriveKeys(premaster);
    // The premaster is wiped whether key exchange and derivation succeeded or not.
    OPENSSL_cleanse(premaster.data(), premaster.size());
    if (!keyExchanged)
        return false;
    if (requested && canAnswer && !sendCertificateVerify())
        return false;
    // ChangeCipherSpec is sealed under the old write state. Only then does the pending state take
    // over, so Finished goes out under the new keys.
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
    // Until the server's ChangeCipherSpec only alerts may arrive; leftover handshake bytes or any
    // other record type end the handshake.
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
    // The ChangeCipherSpec body must be exactly the single byte 1.
    if (length != 1 || data[0] != 1)
        return fail(AD_ILLEGAL_PARAMETER, "bad ChangeCipherSpec");
    readState = std::move(pendingRead);
    step("SSLv3/TLS read ChangeCipherSpec");
    // The expected Finished is computed over the transcript as it stands before the server's
    // Finished message is taken.
    const TlsBytes expected = tls1_finished(master, false, transcript, prf());
    if (!expectMessage(HS_FINISHED, body))
        return false;
    // CRYPTO_memcmp compares in constant time; a wrong length or a mismatch both fail with
    // decrypt_error.
    if (body.size() != TLS_FINISHED_LEN || CRYPTO_memcmp(body.data(), expected.data(), TLS_FINISHED_LEN) != 0)
        return fail(AD_DECRYPT_ERROR, "digest check failed");
    step("SSLv3/TLS read finished");
    established = true;
    // Swapping with an empty buffer frees the transcript's storage, not just its contents.
    TlsBytes().swap(transcript);
    step("SSL negotiation finished successfully");
    log(4, std::string("TLS 1.0 established with ") + suite->name);
    return true;
}

TlsClient::TlsClient() : d(std::make_unique<State>()) {}

TlsClient::~TlsClient() = default;

std::unique_ptr<TlsClient> TlsClient::create(const TlsClientConfig &config, std::string *error)
{
    const OpenSslErrorScope clean;
    std::unique_ptr<TlsClient> client(new TlsClient());
    State &s = *client->d;
    s.config = config;
    // refuse logs the message with any queued OpenSSL detail, but hands only the plain message
    // back through error.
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
        // If the first parse fails, the error queue is cleared, the legacy provider is loaded, and
        // parsing is tried once more.
        int parsed = PKCS12_parse(p12, password, &s.clientKey, &s.clientCert, &s.clientChain);
        if (parsed != 1) {
            ERR_clear_error();
            loadOpenSslLegacyProvider();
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
        // An SM2 key is also turned into an SM2Key; if that fails, the file is refused as if it
        // held no key.
        if (isSm2Key(s.clientKey) && !(s.clientSm2 = sm2PrivateKey(s.clientKey)))
            return refuse("can't load private key from PKCS#12 file '" + file + "'");
    }
    if (!config.pinnedServerCertFile.empty()) {
        BIO *bio = BIO_new_file(config.pinnedServerCertFile.c_str(), "r");
        // Only the first PEM certificate in the file is read.
        s.pinnedServer = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (!s.pinnedServer)
            return refuse("can't load certificate '" + config.pinnedServerCertFile + "'");
    }
    return client;
}

bool TlsClient::connect(const std::string &host, std::uint16_t port)
{
    return connect(std::vector<std::string>{host}, port);
}

bool TlsClient::connect(const std::vector<std::string> &hosts, std::uint16_t port)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    // end bounds the lookups, the TCP connects and, through deadline, the handshake.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(s.config.timeoutMs);
    s.deadline = end;
    std::string names;
    std::string failure;
    std::vector<HostLookup::Address> addresses;
    for (const std::string &host : hosts) {
        names += (names.empty() ? "" : ",") + host;
        // The lookup runs where a stop or a quit need not wait for it.
        const HostLookup::Answer found =
            HostLookup::resolve(host, std::to_string(port), AF_UNSPEC, SOCK_STREAM, end, s.config.cancelFd);
        // Addresses of every host that answers are pooled in order. A failed lookup is remembered
        // and the next host is tried, while a cancelled one ends connect at once.
        if (found.outcome == HostLookup::Outcome::Answered) {
            addresses.insert(addresses.end(), found.addresses.begin(), found.addresses.end());
            continue;
        }
        failure = "cannot resolve " + host + ": " + found.reason();
        if (found.outcome == HostLookup::Outcome::Cancelled)
            return s.fail(AD_NONE, failure);
    }
    // With no address at all, the last lookup failure is reported, or a generic message naming
    // every host.
    if (addresses.empty())
        return s.fail(AD_NONE, failure.empty() ? "cannot resolve " + names + ": no address" : failure);
    std::string reason;
    int fd = -1;
    for (std::size_t i = 0; i < addresses.size() && fd < 0; ++i) {
        const HostLookup::Address &a = addresses[i];
        // Each address left gets an equal share of the time left, so that
        // one that never answers does not starve the others.
        s.deadline = Clock::now() + (end - Clock::now()) / static_cast<long>(addresses.size() - i);
        fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&a.address), a.length);
        // A non-blocking connect in progress is finished by waiting for writability. A 0 from
        // waitSocket is a time-out, below 0 is an error, and otherwise SO_ERROR holds the outcome,
        // which is copied into errno.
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
            const int failed = errno;
            reason = std::strerror(failed);
            ::close(fd);
            fd = -1;
            // ECANCELED stops the loop rather than trying further addresses.
            if (failed == ECANCELED)
                break;
            if (i + 1 < addresses.size())
                s.log(2, "connect to " + addressText(a) + " failed: " + reason + "; trying the next address");
        }
    }
    // The handshake gets the whole remaining time, not the last address's share.
    s.deadline = end;
    if (fd < 0)
        return s.fail(AD_NONE, "connect to " + names + ":" + std::to_string(port) + " failed: " + reason);
    return handshake(fd);
}

bool TlsClient::handshake(int fd)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    // A client runs one handshake only; a second call, or one after connect, fails.
    if (s.fd >= 0 || s.established)
        return s.fail(AD_NONE, "handshake already run");
    s.fd = fd;
    // A zero deadline means handshake was called directly rather than through connect, so the full
    // time-out starts now.
    if (s.deadline == Clock::time_point{})
        s.deadline = Clock::now() + std::chrono::milliseconds(s.config.timeoutMs);
    const int flags = ::fcntl(fd, F_GETFL);
    // The socket is made non-blocking even when the caller passed a blocking one.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return s.fail(AD_NONE, std::string("fcntl: ") + std::strerror(errno));
    s.step("before SSL initialization");
    return s.run();
}

TlsIo TlsClient::read(std::uint8_t *buffer, std::size_t capacity, std::size_t &count)
{
    State &s = *d;
    count = 0;
    if (s.failed || !s.established)
        return TlsIo::Failed;
    // Plaintext kept from an earlier record is served first. Example: capacity 100 with 300 bytes
    // waiting returns 100 and leaves 200; the buffer is reset once it is fully read.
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
    const std::uint8_t *data = nullptr;
    std::size_t length = 0;
    const TlsIo result = readView(data, length);
    if (result != TlsIo::Ok)
        return result;
    count = std::min(capacity, length);
    std::memcpy(buffer, data, count);
    // Whatever did not fit in the caller's buffer is kept in plain for the next call.
    s.plain.insert(s.plain.end(), data + count, data + length);
    return TlsIo::Ok;
}

TlsIo TlsClient::readView(const std::uint8_t *&data, std::size_t &count)
{
    const OpenSslErrorScope clean;
    State &s = *d;
    data = nullptr;
    count = 0;
    if (s.failed || !s.established)
        return TlsIo::Failed;
    if (s.plainStart < s.plain.size()) {
        data = s.plain.data() + s.plainStart;
        count = s.plain.size() - s.plainStart;
        // Handed out whole; the buffer stays as it is until the next call.
        s.plainStart = s.plain.size();
        return TlsIo::Ok;
    }
    s.plain.clear();
    s.plainStart = 0;
    if (s.peerClosed)
        return TlsIo::Closed;
    for (;;) {
        // Our answers to what the peer sends wait for a peer that does not
        // read: past the mark we read no more until they have gone out.
        if (s.outputPending() > TLS_OUTPUT_HIGH_WATER) {
            const TlsIo flushed = s.flushNow();
            if (flushed == TlsIo::Failed)
                return flushed;
            if (s.outputPending() > TLS_OUTPUT_HIGH_WATER)
                return TlsIo::WantWrite;
        }
        std::uint8_t type = 0;
        std::uint8_t *body = nullptr;
        std::size_t length = 0;
        // takeRecord gives below 0 on a fatal error, 0 when no whole record is buffered, and above
        // 0 for a record. In the 0 case, receiveNow giving 0 means the socket had nothing, hence
        // WantRead.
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
            // Empty application-data records are skipped and the loop reads on.
            if (length == 0)
                continue;
            data = body;
            count = length;
            return TlsIo::Ok;
        case CT_ALERT:
            // A false return from takeAlert after a close_notify gives Closed; after anything
            // fatal it gives Failed.
            if (!s.takeAlert(body, length))
                return s.peerClosed && !s.failed ? TlsIo::Closed : TlsIo::Failed;
            continue;
        case CT_HANDSHAKE:
            s.handshakeBytes.insert(s.handshakeBytes.end(), body, body + length);
            // Only whole four-byte headers are judged. A HelloRequest is type HS_HELLO_REQUEST
            // with length zero, and each one is counted as a warning and answered with a
            // no_renegotiation warning.
            while (s.handshakeBytes.size() >= 4) {
                // Only an empty HelloRequest may come now; it is declined.
                if (s.handshakeBytes[0] != HS_HELLO_REQUEST || s.handshakeBytes[1] || s.handshakeBytes[2] ||
                    s.handshakeBytes[3]) {
                    s.fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
                    return TlsIo::Failed;
                }
                s.handshakeBytes.erase(s.handshakeBytes.begin(), s.handshakeBytes.begin() + 4);
                if (!s.countWarning())
                    return TlsIo::Failed;
                s.log(4, "renegotiation requested; declined");
                s.sendAlert(AL_WARNING, AD_NO_RENEGOTIATION);
                if (s.flushNow() == TlsIo::Failed)
                    return TlsIo::Failed;
            }
            continue;
        default:
            // Any other record type is fatal.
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
    // Pending ciphertext must leave first; WantWrite here means none of data was taken.
    const TlsIo flushed = s.flushNow();
    if (flushed != TlsIo::Ok)
        return flushed;
    if (length == 0)
        return TlsIo::Ok;
    // At most one record's plaintext, 16384 bytes, is taken per call; count tells the caller how
    // much.
    count = std::min(length, TLS_MAX_PLAINTEXT);
    // An empty record first, so that the chained IV of the record that
    // carries data is not one the peer's observer has seen.
    if (!s.writeState->seal(CT_APPLICATION_DATA, nullptr, 0, s.out) ||
        !s.writeState->seal(CT_APPLICATION_DATA, data, count, s.out)) {
        count = 0;
        s.fail(AD_INTERNAL_ERROR, "encryption failed");
        return TlsIo::Failed;
    }
    // Once sealed, the data counts as accepted: a flush that would block still returns Ok, leaving
    // the rest for flush().
    return s.flushNow() == TlsIo::Failed ? TlsIo::Failed : TlsIo::Ok;
}

TlsIo TlsClient::flush()
{
    const OpenSslErrorScope clean;
    // Without a socket there is nothing to flush.
    if (d->fd < 0)
        return TlsIo::Failed;
    return d->flushNow();
}

bool TlsClient::hasPendingOutput() const
{
    return d->outStart < d->out.size();
}

std::size_t TlsClient::pendingOutput() const
{
    return d->outputPending();
}

void TlsClient::lastRecordWasKeepAlive()
{
    State &s = *d;
    // Counters saved before the last record are taken back where they are higher, and the saved
    // values are cleared.
    s.emptyRecords = std::max(s.emptyRecords, s.emptyRecordsBefore);
    s.warnings = std::max(s.warnings, s.warningsBefore);
    s.emptyRecordsBefore = s.warningsBefore = 0;
}

std::size_t TlsClient::pendingPlaintext() const
{
    return d->plain.size() - d->plainStart;
}

bool TlsClient::inputDrained() const
{
    const State &s = *d;
    // Input is drained only when the last socket read found nothing and no plaintext waits.
    if (!s.drained || s.plainStart < s.plain.size())
        return false;
    const std::size_t have = s.inEnd - s.inStart;
    // Fewer than five bytes cannot hold a record header. Otherwise the length in bytes 3 and 4
    // decides: 10 bytes buffered against a length of 300 is under 305, so no whole record waits.
    if (have < 5)
        return true;
    const std::uint8_t *p = s.in.data() + s.inStart;
    return have < 5 + static_cast<std::size_t>(p[3] << 8 | p[4]);
}

void TlsClient::close()
{
    const OpenSslErrorScope clean;
    State &s = *d;
    if (s.fd < 0)
        return;
    // close_notify is sent only on an established, healthy connection that has not sent it yet,
    // and it is flushed once without waiting.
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
    // 0 before a suite is negotiated.
    return d->suite ? d->suite->id : 0;
}

std::string TlsClient::lastError() const
{
    return d->error;
}
