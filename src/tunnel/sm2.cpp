/*
 * Implements SM2 key handling, signing, verification and public-key encryption on one curve group
 * that is built once and reached through sm2_group(). A key holds a public point and, when it has
 * one, the private scalar d together with (1 + d)^-1 mod n, which signing needs. Private keys
 * always pass through withPrivate, which derives the point and the inverse and reuses fromPublic's
 * point checks. Message signing hashes Z and the data with SM3, signs the 32-byte digest and
 * DER-encodes (r, s); verification re-encodes the parsed DER and accepts only that exact encoding.
 * Encryption and decryption share SM2_kdf and hashC3 and use the raw layout 04 || C1 coordinates
 * || C2 || C3.
 */
#include "sm2.h"

#include "OpenSslErrorScope.h"

#include <openssl/crypto.h>
#include <openssl/ecdsa.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Width of every coordinate, scalar and digest field; pointBytes, curveBytes and privateOctets pad
// each value to this many bytes.
constexpr std::size_t kFieldBytes = 32;

// GB/T 32918.5.
constexpr const char *kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
constexpr const char *kA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
constexpr const char *kB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr const char *kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
constexpr const char *kGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr const char *kGy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

// The default user identity and its bit length.
constexpr std::uint8_t kEntl[2] = {0x00, 0x80};
// Only its 16 characters are copied into the Z input, never the terminating zero, which is why
// ENTL is 16 × 8 = 128 bits.
constexpr char kDefaultId[] = "1234567812345678";

