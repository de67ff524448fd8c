#pragma once

// The national algorithms' object identifiers, the SM3-with-SM2 check of a
// signed certificate, and the SM1-CBC cipher object.

#include "sm2.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Our numeric ids of the three objects.
enum : int {
    SM_NID_UNDEF = 0,
    SM_NID_SM2 = 893,     // the SM2 curve; keys on it are EC keys
    SM_NID_SM3 = 894,     // the SM3 digest, and the signature SM2 with SM3
    SM_NID_SM1_CBC = 895, // the SM1 cipher in CBC mode
    SM_NID_EC_KEY = 408,  // key type of SM2 keys
};

struct SmObject {
    int nid;
    const char *name; // short and long name alike
    const char *oid;  // dotted
};

// The objects as the gateways' certificates and suites name them.
const SmObject *sm_object_by_nid(int nid);
// Our id for a dotted object identifier: the ids of the table above, and the
// standard SM2 (1.2.156.10197.1.301), SM3 (.401) and SM2-with-SM3 (.501) ids
// that certificates made elsewhere carry. SM_NID_UNDEF when unknown.
int sm_nid_from_oid(std::string_view dotted);
int sm_nid_from_object(const ASN1_OBJECT *object);
// The signature-algorithm row: signature SM3 (894) is digest SM3 with an EC
// key. false for any other signature id.
bool sm_find_signature_algorithm(int signatureNid, int *digestNid, int *keyType);

// Checks the signature of a certificate whose signature algorithm is SM3 (by
// either id): SM3 started with the issuer key's Z over the signed part, then
// SM2_verify_digest. 1 valid, 0 invalid or unreadable, -1 when the
// certificate is not signed with SM3 (another check applies).
int sm_verify_certificate(X509 *certificate, const SM2Key &issuer);

// The SM1-CBC cipher object. No SM1 implementation is built in: the object
// passes data through unchanged, so records "enciphered" with it travel in
// the clear.
struct SM1Cipher {
    int nid = SM_NID_SM1_CBC;
    int block_size = 16;
    int key_length = 16;
    int iv_length = 16;
    // Each does nothing and reports success.
    bool init(const std::uint8_t *key, const std::uint8_t *iv, bool encrypt) const;
    bool cipher(std::uint8_t *out, const std::uint8_t *in, std::size_t length) const;
    bool cleanup() const;
};

// Configuration key (AppConfig.ini) that allows the SM1 placeholder; off
// unless set to "true" or "1".
constexpr const char *kAllowSm1PlaceholderKey = "tunnel/allowSm1Placeholder";
// Whether configuration allows the SM1 placeholder (nothing is logged).
bool sm1_allowed();
// The SM1-CBC object when configuration allows it (a warning is logged each
// time it is chosen), else none: suites that need SM1 are then left out.
const SM1Cipher *EVP_sm1_cbc();
