#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

// A certificate authority of the test gateway: it signs the gateway's own
// certificate and the devices' certificates.
class GatewayCa {
public:
    // An RSA authority, or an SM2 one that signs with SM3.
    explicit GatewayCa(const std::string &commonName, bool sm2 = false);
    // The same, kept as KEPT.key and KEPT.pem: read back when both are there
    // (so devices' certificates stay valid across starts), made and written
    // otherwise.
    GatewayCa(const std::string &commonName, bool sm2, const std::string &kept);
    ~GatewayCa();
    GatewayCa(const GatewayCa &) = delete;
    GatewayCa &operator=(const GatewayCa &) = delete;

    bool valid() const { return m_key && m_cert; }
    // The CA certificate, and a certificate and key signed by it, as PEM
    // files (the CA's after what the file holds when appending); the key is
    // RSA, or SM2 when asked.
    bool writeCertificate(const std::string &path, bool append = false) const;
    bool writeSignedPair(const std::string &certPath, const std::string &keyPath, const std::string &commonName,
                         bool sm2 = false);
    // A fresh key (RSA, or SM2 when asked) and certificate with the subject
    // ("/C=CN/O=Org/CN=dev1") in a PKCS #12 file under the password: the
    // legacy format (RC2-40 and 3DES, SHA-1 MAC) or the AES one OpenSSL
    // writes today.
    std::vector<unsigned char> issuePkcs12(const std::string &subject, const std::string &password, bool legacy,
                                           long serial, bool sm2 = false);

private:
    // A CA certificate, or one for the given extended key usage ("serverAuth", "clientAuth").
    X509 *sign(EVP_PKEY *key, X509_NAME *subject, long serial, bool isCa, const char *role);
    EVP_PKEY *m_key = nullptr;
    X509 *m_cert = nullptr;
    bool m_sm2 = false;
};
