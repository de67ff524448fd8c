#pragma once

// The record layer of the tunnel's TLS client: the suites' parameters and the
// protection of one direction of records (MAC-then-encrypt with CBC). Inside
// the tunnel library only.

#include "sm3.h"
#include "smcrypto.h"
#include "tlsprf.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tls {

constexpr std::uint16_t kVersion = 0x0301;

enum class KeyExchange {
    Rsa,
    EcdheEcdsa,
    EcdheSm2, // ephemeral ECDH, the parameters signed with SM2
    EccSm2,   // the premaster SM2-encrypted to the certificate's key
};

struct SuiteInfo {
    std::uint16_t id;
    const char *name;
    KeyExchange keyExchange;
    const EVP_CIPHER *(*cipher)(); // none: SM1-CBC
    const char *macDigest;         // HMAC digest name; "SM3" is our own HMAC-SM3
    std::size_t macLength;
    std::size_t keyLength;
    std::size_t ivLength;
    int strength;  // bits, for the default order
    bool national; // three-digest PRF and handshake hashes

    bool sm1() const { return cipher == nullptr; }
    bool sm3Mac() const { return std::strcmp(macDigest, "SM3") == 0; }
    bool ec() const { return keyExchange != KeyExchange::Rsa; }
    bool sm2Auth() const { return keyExchange == KeyExchange::EcdheSm2 || keyExchange == KeyExchange::EccSm2; }
    bool ephemeral() const { return keyExchange == KeyExchange::EcdheEcdsa || keyExchange == KeyExchange::EcdheSm2; }
};

// All ones when the condition holds, else zero, without a branch on it.
inline std::size_t maskIf(bool condition)
{
    return std::size_t{0} - static_cast<std::size_t>(condition);
}

inline void put8(TlsBytes &out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value));
}
inline void put16(TlsBytes &out, unsigned value)
{
    put8(out, value >> 8);
    put8(out, value);
}
inline void put24(TlsBytes &out, std::size_t value)
{
    put8(out, static_cast<unsigned>(value >> 16));
    put16(out, static_cast<unsigned>(value & 0xFFFF));
}
inline void putBytes(TlsBytes &out, const std::uint8_t *data, std::size_t length)
{
    out.insert(out.end(), data, data + length);
}

