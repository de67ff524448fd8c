// Key exchange per family: RSA key transport, ECDHE (signed by ECDSA or
// SM2), ECC-SM (SM2-encrypted premaster); our CertificateVerify and the
// keys of the records.

#include "sm3.h"
#include "smcrypto.h"
#include "tlsstate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

using namespace tls;

namespace {

// TLS identifier of the SM2 curve. It is accepted only for suites that authenticate with SM2, and
// its group then comes from sm2_group() rather than from curveNid.
constexpr std::uint16_t kSm2CurveId = 26;

// Named curves by their TLS identifiers 1 to 25 (26, the SM2 curve, only in
// the national suites).
int curveNid(std::uint16_t id)
{
    // Index id - 1 holds the NID for TLS curve id, so id 23 gives NID_X9_62_prime256v1 and id 25
    // gives NID_secp521r1; 0, 26 and higher give NID_undef.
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

// Deleters that let unique_ptr free OpenSSL objects on every return path; the BIGNUM and EC_POINT
// ones clear the memory first, since those objects hold the private scalar and the shared point.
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

} // namespace

// Parses an ECDHE or ECC-SM ServerKeyExchange: curve type, two-byte curve id, the point with a
// one-byte length, then the signature with a two-byte length. The signature is checked before the
// point is decoded. On success, ecGroup and serverPoint are left set for use by ecdh and by the
// SM2 encryption in sendClientKeyExchange.
bool TlsClient::State::takeServerKeyExchange(const TlsBytes &body)
{
    Reader r{body.data(), body.size()};
    const unsigned curveType = r.u8();
    const unsigned curveId = r.u16(); // both bytes
    Reader point = r.sub(1);
    // Counts the bytes consumed so far, which are the signed parameters: 1 + 2 + 1 + 65 = 69 for
    // an uncompressed 256-bit point.
    const std::size_t paramsLength = body.size() - r.n;
    Reader signature = r.sub(2);
    // The message must end right after the signature.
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
        // The error queue is cleared so this failure does not show up in later OpenSSL error text.
        if (SM2_verify_digest(SM_NID_SM3, digest, sizeof digest, signature.p, signature.n, *serverSm2) != 1) {
            ERR_clear_error();
            return fail(AD_DECRYPT_ERROR, "bad signature");
        }
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    // Other suites verify SHA-1 over the same three inputs with the server certificate's key;
    // sm2Auth suites skip this test because of the short-circuit.
    if (!suite->sm2Auth() &&
        (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(serverCert)) != 1 ||
         EVP_DigestVerifyUpdate(md.get(), clientRandom, TLS_RANDOM_LEN) != 1 ||
         EVP_DigestVerifyUpdate(md.get(), serverRandom, TLS_RANDOM_LEN) != 1 ||
         EVP_DigestVerifyUpdate(md.get(), body.data(), paramsLength) != 1 ||
         EVP_DigestVerifyFinal(md.get(), signature.p, signature.n) != 1)) {
        ERR_clear_error();
        return fail(AD_DECRYPT_ERROR, "bad signature");
    }
    // Both branches produce a new group object, so ecGroup owns its group either way.
    ecGroup = sm2Curve ? EC_GROUP_dup(sm2_group()) : EC_GROUP_new_by_curve_name(nid);
    serverPoint = ecGroup ? EC_POINT_new(ecGroup) : nullptr;
    // A point that is off the curve or at infinity cannot yield a shared secret.
    if (!serverPoint || EC_POINT_oct2point(ecGroup, serverPoint, point.p, point.n, nullptr) != 1 ||
        EC_POINT_is_at_infinity(ecGroup, serverPoint)) {
        ERR_clear_error();
        return fail(AD_ILLEGAL_PARAMETER, "bad ecpoint");
    }
    step("SSLv3/TLS read server key exchange");
    return true;
}

// Needs serverCert for RSA, and needs ecGroup and serverPoint from takeServerKeyExchange for EC
// suites; fills premaster for deriveKeys.
bool TlsClient::State::sendClientKeyExchange(TlsBytes &premaster)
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
        // The first encrypt call, with no output buffer, only reports the ciphertext size (256 for
        // a 2048-bit key); the second call writes into a buffer of that size.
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
        // Room for a format byte and two 66-byte coordinates; if our point does not fit, point2oct
        // in ecdh returns 0 and ecdh fails.
        std::uint8_t encoded[1 + 2 * 66];
        std::size_t length = 0;
        // Sets premaster to the shared x coordinate and writes our uncompressed point into
        // encoded.
        if (!ecdh(premaster, encoded, sizeof encoded, length))
            return false;
        if (suite->keyExchange == KeyExchange::EccSm2) {
            // The premaster goes SM2-encrypted; our point is not sent.
            // The length field counts one byte past the ciphertext, and
            // that byte is sent too.
            std::uint8_t sealed[SM2_ciphertext_length(66)];
            // serverPoint serves as the SM2 public key; the buffer is sized for a 66-byte
            // plaintext.
            const long sealedLength =
                SM2_encrypt(ecGroup, premaster.data(), premaster.size(), serverPoint, sealed, sizeof sealed);
            if (sealedLength <= 0)
                return fail(AD_INTERNAL_ERROR, "sm2 encrypt failed");
            put16(body, static_cast<unsigned>(sealedLength));
            putBytes(body, sealed, static_cast<std::size_t>(sealedLength));
            put8(body, 0);
        } else {
            // One-byte length, then the point: 65 bytes on a 256-bit curve.
            put8(body, static_cast<unsigned>(length));
            putBytes(body, encoded, length);
        }
    }
    sendMessage(HS_CLIENT_KEY_EXCHANGE, body);
    step("SSLv3/TLS write client key exchange");
    return true;
}

