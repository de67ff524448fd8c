/*
 * Turns an image into the byte buffer the codes module scans, and decodes a symbol's bytes into
 * text. decode draws the picture onto white, converts it to 8-bit grey and copies the rows into
 * one packed buffer for the scanner; textOf tries decoders from strictest to most lenient.
 */
#include "KZScanDecoder.h"

#include "KZCodeFunctions.h"

#include <QPainter>
#include <QStringDecoder>

#include <cstring>

QList<KZScanDecoder::Symbol> KZScanDecoder::decode(const QImage &image)
{
    QList<Symbol> found;
    if (image.isNull())
        return found;
    // ZBar reads 8-bit grey; transparent parts count as white.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    const QImage grey = flat.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // Rows are copied one by one because QImage pads each scan line to a 4-byte boundary, while
    // the scanner gets exactly width × height bytes with no padding.
    QByteArray pixels(qsizetype(width) * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        memcpy(pixels.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));

    const KZCodeFunctions *codes = KZCodes::functions();
    if (!codes)
        return found;
    for (const auto &[type, data] : codes->scan(pixels, width, height))
        found.append({type, data});
    return found;
}

QString KZScanDecoder::textOf(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError())
        return asUtf8;
    QStringDecoder gb("GB18030", QStringDecoder::Flag::Stateless);
    if (gb.isValid()) {
        const QString asGb = gb.decode(bytes);
        if (!gb.hasError())
            return asGb;
    }
    // Latin-1 maps every byte to a character, so this last step cannot fail.
    return QString::fromLatin1(bytes);
}
