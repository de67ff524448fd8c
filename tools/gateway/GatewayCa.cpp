/*
 * Runs a small OpenSSL certificate authority for the test gateway. Each instance holds one key and
 * a self-signed CA certificate, RSA-2048 or SM2, either made fresh or read back from a kept PEM
 * pair that is rebuilt when it is unusable. The private sign step issues every certificate: the
 * CA's own (serial 1), the gateway's server certificate (serial 2) and the devices' client
 * certificates packed into PKCS #12, all signed with m_key. m_sm2 chooses the signature algorithm,
 * so it must be set before sign runs.
 */
#include "GatewayCa.h"

#include "OpenSslErrorScope.h"
#include "OpenSslLegacyProvider.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

namespace {

// SM2 is generated through the generic keygen by name; either call returns nullptr on failure.
EVP_PKEY *freshKey(bool sm2 = false)
{
    return sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2") : EVP_RSA_gen(2048);
}

// Splits at each '/', so "/C=CN/O=Org/CN=dev1" adds C=CN, O=Org and CN=dev1 in that order. A part
// without '=' is dropped, and a value cannot contain '/'.
X509_NAME *nameOf(const std::string &oneLine)
{
    X509_NAME *name = X509_NAME_new();
    std::size_t start = 0;
    while (start < oneLine.size()) {
        if (oneLine[start] == '/')
            ++start;
        std::size_t end = oneLine.find('/', start);
        if (end == std::string::npos)
            end = oneLine.size();
        const std::string part = oneLine.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos)
            X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(part.c_str() + eq + 1), -1, -1, 0);
        start = end;
    }
    return name;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    // Issuer and subject are both given so that extension values referring to either certificate
    // can be resolved. A value that fails to parse adds nothing, and the failure is not reported.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

} // namespace

GatewayCa::GatewayCa(const std::string &commonName, bool sm2)
{
    const OpenSslErrorScope clean;
    m_key = freshKey(sm2);
    m_sm2 = sm2;
    // sign certifies m_key with m_key itself here, which makes the certificate self-signed.
    X509_NAME *name = nameOf("/C=CN/O=Test Gateway/CN=" + commonName);
    m_cert = sign(m_key, name, 1, true, nullptr);
    X509_NAME_free(name);
}