// BN_clear_free zeroes the number before freeing it, so private scalars and nonces held in a Bn
// are wiped on every exit path.
struct BnDeleter {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
struct CtxDeleter {
    void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
struct PointDeleter {
    void operator()(EC_POINT *point) const { EC_POINT_clear_free(point); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using Ctx = std::unique_ptr<BN_CTX, CtxDeleter>;
using Point = std::unique_ptr<EC_POINT, PointDeleter>;

Bn newBn()
{
    return Bn(BN_new());
}

// bn stays null when BN_hex2bn fails, so the returned Bn is empty in that case.
Bn hexBn(const char *hex)
{
    BIGNUM *bn = nullptr;
    BN_hex2bn(&bn, hex);
    return Bn(bn);
}

Point newPoint()
{
    // Every point made here belongs to the SM2 group, so it can only take coordinates that lie on
    // that curve.
    return Point(EC_POINT_new(sm2_group()));
}

const BIGNUM *order()
{
    // The order n belongs to the group and must not be freed by the caller.
    return EC_GROUP_get0_order(sm2_group());
}

// a || b || Gx || Gy as 32-byte fields, for Z.
const std::array<std::uint8_t, 4 * kFieldBytes> &curveBytes()
{
    // The static is filled on the first call only; later calls return the same 128 bytes.
    static const auto bytes = [] {
        std::array<std::uint8_t, 4 * kFieldBytes> out{};
        const char *values[] = {kA, kB, kGx, kGy};
        for (int i = 0; i < 4; ++i)
            BN_bn2binpad(hexBn(values[i]).get(), out.data() + i * kFieldBytes, kFieldBytes);
        return out;
    }();
    return bytes;
}

// Writes x then y, each left-padded with zeros to 32 bytes; for example, an x that fits in 31
// bytes gets one leading 00. It answers false when any allocation, coordinate read or padding step
// fails.
bool pointBytes(const EC_POINT *point, std::uint8_t *out, BN_CTX *ctx)
{
    Bn x = newBn(), y = newBn();
    return x && y && EC_POINT_get_affine_coordinates(sm2_group(), point, x.get(), y.get(), ctx) &&
           BN_bn2binpad(x.get(), out, kFieldBytes) == int(kFieldBytes) &&
           BN_bn2binpad(y.get(), out + kFieldBytes, kFieldBytes) == int(kFieldBytes);
}

// k uniform in [1, n-1], flagged for constant-time use.
bool randomScalar(BIGNUM *k)
{
    // BN_priv_rand_range draws from [0, n-1]; the loop throws away 0, which leaves [1, n-1].
    BN_set_flags(k, BN_FLG_CONSTTIME);
    do {
        if (!BN_priv_rand_range(k, order()))
            return false;
    } while (BN_is_zero(k));
    return true;
}

// e: the digest as a number, cut to the 256 bits of n.
Bn digestNumber(const std::uint8_t *digest, std::size_t length)
{
    // Only the leading 32 bytes are used. A 48-byte digest, for example, becomes the number formed
    // by its first 32 bytes.
    return Bn(BN_bin2bn(digest, static_cast<int>(std::min(length, kFieldBytes)), nullptr));
}

// Point on the SM2 curve from 64 bytes x || y; none when it is not on it.
Point pointFromBytes(const std::uint8_t *xy, BN_CTX *ctx)
{
    Point point = newPoint();
    Bn x(BN_bin2bn(xy, kFieldBytes, nullptr)), y(BN_bin2bn(xy + kFieldBytes, kFieldBytes, nullptr));
    if (!point || !x || !y || !EC_POINT_set_affine_coordinates(sm2_group(), point.get(), x.get(), y.get(), ctx))
        return nullptr;
    return point;
}

// Every byte is ORed in without stopping early. An empty range answers false, so a zero-length
// message never triggers the retry in SM2_encrypt or the rejection in SM2_decrypt.
bool allZero(const std::uint8_t *bytes, std::size_t count)
{
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < count; ++i)
        any |= bytes[i];
    return count > 0 && any == 0;
}

} // namespace

const EC_GROUP *sm2_group()
{
    // Built once. If any step fails, the group stays nullptr for the life of the process, and
    // fromPublic and SM2_encrypt check for that.
    static EC_GROUP *const group = [] {
        Ctx ctx(BN_CTX_new());
        EC_GROUP *g = EC_GROUP_new_curve_GFp(hexBn(kP).get(), hexBn(kA).get(), hexBn(kB).get(), ctx.get());
        EC_POINT *generator = g ? EC_POINT_new(g) : nullptr;
        Bn one = newBn();
        BN_one(one.get());
        if (!generator ||
            !EC_POINT_set_affine_coordinates(g, generator, hexBn(kGx).get(), hexBn(kGy).get(), ctx.get()) ||
            !EC_GROUP_set_generator(g, generator, hexBn(kN).get(), one.get())) {
            EC_POINT_free(generator);
            EC_GROUP_free(g);
            return static_cast<EC_GROUP *>(nullptr);
        }
        EC_POINT_free(generator);
        return g;
    }();
    return group;
}

// --- keys ------------------------------------------------------------------

SM2Key::~SM2Key()
{
    EC_POINT_free(m_pub);
    BN_clear_free(m_d);
    BN_clear_free(m_dPlusOneInverse);
}

std::unique_ptr<SM2Key> SM2Key::generate()
{
    const OpenSslErrorScope clean;
    Bn d = newBn();
    // limit is n-1, so the draw gives [0, n-2] and the loop then excludes 0. d = n-1 is left out
    // because 1 + d would equal n, which has no inverse mod n.
    Bn limit(BN_dup(order()));
    if (!d || !limit || !BN_sub_word(limit.get(), 1))
        return nullptr;
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    do {
        if (!BN_priv_rand_range(d.get(), limit.get()))
            return nullptr;
    } while (BN_is_zero(d.get()));
    // Ownership of d passes to withPrivate, which frees it when any later step fails.
    return withPrivate(d.release());
}

std::unique_ptr<SM2Key> SM2Key::fromPrivate(const std::uint8_t *d, std::size_t length)
{
    const OpenSslErrorScope clean;
    if (!d || length != kFieldBytes)
        return nullptr;
    Bn scalar(BN_bin2bn(d, static_cast<int>(length), nullptr));
    Bn limit(BN_dup(order()));
    // This rejects 0 and anything from n-1 up, for the same inverse reason as in generate.
    if (!scalar || !limit || !BN_sub_word(limit.get(), 1) || BN_is_zero(scalar.get()) ||
        BN_cmp(scalar.get(), limit.get()) >= 0)
        return nullptr;
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
    return withPrivate(scalar.release());
}

std::unique_ptr<SM2Key> SM2Key::withPrivate(BIGNUM *scalar)
{
    // Taking d into a Bn first means it is wiped and freed on every early return below.
    Bn d(scalar);
    Ctx ctx(BN_CTX_new());
    Point pub = newPoint();
    Bn onePlusD = newBn(), exponent(BN_dup(order())), inverse = newBn();
    if (!ctx || !pub || !onePlusD || !exponent || !inverse ||
        !EC_POINT_mul(sm2_group(), pub.get(), d.get(), nullptr, nullptr, ctx.get()))
        return nullptr;
    // (1 + d)^-1 = (1 + d)^(n-2) mod n, in constant time.
    BN_set_flags(onePlusD.get(), BN_FLG_CONSTTIME);
    // This uses Fermat's little theorem with the prime n, so the exponent is n-2.
    // BN_mod_exp_mont_consttime keeps the timing independent of d.
    if (!BN_copy(onePlusD.get(), d.get()) || !BN_add_word(onePlusD.get(), 1) || !BN_sub_word(exponent.get(), 2) ||
        !BN_mod_exp_mont_consttime(inverse.get(), onePlusD.get(), exponent.get(), order(), ctx.get(), nullptr))
        return nullptr;
    std::uint8_t octets[1 + 2 * kFieldBytes];
    octets[0] = 0x04;
    if (!pointBytes(pub.get(), octets + 1, ctx.get()))
        return nullptr;
    // The derived point goes through fromPublic, so a private key gets the same curve and infinity
    // checks as an imported public one. d and the inverse are attached only when that succeeds.
    std::unique_ptr<SM2Key> key = SM2Key::fromPublic(octets, sizeof octets);
    if (!key)
        return nullptr;
    key->m_d = d.release();
    key->m_dPlusOneInverse = inverse.release();
    return key;
}

std::unique_ptr<SM2Key> SM2Key::fromPublic(const std::uint8_t *point, std::size_t length)
{
    const OpenSslErrorScope clean;
    if (!point || length != 1 + 2 * kFieldBytes || point[0] != 0x04 || !sm2_group())
        return nullptr;
    Ctx ctx(BN_CTX_new());
    Point pub = pointFromBytes(point + 1, ctx.get());
    if (!pub || EC_POINT_is_at_infinity(sm2_group(), pub.get()))
        return nullptr;
    std::unique_ptr<SM2Key> key(new SM2Key());
    key->m_pub = pub.release();
    return key;
}

std::vector<std::uint8_t> SM2Key::publicOctets() const
{
    // The buffer is 65 bytes: 04, then x and y at 32 bytes each. It comes back empty when the
    // coordinates cannot be written.
    std::vector<std::uint8_t> out(1 + 2 * kFieldBytes);
    out[0] = 0x04;
    Ctx ctx(BN_CTX_new());
    if (!pointBytes(m_pub, out.data() + 1, ctx.get()))
        return {};
    return out;
}

std::vector<std::uint8_t> SM2Key::privateOctets() const
{
    if (!m_d)
        return {};
    std::vector<std::uint8_t> out(kFieldBytes);
    // d is at most n-2, so it always fits in the 32 bytes.
    BN_bn2binpad(m_d, out.data(), kFieldBytes);
    return out;
}

// Either BN_new can return null; SM2_do_sign and SM2_do_verify check r and s before using them.
SM2Signature::SM2Signature() : r(BN_new()), s(BN_new()) {}

SM2Signature::~SM2Signature()
{
    BN_free(r);
    BN_free(s);
}

// --- Z ---------------------------------------------------------------------

int SM2_z_input(const SM2Key &key, std::uint8_t out[210])
{
    const OpenSslErrorScope clean;
    if (!key.publicPoint())
        return 0;
    // The layout is 2 (ENTL) + 16 (ID) + 128 (a, b, Gx, Gy) + 64 (xA, yA) = 210 bytes.
    std::uint8_t *p = out;
    std::memcpy(p, kEntl, sizeof kEntl);
    p += sizeof kEntl;
    std::memcpy(p, kDefaultId, 16);
    p += 16;
    std::memcpy(p, curveBytes().data(), curveBytes().size());
    p += curveBytes().size();
    Ctx ctx(BN_CTX_new());
    return ctx && pointBytes(key.publicPoint(), p, ctx.get()) ? 1 : 0;
}

int SM2_digest_init_z(sm3_context *ctx, const SM2Key &key)
{
    const OpenSslErrorScope clean;
    std::uint8_t input[210];
    std::uint8_t z[32];
    if (!ctx || !SM2_z_input(key, input))
        return 0;
    // ctx is seeded with the 32-byte Z, so whatever the caller feeds next is hashed as SM3(Z ||
    // message).
    sm3_digest(input, sizeof input, z);
    sm3_init(ctx);
    sm3_update(ctx, z, sizeof z);
    return 1;
}

// --- signatures ------------------------------------------------------------

std::unique_ptr<SM2Signature> SM2_do_sign(const std::uint8_t *digest, std::size_t length, const BIGNUM *givenK,
                                          const BIGNUM *givenX1, const SM2Key &key)
{
    const OpenSslErrorScope clean;
    // k and x1 must be given together or not at all; giving only one is rejected.
    if (!digest || !key.hasPrivate() || (givenK == nullptr) != (givenX1 == nullptr))
        return nullptr;
    const BIGNUM *n = order();
    Ctx ctx(BN_CTX_secure_new());
    Bn e = digestNumber(digest, length);
    Bn k(BN_secure_new()), x1 = newBn(), sum = newBn(), rd(BN_secure_new());
    Point kG = newPoint();
    auto signature = std::make_unique<SM2Signature>();
    if (!ctx || !e || !k || !x1 || !sum || !rd || !kG || !signature->r || !signature->s)
        return nullptr;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    for (;;) {
        // A given k is used exactly as given, with no retries. Every rejection on this path
        // returns nullptr, because repeating the loop would only repeat the same values.
        if (givenK) {
            if (BN_is_zero(givenK) || BN_is_negative(givenK) || BN_cmp(givenK, n) >= 0 || !BN_copy(k.get(), givenK) ||
                !BN_nnmod(x1.get(), givenX1, n, ctx.get()))
                return nullptr;
        } else {
            if (!randomScalar(k.get()) || !EC_POINT_mul(sm2_group(), kG.get(), k.get(), nullptr, nullptr, ctx.get()) ||
                !EC_POINT_get_affine_coordinates(sm2_group(), kG.get(), x1.get(), nullptr, ctx.get()) ||
                !BN_nnmod(x1.get(), x1.get(), n, ctx.get()))
                return nullptr;
            // When x([k]G) mod n is 0, a new k is drawn.
            if (BN_is_zero(x1.get()))
                continue;
        }
        // r = (e + x1) mod n; r = 0 or r + k = n needs another k.
        if (!BN_mod_add(signature->r, e.get(), x1.get(), n, ctx.get()) || !BN_add(sum.get(), signature->r, k.get()))
            return nullptr;
        if (BN_is_zero(signature->r) || BN_cmp(sum.get(), n) == 0) {
            if (givenK)
                return nullptr;
            continue;
        }
        // s = (1 + d)^-1 (k - r d) mod n.
        if (!BN_mod_mul(rd.get(), signature->r, key.privateScalar(), n, ctx.get()) ||
            !BN_mod_sub(signature->s, k.get(), rd.get(), n, ctx.get()) ||
            !BN_mod_mul(signature->s, signature->s, key.dPlusOneInverse(), n, ctx.get()))
            return nullptr;
        if (BN_is_zero(signature->s)) {
            if (givenK)
                return nullptr;
            continue;
        }
        return signature;
    }
}

int SM2_do_verify(const std::uint8_t *digest, std::size_t length, const SM2Signature &signature, const SM2Key &key)
{
    const OpenSslErrorScope clean;
    if (!digest || !signature.r || !signature.s || !key.publicPoint())
        return -1;
    const BIGNUM *n = order();
    // r and s must each lie in [1, n-1]; anything else counts as invalid (0), not as an error.
    const auto inRange = [n](const BIGNUM *v) { return !BN_is_zero(v) && !BN_is_negative(v) && BN_cmp(v, n) < 0; };
    if (!inRange(signature.r) || !inRange(signature.s))
        return 0;
    Ctx ctx(BN_CTX_new());
    Bn e = digestNumber(digest, length), t = newBn(), x1 = newBn();
    Point point = newPoint();
    if (!ctx || !e || !t || !x1 || !point || !BN_mod_add(t.get(), signature.r, signature.s, n, ctx.get()))
        return -1;
    // t = (r + s) mod n must not be 0.
    if (BN_is_zero(t.get()))
        return 0;
    // (x1, y1) = [s]G + [t]P; valid when (e + x1) mod n = r.
    if (!EC_POINT_mul(sm2_group(), point.get(), signature.s, key.publicPoint(), t.get(), ctx.get()))
        return -1;
    // A result at infinity has no x1, so the signature is invalid.
    if (EC_POINT_is_at_infinity(sm2_group(), point.get()))
        return 0;
    if (!EC_POINT_get_affine_coordinates(sm2_group(), point.get(), x1.get(), nullptr, ctx.get()) ||
        !BN_mod_add(t.get(), e.get(), x1.get(), n, ctx.get()))
        return -1;
    return BN_cmp(t.get(), signature.r) == 0 ? 1 : 0;
}

static int encodeSignature(const SM2Signature &signature, std::vector<std::uint8_t> &out)
{
    // The ECDSA_SIG structure is used only as a DER SEQUENCE of the two INTEGERs r and s.
    ECDSA_SIG *sig = ECDSA_SIG_new();
    BIGNUM *r = BN_dup(signature.r), *s = BN_dup(signature.s);
    // ECDSA_SIG_set0 takes r and s only when it succeeds, so the copies are freed here by hand on
    // failure.
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig, r, s)) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return 0;
    }
    // The first call only measures the encoding; the second writes it, and the two sizes must
    // agree.
    const int size = i2d_ECDSA_SIG(sig, nullptr);
    out.resize(size > 0 ? size : 0);
    unsigned char *p = out.data();
    const bool ok = size > 0 && i2d_ECDSA_SIG(sig, &p) == size;
    ECDSA_SIG_free(sig);
    if (!ok)
        out.clear();
    return ok ? 1 : 0;
}

