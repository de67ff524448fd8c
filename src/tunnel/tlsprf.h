#pragma once

// Key derivation of TLS 1.0: the PRF, the master secret, the key block and
// the Finished verify data. Pure functions on bytes, safe from any thread.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using TlsBytes = std::vector<std::uint8_t>;

constexpr std::size_t TLS_RANDOM_LEN = 32;
constexpr std::size_t TLS_MASTER_SECRET_LEN = 48;
constexpr std::size_t TLS_FINISHED_LEN = 12;

// P_hash: HMAC over the digest, A(0) = seed, output HMAC(secret, A(i) || seed)
// until out is full. false when the digest fails.
bool tls_p_hash(const EVP_MD *md, const std::uint8_t *secret, std::size_t secretLength, const std::uint8_t *seed,
                std::size_t seedLength, std::uint8_t *out, std::size_t outLength);

// PRF(secret, label, seed) = P_MD5(S1, label || seed) XOR P_SHA1(S2, label ||
// seed), S1 the first and S2 the last half of the secret (sharing the middle
// byte when the length is odd).
bool tls1_prf(const std::uint8_t *secret, std::size_t secretLength, std::string_view label, const std::uint8_t *seed,
              std::size_t seedLength, std::uint8_t *out, std::size_t outLength);

// 48 bytes of PRF(premaster, "master secret", client random || server random).
TlsBytes tls1_master_secret(const TlsBytes &premaster, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                            const std::uint8_t serverRandom[TLS_RANDOM_LEN]);
// length bytes of PRF(master, "key expansion", server random || client random).
TlsBytes tls1_key_block(const TlsBytes &master, const std::uint8_t clientRandom[TLS_RANDOM_LEN],
                        const std::uint8_t serverRandom[TLS_RANDOM_LEN], std::size_t length);
// MD5(messages) || SHA-1(messages): the 36 bytes that Finished and an RSA
// CertificateVerify use.
TlsBytes tls1_handshake_hash(const TlsBytes &messages);
// The 12 bytes of PRF(master, "client finished" or "server finished",
// MD5(messages) || SHA-1(messages)).
TlsBytes tls1_finished(const TlsBytes &master, bool client, const TlsBytes &messages);
