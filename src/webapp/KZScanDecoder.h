#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Reads QR codes and bar codes from a picture (a camera frame or a picked
// image file) with ZBar, which the codes module carries, and turns a symbol's
// raw bytes into text. Any thread.
class KZScanDecoder {
public:
    struct Symbol {
        QString type;    // ZBar's name of the symbology ("QR-Code", "EAN-13", ...)
        QByteArray data; // the symbol's raw bytes
    };

    // The symbols found, in ZBar's order; empty when none.
    static QList<Symbol> decode(const QImage &image);
    // The symbol's text: its bytes as UTF-8 when they are valid UTF-8, else
    // as GB 18030 when valid, else as Latin-1.
    static QString textOf(const QByteArray &bytes);
};
