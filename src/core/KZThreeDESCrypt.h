#pragma once

#include <QString>

#include <optional>

// Three-key Triple DES in CBC mode with PKCS #7 padding, carried as Base64
// text. The IV and the keys come from AppConfig. Failures never throw: a
// failing encipher gives the empty text, a failing decipher the empty text, and
// deciphered bytes that are not UTF-8 give no text at all.
class KZThreeDESCrypt {
public:
    // Base64 of the cipher bytes; only the first 24 bytes of the key's UTF-8
    // form are used (a shorter key gives the empty text).
    static QString encrypt(const QString &plainText, const QString &key);
    // The deciphered text; empty on any cipher failure; nullopt when the
    // deciphered bytes are not UTF-8.
    static std::optional<QString> decrypt(const QString &base64Text, const QString &key);

    // With the default key (the only key ever used to decipher).
    static QString encrypt(const QString &plainText);
    static std::optional<QString> decrypt(const QString &base64Text);
};
