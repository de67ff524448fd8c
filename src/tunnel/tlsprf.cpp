/*
 * Implements TLS 1.0-style key derivation on byte buffers. pHash runs the P_hash chain over any
 * HMAC passed in as a callable: tls_p_hash passes OpenSSL's HMAC and tls_p_sm3 passes the local
 * hmac_sm3. tls1_prf and tls_three_hash_prf split the secret into parts, run one chain per part
 * into out and into a scratch buffer, and XOR the results together. prf picks one of the two forms
 * by TlsPrf. The master secret, key block and Finished functions differ only in label, seed and
 * length, and intermediate buffers are wiped with OPENSSL_cleanse.
 */
#include "tlsprf.h"

#include "OpenSslErrorScope.h"
#include "sm3.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <cstring>

namespace {

// One HMAC: key, data, out (size bytes). false when it fails.
template <typename Mac>
bool pHash(std::size_t size, Mac mac, const std::uint8_t *seed, std::size_t seedLength, std::uint8_t *out,
           std::size_t outLength)
{
    // Sized for the largest OpenSSL digest, so size must not exceed EVP_MAX_MD_SIZE.
    std::uint8_t a[EVP_MAX_MD_SIZE];
    std::uint8_t block[EVP_MAX_MD_SIZE];
    if (!mac(seed, seedLength, a))
        return false;
    // input holds A(i) followed by the seed; the seed is copied once, and only the first size
    // bytes change each round.
    TlsBytes input(size + seedLength);
    if (seedLength)
        std::memcpy(input.data() + size, seed, seedLength);
    bool ok = true;
    // Each round outputs HMAC(A(i) || seed) and then sets A(i+1) = HMAC(A(i)). With size 20 and
    // outLength 48, three rounds give 20, 20 and 8 bytes. A failed HMAC stops the loop and makes
    // the result false.
    for (std::size_t done = 0; ok && done < outLength;) {
        std::memcpy(input.data(), a, size);
        ok = mac(input.data(), input.size(), block);
        const std::size_t take = std::min(size, outLength - done);
        std::memcpy(out + done, block, take);
        done += take;
        ok = ok && mac(a, size, block);
        std::memcpy(a, block, size);
    }
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(input.data(), input.size());
    return ok;
}

TlsBytes withLabel(std::string_view label, const std::uint8_t *seed, std::size_t seedLength)
{
    TlsBytes labelSeed(label.begin(), label.end());
    labelSeed.insert(labelSeed.end(), seed, seed + seedLength);
    return labelSeed;
}

void xorInto(std::uint8_t *out, const TlsBytes &other)
{
    for (std::size_t i = 0; i < other.size(); ++i)
        out[i] ^= other[i];
}

} // namespace

void hmac_sm3(const std::uint8_t *key, std::size_t keyLength, const std::uint8_t *data, std::size_t length,
              std::uint8_t out[32])
{
    const OpenSslErrorScope clean;
    std::uint8_t block[64] = {};
    // HMAC on SM3's 64-byte block: a longer key is replaced by its 32-byte digest and a shorter
    // one is zero-padded; the inner and outer pads use 0x36 and 0x5c.
    if (keyLength > sizeof block)
        sm3_digest(key, static_cast<int>(keyLength), block);
    else if (keyLength)
        std::memcpy(block, key, keyLength);
    std::uint8_t pad[64];
    std::uint8_t inner[32];
    sm3_context context;
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    sm3_init(&context);
    sm3_update(&context, pad, 64);
    for (std::size_t at = 0; at < length;) {
        // sm3_update takes an int length, so the data is fed in pieces of at most 2^30 bytes.
        const std::size_t part = std::min<std::size_t>(length - at, 1 << 30);
        sm3_update(&context, data + at, static_cast<int>(part));
        at += part;
    }
    sm3_finish(&context, inner);
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5c;
    sm3_init(&context);
    sm3_update(&context, pad, 64);
    sm3_update(&context, inner, 32);
    sm3_finish(&context, out);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(&context, sizeof context);
}

bool tls_p_hash(const EVP_MD *md, const std::uint8_t *secret, std::size_t secretLength, const std::uint8_t *seed,
                std::size_t seedLength, std::uint8_t *out, std::size_t outLength)
{
    const OpenSslErrorScope clean;
    auto mac = [&](const std::uint8_t *data, std::size_t length, std::uint8_t *result) {
        unsigned int size = 0;
        return HMAC(md, secret, static_cast<int>(secretLength), data, length, result, &size) != nullptr;
    };
    return pHash(static_cast<std::size_t>(EVP_MD_get_size(md)), mac, seed, seedLength, out, outLength);
}

void tls_p_sm3(const std::uint8_t *secret, std::size_t secretLength, const std::uint8_t *seed, std::size_t seedLength,
               std::uint8_t *out, std::size_t outLength)
{
    // hmac_sm3 reports no failure, so this mac always returns true.
    auto mac = [&](const std::uint8_t *data, std::size_t length, std::uint8_t *result) {
        hmac_sm3(secret, secretLength, data, length, result);
        return true;
    };
    pHash(32, mac, seed, seedLength, out, outLength);
}