int SM2_sign_digest(int, const std::uint8_t *digest, std::size_t length, std::vector<std::uint8_t> &out,
                    const SM2Key &key)
{
    const OpenSslErrorScope clean;
    out.clear();
    const std::unique_ptr<SM2Signature> signature =
        SM2_do_sign(digest, std::min(length, kFieldBytes), nullptr, nullptr, key);
    return signature ? encodeSignature(*signature, out) : 0;
}

int SM2_verify_digest(int, const std::uint8_t *digest, std::size_t length, const std::uint8_t *der,
                      std::size_t derLength, const SM2Key &key)
{
    const OpenSslErrorScope clean;
    // Signatures longer than 256 bytes are rejected as errors before parsing.
    if (!digest || length > kFieldBytes || !der || derLength == 0 || derLength > 256)
        return -1;
    const unsigned char *p = der;
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength));
    if (!sig)
        return -1;
    // Only the one DER encoding of (r, s), nothing after it.
    std::vector<std::uint8_t> again;
    SM2Signature signature;
    BN_copy(signature.r, ECDSA_SIG_get0_r(sig));
    BN_copy(signature.s, ECDSA_SIG_get0_s(sig));
    ECDSA_SIG_free(sig);
    // The parse must use up all of the input, and re-encoding (r, s) must give back the same
    // bytes, so only this encoding of a given signature is accepted.
    if (p != der + derLength || !encodeSignature(signature, again) || again.size() != derLength ||
        std::memcmp(again.data(), der, derLength) != 0)
        return -1;
    return SM2_do_verify(digest, length, signature, key);
}

