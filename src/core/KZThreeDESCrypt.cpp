#include "KZThreeDESCrypt.h"

#include "AppConfig.h"
#include "OpenSslErrorScope.h"

#include <QByteArray>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {

constexpr int kKeyLength = 24;
constexpr int kBlockLength = 8;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Key bytes are wiped when they go out of scope.
struct KeyBytes {
    QByteArray bytes;
    ~KeyBytes() { OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size())); }
};

// Runs 3DES-CBC with PKCS #7 padding; any failure gives no bytes at all.
QByteArray runCipher(bool encipher, const QByteArray &input, const QString &key)
{
    const OpenSslErrorScope clean;
    KeyBytes keyBytes{key.toUtf8()};
    const QByteArray iv = AppConfig::shared().desIV().toUtf8();
    if (keyBytes.bytes.size() < kKeyLength || iv.size() < kBlockLength)
        return {};
    if (input.size() > INT_MAX - 2 * kBlockLength)
        return {};

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr,
                                  reinterpret_cast<const unsigned char *>(keyBytes.bytes.constData()),
                                  reinterpret_cast<const unsigned char *>(iv.constData()), encipher ? 1 : 0) != 1)
        return {};

    // Room for the input plus one block of padding.
    QByteArray output(input.size() + kBlockLength, '\0');
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) != 1) {
        OPENSSL_cleanse(output.data(), static_cast<size_t>(output.size()));
        return {};
    }
    output.truncate(written + finalWritten);
    return output;
}

} // namespace

QString KZThreeDESCrypt::encrypt(const QString &plainText, const QString &key)
{
    return QString::fromLatin1(runCipher(true, plainText.toUtf8(), key).toBase64());
}

std::optional<QString> KZThreeDESCrypt::decrypt(const QString &base64Text, const QString &key)
{
    // Nothing stored is nothing to decipher.
    if (base64Text.isEmpty())
        return QString();
    // The default (lenient) decoding skips characters outside the alphabet.
    const QByteArray plain = runCipher(false, QByteArray::fromBase64(base64Text.toLatin1()), key);
    if (plain.isEmpty())
        return QString();
    // Stateless so that a cut-off sequence at the end counts as an error; a
    // leading BOM is kept so that every enciphered text comes back unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(plain);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString KZThreeDESCrypt::encrypt(const QString &plainText)
{
    return encrypt(plainText, AppConfig::shared().desDefaultKey());
}

std::optional<QString> KZThreeDESCrypt::decrypt(const QString &base64Text)
{
    return decrypt(base64Text, AppConfig::shared().desDefaultKey());
}
