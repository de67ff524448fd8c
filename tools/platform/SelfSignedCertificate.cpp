/*
 * Builds a fresh EC P-256 key and a self-signed X.509 v3 certificate with OpenSSL. Each OpenSSL
 * object is held in a unique_ptr with its matching free function, so every early return releases
 * what was allocated. The build steps are chained with &&, so the first step that fails skips the
 * rest and the call returns nullopt. The finished key and certificate are written as PEM to memory
 * and loaded into Qt types. If Qt's TLS backend rejects either one, the result is nullopt rather
 * than a half-usable value.
 */
#include "SelfSignedCertificate.h"

#include "Logging.h"
#include "OpenSslErrorScope.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace testplatform {

namespace {

// Adapts an OpenSSL free function to the deleter that unique_ptr expects, so each pointer alias
// below frees with the right call.
template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// One day is 86400 seconds, and it moves notBefore back by one day. The validity length, by
// contrast, is given in days to X509_time_adj_ex.
constexpr long kDay = 24 * 60 * 60;
// Ten years counted from yesterday (leap days included).
constexpr int kValidDaysFromNow = 3652;

// Builds an extension from its config text and adds it at the end of the list. X509_add_ext stores
// a copy, so the local extension is freed either way.
bool addExtension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value)
{
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// The pointer refers to the BIO's own buffer, so the bytes are copied out while the BIO is still
// alive.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

} // namespace

std::optional<SelfSignedCertificate> SelfSignedCertificate::make(const QStringList &moreAddresses,
                                                                 const QString &commonName)
{
    const OpenSslErrorScope clean;
    PKeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    BignumPtr serial(BN_new());
    // Any failed allocation stops here, before any of the three objects is used.
    if (!key || !cert || !serial) {
        KZLOG_ERROR("cannot allocate the key or certificate");
        return std::nullopt;
    }

    // A random positive 127-bit serial, so two runs never share one.
    bool ok = X509_set_version(cert.get(), 2) == 1 && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay) &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDaysFromNow, 0, nullptr) &&
              X509_set_pubkey(cert.get(), key.get()) == 1;

    // The subject name gets the common name and is then copied in as the issuer too, which is what
    // makes the certificate self-issued.
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray common = commonName.toUtf8();
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>(common.constData()), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert.get(), name) == 1;

    QByteArray names = "IP:127.0.0.1,DNS:localhost";
    for (const QString &address : moreAddresses)
        names += ",IP:" + address.toLatin1();
    // Both the issuer and the subject are this certificate, so the "hash" key identifier is taken
    // from its own key. No config database is used.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // CA:TRUE together with keyCertSign lets clients use this certificate as its own trust anchor.
    // Signing comes last so the signature covers every extension.
    ok = ok && addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
         addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
         addExtension(cert.get(), &ctx, NID_subject_alt_name, names.constData()) &&
         X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        KZLOG_ERROR("cannot build the self-signed certificate");
        return std::nullopt;
    }

    // The private key is written with no cipher, which means unencrypted PEM.
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        KZLOG_ERROR("cannot write the certificate or key as PEM");
        return std::nullopt;
    }

    SelfSignedCertificate made;
    made.certificate = QSslCertificate(bioBytes(certBio.get()), QSsl::Pem);
    made.privateKey = QSslKey(bioBytes(keyBio.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // Loading the PEM back through Qt proves the certificate and key are usable with the TLS
    // backend actually in use.
    if (made.certificate.isNull() || made.privateKey.isNull()) {
        KZLOG_ERROR("the TLS backend does not take the made certificate or key");
        return std::nullopt;
    }
    return made;
}

} // namespace testplatform