static int messageDigest(const std::uint8_t *data, std::size_t length, const SM2Key &key, std::uint8_t out[32])
{
    sm3_context ctx;
    if (!SM2_digest_init_z(&ctx, key) || (length > 0 && !data))
        return 0;
    // sm3_update takes an int count; feed large inputs in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t at = 0; at < length; at += kPiece)
        sm3_update(&ctx, data + at, static_cast<int>(std::min(kPiece, length - at)));
    sm3_finish(&ctx, out);
    return 1;
}

int SM2_sign_message(const std::uint8_t *data, std::size_t length, std::vector<std::uint8_t> &out, const SM2Key &key)
{
    const OpenSslErrorScope clean;
    out.clear();
    std::uint8_t digest[32];
    // This signs the 32-byte digest SM3(Z || data).
    return messageDigest(data, length, key, digest) ? SM2_sign_digest(0, digest, sizeof digest, out, key) : 0;
}

int SM2_verify_message(const std::uint8_t *data, std::size_t length, const std::uint8_t *signature,
                       std::size_t signatureLength, const SM2Key &key)
{
    const OpenSslErrorScope clean;
    std::uint8_t digest[32];
    if (!messageDigest(data, length, key, digest))
        return -1;
    return SM2_verify_digest(0, digest, sizeof digest, signature, signatureLength, key);
}

