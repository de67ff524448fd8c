/*
 * Turns a picked picture into an avatar in two stages: imageByScalingToMaxSize brings it to width
 * 640 before cropping, and compress scales the cropped picture by compressedSize and encodes it as
 * JPEG, stepping the quality down while it reaches kJpegLimit. cropFrame gives the square the
 * cropper shows between the stages.
 */
#include "KZAvatarPipeline.h"

#include "Logging.h"

#include <QBuffer>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace KZAvatarPipeline {

QSizeF preScaleSize(QSizeF size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {0, 0};
    // Example: 1280 x 960 becomes 640 x 480; a picture narrower than 640 is enlarged the same way.
    return {kPreScaleWidth, size.height() * kPreScaleWidth / size.width()};
}

QImage imageByScalingAndCroppingForSourceImage(const QImage &source, QSizeF targetSize)
{
    const QSize pixels(qRound(targetSize.width()), qRound(targetSize.height()));
    if (source.isNull() || pixels.isEmpty())
        return {};
    if (source.size() == pixels)
        return source;
    const qreal width = source.width(), height = source.height();
    // The larger factor makes the picture cover the target on both axes. Example: 1000 x 500 into
    // 640 x 480 gives factors 0.64 and 0.96, so 0.96, a drawn size of 960 x 480 and an origin of
    // (-160, 0), cutting 160 from each side.
    const qreal factor = std::max(targetSize.width() / width, targetSize.height() / height);
    const QSizeF scaled(width * factor, height * factor);
    // Centred on the axis where it overflows.
    const QPointF origin((targetSize.width() - scaled.width()) / 2, (targetSize.height() - scaled.height()) / 2);
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(origin, scaled), source);
    painter.end();
    return canvas;
}

QImage imageByScalingToMaxSize(const QImage &source)
{
    KZLOG_INFO("picked picture {:f} x {:f}", double(source.width()), double(source.height()));
    const QImage scaled = imageByScalingAndCroppingForSourceImage(source, preScaleSize(QSizeF(source.size())));
    if (scaled.isNull())
        KZLOG_INFO("{}", "could not scale image");
    return scaled;
}

QRectF cropFrame(Source source, QSizeF screen)
{
    const qreal width = screen.width(), height = screen.height();
    // Example on a 320 x 568 screen: Camera gives d = 568 - 44 - 320 = 204 and a top of 102; Album
    // gives d = 568 - 20 - 49 - 320 = 179 and a top of 89.5.
    const qreal d = source == Source::Camera ? height - kNavigationBarHeight - width
                                             : height - kStatusBarHeight - kTabBarHeight - width;
    // Held at single precision, as the frame always was.
    return {0, qreal(float(d / 2)), width, width};
}

QSizeF compressedSize(QSizeF size)
{
    const qreal w = size.width(), h = size.height();
    if (w <= 0 || h <= 0)
        return {0, 0};
    const qreal a = w / kAvatarSide, b = h / kAvatarSide;
    // Example: 1000 x 800 gives a = 2, b = 1.6 and 500 x 400; 400 x 800 fails here (a = 0.8) and
    // the next branch gives 250 x 500.
    if (a >= 1 && a >= b)
        return {w / a, h / a};
    if (b >= 1)
        return {w / b, h / b};
    // Small pictures grow by half, but an avatar never exceeds 500.
    const qreal factor = std::min<qreal>(1.5, kAvatarSide / std::max(w, h));
    return {w * factor, h * factor};
}

namespace {

QByteArray jpeg(const QImage &picture, int quality)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return data;
}

} // namespace

QByteArray jpegUnderLimit(const QImage &picture, int *quality, int limit)
{
    if (picture.isNull())
        return {};
    int used = 100;
    QByteArray data = jpeg(picture, used);
    // At most eleven encodings: 100, then 90 down to 0 in steps of 10, stopping at the first
    // shorter than limit.
    for (int n = 9; data.size() >= limit && n >= 0; --n) {
        used = n * 10;
        data = jpeg(picture, used);
    }
    if (quality)
        *quality = used;
    return data;
}

Compressed compress(const QImage &cropped)
{
    const QSizeF size = compressedSize(QSizeF(cropped.size()));
    const QSize pixels(qRound(size.width()), qRound(size.height()));
    // A null picture yields an empty Compressed, with no picture and no bytes.
    if (cropped.isNull() || pixels.isEmpty())
        return {};
    QImage scaled =
        cropped.size() == pixels ? cropped : cropped.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha: a transparent picture is laid on white.
    if (scaled.hasAlphaChannel()) {
        QImage opaque(scaled.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, scaled);
        painter.end();
        scaled = opaque;
    }
    return {scaled, jpegUnderLimit(scaled)};
}

} // namespace KZAvatarPipeline
