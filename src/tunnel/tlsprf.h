#pragma once

// Key derivation of TLS 1.0: the PRF, the master secret, the key block and
// the Finished verify data, in two forms: the stock one (MD5 and SHA-1) and
// the one of the national suites (MD5, SHA-1 and SM3). Pure functions on
// bytes, safe from any thread.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using TlsBytes = std::vector<std::uint8_t>;

constexpr std::size_t TLS_RANDOM_LEN = 32;
constexpr std::size_t TLS_MASTER_SECRET_LEN = 48;
constexpr std::size_t TLS_FINISHED_LEN = 12;

enum class TlsPrf {
    Md5Sha1,   // stock TLS 1.0
    ThreeHash, // MD5, SHA-1 and SM3, each over a third of the secret
};

// HMAC with our SM3: 32 bytes.
void hmac_sm3(const std::uint8_t *key, std::size_t keyLength, const std::uint8_t *data, std::size_t length,
              std::uint8_t out[32]);

// P_hash: HMAC over the digest, A(0) = seed, output HMAC(secret, A(i) || seed)
// until out is full. false when the digest fails.
bool tls_p_hash(const EVP_MD *md, const std::uint8_t *secret, std::size_t secretLength, const std::uint8_t *seed,
                std::size_t seedLength, std::uint8_t *out, std::size_t outLength);
// The same with HMAC-SM3.
void tls_p_sm3(const std::uint8_t *secret, std::size_t secretLength, const std::uint8_t *seed, std::size_t seedLength,
               std::uint8_t *out, std::size_t outLength);

// PRF(secret, label, seed) = P_MD5(S1, label || seed) XOR P_SHA1(S2, label ||
// seed), S1 the first and S2 the last half of the secret (sharing the middle
// byte when the length is odd).
bool tls1_prf(const std::uint8_t *secret, std::size_t secretLength, std::string_view label, const std::uint8_t *seed,
              std::size_t seedLength, std::uint8_t *out, std::size_t outLength);
// P_MD5(S1, ...) XOR P_SHA1(S2, ...) XOR P_SM3(S3, ...): Si starts at
// i * (length / 3) and is length / 3 bytes long, one more when the length is
// odd (overlapping the next part by a byte; the last part ends at the end of
// the secret at most). A 32-byte secret leaves its last two bytes unused, a
// 47-byte one its last byte.
bool tls_three_hash_prf(const std::uint8_t *secret, std::size_t secretLength, std::string_view label,
                        const std::uint8_t *seed, std::size_t seedLength, std::uint8_t *out, std::size_t outLength);

// 48 bytes of PRF(premaster, "master secret", client random || server random).
TlsBytes tls1_master_secret(const TlsBytes &premaster, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                            const std::uint8_t serverRandom[TLS_RANDOM_LEN], TlsPrf prf = TlsPrf::Md5Sha1);
// length bytes of PRF(master, "key expansion", server random || client random).
TlsBytes tls1_key_block(const TlsBytes &master, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                        const std::uint8_t serverRandom[TLS_RANDOM_LEN], std::size_t length,
                        TlsPrf prf = TlsPrf::Md5Sha1);
// MD5(messages) || SHA-1(messages), and || SM3(messages) for the three-hash
// form: 36 or 68 bytes. The first 36 are also what an RSA CertificateVerify
// of a stock suite signs.
TlsBytes tls1_handshake_hash(const TlsBytes &messages, TlsPrf prf = TlsPrf::Md5Sha1);
// The 12 bytes of PRF(master, "client finished" or "server finished",
// handshake hash).
TlsBytes tls1_finished(const TlsBytes &master, bool client, const TlsBytes &messages, TlsPrf prf = TlsPrf::Md5Sha1);
