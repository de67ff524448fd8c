#include "KZQRCodeImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

struct QRcodeFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};
using QRcodePtr = std::unique_ptr<QRcode, QRcodeFree>;

QRcodePtr encode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    return QRcodePtr(QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                                       QR_ECLEVEL_L));
}

} // namespace

QImage KZQRCodeImage::imageForText(const QString &text, int side)
{
    return imageForBytes(text.toUtf8(), side);
}

QImage KZQRCodeImage::imageForBytes(const QByteArray &bytes, int side)
{
    const QRcodePtr code = encode(bytes);
    if (!code || side <= 0)
        return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int modules = code->width;
    const qreal size = qreal(side) / (modules + 2 * kQuietZone);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The symbol's first row at the top, its first column at the left; bit 0
    // of each byte marks a dark module.
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (code->data[y * modules + x] & 1)
                painter.drawRect(QRectF((x + kQuietZone) * size, (y + kQuietZone) * size, size, size));
        }
    }
    painter.end();
    return image;
}

int KZQRCodeImage::modulesForBytes(const QByteArray &bytes)
{
    const QRcodePtr code = encode(bytes);
    return code ? code->width : 0;
}
