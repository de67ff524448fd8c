/*
 * Reads PKCS#12 client files with OpenSSL and offers three uses of them: checking the certificate
 * against a CA file, rewriting the file under a new password, and extracting its subject and
 * serial as text. readPkcs12 is the shared step: it opens, decodes and unlocks a file into a
 * Parsed holder. Parsed's destructor frees the key, certificate and chain, so each caller can
 * return early at any point without leaking them. Results are plain ints or bools for callers
 * outside this file.
 */
#include "vpncore.h"

#include "AtomicFile.h"
#include "OpenSslErrorScope.h"
#include "OpenSslLegacyProvider.h"
#include "certcheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QFile>

#include <memory>
#include <mutex>

namespace {

// Owns what PKCS12_parse hands out; the OpenSSL free calls accept null, so a partly filled holder
// is freed correctly.
struct Parsed {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;
    ~Parsed()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
    }
};

enum class ReadResult { Ok, CannotOpen, NotPkcs12, BadPassword };

// Maps each failing step to its own result so p12_ChangePwd can return distinct codes. A parse
// that yields no key or no certificate also counts as a bad password.
ReadResult readPkcs12(const std::string &path, const std::string &password, Parsed &out)
{
    loadOpenSslLegacyProvider(); // files of older tools use RC2-40
    BIO *bio = BIO_new_file(path.c_str(), "rb");
    if (!bio)
        return ReadResult::CannotOpen;
    PKCS12 *p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    if (!p12)
        return ReadResult::NotPkcs12;
    const int parsed = PKCS12_parse(p12, password.c_str(), &out.key, &out.cert, &out.chain);
    PKCS12_free(p12);
    if (parsed != 1 || !out.key || !out.cert)
        return ReadResult::BadPassword;
    return ReadResult::Ok;
}

} // namespace

// Returns 0 when the file's certificate chains to an authority in caPath, and -1 on any failure,
// including a file that cannot be read or unlocked.
int p12_Verify(const std::string &caPath, const std::string &p12Path, const std::string &password)
{
    const OpenSslErrorScope clean;
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return -1;
    int result = -1;
    // Every authority of the file: a gateway may keep an RSA and an SM2 one.
    if (!tunnel_load_authorities(store, caPath)) {
        VPN_LOG(1 | VPN_LOG_CRYPTO, "cannot load the authorities of %s", caPath.c_str());
    } else {
        Parsed parsed;
        if (readPkcs12(p12Path, password, parsed) == ReadResult::Ok) {
            const int error = tunnel_verify_certificate(store, parsed.cert, nullptr, nullptr);
            if (error == X509_V_OK)
                result = 0;
            else
                VPN_LOG(1, "X509_verify_cert fail, error id = %d, %s\n", error, X509_verify_cert_error_string(error));
        }
    }
    ERR_clear_error();
    X509_STORE_free(store);
    return result;
}

// Returns 1 on success, -102 when the file cannot be opened, -103 when it is not PKCS#12, and -100
// for a wrong old password or a failed rebuild or write.
int p12_ChangePwd(const std::string &path, const std::string &oldPassword, const std::string &newPassword)
{
    const OpenSslErrorScope clean;
    Parsed parsed;
    switch (readPkcs12(path, oldPassword, parsed)) {
    case ReadResult::CannotOpen:
        vpn_log(1 | VPN_LOG_CRYPTO, "p12_ChangePwd(): Error Open p12 file.");
        return -102;
    case ReadResult::NotPkcs12:
        vpn_log(1 | VPN_LOG_CRYPTO, "p12_ChangePwd(): Error Read p12 file.");
        return -103;
    case ReadResult::BadPassword:
        vpn_log(1 | VPN_LOG_CRYPTO, "p12_ChangePwd(): Error Update Password.");
        return -100;
    case ReadResult::Ok:
        break;
    }
    // A new file under the new password (OpenSSL 3 cannot re-password the AES
    // files it writes), replacing the old one in one rename.
    PKCS12 *fresh = PKCS12_create(newPassword.c_str(), nullptr, parsed.key, parsed.cert, parsed.chain, 0, 0, 0, 0, 0);
    unsigned char *der = nullptr;
    // When *der is null, i2d_PKCS12 allocates the buffer itself, which is why it is released below
    // with OPENSSL_free.
    const int length = fresh ? i2d_PKCS12(fresh, &der) : -1;
    PKCS12_free(fresh);
    if (length <= 0) {
        vpn_log(1 | VPN_LOG_CRYPTO, "p12_ChangePwd(): Error Update Password.");
        return -100;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    // A returned error text means the write failed. Mode 0600 leaves the key file readable only by
    // its owner.
    if (const std::optional<QString> error = AtomicFile::write(QString::fromStdString(path), bytes, 0600)) {
        vpn_log(1, "p12_ChangePwd(): Error Update Password.");
        return -100;
    }
    return 1;
}

bool p12_SubjectAndSerial(const std::string &p12Path, const std::string &password, std::string &subject,
                          std::string &serial)
{
    const OpenSslErrorScope clean;
    Parsed parsed;
    if (readPkcs12(p12Path, password, parsed) != ReadResult::Ok)
        return false;
    // X509_NAME_oneline writes at most 99 characters into this buffer, so longer subjects are cut
    // short.
    char line[100] = {};
    X509_NAME_oneline(X509_get_subject_name(parsed.cert), line, sizeof line);
    subject = line;
    // The slash form "/C=CN/O=x" becomes " C=CN,O=x": each '/' turns into a comma, and then the
    // leading one is replaced by a space.
    for (char &c : subject)
        if (c == '/')
            c = ',';
    if (!subject.empty())
        subject[0] = ' ';
    serial.clear();
    const ASN1_INTEGER *number = X509_get0_serialNumber(parsed.cert);
    static const char digits[] = "0123456789ABCDEF";
    // Each byte of the serial becomes two uppercase hex digits, e.g. bytes 0x01 0xAB give "01AB".
    for (int i = 0; i < number->length; ++i) {
        serial += digits[number->data[i] >> 4];
        serial += digits[number->data[i] & 15];
    }
    return true;
}