// --- encryption ------------------------------------------------------------

void SM2_kdf(const std::uint8_t *input, std::size_t inputLength, std::size_t bits, std::uint8_t *out)
{
    // The output length is bits / 8. For bits = 320 it is 40 bytes: ct = 1 fills bytes 0 to 31,
    // and ct = 2 gives the first 8 bytes of its block.
    const std::size_t length = bits / 8;
    sm3_context prefix;
    // The input is hashed once into prefix. Each block copies that state and appends only the
    // 4-byte counter.
    sm3_init(&prefix);
    sm3_update(&prefix, input, static_cast<int>(inputLength));
    std::uint8_t block[32];
    std::uint32_t ct = 1;
    for (std::size_t at = 0; at < length; at += sizeof block, ++ct) {
        sm3_context ctx = prefix;
        const std::uint8_t counter[4] = {static_cast<std::uint8_t>(ct >> 24), static_cast<std::uint8_t>(ct >> 16),
                                         static_cast<std::uint8_t>(ct >> 8), static_cast<std::uint8_t>(ct)};
        sm3_update(&ctx, counter, sizeof counter);
        sm3_finish(&ctx, block);
        std::memcpy(out + at, block, std::min(sizeof block, length - at));
        OPENSSL_cleanse(&ctx, sizeof ctx);
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&prefix, sizeof prefix);
}

