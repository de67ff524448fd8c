// The gateway's certificate message: its chain, its role and its key's fit
// to the suite.

#include "certcheck.h"
#include "smcrypto.h"
#include "tlsstate.h"

#include <openssl/x509v3.h>

using namespace tls;

// The body is one 24-bit-length list of 24-bit-length DER certificates that must fill the body
// exactly. The first becomes serverCert, and the rest go into serverChain for verification. Each
// DER must decode to exactly its item's length, so trailing bytes in an item are rejected.
bool TlsClient::State::takeCertificate(const TlsBytes &body)
{
    Reader r{body.data(), body.size()};
    Reader list = r.sub(3);
    if (!r.ok || !r.empty())
        return fail(AD_DECODE_ERROR, "bad certificate message");
    serverChain = sk_X509_new_null();
    while (!list.empty()) {
        Reader item = list.sub(3);
        if (!list.ok)
            return fail(AD_DECODE_ERROR, "bad certificate message");
        const unsigned char *p = item.p;
        X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(item.n));
        if (!certificate || p != item.p + item.n) {
            X509_free(certificate);
            return fail(AD_BAD_CERTIFICATE, "bad certificate");
        }
        if (!serverCert)
            serverCert = certificate;
        else
            sk_X509_push(serverChain, certificate);
    }
    if (!serverCert)
        return fail(AD_HANDSHAKE_FAILURE, "peer did not return a certificate");
    // The callback only logs each reported depth, and the returned code alone decides.
    const int code =
        tunnel_verify_certificate(store, serverCert, serverChain, "ssl_server", [this](int depth, bool ok, int error) {
            if (ok)
                log(3, "VERIFY OK (depth=" + std::to_string(depth) + ")");
            else
                log(1, "VERIFY ERROR (depth=" + std::to_string(depth) + "): " + X509_verify_cert_error_string(error));
        });
    // A missing issuer or a self-signed certificate maps to unknown CA, expiry to certificate
    // expired, and every other code to bad certificate.
    if (code != X509_V_OK) {
        std::uint8_t alert = AD_BAD_CERTIFICATE;
        if (code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
            code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
            alert = AD_UNKNOWN_CA;
        else if (code == X509_V_ERR_CERT_HAS_EXPIRED)
            alert = AD_CERTIFICATE_EXPIRED;
        return fail(alert, std::string("certificate verify failed: ") + X509_verify_cert_error_string(code));
    }
    if (!hasServerRole())
        return fail(AD_BAD_CERTIFICATE, "gateway certificate lacks the server role");
    // The key's type must fit the suite: RSA needs an RSA key, ECDHE-ECDSA needs an EC key that is
    // not SM2, and the SM2 suites need a key that sm2PublicKey accepts, which is kept in
    // serverSm2. The key usage bits are enforced only when the certificate carries that extension.
    EVP_PKEY *key = X509_get0_pubkey(serverCert);
    const int keyType = key ? EVP_PKEY_get_base_id(key) : 0;
    const bool keyUsage = X509_get_extension_flags(serverCert) & EXFLAG_KUSAGE;
    if (suite->keyExchange == KeyExchange::Rsa && keyType != EVP_PKEY_RSA)
        return fail(AD_UNSUPPORTED_CERTIFICATE, "wrong certificate type");
    if (suite->keyExchange == KeyExchange::EcdheEcdsa && (keyType != EVP_PKEY_EC || isSm2Key(key)))
        return fail(AD_UNSUPPORTED_CERTIFICATE, "wrong certificate type");
    if (suite->sm2Auth() && !(serverSm2 = sm2PublicKey(key)))
        return fail(AD_UNSUPPORTED_CERTIFICATE, "wrong certificate type");
    // The ECC-SM2 premaster is encrypted to this key, so it must allow key agreement. Its
    // signature algorithm must be ECDSA with SHA-1, or one that sm_nid_from_object names SM2 or
    // SM3.
    if (suite->keyExchange == KeyExchange::EccSm2) {
        if (keyUsage && !(X509_get_key_usage(serverCert) & KU_KEY_AGREEMENT))
            return fail(AD_UNSUPPORTED_CERTIFICATE, "ecc cert not for key agreement");
        const X509_ALGOR *algorithm = nullptr;
        X509_get0_signature(nullptr, &algorithm, serverCert);
        const ASN1_OBJECT *object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
        const int sm = sm_nid_from_object(object);
        if (OBJ_obj2nid(object) != NID_ecdsa_with_SHA1 && sm != SM_NID_SM2 && sm != SM_NID_SM3)
            return fail(AD_UNSUPPORTED_CERTIFICATE, "ecc cert should have sha1 signature");
    }
    if (suite->ec() && keyUsage && !(X509_get_key_usage(serverCert) & KU_DIGITAL_SIGNATURE))
        return fail(AD_UNSUPPORTED_CERTIFICATE, "ecc cert not for signing");
    // The group and the point are copied into ecGroup and serverPoint for the premaster exchange,
    // and a failed copy is reported as out of memory.
    if (suite->keyExchange == KeyExchange::EccSm2) {
        ecGroup = EC_GROUP_dup(sm2_group());
        serverPoint = ecGroup ? EC_POINT_dup(serverSm2->publicPoint(), ecGroup) : nullptr;
        if (!serverPoint)
            return fail(AD_INTERNAL_ERROR, "out of memory");
    }
    step("SSLv3/TLS read server certificate");
    return true;
}

// Any one of the three checks suffices: the extended key usage names the server role, the
// certificate equals the pinned one, or it matches the configured host name or IP address. An
// empty host matches nothing.
bool TlsClient::State::hasServerRole() const
{
    if ((X509_get_extension_flags(serverCert) & EXFLAG_XKUSAGE) &&
        (X509_get_extended_key_usage(serverCert) & XKU_SSL_SERVER))
        return true;
    if (pinnedServer && X509_cmp(pinnedServer, serverCert) == 0)
        return true;
    const std::string &host = config.serverHost;
    return !host.empty() && (X509_check_host(serverCert, host.data(), host.size(), 0, nullptr) == 1 ||
                             X509_check_ip_asc(serverCert, host.c_str(), 0) == 1);
}
