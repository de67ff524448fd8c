#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// QR codes of a text as the share pages draw them: the text's UTF-8 bytes in
// 8-bit mode, error-correction level L, the version the encoder picks, a quiet
// zone of 3 modules on every side, black modules on a transparent square.
class KZQRCodeImage {
public:
    static constexpr int kQuietZone = 3;

    // A side x side image; the module size is side / (modules per side + 6).
    // Null for an empty text or one too long for a symbol.
    static QImage imageForText(const QString &text, int side);
    static QImage imageForBytes(const QByteArray &bytes, int side);
    // Modules per side of the symbol for the bytes; 0 when none can be made.
    static int modulesForBytes(const QByteArray &bytes);
};
