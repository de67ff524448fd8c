/*
 * Verifies certificate chains against an X509 store by running OpenSSL's chain check with a
 * callback that re-checks any refused SM2 signature using the local SM2 code, and clears the error
 * when that check holds. The caller's report function reaches the callback as the context's app
 * data, so it sees each depth's verdict after any such correction. The helpers recognise SM2 keys
 * and turn their public point into an SM2Key.
 */
#include "certcheck.h"

#include "sm2.h"
#include "smcrypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cstring>

namespace {

// Whether the SM2 signature on the certificate at this depth holds under the
// standard distinguishing id, by its issuer's key (its own at the top).
bool sm2SignatureHolds(X509_STORE_CTX *context, int depth)
{
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context);
    X509 *subject = X509_STORE_CTX_get_current_cert(context);
    // The issuer is the next certificate up the built chain. At the chain's last entry the subject
    // stands as its own issuer, as a self-signed root does.
    X509 *issuer = chain && depth + 1 < sk_X509_num(chain) ? sk_X509_value(chain, depth + 1) : subject;
    const std::unique_ptr<SM2Key> key = issuer ? sm2PublicKey(X509_get0_pubkey(issuer)) : nullptr;
    return key && sm_verify_certificate(subject, *key) == 1;
}

int verifyCallback(int ok, X509_STORE_CTX *context)
{
    const int depth = X509_STORE_CTX_get_error_depth(context);
    // Only a signature failure is reconsidered. Any other error, or an SM2 check that also fails,
    // stands as OpenSSL reported it.
    if (!ok && X509_STORE_CTX_get_error(context) == X509_V_ERR_CERT_SIGNATURE_FAILURE &&
        sm2SignatureHolds(context, depth)) {
        // Drops the queued OpenSSL error and sets the context to X509_V_OK, so the chain check
        // goes on as if the signature had verified.
        ERR_clear_error();
        X509_STORE_CTX_set_error(context, X509_V_OK);
        ok = 1;
    }
    if (const auto *report = static_cast<const TunnelVerifyReport *>(X509_STORE_CTX_get_app_data(context));
        report && *report)
        (*report)(depth, ok != 0, X509_STORE_CTX_get_error(context));
    return ok;
}

} // namespace

bool isSm2Key(EVP_PKEY *key)
{
    if (!key)
        return false;
    if (EVP_PKEY_is_a(key, "SM2"))
        return true;
    // A key that is neither typed SM2 nor EC cannot carry the SM2 group name.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char name[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) == 1 &&
           std::strcmp(name, "SM2") == 0;
}

std::unique_ptr<SM2Key> sm2PublicKey(EVP_PKEY *key)
{
    // Room for an uncompressed point: one prefix byte and two 32-byte coordinates, 65 bytes in
    // all.
    std::uint8_t point[1 + 2 * 32];
    std::size_t length = 0;
    if (!isSm2Key(key) ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1)
        return nullptr;
    return SM2Key::fromPublic(point, length);
}

bool tunnel_load_authorities(X509_STORE *store, const std::string &path)
{
    return store && !path.empty() && X509_STORE_load_file(store, path.c_str()) == 1;
}

int tunnel_verify_certificate(X509_STORE *store, X509 *certificate, STACK_OF(X509) * untrusted, const char *purpose,
                              const TunnelVerifyReport &report)
{
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    if (!context || X509_STORE_CTX_init(context, store, certificate, untrusted) != 1) {
        X509_STORE_CTX_free(context);
        ERR_clear_error();
        return X509_V_ERR_UNSPECIFIED;
    }
    if (purpose)
        X509_STORE_CTX_set_default(context, purpose);
    // The report is read only during X509_verify_cert below, which returns before the reference
    // can dangle. The cast is needed only because app data is a non-const pointer.
    X509_STORE_CTX_set_app_data(context, const_cast<TunnelVerifyReport *>(&report));
    X509_STORE_CTX_set_verify_cb(context, verifyCallback);
    const int verified = X509_verify_cert(context);
    int code = X509_STORE_CTX_get_error(context);
    // A failed check whose error is still X509_V_OK becomes X509_V_ERR_UNSPECIFIED, so a non-OK
    // return always means failure.
    if (verified != 1 && code == X509_V_OK)
        code = X509_V_ERR_UNSPECIFIED;
    X509_STORE_CTX_free(context);
    ERR_clear_error();
    return verified == 1 ? X509_V_OK : code;
}