// C3 = SM3(x2 || message || y2).
static void hashC3(const std::uint8_t *x2y2, const std::uint8_t *message, std::size_t length, std::uint8_t out[32])
{
    sm3_context ctx;
    sm3_init(&ctx);
    // x2y2 holds x2 in its first 32 bytes and y2 in the last 32.
    sm3_update(&ctx, x2y2, kFieldBytes);
    sm3_update(&ctx, message, static_cast<int>(length));
    sm3_update(&ctx, x2y2 + kFieldBytes, kFieldBytes);
    sm3_finish(&ctx, out);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

long SM2_encrypt(const EC_GROUP *group, const std::uint8_t *message, std::size_t length, const EC_POINT *publicPoint,
                 std::uint8_t *out, std::size_t capacity)
{
    const OpenSslErrorScope clean;
    // Messages over 2^30 bytes, a missing group or point, and a null message with a nonzero length
    // all answer 0.
    if (!group || !publicPoint || (length > 0 && !message) || length > (1u << 30))
        return 0;
    const std::size_t total = SM2_ciphertext_length(length);
    Ctx ctx(BN_CTX_secure_new());
    Bn xB = newBn(), yB = newBn();
    if (!ctx || !xB || !yB)
        return -1;
    if (!EC_POINT_get_affine_coordinates(group, publicPoint, xB.get(), yB.get(), ctx.get()))
        return 0;
    Point peer = newPoint();
    if (!peer)
        return -1;
    // Setting the coordinates on an SM2 point fails when they are not on the SM2 curve, whatever
    // group they were read from.
    if (!EC_POINT_set_affine_coordinates(sm2_group(), peer.get(), xB.get(), yB.get(), ctx.get()))
        return 0;
    // Size queries return only after the point has been checked. For length 5, total is 102: byte
    // 0 is 04, bytes 1 to 64 are C1, bytes 65 to 69 are C2 and bytes 70 to 101 are C3.
    if (!out)
        return static_cast<long>(total);
    if (capacity < total)
        return -1;

    Bn k(BN_secure_new());
    Point c1 = newPoint(), shared = newPoint();
    std::uint8_t x2y2[2 * kFieldBytes];
    std::uint8_t *c2 = out + 1 + 2 * kFieldBytes;
    long answer = -1;
    // Up to 100 nonces are tried. If none works, the answer stays -1.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!k || !c1 || !shared || !randomScalar(k.get()) ||
            !EC_POINT_mul(sm2_group(), c1.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_mul(sm2_group(), shared.get(), nullptr, peer.get(), k.get(), ctx.get()) ||
            !pointBytes(shared.get(), x2y2, ctx.get()))
            break;
        // t = KDF(x2 || y2, 8 length), written in place of C2; all zero needs another k.
        SM2_kdf(x2y2, sizeof x2y2, 8 * length, c2);
        if (allZero(c2, length))
            continue;
        out[0] = 0x04;
        if (!pointBytes(c1.get(), out + 1, ctx.get()))
            break;
        for (std::size_t i = 0; i < length; ++i)
            c2[i] ^= message[i];
        hashC3(x2y2, message, length, c2 + length);
        answer = static_cast<long>(total);
        break;
    }
    OPENSSL_cleanse(x2y2, sizeof x2y2);
    // On any failure, the first total bytes of out are wiped, so no key stream or partial
    // ciphertext is left in it.
    if (answer < 0)
        OPENSSL_cleanse(out, total);
    return answer;
}

