#include "KZThreeDESCrypt.h"
#include "KZThreeDESDecipher.h"

#include "AppConfig.h"
#include "OpenSslErrorScope.h"

#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace {

constexpr int kKeyLength = 24;
constexpr int kBlockLength = 8;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key bytes are wiped when they go out of scope.
struct KeyBytes {
    QByteArray bytes;
    ~KeyBytes() { OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size())); }
};

// A context with the cipher, key and IV set for one direction; null when the
// key or the IV is too short or OpenSSL refuses.
EVP_CIPHER_CTX *newContext(bool encipher, const QString &key, const QByteArray &iv)
{
    KeyBytes keyBytes{key.toUtf8()};
    if (keyBytes.bytes.size() < kKeyLength || iv.size() < kBlockLength)
        return nullptr;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr,
                                  reinterpret_cast<const unsigned char *>(keyBytes.bytes.constData()),
                                  reinterpret_cast<const unsigned char *>(iv.constData()), encipher ? 1 : 0) != 1)
        return nullptr;
    return ctx.release();
}

// Runs a set-up context over the input with PKCS #7 padding into output
// (resized to what was written); false, and output wiped, on any failure.
bool runCipher(EVP_CIPHER_CTX *ctx, const QByteArray &input, QByteArray &output)
{
    if (input.size() > INT_MAX - 2 * kBlockLength)
        return false;
    // Room for the input plus one block of padding.
    output.resize(input.size() + kBlockLength);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(ctx, out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out + written, &finalWritten) != 1) {
        OPENSSL_cleanse(output.data(), static_cast<size_t>(output.size()));
        output.clear();
        return false;
    }
    output.resize(written + finalWritten);
    return true;
}

QByteArray defaultIV()
{
    return AppConfig::shared().desIV().toUtf8();
}

} // namespace

QString KZThreeDESCrypt::encrypt(const QString &plainText, const QString &key)
{
    const OpenSslErrorScope clean;
    const CipherContext ctx(newContext(true, key, defaultIV()), &EVP_CIPHER_CTX_free);
    QByteArray cipher;
    if (ctx)
        runCipher(ctx.get(), plainText.toUtf8(), cipher);
    return QString::fromLatin1(cipher.toBase64());
}

std::optional<QString> KZThreeDESCrypt::decrypt(const QString &base64Text, const QString &key)
{
    // Nothing stored is nothing to decipher (and no key to set up).
    if (base64Text.isEmpty())
        return QString();
    return KZThreeDESDecipher(key).decrypt(base64Text);
}

QString KZThreeDESCrypt::encrypt(const QString &plainText)
{
    return encrypt(plainText, AppConfig::shared().desDefaultKey());
}

std::optional<QString> KZThreeDESCrypt::decrypt(const QString &base64Text)
{
    return decrypt(base64Text, AppConfig::shared().desDefaultKey());
}

void KZThreeDESDecipher::ContextDeleter::operator()(evp_cipher_ctx_st *ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

KZThreeDESDecipher::KZThreeDESDecipher() : KZThreeDESDecipher(AppConfig::shared().desDefaultKey()) {}

KZThreeDESDecipher::KZThreeDESDecipher(const QString &key) : m_iv(defaultIV())
{
    const OpenSslErrorScope clean;
    m_ctx.reset(newContext(false, key, m_iv));
}

KZThreeDESDecipher::~KZThreeDESDecipher() = default;

std::optional<QString> KZThreeDESDecipher::decrypt(const QString &base64Text)
{
    if (base64Text.isEmpty())
        return QString();
    const std::optional<QStringView> text = decryptView(base64Text);
    if (!text)
        return std::nullopt;
    return text->isEmpty() ? QString() : text->toString();
}

std::optional<QStringView> KZThreeDESDecipher::decryptView(QStringView base64Text)
{
    if (base64Text.isEmpty())
        return QStringView();
    const OpenSslErrorScope clean;
    // The key stays set up; the IV and the padding state start afresh.
    if (!m_ctx || EVP_CipherInit_ex(m_ctx.get(), nullptr, nullptr, nullptr,
                                    reinterpret_cast<const unsigned char *>(m_iv.constData()), 0) != 1)
        return QStringView();
    // As Latin-1 (what is not becomes '?'), decoded in place in the reused
    // buffer; the default (lenient) decoding skips characters outside the
    // alphabet.
    m_cipher.resize(base64Text.size());
    char *latin1 = m_cipher.data();
    for (const QChar c : base64Text)
        *latin1++ = c.unicode() < 0x100 ? char(c.unicode()) : '?';
    QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(std::move(m_cipher));
    m_cipher = std::move(decoded.decoded);
    if (!runCipher(m_ctx.get(), m_cipher, m_plain) || m_plain.isEmpty())
        return QStringView();
    // Stateless so that a cut-off sequence at the end counts as an error; a
    // leading BOM is kept so that every enciphered text comes back unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // UTF-8 never takes fewer bytes than UTF-16 code units.
    m_text.resize(m_plain.size());
    const QChar *end = decoder.appendToBuffer(m_text.data(), m_plain);
    if (decoder.hasError())
        return std::nullopt;
    return QStringView(m_text.constData(), end - m_text.constData());
}