// Draws d in [1, order - 1], computes our point d*G and the shared point d*serverPoint, and
// returns the shared x coordinate as premaster; length receives the encoded size of our point,
// limited by capacity.
bool TlsClient::State::ecdh(TlsBytes &premaster, std::uint8_t *encoded, std::size_t capacity, std::size_t &length)
{
    std::unique_ptr<BN_CTX, BnCtxFree> bn(BN_CTX_new());
    std::unique_ptr<BIGNUM, BnFree> d(BN_secure_new());
    std::unique_ptr<EC_POINT, PointFree> ours(EC_POINT_new(ecGroup));
    std::unique_ptr<EC_POINT, PointFree> shared(EC_POINT_new(ecGroup));
    std::unique_ptr<BIGNUM, BnFree> x(BN_new());
    if (!bn || !d || !ours || !shared || !x)
        return fail(AD_INTERNAL_ERROR, "out of memory");
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    // The range is [0, order); zero is redrawn because it would give the point at infinity.
    do {
        if (BN_priv_rand_range(d.get(), EC_GROUP_get0_order(ecGroup)) != 1)
            return fail(AD_INTERNAL_ERROR, "no random bytes");
    } while (BN_is_zero(d.get()));
    if (EC_POINT_mul(ecGroup, ours.get(), d.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_mul(ecGroup, shared.get(), nullptr, serverPoint, d.get(), bn.get()) != 1 ||
        EC_POINT_is_at_infinity(ecGroup, shared.get()) ||
        EC_POINT_get_affine_coordinates(ecGroup, shared.get(), x.get(), nullptr, bn.get()) != 1)
        return fail(AD_INTERNAL_ERROR, "ecdh failed: " + opensslErrors());
    // The x coordinate is left-padded to the field size: (256 + 7) / 8 = 32 bytes, or (521 + 7) /
    // 8 = 66 bytes.
    const int fieldBytes = (EC_GROUP_get_degree(ecGroup) + 7) / 8;
    premaster.resize(static_cast<std::size_t>(fieldBytes));
    BN_bn2binpad(x.get(), premaster.data(), fieldBytes);
    length = EC_POINT_point2oct(ecGroup, ours.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, capacity, bn.get());
    if (length == 0)
        return fail(AD_INTERNAL_ERROR, "ecdh failed");
    return true;
}

// National suites sign a slice of the 68-byte three-hash digest, stock RSA keys sign all 36 bytes,
// and stock EC keys sign only the 20-byte SHA-1 part.
bool TlsClient::State::sendCertificateVerify()
{
    TlsBytes digest = tls1_handshake_hash(transcript, suite->national ? TlsPrf::ThreeHash : TlsPrf::Md5Sha1);
    const bool rsa = EVP_PKEY_get_base_id(clientKey) == EVP_PKEY_RSA;
    if (suite->national) {
        // In the 68-byte digest, SHA-1 occupies bytes 16 to 35 and SM3 bytes 36 to 67; SM3-MAC
        // suites sign the SM3 part, and the other national suites sign the SHA-1 part.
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
    // No digest is set on the context, so the prepared bytes are signed as given; as with
    // encryption, the first call only sizes the signature.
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

// The key block is cut into client MAC, server MAC, client key, server key, client IV and server
// IV, in that order. For example, MAC 20, key 16 and IV 16 make a 104-byte block with the client
// key at 40, the server key at 56, the client IV at 72 and the server IV at 88.
bool TlsClient::State::deriveKeys(const TlsBytes &premaster)
{
    master = tls1_master_secret(premaster, clientRandom, serverRandom, prf());
    const std::size_t macLength = suite->macLength, keyLength = suite->keyLength, ivLength = suite->ivLength;
    TlsBytes block = tls1_key_block(master, clientRandom, serverRandom, 2 * (macLength + keyLength + ivLength), prf());
    // prf returns an empty vector when a digest step fails; that is how failure shows up here.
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
    // The key block is wiped after both Protection objects are initialized from it, whether they
    // succeeded or not.
    OPENSSL_cleanse(block.data(), block.size());
    if (!ok || !readOk)
        return fail(AD_INTERNAL_ERROR, "cipher set-up failed: " + opensslErrors());
    return true;
}
