/*
 * Tests the SM object-identifier tables, the SM2/SM3 certificate signature check, and the
 * configuration gate on the SM1 placeholder cipher. OpenSSL makes and signs the certificates
 * through selfSigned; der serialises them, the bytes are edited, and fromDer parses them again.
 * This lets sm_verify_certificate see the same signed part under a different outer algorithm or
 * with a damaged signature. sm_verify_certificate gives 1 for a good signature, 0 for a bad one,
 * and -1 for an algorithm it does not handle.
 */
#include "smcrypto.h"
#include "AppConfig.h"
#include "OpenSslSm2.h"
#include "TestKit.h"
#include "TunnelTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

using namespace TunnelTest;

namespace {

struct X509Deleter {
    void operator()(X509 *x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Deleter>;

// A self-signed certificate made and signed by OpenSSL: SM3 with SM2 and the
// default identity for an SM2 key, else SHA-256.
Cert selfSigned(EVP_PKEY *pkey, bool sm2)
{
    Cert cert(X509_new());
    // Version 2 is X.509 v3, since the field is zero-based. Validity runs from now to one hour on,
    // and the issuer is set equal to the subject.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("gateway"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), pkey);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    if (sm2) {
        pctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
    }
    EXPECT_EQ(EVP_DigestSignInit(md, nullptr, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, pkey), 1);
    EXPECT_GT(X509_sign_ctx(cert.get(), md), 0);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return cert;
}

std::vector<std::uint8_t> der(X509 *cert)
{
    // With a null output pointer, i2d_X509 allocates the buffer itself, and OPENSSL_free releases
    // it after the copy.
    unsigned char *out = nullptr;
    const int length = i2d_X509(cert, &out);
    std::vector<std::uint8_t> bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

Cert fromDer(const std::vector<std::uint8_t> &bytes)
{
    const unsigned char *p = bytes.data();
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
}

// The outer signature-algorithm field is the last occurrence of the OID.
std::vector<std::uint8_t> withOuterOid(std::vector<std::uint8_t> bytes, const std::string &from, const std::string &to)
{
    const auto f = fromHex(from), t = fromHex(to);
    // The algorithm identifier appears inside the signed part and again after it. Replacing the
    // outer one with an equally long OID keeps every DER length valid.
    auto at = std::find_end(bytes.begin(), bytes.end(), f.begin(), f.end());
    EXPECT_NE(at, bytes.end());
    std::copy(t.begin(), t.end(), at);
    return bytes;
}

} // namespace

TEST(SmCryptoTest, ObjectIdentifiers)
{
    struct Case {
        const char *oid;
        int nid;
    };
    // OIDs under both the 197 and 10197 arcs are mapped. The 1.2.156.197.1.30 case checks that a
    // prefix of a known OID does not match.
    for (const Case &c :
         {Case{.oid = "1.2.156.197.1.301", .nid = SM_NID_SM2}, Case{.oid = "1.2.156.197.1.501", .nid = SM_NID_SM3},
          Case{.oid = "1.2.840.10045.3.1.8", .nid = SM_NID_SM1_CBC},
          Case{.oid = "1.2.156.10197.1.301", .nid = SM_NID_SM2}, Case{.oid = "1.2.156.10197.1.401", .nid = SM_NID_SM3},
          Case{.oid = "1.2.156.10197.1.501", .nid = SM_NID_SM3},
          Case{.oid = "1.2.156.10197.1.104", .nid = SM_NID_UNDEF},
          Case{.oid = "1.2.156.197.1.30", .nid = SM_NID_UNDEF}}) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(sm_nid_from_oid(c.oid), c.nid);
        ASN1_OBJECT *object = OBJ_txt2obj(c.oid, 1);
        EXPECT_EQ(sm_nid_from_object(object), c.nid);
        ASN1_OBJECT_free(object);
    }
    ASSERT_TRUE(sm_object_by_nid(SM_NID_SM1_CBC));
    EXPECT_STREQ(sm_object_by_nid(SM_NID_SM1_CBC)->name, "SM1-CBC");
    EXPECT_STREQ(sm_object_by_nid(SM_NID_SM2)->oid, "1.2.156.197.1.301");
    // NID 1 is not in the table, so the lookup gives null.
    EXPECT_FALSE(sm_object_by_nid(1));
    int digest = 0, keyType = 0;
    // SM_NID_SM3 is found as a signature algorithm (SM3 digest, EC key); SM_NID_SM2 alone is not.
    EXPECT_TRUE(sm_find_signature_algorithm(SM_NID_SM3, &digest, &keyType));
    EXPECT_EQ(digest, SM_NID_SM3);
    EXPECT_EQ(keyType, SM_NID_EC_KEY);
    EXPECT_FALSE(sm_find_signature_algorithm(SM_NID_SM2, &digest, &keyType));
}

TEST(SmCryptoTest, CertificateSignedWithSm3VerifiesUnderEitherIdentifier)
{
    const EvpKey pkey = openSslKeyPair();
    const auto key = keyFromOpenSsl(pkey.get());
    const Cert cert = selfSigned(pkey.get(), true);
    EXPECT_EQ(sm_verify_certificate(cert.get(), *key), 1);

    // The gateways' own identifier in the outer field (same length, so the
    // signature still covers the same signed part).
    const std::string standard = "2a811ccf55018375", ours = "2a811c8145018375";
    const Cert renamed = fromDer(withOuterOid(der(cert.get()), standard, ours));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(sm_verify_certificate(renamed.get(), *key), 1);

    // Another issuer key, or a changed signature, does not verify.
    EXPECT_EQ(sm_verify_certificate(cert.get(), *SM2Key::generate()), 0);
    auto bytes = der(cert.get());
    // The DER ends with the signature's bit string, so the third byte from the end lies within s,
    // and the signed part is left unchanged.
    bytes[bytes.size() - 3] ^= 0x01;
    const Cert broken = fromDer(bytes);
    ASSERT_TRUE(broken);
    EXPECT_EQ(sm_verify_certificate(broken.get(), *key), 0);

    // Other signature algorithms are left to the stock check.
    EvpKey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Cert other = selfSigned(ec.get(), false);
    // -1 even though *key is an SM2 key, because the certificate's signature algorithm is not an
    // SM one.
    EXPECT_EQ(sm_verify_certificate(other.get(), *key), -1);
}

// Starts from a reset shared configuration. While the flag is absent or false, EVP_sm1_cbc returns
// null and logs nothing about SM1. Only after the flag is set to true does it return the cipher
// and log the choice.
TEST(SmCryptoTest, Sm1PlaceholderOnlyWhenConfigurationAllowsIt)
{
    AppConfig::shared().reset();
    TestKit::LogCapture log;
    EXPECT_EQ(EVP_sm1_cbc(), nullptr);
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kAllowSm1PlaceholderKey), QStringLiteral("false")));
    EXPECT_EQ(EVP_sm1_cbc(), nullptr);
    EXPECT_EQ(log.text().find("SM1"), std::string::npos);

    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(kAllowSm1PlaceholderKey), QStringLiteral("true")));
    const SM1Cipher *sm1 = EVP_sm1_cbc();
    ASSERT_NE(sm1, nullptr);
    EXPECT_NE(log.text().find("SM1-CBC chosen"), std::string::npos);
    EXPECT_EQ(sm1->nid, SM_NID_SM1_CBC);
    EXPECT_EQ(sm1->block_size, 16);
    EXPECT_EQ(sm1->key_length, 16);
    EXPECT_EQ(sm1->iv_length, 16);
    const std::uint8_t key[16] = {1}, iv[16] = {2};
    EXPECT_TRUE(sm1->init(key, iv, true));
    // 25 bytes, not a multiple of the 16-byte block; the placeholder returns them unchanged, so
    // the output equals the input.
    const std::string text = "sixteen byte blk and more";
    std::vector<std::uint8_t> out(text.size());
    EXPECT_TRUE(sm1->cipher(out.data(), reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    EXPECT_TRUE(sm1->cleanup());
    // Resets again so the flag does not carry into later tests that share AppConfig::shared().
    AppConfig::shared().reset();
}
