/*
 * Carries keys between SM2Key and EVP_PKEY as the public point octets plus a 32-byte big-endian
 * private scalar. Ciphertexts pass through a small DER writer (derLength, derItem and derInteger
 * feeding rawToDer) and a matching reader (derRead and field32 feeding derToRaw). The DER side
 * covers only what these ciphertexts need: definite lengths of at most two bytes, and four items
 * in a fixed order.
 */
#pragma once

// OpenSSL 3's own SM2 as the independent peer of our code: key conversion,
// and the DER ciphertext layout SEQUENCE{x, y, C3, C2} to and from our raw
// 04 || x || y || C2 || C3.

#include "sm2.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <optional>
#include <vector>

namespace TunnelTest {

// Lets EvpKey own an EVP_PKEY so that every path frees it with EVP_PKEY_free.
struct EvpKeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

// OpenSSL's form of our key (private part too when there is one).
inline EvpKey toOpenSsl(const SM2Key &key)
{
    const std::vector<std::uint8_t> pub = key.publicOctets();
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    // The private scalar goes in only when there is one, and the selection below makes the same
    // test, so a key with only a public part is imported as a public key, not as a pair.
    if (key.hasPrivate())
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, key.privateScalar());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY *out = nullptr;
    // A failed init or import leaves out null, so the caller gets an empty EvpKey; the context,
    // parameters and builder are freed on both paths.
    if (EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &out, key.hasPrivate() ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
        out = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    return EvpKey(out);
}

// A key pair made by OpenSSL, as ours.
inline std::unique_ptr<SM2Key> keyFromOpenSsl(EVP_PKEY *pkey)
{
    BIGNUM *d = nullptr;
    // Only a key with a private part converts; without one the result is nullptr.
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
        return nullptr;
    std::uint8_t bytes[32];
    // BN_bn2binpad writes the scalar big-endian and zero-fills it on the left to exactly 32 bytes,
    // so a scalar with leading zero bytes keeps its width; BN_clear_free wipes that copy before
    // freeing it.
    BN_bn2binpad(d, bytes, 32);
    BN_clear_free(d);
    return SM2Key::fromPrivate(bytes, 32);
}

inline EvpKey openSslKeyPair()
{
    return EvpKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

// --- DER ---------------------------------------------------------------------

inline void derLength(std::vector<std::uint8_t> &out, std::size_t length)
{
    // Short form holds lengths up to 127 in one byte; longer ones take 0x81 plus one byte or 0x82
    // plus two, e.g. 200 becomes 81 C8 and 300 becomes 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

inline void derItem(std::vector<std::uint8_t> &out, std::uint8_t tag, const std::uint8_t *bytes, std::size_t count)
{
    out.push_back(tag);
    derLength(out, count);
    out.insert(out.end(), bytes, bytes + count);
}

inline void derInteger(std::vector<std::uint8_t> &out, const std::uint8_t *field, std::size_t count)
{
    // Leading zero bytes are stripped, keeping at least one so that zero still encodes as 02 01
    // 00; a zero goes back in front when the top bit is set, because DER integers are signed: 00
    // 00 9F ... becomes 02 len 00 9F ....
    while (count > 1 && field[0] == 0)
        ++field, --count;
    std::vector<std::uint8_t> value;
    if (field[0] & 0x80)
        value.push_back(0);
    value.insert(value.end(), field, field + count);
    derItem(out, 0x02, value.data(), value.size());
}

inline std::vector<std::uint8_t> rawToDer(const std::vector<std::uint8_t> &raw)
{
    // Raw is 04, x (32), y (32), C2 (n), C3 (32), so a 100-byte raw ciphertext has n = 3, C2 at
    // offset 65 and C3 at 68; raw must hold at least 97 bytes.
    const std::size_t n = raw.size() - 97;
    std::vector<std::uint8_t> body;
    derInteger(body, raw.data() + 1, 32);
    derInteger(body, raw.data() + 33, 32);
    // C3 is written before C2 to follow the DER order, although it comes last in raw.
    derItem(body, 0x04, raw.data() + 65 + n, 32);
    derItem(body, 0x04, raw.data() + 65, n);
    std::vector<std::uint8_t> out;
    derItem(out, 0x30, body.data(), body.size());
    return out;
}

// Reads one item of the expected tag; empty on a mismatch.
inline std::optional<std::vector<std::uint8_t>> derRead(const std::vector<std::uint8_t> &in, std::size_t &at,
                                                        std::uint8_t tag)
{
    if (at + 2 > in.size() || in[at] != tag)
        return std::nullopt;
    std::size_t length = in[at + 1];
    at += 2;
    // A set top bit means the low seven bits count the big-endian length bytes, e.g. 04 82 01 2C
    // gives 300; a value that runs past the input gives nullopt, with at already moved past the
    // header.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < count && at < in.size(); ++i)
            length = length << 8 | in[at++];
    }
    if (at + length > in.size())
        return std::nullopt;
    std::vector<std::uint8_t> value(in.begin() + at, in.begin() + at + length);
    at += length;
    return value;
}

inline std::vector<std::uint8_t> field32(const std::vector<std::uint8_t> &integer)
{
    std::vector<std::uint8_t> out(32, 0);
    // A longer value keeps its last 32 bytes, which drops the sign zero of a 33-byte INTEGER; a
    // shorter one is right-aligned, so 31 bytes get one leading zero.
    std::size_t skip = integer.size() > 32 ? integer.size() - 32 : 0;
    std::copy(integer.begin() + skip, integer.end(), out.end() - (integer.size() - skip));
    return out;
}

inline std::vector<std::uint8_t> derToRaw(const std::vector<std::uint8_t> &der)
{
    std::size_t at = 0;
    const auto sequence = derRead(der, at, 0x30);
    if (!sequence)
        return {};
    // at restarts at 0 because the four items are read from the sequence's own contents, not from
    // der; bytes after them are not checked.
    at = 0;
    const auto x = derRead(*sequence, at, 0x02), y = derRead(*sequence, at, 0x02);
    const auto c3 = derRead(*sequence, at, 0x04), c2 = derRead(*sequence, at, 0x04);
    if (!x || !y || !c3 || !c2)
        return {};
    std::vector<std::uint8_t> raw{0x04};
    // Items go out in raw order, C2 before C3, the reverse of the DER order; any missing or
    // mistagged item above has already given an empty vector.
    for (const auto &part : {field32(*x), field32(*y), *c2, *c3})
        raw.insert(raw.end(), part.begin(), part.end());
    return raw;
}

} // namespace TunnelTest
