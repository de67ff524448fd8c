#pragma once

// The calls the codes module offers (libqrencode to draw QR codes, ZBar to
// read codes from pictures), as plain functions on Qt values. Like the media
// module, it shares Qt with the program but no symbols of its own. Bump the
// version when the table changes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

struct KZCodeFunctions {
    static constexpr int kVersion = 1;
    int version;

    // The QR symbol of the bytes in 8-bit mode at error-correction level L:
    // modules per side, with one byte per module in *modules, rows first,
    // bit 0 set for a dark one. 0 when no symbol can be made.
    int (*encodeQR)(const QByteArray &bytes, QByteArray *modules);

    // The symbols ZBar finds in an 8-bit grey picture of width x height bytes,
    // in its order: the symbology's name and the raw bytes.
    QList<std::pair<QString, QByteArray>> (*scan)(const QByteArray &grey, int width, int height);
};

// The one symbol the module exports.
#define KZ_CODES_ENTRY "kz_code_functions"

namespace KZCodes {
// The module's table, loaded on the first code drawn or read; null (and
// logged) when the module cannot be loaded, which callers treat as no code.
const KZCodeFunctions *functions();
} // namespace KZCodes