long SM2_decrypt(const SM2Key &key, const std::uint8_t *ciphertext, std::size_t length, std::uint8_t *out,
                 std::size_t capacity)
{
    const OpenSslErrorScope clean;
    // The minimum length is 97, the size of an empty message's ciphertext. Capping the message at
    // 2^30 bytes keeps the int counts in hashC3 and SM2_kdf in range.
    if (!key.hasPrivate() || !ciphertext || length < SM2_ciphertext_length(0) || ciphertext[0] != 0x04 ||
        length - SM2_ciphertext_length(0) > (1u << 30))
        return -1;
    const std::size_t messageLength = length - SM2_ciphertext_length(0);
    // The size query checks only the layout, not C1 or C3.
    if (!out)
        return static_cast<long>(messageLength);
    if (capacity < messageLength)
        return -1;
    Ctx ctx(BN_CTX_secure_new());
    Point c1 = pointFromBytes(ciphertext + 1, ctx.get());
    Point shared = newPoint();
    std::uint8_t x2y2[2 * kFieldBytes];
    if (!ctx || !c1 || !shared ||
        !EC_POINT_mul(sm2_group(), shared.get(), nullptr, c1.get(), key.privateScalar(), ctx.get()) ||
        EC_POINT_is_at_infinity(sm2_group(), shared.get()) || !pointBytes(shared.get(), x2y2, ctx.get()))
        return -1;

    const std::uint8_t *c2 = ciphertext + 1 + 2 * kFieldBytes;
    std::vector<std::uint8_t> plain(messageLength);
    SM2_kdf(x2y2, sizeof x2y2, 8 * messageLength, plain.data());
    long answer = -1;
    // An all-zero key stream makes the ciphertext invalid. An empty message skips this check and
    // goes straight to the C3 comparison.
    if (!allZero(plain.data(), messageLength)) {
        for (std::size_t i = 0; i < messageLength; ++i)
            plain[i] ^= c2[i];
        std::uint8_t c3[32];
        hashC3(x2y2, plain.data(), messageLength, c3);
        // CRYPTO_memcmp compares in constant time. The plaintext reaches out only after C3
        // matches.
        if (CRYPTO_memcmp(c3, c2 + messageLength, sizeof c3) == 0) {
            if (messageLength)
                std::memcpy(out, plain.data(), messageLength);
            answer = static_cast<long>(messageLength);
        }
    }
    OPENSSL_cleanse(x2y2, sizeof x2y2);
    // The decrypted copy is wiped whether or not it was released to out.
    OPENSSL_cleanse(plain.data(), plain.size());
    return answer;
}
