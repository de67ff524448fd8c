#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

struct evp_cipher_ctx_st;

// Deciphers many texts with one key, set up once: for a list of stored texts,
// where setting the key up again for each text cost as much as the
// deciphering. Each result is what KZThreeDESCrypt::decrypt() gives for that
// text alone (which runs one of these). One thread at a time.
class KZThreeDESDecipher {
public:
    // With the default key.
    KZThreeDESDecipher();
    explicit KZThreeDESDecipher(const QString &key);
    ~KZThreeDESDecipher();
    KZThreeDESDecipher(const KZThreeDESDecipher &) = delete;
    KZThreeDESDecipher &operator=(const KZThreeDESDecipher &) = delete;

    std::optional<QString> decrypt(const QString &base64Text);
    // The same deciphered into buffers reused from text to text: the view
    // holds until the next call. Empty where decrypt() gives the empty text.
    std::optional<QStringView> decryptView(QStringView base64Text);

private:
    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st *ctx) const;
    };
    // Null when the key or the IV is unusable: every text then deciphers to
    // the empty text.
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> m_ctx;
    QByteArray m_iv;
    // Reused from text to text.
    QByteArray m_cipher;
    QByteArray m_plain;
    QString m_text;
};
