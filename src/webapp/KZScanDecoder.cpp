#include "KZScanDecoder.h"

#include <QPainter>
#include <QStringDecoder>

#include <cstring>

#include <zbar.h>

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
    QByteArray pixels(qsizetype(width) * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        memcpy(pixels.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));

    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    // The bytes as they are, not converted by ZBar's guess of their encoding.
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::Image frame(unsigned(width), unsigned(height), "Y800", pixels.constData(), unsigned(pixels.size()));
    if (scanner.scan(frame) <= 0)
        return found;
    for (zbar::Image::SymbolIterator symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol) {
        const std::string data = symbol->get_data();
        found.append(
            {QString::fromStdString(symbol->get_type_name()), QByteArray(data.data(), qsizetype(data.size()))});
    }
    frame.set_data(nullptr, 0);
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
    return QString::fromLatin1(bytes);
}
