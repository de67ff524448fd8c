/*
 * Maps the national algorithms' dotted object identifiers to the numeric ids of smcrypto.h,
 * accepting both the gateway spelling in kObjects and the standard spelling in kStandardIds, and
 * checks an SM3-with-SM2 certificate signature. sm_verify_certificate reads both algorithm fields
 * through sm_nid_from_object, re-encodes the certificate, and finds the first item inside the
 * outer SEQUENCE with derItemSize. It then hashes that item with SM3 seeded by the issuer's Z and
 * passes the hash to SM2_verify_digest. EVP_sm1_cbc hands out one shared SM1Cipher only when
 * sm1_allowed finds the configuration key set.
 */
#include "smcrypto.h"

#include "AppConfig.h"
#include "Logging.h"
#include "OpenSslErrorScope.h"

#include <openssl/objects.h>

#include <cstring>

namespace {

constexpr SmObject kObjects[] = {
    {SM_NID_SM2, "SM2", "1.2.156.197.1.301"},
    {SM_NID_SM3, "SM3", "1.2.156.197.1.501"},
    {SM_NID_SM1_CBC, "SM1-CBC", "1.2.840.10045.3.1.8"},
};

// Identifiers of the same objects as the published standards give them.
constexpr SmObject kStandardIds[] = {
    {SM_NID_SM2, "SM2", "1.2.156.10197.1.301"},
    {SM_NID_SM3, "SM3", "1.2.156.10197.1.401"},
    {SM_NID_SM3, "SM2-with-SM3", "1.2.156.10197.1.501"},
};

// Size of the DER item (tag, length, value) at p, or 0 when it does not fit.
std::size_t derItemSize(const unsigned char *p, std::size_t available)
{
    // An item needs at least a tag byte and one length byte.
    if (available < 2)
        return 0;
    std::size_t length = p[1];
    std::size_t header = 2;
    // In long form the low seven bits count the length bytes that follow; a count of 0 (indefinite
    // length) or above 3 is refused. Example: 30 82 01 F4 gives count 2, length 0x01F4 = 500,
    // header 4 and size 504.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 3 || available < 2 + count)
            return 0;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | p[2 + i];
        header += count;
    }
    // An item longer than the bytes available also yields 0, so callers treat 0 as unreadable.
    return header + length <= available ? header + length : 0;
}

} // namespace

const SmObject *sm_object_by_nid(int nid)
{
    for (const SmObject &object : kObjects) {
        if (object.nid == nid)
            return &object;
    }
    return nullptr;
}

int sm_nid_from_oid(std::string_view dotted)
{
    const OpenSslErrorScope clean;
    for (const SmObject &object : kObjects) {
        if (dotted == object.oid)
            return object.nid;
    }
    // Standard identifiers are tried second; both SM3 (.401) and SM2-with-SM3 (.501) give
    // SM_NID_SM3.
    for (const SmObject &object : kStandardIds) {
        if (dotted == object.oid)
            return object.nid;
    }
    return SM_NID_UNDEF;
}

int sm_nid_from_object(const ASN1_OBJECT *object)
{
    const OpenSslErrorScope clean;
    if (!object)
        return SM_NID_UNDEF;
    char text[128];
    // With no_name 1 the object is written in dotted form. A length that reaches the buffer size
    // means the text was truncated, which counts as unknown.
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof text))
        return SM_NID_UNDEF;
    return sm_nid_from_oid(std::string_view(text, static_cast<std::size_t>(length)));
}

bool sm_find_signature_algorithm(int signatureNid, int *digestNid, int *keyType)
{
    if (signatureNid != SM_NID_SM3)
        return false;
    if (digestNid)
        *digestNid = SM_NID_SM3;
    if (keyType)
        *keyType = SM_NID_EC_KEY;
    return true;
}

int sm_verify_certificate(X509 *certificate, const SM2Key &issuer)
{
    const OpenSslErrorScope clean;
    if (!certificate)
        return 0;
    const ASN1_BIT_STRING *signature = nullptr;
    const X509_ALGOR *outer = nullptr;
    X509_get0_signature(&signature, &outer, certificate);
    const ASN1_OBJECT *outerId = nullptr;
    const ASN1_OBJECT *innerId = nullptr;
    X509_ALGOR_get0(&outerId, nullptr, nullptr, outer);
    X509_ALGOR_get0(&innerId, nullptr, nullptr, X509_get0_tbs_sigalg(certificate));
    int digest = SM_NID_UNDEF;
    // Any outer algorithm other than SM3 yields -1, telling the caller another check applies;
    // every later failure yields 0.
    if (!sm_find_signature_algorithm(sm_nid_from_object(outerId), &digest, nullptr) || digest != SM_NID_SM3)
        return -1;
    // The signed part must name the same algorithm as the outer field.
    if (sm_nid_from_object(innerId) != SM_NID_SM3 || !signature)
        return 0;

    // The signed part exactly as received: the first item inside the
    // certificate's outer SEQUENCE.
    unsigned char *der = nullptr;
    const int derLength = i2d_X509(certificate, &der);
    if (derLength <= 0)
        return 0;
    const std::size_t outerSize = derItemSize(der, static_cast<std::size_t>(derLength));
    // The outer SEQUENCE's header length is recomputed from its second byte the same way
    // derItemSize reads it: 2, plus the count of length bytes in long form.
    const std::size_t outerHeader = outerSize ? 2 + ((der[1] & 0x80) ? (der[1] & 0x7F) : 0) : 0;
    const std::size_t tbsSize =
        outerSize ? derItemSize(der + outerHeader, static_cast<std::size_t>(derLength) - outerHeader) : 0;
    sm3_context ctx;
    std::uint8_t hash[32];
    // Hashing starts only when the signed part was found and the issuer's Z could seed the SM3
    // context; the encoding is freed on both paths before returning.
    const bool started = tbsSize > 0 && SM2_digest_init_z(&ctx, issuer) == 1;
    if (started) {
        sm3_update(&ctx, der + outerHeader, static_cast<int>(tbsSize));
        sm3_finish(&ctx, hash);
    }
    OPENSSL_free(der);
    if (!started)
        return 0;
    const int rc = SM2_verify_digest(SM_NID_SM3, hash, sizeof hash, ASN1_STRING_get0_data(signature),
                                     static_cast<std::size_t>(ASN1_STRING_length(signature)), issuer);
    return rc == 1 ? 1 : 0;
}

bool SM1Cipher::init(const std::uint8_t *, const std::uint8_t *, bool) const
{
    return true;
}

bool SM1Cipher::cipher(std::uint8_t *out, const std::uint8_t *in, std::size_t length) const
{
    if (out != in && length > 0)
        std::memmove(out, in, length);
    return true;
}

bool SM1Cipher::cleanup() const
{
    return true;
}

bool sm1_allowed()
{
    const QString allowed = AppConfig::shared().value(QLatin1String(kAllowSm1PlaceholderKey)).trimmed().toLower();
    // The value is trimmed and lowercased, so " TRUE " and "1" both allow it; anything else, an
    // empty value included, refuses.
    return allowed == QLatin1String("true") || allowed == QLatin1String("1");
}

const SM1Cipher *EVP_sm1_cbc()
{
    static const SM1Cipher placeholder;
    if (!sm1_allowed())
        return nullptr;
    KZLOG_WARN("SM1-CBC chosen: no SM1 implementation is built in, records pass through it unenciphered");
    return &placeholder;
}
