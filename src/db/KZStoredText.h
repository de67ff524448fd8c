#pragma once

#include "KZThreeDESCrypt.h"

#include <QString>

namespace KZStoredText {

// A text column stored enciphered with the default key: absent (null) when it
// does not decipher to UTF-8, else the text (the empty text kept non-null).
inline QString decipher(const QString &stored)
{
    const auto text = KZThreeDESCrypt::decrypt(stored);
    if (!text)
        return QString();
    return text->isNull() ? QStringLiteral("") : *text;
}

} // namespace KZStoredText