GatewayCa::GatewayCa(const std::string &commonName, bool sm2, const std::string &kept)
{
    const OpenSslErrorScope clean;
    m_sm2 = sm2;
    const std::string keyPath = kept + ".key";
    const std::string certPath = kept + ".pem";
    if (FILE *file = std::fopen(keyPath.c_str(), "r")) {
        m_key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
    }
    if (FILE *file = std::fopen(certPath.c_str(), "r")) {
        m_cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
    }
    // A pair that does not belong together, or whose time is over, is made anew.
    if (m_key && m_cert && X509_check_private_key(m_cert, m_key) == 1 &&
        X509_cmp_current_time(X509_get0_notAfter(m_cert)) > 0 && (EVP_PKEY_is_a(m_key, "SM2") == 1) == sm2)
        return;
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
    m_key = freshKey(sm2);
    X509_NAME *name = nameOf("/C=CN/O=Test Gateway/CN=" + commonName);
    // If key generation fails, both members stay null, valid() reports false and nothing is
    // written.
    m_cert = m_key ? sign(m_key, name, 1, true, nullptr) : nullptr;
    X509_NAME_free(name);
    if (!m_cert)
        return;
    // The key is written unencrypted, to a file restricted to the owner before any bytes go in.
    // The certificate then overwrites KEPT.pem.
    if (FILE *file = std::fopen(keyPath.c_str(), "w")) {
        ::chmod(keyPath.c_str(), 0600);
        PEM_write_PrivateKey(file, m_key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(file);
    }
    writeCertificate(certPath);
}

GatewayCa::~GatewayCa()
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

X509 *GatewayCa::sign(EVP_PKEY *key, X509_NAME *subject, long serial, bool isCa, const char *role)
{
    const OpenSslErrorScope clean;
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity runs from an hour before now to 30 days after (2,592,000 seconds).
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
    X509_set_subject_name(cert, subject);
    // A non-CA certificate takes the CA's subject as its issuer, so m_cert must already exist. The
    // signature always uses m_key, whichever key is being certified.
    X509_set_issuer_name(cert, isCa ? subject : X509_get_subject_name(m_cert));
    X509_set_pubkey(cert, key);
    X509 *issuer = isCa ? cert : m_cert;
    addExtension(cert, issuer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
    if (isCa)
        addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    else
        addExtension(cert, issuer, NID_ext_key_usage, role);
    if (!m_sm2) {
        X509_sign(cert, m_key, EVP_sha256());
        return cert;
    }
    // SM2 with SM3 under the usual distinguishing id, as the national suites'
    // peers expect of an SM2 certificate's signature.
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(m_key, nullptr);
    static const char kId[] = "1234567812345678";
    // X509_sign_ctx is reached only when both contexts exist, the 16-byte id is set and the SM3
    // init succeeds.
    if (md && context && EVP_PKEY_CTX_set1_id(context, kId, 16) == 1) {
        EVP_MD_CTX_set_pkey_ctx(md, context);
        if (EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, m_key) == 1)
            X509_sign_ctx(cert, md);
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(context);
    return cert;
}

bool GatewayCa::writeCertificate(const std::string &path, bool append) const
{
    const OpenSslErrorScope clean;
    // Append mode lets several authorities' certificates be gathered into one trust file.
    FILE *file = std::fopen(path.c_str(), append ? "a" : "w");
    if (!file)
        return false;
    const bool ok = PEM_write_X509(file, m_cert) == 1;
    return std::fclose(file) == 0 && ok;
}

bool GatewayCa::writeSignedPair(const std::string &certPath, const std::string &keyPath, const std::string &commonName,
                                bool sm2)
{
    const OpenSslErrorScope clean;
    EVP_PKEY *key = freshKey(sm2);
    if (!key)
        return false;
    X509_NAME *name = nameOf("/C=CN/O=Test Gateway/CN=" + commonName);
    // The gateway's own certificate carries the server role the client checks.
    X509 *cert = sign(key, name, 2, false, "serverAuth");
    X509_NAME_free(name);
    // ok starts false and each later step is ANDed into it, so a certificate file that cannot be
    // written makes the call return false.
    bool ok = false;
    if (FILE *file = std::fopen(certPath.c_str(), "w")) {
        ok = PEM_write_X509(file, cert) == 1;
        ok = std::fclose(file) == 0 && ok;
    }
    if (FILE *file = std::fopen(keyPath.c_str(), "w")) {
        ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 && ok;
        ok = std::fclose(file) == 0 && ok;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

std::vector<unsigned char> GatewayCa::issuePkcs12(const std::string &subject, const std::string &password, bool legacy,
                                                  long serial, bool sm2)
{
    const OpenSslErrorScope clean;
    // Loaded first because RC2-40 is one of OpenSSL's legacy algorithms.
    loadOpenSslLegacyProvider();
    EVP_PKEY *key = freshKey(sm2);
    X509_NAME *name = nameOf(subject);
    X509 *cert = sign(key, name, serial, false, "clientAuth");
    X509_NAME_free(name);
    // Legacy seals the key with 3DES and the certificate with RC2-40, using a MAC iteration count
    // of 1. The zeros in the other branch take OpenSSL's current defaults.
    PKCS12 *p12 =
        legacy ? PKCS12_create(password.c_str(), "device", key, cert, nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                               NID_pbe_WithSHA1And40BitRC2_CBC, PKCS12_DEFAULT_ITER, 1, 0)
               : PKCS12_create(password.c_str(), "device", key, cert, nullptr, 0, 0, 0, 0, 0);
    std::vector<unsigned char> out;
    unsigned char *der = nullptr;
    // i2d_PKCS12 allocates der itself because it starts null. On any failure out stays empty.
    const int length = p12 ? i2d_PKCS12(p12, &der) : -1;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}
