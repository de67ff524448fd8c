#pragma once

#include "KZThreeDESCrypt.h"

#include <QString>

namespace KZStoredText {

// What a deciphered column reads as: absent (null) when it is not UTF-8, else
// the text (the empty text kept non-null).
inline QString fromDeciphered(const std::optional<QString> &text)
{
    if (!text)
        return QString();
    return text->isNull() ? QStringLiteral("") : *text;
}

// A text column stored enciphered with the default key.
inline QString decipher(const QString &stored)
{
    return fromDeciphered(KZThreeDESCrypt::decrypt(stored));
}

} // namespace KZStoredText
