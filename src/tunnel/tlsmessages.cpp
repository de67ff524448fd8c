// The hellos, the certificate request and our certificate message.

#include "certcheck.h"
#include "tlsstate.h"

#include <algorithm>
#include <cstring>
#include <openssl/rand.h>

using namespace tls;

namespace {

// True for EC keys and, through isSm2Key, for SM2 keys; a null key gives false.
bool isEcKey(EVP_PKEY *key)
{
    return key && (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC || isSm2Key(key));
}

} // namespace

// Layout: version, random, empty session id, and the suite list prefixed by its size in bytes
// (three suites give 6). Then a single null compression method, and the EC extensions only when
// ecExtensions is set.
TlsBytes tls::clientHelloBody(const std::uint8_t random[TLS_RANDOM_LEN], const std::vector<std::uint16_t> &suites,
                              bool ecExtensions)
{
    TlsBytes body;
    put16(body, kVersion);
    putBytes(body, random, TLS_RANDOM_LEN);
    put8(body, 0); // no session to resume
    put16(body, static_cast<unsigned>(suites.size() * 2));
    for (std::uint16_t id : suites)
        put16(body, id);
    put8(body, 1);
    put8(body, 0); // no compression
    if (ecExtensions) {
        TlsBytes extensions;
        put16(extensions, kExtPointFormats);
        // Extension data of 4 bytes: a one-byte list length of 3, then the three formats.
        put16(extensions, 4);
        put8(extensions, 3);
        put8(extensions, 0); // uncompressed
        put8(extensions, 1); // ANSI X9.62 compressed prime
        put8(extensions, 2); // ANSI X9.62 compressed char2
        put16(extensions, kExtCurves);
        // A two-byte list length, then two bytes for each of the curve ids 1 to kLastCurveId; with
        // n ids, the two lengths are 2 + 2n and 2n.
        put16(extensions, 2 + 2 * kLastCurveId);
        put16(extensions, 2 * kLastCurveId);
        for (unsigned id = 1; id <= kLastCurveId; ++id)
            put16(extensions, id);
        put16(body, static_cast<unsigned>(extensions.size()));
        putBytes(body, extensions.data(), extensions.size());
    }
    return body;
}

// The leaf, then each chain certificate, each DER-encoded behind its own three-byte length, all
// inside a three-byte total length. A certificate that fails to encode is left out. A null leaf
// gives an empty list (three zero bytes), and the chain is then not sent either.
TlsBytes tls::certificateBody(X509 *leaf, const STACK_OF(X509) * chain)
{
    TlsBytes list;
    auto add = [&list](const X509 *certificate) {
        // The first call measures the DER size; the second writes into the space reserved for it.
        const int length = i2d_X509(certificate, nullptr);
        if (length <= 0)
            return;
        put24(list, static_cast<std::size_t>(length));
        const std::size_t at = list.size();
        list.resize(at + static_cast<std::size_t>(length));
        unsigned char *p = list.data() + at;
        i2d_X509(certificate, &p);
    };
    if (leaf) {
        add(leaf);
        for (int i = 0; chain && i < sk_X509_num(chain); ++i)
            add(sk_X509_value(chain, i));
    }
    TlsBytes body;
    put24(body, list.size());
    putBytes(body, list.data(), list.size());
    return body;
}

// The body must end after the authorities and hold at least one certificate type. The authority
// list must split exactly into entries with two-byte lengths; the names are walked but not kept,
// and only the type bytes go into types.
bool tls::decodeCertificateRequest(const TlsBytes &body, std::vector<std::uint8_t> &types)
{
    Reader r{body.data(), body.size()};
    Reader typeList = r.sub(1);
    Reader authorities = r.sub(2);
    if (!r.ok || !r.empty() || typeList.empty())
        return false;
    while (!authorities.empty()) {
        authorities.sub(2);
        if (!authorities.ok)
            return false;
    }
    types.assign(typeList.p, typeList.p + typeList.n);
    return true;
}

// True when any offered suite is known and is EC; this decides whether the hello carries the EC
// extensions.
bool TlsClient::State::offersEc() const
{
    for (std::uint16_t id : offered) {
        const SuiteInfo *info = suiteById(id);
        if (info && info->ec())
            return true;
    }
    return false;
}

void TlsClient::State::sendClientHello()
{
    RAND_bytes(clientRandom, sizeof clientRandom);
    // Kept for takeServerHello, which rejects a point formats extension unless one was sent.
    sentPointFormats = offersEc();
    sendMessage(HS_CLIENT_HELLO, clientHelloBody(clientRandom, offered, sentPointFormats));
    step("SSLv3/TLS write client hello");
}

// Checks the version, that the suite was offered and is known, that compression is null, and the
// extension block. A session id of up to 32 bytes is accepted but not kept. suite is set only
// after the suite check passes.
bool TlsClient::State::takeServerHello(const TlsBytes &body)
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
    // An extension block, if present, must fill the rest of the message and may contain only a
    // single point formats extension.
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
    // Fails only when the server lists formats without uncompressed (0); an EC hello without the
    // extension is accepted.
    if (suite->ec() && pointFormatsSeen && !uncompressed)
        return fail(AD_ILLEGAL_PARAMETER, "tls invalid ecpointformat list");
    step("SSLv3/TLS read server hello");
    return true;
}

// RSA keys look for type 1, and EC or SM2 keys for type 64. With no key, another key type, or the
// type not listed, canAnswer stays false, but the message is still accepted.
bool TlsClient::State::takeCertificateRequest(const TlsBytes &body, bool &canAnswer)
{
    std::vector<std::uint8_t> types;
    if (!decodeCertificateRequest(body, types))
        return fail(AD_DECODE_ERROR, "bad certificate request");
    canAnswer = false;
    if (clientKey) {
        const int keyType = EVP_PKEY_get_base_id(clientKey);
        const std::uint8_t wanted = keyType == EVP_PKEY_RSA ? 1 : isEcKey(clientKey) ? 64 : 0;
        canAnswer = wanted && std::find(types.begin(), types.end(), wanted) != types.end();
    }
    step("SSLv3/TLS read server certificate request");
    return true;
}

// When withOurs is false, an empty certificate list is sent.
void TlsClient::State::sendCertificate(bool withOurs)
{
    sendMessage(HS_CERTIFICATE, certificateBody(withOurs ? clientCert : nullptr, clientChain));
    step("SSLv3/TLS write client certificate");
}
