#pragma once

// SM2 signatures and public-key encryption (GB/T 32918) on OpenSSL's big
// numbers and prime-curve group, with SM3 from core. Every function may be
// called from any thread; keys are not shared-mutable.

#include "sm3.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The SM2 recommended curve (GB/T 32918.5), made once and never freed.
const EC_GROUP *sm2_group();

// An SM2 key: a public point, and the private scalar when there is one. The
// private scalar is wiped when the key goes.
class SM2Key {
public:
    ~SM2Key();
    SM2Key(const SM2Key &) = delete;
    SM2Key &operator=(const SM2Key &) = delete;

    // A fresh key pair with d uniform in [1, n-2].
    static std::unique_ptr<SM2Key> generate();
    // From a 32-byte big-endian private scalar (the public point is derived);
    // none when it is outside [1, n-2].
    static std::unique_ptr<SM2Key> fromPrivate(const std::uint8_t *d, std::size_t length);
    // From an uncompressed point 04 || x || y (65 bytes); none when it is not
    // a point of the curve other than the point at infinity.
    static std::unique_ptr<SM2Key> fromPublic(const std::uint8_t *point, std::size_t length);

    bool hasPrivate() const { return m_d != nullptr; }
    const EC_GROUP *group() const { return sm2_group(); }
    const EC_POINT *publicPoint() const { return m_pub; }
    const BIGNUM *privateScalar() const { return m_d; }
    // (1 + d)^-1 mod n, made with the key for signing.
    const BIGNUM *dPlusOneInverse() const { return m_dPlusOneInverse; }
    // 04 || x || y.
    std::vector<std::uint8_t> publicOctets() const;
    // 32 bytes big-endian; the caller wipes them. Empty without a private key.
    std::vector<std::uint8_t> privateOctets() const;

private:
    SM2Key() = default;
    // Takes d (in [1, n-2]) and derives the rest.
    static std::unique_ptr<SM2Key> withPrivate(BIGNUM *d);
    EC_POINT *m_pub = nullptr;
    BIGNUM *m_d = nullptr;
    BIGNUM *m_dPlusOneInverse = nullptr; // (1 + d)^-1 mod n, kept for signing
};

// An (r, s) pair.
struct SM2Signature {
    SM2Signature();
    ~SM2Signature();
    SM2Signature(const SM2Signature &) = delete;
    SM2Signature &operator=(const SM2Signature &) = delete;
    BIGNUM *r;
    BIGNUM *s;
};

// The 210 bytes that Z hashes: ENTL (00 80) || "1234567812345678" || a || b ||
// Gx || Gy || xA || yA, every value a 32-byte big-endian field. 1 or 0.
int SM2_z_input(const SM2Key &key, std::uint8_t out[210]);
// Starts ctx and feeds it Z = SM3 of the bytes above; the caller then feeds
// the message. 1, or 0 when the key has no public point.
int SM2_digest_init_z(sm3_context *ctx, const SM2Key &key);

// Signs a digest (cut to 256 bits when longer). k and x1 may be given
// together (x1 = x([k]G) mod n), else k is drawn at random. None on failure,
// also when given k and x1 lead to r = 0, r + k = n or s = 0.
std::unique_ptr<SM2Signature> SM2_do_sign(const std::uint8_t *digest, std::size_t length, const BIGNUM *k,
                                          const BIGNUM *x1, const SM2Key &key);
// 1 valid, 0 invalid (also r or s outside [1, n-1]), -1 error.
int SM2_do_verify(const std::uint8_t *digest, std::size_t length, const SM2Signature &signature, const SM2Key &key);

// DER (SEQUENCE of the INTEGERs r and s) of a signature over the first 32
// bytes of the digest. 1, or 0 with out empty. The type is not used.
int SM2_sign_digest(int type, const std::uint8_t *digest, std::size_t length, std::vector<std::uint8_t> &out,
                    const SM2Key &key);
// Verifies a DER signature over a digest of at most 32 bytes: 1, 0, or -1
// (digest too long, signature not DER, error).
int SM2_verify_digest(int type, const std::uint8_t *digest, std::size_t length, const std::uint8_t *signature,
                      std::size_t signatureLength, const SM2Key &key);
// SM3 with the key's Z over the data, signed; DER out. 1, or 0 with out empty.
int SM2_sign_message(const std::uint8_t *data, std::size_t length, std::vector<std::uint8_t> &out, const SM2Key &key);
// The counterpart of SM2_sign_message: 1, 0 or -1 as SM2_verify_digest.
int SM2_verify_message(const std::uint8_t *data, std::size_t length, const std::uint8_t *signature,
                       std::size_t signatureLength, const SM2Key &key);

// The ciphertext length for a message of this length: 97 + length.
constexpr std::size_t SM2_ciphertext_length(std::size_t length)
{
    return 1 + 64 + length + 32;
}
// Encrypts to the public point (read from its group, then taken on the SM2
// curve) in the raw layout 04 || x1 || y1 || C2 || C3. Answers the ciphertext
// length (97 + length; with no out buffer only that is computed), 0 when the
// point's coordinates cannot be read or it is not on the SM2 curve, -1 when
// memory runs out or out is smaller than the ciphertext.
long SM2_encrypt(const EC_GROUP *group, const std::uint8_t *message, std::size_t length, const EC_POINT *publicPoint,
                 std::uint8_t *out, std::size_t capacity);
// Decrypts the raw layout with the private key. Answers the message length
// (ciphertext length - 97; out may be none to learn it), or -1 when the
// ciphertext is malformed, C1 is not on the curve, C3 does not match, or out
// is too small. Nothing is written to out on failure.
long SM2_decrypt(const SM2Key &key, const std::uint8_t *ciphertext, std::size_t length, std::uint8_t *out,
                 std::size_t capacity);

// KDF of GB/T 32918.4: SM3(input || ct) for ct = 1, 2, ... (32-bit
// big-endian), blocks placed one after the other, cut to bits / 8 bytes.
void SM2_kdf(const std::uint8_t *input, std::size_t inputLength, std::size_t bits, std::uint8_t *out);