bool tls1_prf(const std::uint8_t *secret, std::size_t secretLength, std::string_view label, const std::uint8_t *seed,
              std::size_t seedLength, std::uint8_t *out, std::size_t outLength)
{
    const OpenSslErrorScope clean;
    const TlsBytes labelSeed = withLabel(label, seed, seedLength);
    // half rounds up: a 48-byte secret splits at 0 and 24; a 47-byte secret gives two 24-byte
    // halves starting at 0 and 23, which share byte 23.
    const std::size_t half = (secretLength + 1) / 2;
    TlsBytes other(outLength);
    // P_MD5 is written directly into out, and P_SHA1 into other, which is then XORed into out.
    const bool ok = tls_p_hash(EVP_md5(), secret, half, labelSeed.data(), labelSeed.size(), out, outLength) &&
                    tls_p_hash(EVP_sha1(), secret + (secretLength - half), half, labelSeed.data(), labelSeed.size(),
                               other.data(), outLength);
    xorInto(out, other);
    OPENSSL_cleanse(other.data(), other.size());
    return ok;
}

bool tls_three_hash_prf(const std::uint8_t *secret, std::size_t secretLength, std::string_view label,
                        const std::uint8_t *seed, std::size_t seedLength, std::uint8_t *out, std::size_t outLength)
{
    const OpenSslErrorScope clean;
    const TlsBytes labelSeed = withLabel(label, seed, seedLength);
    // Part i starts at i * (length / 3) and, when the length is odd, takes
    // one byte more, overlapping the next, as the two-digest PRF's halves do.
    // An odd length that three divides would run the last part one byte past
    // the secret: it ends at the secret's end instead.
    const std::size_t third = secretLength / 3;
    // For 48 bytes, the three 16-byte parts start at 0, 16 and 32. For 33 bytes, third is 11 and
    // part is 12, so the parts start at 0, 11 and 22, and the min cuts the last one to 11 bytes.
    const std::size_t part = third + (secretLength % 2);
    auto piece = [&](std::size_t index, std::size_t &length) {
        const std::size_t start = index * third;
        length = std::min(part, secretLength - start);
        return secret + start;
    };
    std::size_t l1 = 0, l2 = 0, l3 = 0;
    const std::uint8_t *s1 = piece(0, l1), *s2 = piece(1, l2), *s3 = piece(2, l3);
    TlsBytes other(outLength);
    bool ok = tls_p_hash(EVP_md5(), s1, l1, labelSeed.data(), labelSeed.size(), out, outLength) &&
              tls_p_hash(EVP_sha1(), s2, l2, labelSeed.data(), labelSeed.size(), other.data(), outLength);
    xorInto(out, other);
    // other is reused for the SM3 stream once the SHA-1 stream has been folded in.
    tls_p_sm3(s3, l3, labelSeed.data(), labelSeed.size(), other.data(), outLength);
    xorInto(out, other);
    OPENSSL_cleanse(other.data(), other.size());
    return ok;
}

namespace {

TlsBytes randoms(const std::uint8_t *first, const std::uint8_t *second)
{
    TlsBytes seed(first, first + TLS_RANDOM_LEN);
    seed.insert(seed.end(), second, second + TLS_RANDOM_LEN);
    return seed;
}

// Returns an empty vector when a digest step fails; deriveKeys checks for this.
TlsBytes prf(TlsPrf kind, const TlsBytes &secret, std::string_view label, const TlsBytes &seed, std::size_t length)
{
    TlsBytes out(length);
    const bool ok =
        kind == TlsPrf::ThreeHash
            ? tls_three_hash_prf(secret.data(), secret.size(), label, seed.data(), seed.size(), out.data(), length)
            : tls1_prf(secret.data(), secret.size(), label, seed.data(), seed.size(), out.data(), length);
    if (!ok)
        return {};
    return out;
}

} // namespace

TlsBytes tls1_master_secret(const TlsBytes &premaster, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                            const std::uint8_t serverRandom[TLS_RANDOM_LEN], TlsPrf kind)
{
    return prf(kind, premaster, "master secret", randoms(clientRandom, serverRandom), TLS_MASTER_SECRET_LEN);
}

TlsBytes tls1_key_block(const TlsBytes &master, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                        const std::uint8_t serverRandom[TLS_RANDOM_LEN], std::size_t length, TlsPrf kind)
{
    // The randoms are in the reverse order from the master secret's seed.
    return prf(kind, master, "key expansion", randoms(serverRandom, clientRandom), length);
}

TlsBytes tls1_handshake_hash(const TlsBytes &messages, TlsPrf kind)
{
    const OpenSslErrorScope clean;
    TlsBytes out(kind == TlsPrf::ThreeHash ? 68 : 36);
    unsigned int length = 0;
    EVP_Digest(messages.data(), messages.size(), out.data(), &length, EVP_md5(), nullptr);
    EVP_Digest(messages.data(), messages.size(), out.data() + 16, &length, EVP_sha1(), nullptr);
    if (kind == TlsPrf::ThreeHash) // transcripts stay far below 2 GiB
        sm3_digest(messages.data(), static_cast<int>(messages.size()), out.data() + 36);
    return out;
}

TlsBytes tls1_finished(const TlsBytes &master, bool client, const TlsBytes &messages, TlsPrf kind)
{
    // The seed is the 36- or 68-byte handshake hash rather than the randoms.
    return prf(kind, master, client ? "client finished" : "server finished", tls1_handshake_hash(messages, kind),
               TLS_FINISHED_LEN);
}