inline EVP_MAC *hmacAlgorithm()
{
    static EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// The protection of one direction of records: none until keys are set, then
// MAC-then-encrypt with CBC, the IV chained from record to record.
class Protection {
public:
    ~Protection()
    {
        EVP_CIPHER_CTX_free(m_cipher);
        EVP_MAC_CTX_free(m_mac);
        EVP_MD_CTX_free(m_scratch);
        OPENSSL_cleanse(m_sm3Key, sizeof m_sm3Key);
        if (m_sm1)
            m_sm1->cleanup();
    }

    bool active() const { return m_cipher != nullptr || m_sm1 != nullptr; }

    // sm1: the SM1-CBC object for the suites that use it.
    bool init(const SuiteInfo &suite, const std::uint8_t *macKey, const std::uint8_t *key, const std::uint8_t *iv,
              bool encrypt, const SM1Cipher *sm1)
    {
        m_macLength = suite.macLength;
        m_sequence = 0;
        if (suite.sm1()) {
            m_sm1 = sm1;
            if (!m_sm1 || !m_sm1->init(key, iv, encrypt))
                return false;
            m_block = static_cast<std::size_t>(m_sm1->block_size);
        } else {
            m_cipher = EVP_CIPHER_CTX_new();
            if (!m_cipher || EVP_CipherInit_ex(m_cipher, suite.cipher(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
                return false;
            EVP_CIPHER_CTX_set_padding(m_cipher, 0);
            m_block = static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(m_cipher));
        }
        if (suite.sm3Mac()) {
            m_sm3 = true;
            std::memcpy(m_sm3Key, macKey, sizeof m_sm3Key);
            return suite.macLength == sizeof m_sm3Key;
        }
        m_mac = EVP_MAC_CTX_new(hmacAlgorithm());
        if (!m_mac)
            return false;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(suite.macDigest), 0),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_MAC_init(m_mac, macKey, suite.macLength, params) != 1)
            return false;
        m_scratch = EVP_MD_CTX_new();
        return m_scratch && EVP_DigestInit_ex(m_scratch, EVP_get_digestbyname(suite.macDigest), nullptr) == 1;
    }

    // Appends one whole record to out.
    bool seal(std::uint8_t type, const std::uint8_t *data, std::size_t length, TlsBytes &out)
    {
        const std::size_t start = out.size();
        if (!active()) {
            out.resize(start + 5 + length);
            writeHeader(out.data() + start, type, length);
            if (length)
                std::memcpy(out.data() + start + 5, data, length);
            return true;
        }
        const std::size_t padLength = m_block - (length + m_macLength) % m_block; // 1 to block bytes
        const std::size_t body = length + m_macLength + padLength;
        out.resize(start + 5 + body);
        std::uint8_t *p = out.data() + start;
        writeHeader(p, type, body);
        if (length)
            std::memcpy(p + 5, data, length);
        if (!mac(type, p + 5, length, p + 5 + length))
            return false;
        std::memset(p + 5 + length + m_macLength, static_cast<int>(padLength - 1), padLength);
        return encipher(p + 5, body);
    }

    // Deciphers and checks a record body in place; plainLength is what is
    // left of it. Padding and MAC are checked without branching on secret
    // bytes, and both failures look alike.
    bool open(std::uint8_t type, std::uint8_t *body, std::size_t length, std::size_t &plainLength)
    {
        if (!active()) {
            plainLength = length;
            return true;
        }
        if (length % m_block != 0 || length < std::max(m_block, m_macLength + 1))
            return false;
        if (!encipher(body, length))
            return false;
        const std::size_t pad = body[length - 1];
        std::size_t good = maskIf(pad + 1 + m_macLength <= length);
        const std::size_t toCheck = std::min<std::size_t>(256, length);
        for (std::size_t i = 0; i < toCheck; ++i) {
            const std::size_t inPad = maskIf(i <= pad);
            const std::size_t differs = maskIf((body[length - 1 - i] ^ pad) != 0);
            good &= ~(inPad & differs);
        }
        // A bad padding is taken as none, so the MAC is still computed.
        const std::size_t dataLength = length - m_macLength - ((pad + 1) & good);
        std::uint8_t expected[EVP_MAX_MD_SIZE];
        if (!mac(type, body, dataLength, expected))
            return false;
        // The MAC's compressions depend on the data's length, and so on the
        // padding: compressions of a scratch hash make up the difference to
        // the longest data this record can hold, so that every record of a
        // length costs the same number of them (one more, always run).
        const std::size_t longest = length - m_macLength - 1;
        padCompressions(macCompressions(longest) - macCompressions(dataLength) + 1);
        const bool macOk = CRYPTO_memcmp(expected, body + dataLength, m_macLength) == 0;
        plainLength = dataLength;
        return macOk && good != 0;
    }

private:
    static void writeHeader(std::uint8_t *p, std::uint8_t type, std::size_t length)
    {
        p[0] = type;
        p[1] = kVersion >> 8;
        p[2] = kVersion & 0xFF;
        p[3] = static_cast<std::uint8_t>(length >> 8);
        p[4] = static_cast<std::uint8_t>(length);
    }

    bool mac(std::uint8_t type, const std::uint8_t *data, std::size_t length, std::uint8_t *out)
    {
        std::uint8_t header[13];
        for (int i = 0; i < 8; ++i)
            header[i] = static_cast<std::uint8_t>(m_sequence >> (56 - 8 * i));
        writeHeader(header + 8, type, length);
        ++m_sequence;
        if (m_sm3) {
            TlsBytes input(header, header + sizeof header);
            putBytes(input, data, length);
            hmac_sm3(m_sm3Key, sizeof m_sm3Key, input.data(), input.size(), out);
            return true;
        }
        std::size_t outLength = 0;
        return EVP_MAC_init(m_mac, nullptr, 0, nullptr) == 1 && EVP_MAC_update(m_mac, header, sizeof header) == 1 &&
               EVP_MAC_update(m_mac, data, length) == 1 &&
               EVP_MAC_final(m_mac, out, &outLength, EVP_MAX_MD_SIZE) == 1 && outLength == m_macLength;
    }

    // Compressions of the MAC's inner hash over a record of this data
    // length: the key block, the 13-byte header and the data, padded with
    // at least 9 bytes to 64-byte blocks (SHA-1 and SM3 alike).
    static std::size_t macCompressions(std::size_t dataLength) { return (64 + 13 + dataLength + 8) / 64 + 1; }

    // Runs count compressions of the MAC's hash over scratch bytes.
    void padCompressions(std::size_t count)
    {
        static const std::uint8_t zeros[64] = {};
        if (m_sm3) {
            sm3_context context;
            sm3_init(&context);
            for (std::size_t i = 0; i < count; ++i)
                sm3_process(&context, zeros);
            OPENSSL_cleanse(&context, sizeof context);
            return;
        }
        // One digest of count blocks less their last 9 bytes, which its
        // padding fills.
        if (count == 0 || !m_scratch || EVP_DigestInit_ex2(m_scratch, nullptr, nullptr) != 1)
            return;
        for (std::size_t i = 0; i + 1 < count; ++i)
            EVP_DigestUpdate(m_scratch, zeros, sizeof zeros);
        EVP_DigestUpdate(m_scratch, zeros, sizeof zeros - 9);
        std::uint8_t out[EVP_MAX_MD_SIZE];
        unsigned int outLength = 0;
        EVP_DigestFinal_ex(m_scratch, out, &outLength);
    }

    // In place, whole blocks.
    bool encipher(std::uint8_t *data, std::size_t length)
    {
        if (m_sm1)
            return m_sm1->cipher(data, data, length);
        int written = 0;
        return EVP_CipherUpdate(m_cipher, data, &written, data, static_cast<int>(length)) == 1 &&
               static_cast<std::size_t>(written) == length;
    }

    EVP_CIPHER_CTX *m_cipher = nullptr;
    const SM1Cipher *m_sm1 = nullptr;
    bool m_sm3 = false;
    std::uint8_t m_sm3Key[32] = {};
    EVP_MAC_CTX *m_mac = nullptr;
    EVP_MD_CTX *m_scratch = nullptr; // the MAC's digest, for padCompressions()
    std::size_t m_macLength = 0;
    std::size_t m_block = 0;
    std::uint64_t m_sequence = 0;
};

} // namespace tls
