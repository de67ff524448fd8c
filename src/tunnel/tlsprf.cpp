#include "tlsprf.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <cstring>

bool tls_p_hash(const EVP_MD *md, const std::uint8_t *secret, std::size_t secretLength, const std::uint8_t *seed,
                std::size_t seedLength, std::uint8_t *out, std::size_t outLength)
{
    const std::size_t size = static_cast<std::size_t>(EVP_MD_get_size(md));
    std::uint8_t a[EVP_MAX_MD_SIZE];
    std::uint8_t block[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(md, secret, static_cast<int>(secretLength), seed, seedLength, a, &length))
        return false;
    TlsBytes input(size + seedLength);
    if (seedLength)
        std::memcpy(input.data() + size, seed, seedLength);
    std::size_t done = 0;
    while (done < outLength) {
        std::memcpy(input.data(), a, size);
        if (!HMAC(md, secret, static_cast<int>(secretLength), input.data(), input.size(), block, &length))
            return false;
        const std::size_t take = std::min(size, outLength - done);
        std::memcpy(out + done, block, take);
        done += take;
        if (!HMAC(md, secret, static_cast<int>(secretLength), a, size, block, &length))
            return false;
        std::memcpy(a, block, size);
    }
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(block, sizeof block);
    return true;
}

bool tls1_prf(const std::uint8_t *secret, std::size_t secretLength, std::string_view label, const std::uint8_t *seed,
              std::size_t seedLength, std::uint8_t *out, std::size_t outLength)
{
    TlsBytes labelSeed(label.begin(), label.end());
    labelSeed.insert(labelSeed.end(), seed, seed + seedLength);
    const std::size_t half = (secretLength + 1) / 2;
    TlsBytes other(outLength);
    const bool ok = tls_p_hash(EVP_md5(), secret, half, labelSeed.data(), labelSeed.size(), out, outLength) &&
                    tls_p_hash(EVP_sha1(), secret + (secretLength - half), half, labelSeed.data(), labelSeed.size(),
                               other.data(), outLength);
    for (std::size_t i = 0; i < outLength; ++i)
        out[i] ^= other[i];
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

TlsBytes prf(const TlsBytes &secret, std::string_view label, const TlsBytes &seed, std::size_t length)
{
    TlsBytes out(length);
    if (!tls1_prf(secret.data(), secret.size(), label, seed.data(), seed.size(), out.data(), length))
        return {};
    return out;
}

} // namespace

TlsBytes tls1_master_secret(const TlsBytes &premaster, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                            const std::uint8_t serverRandom[TLS_RANDOM_LEN])
{
    return prf(premaster, "master secret", randoms(clientRandom, serverRandom), TLS_MASTER_SECRET_LEN);
}

TlsBytes tls1_key_block(const TlsBytes &master, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                        const std::uint8_t serverRandom[TLS_RANDOM_LEN], std::size_t length)
{
    return prf(master, "key expansion", randoms(serverRandom, clientRandom), length);
}

TlsBytes tls1_handshake_hash(const TlsBytes &messages)
{
    TlsBytes out(16 + 20);
    unsigned int length = 0;
    EVP_Digest(messages.data(), messages.size(), out.data(), &length, EVP_md5(), nullptr);
    EVP_Digest(messages.data(), messages.size(), out.data() + 16, &length, EVP_sha1(), nullptr);
    return out;
}

TlsBytes tls1_finished(const TlsBytes &master, bool client, const TlsBytes &messages)
{
    return prf(master, client ? "client finished" : "server finished", tls1_handshake_hash(messages), TLS_FINISHED_LEN);
}
