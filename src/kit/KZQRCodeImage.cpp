#include "KZQRCodeImage.h"

#include "KZCodeFunctions.h"

#include <QPainter>

namespace {

// Modules per side, 0 when none (also when the codes module is missing).
int encode(const QByteArray &bytes, QByteArray *modules)
{
    const KZCodeFunctions *codes = bytes.isEmpty() ? nullptr : KZCodes::functions();
    return codes ? codes->encodeQR(bytes, modules) : 0;
}

} // namespace

QImage KZQRCodeImage::imageForText(const QString &text, int side)
{
    return imageForBytes(text.toUtf8(), side);
}

QImage KZQRCodeImage::imageForBytes(const QByteArray &bytes, int side)
{
    if (side <= 0)
        return {};
    QByteArray data;
    const int modules = encode(bytes, &data);
    if (modules <= 0)
        return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const qreal size = qreal(side) / (modules + 2 * kQuietZone);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The symbol's first row at the top, its first column at the left; bit 0
    // of each byte marks a dark module.
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (data.at(y * modules + x) & 1)
                painter.drawRect(QRectF((x + kQuietZone) * size, (y + kQuietZone) * size, size, size));
        }
    }
    painter.end();
    return image;
}

int KZQRCodeImage::modulesForBytes(const QByteArray &bytes)
{
    return encode(bytes, nullptr);
}
