#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>

// The arithmetic of a new avatar, shared by the personal page and the avatar
// step of registration: the picked picture brought to a width of 640, the
// crop square, the cropped picture brought to at most 500 on its long side
// and its JPEG kept under 50 KiB where the quality allows. Pure functions;
// any thread.
namespace KZAvatarPipeline {

// The JPEG is taken again at lower qualities while it is this long or longer.
constexpr int kJpegLimit = 51200;
// The long side of an uploaded avatar.
constexpr qreal kAvatarSide = 500;
// Width of a pre-scaled picture.
constexpr qreal kPreScaleWidth = 640;
// Heights of the status bar, navigation bar and tab bar of the reference screen.
constexpr qreal kStatusBarHeight = 20;
constexpr qreal kNavigationBarHeight = 44;
constexpr qreal kTabBarHeight = 49;

enum class Source { Camera, Album };

// Width 640, the height in proportion; an empty size stays empty.
QSizeF preScaleSize(QSizeF size);
// Aspect-fill scale and centre crop into a picture of the target size
// (rounded to whole pixels); null for a null picture or an empty target.
QImage imageByScalingAndCroppingForSourceImage(const QImage &source, QSizeF targetSize);
// The picked picture at width 640; null when it could not be scaled.
QImage imageByScalingToMaxSize(const QImage &source);

// The square crop frame, as wide as the screen, in the cropper's view.
QRectF cropFrame(Source source, QSizeF screen);

// The size a cropped picture is brought to: the long side to 500; a picture
// below 500 on both sides grows by half, but never past 500.
QSizeF compressedSize(QSizeF size);
// The JPEG of the picture at quality 100, then 90 down to 0 while it is
// kJpegLimit bytes or longer; the last one taken when none is shorter.
// `quality` (optional) gets the quality used.
QByteArray jpegUnderLimit(const QImage &picture, int *quality = nullptr, int limit = kJpegLimit);

struct Compressed {
    QImage picture{};
    QByteArray jpeg{};
};
// The cropped picture scaled by compressedSize() and its JPEG.
Compressed compress(const QImage &cropped);

} // namespace KZAvatarPipeline
