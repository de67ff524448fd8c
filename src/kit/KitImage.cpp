#include "KitImage.h"

#include "AppPaths.h"
#include "Logging.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <QWidget>

namespace {
const QString k2x = QStringLiteral("@2x");

// Qt's reader asks every image plugin about a format before it tries its
// own PNG decoder, which loads all of them (and their libraries) on the
// first picture; the bundle's pictures are PNG, so they go straight to it.
QPixmap readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image));
}

QPixmap loadAt(const QString &path, qreal ratio)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // Keyed like QPixmap::load's own cache: a changed file is read again.
    const QString key = QLatin1String("kit:") + info.absoluteFilePath() + QLatin1Char(':') +
                        QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
                        QString::number(info.size());
    QPixmap image;
    if (!QPixmapCache::find(key, &image)) {
        if (info.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
            image = readPng(path);
        // Anything else, or a ".png" that holds another format.
        if (image.isNull() && !image.load(path))
            return {};
        QPixmapCache::insert(key, image);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}
} // namespace

QPixmap KitImage::load(const QString &path)
{
    const QFileInfo info(path);
    if (info.completeBaseName().endsWith(k2x))
        return loadAt(path, 2);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString doubled = info.path() + QLatin1Char('/') + info.completeBaseName() + k2x + suffix;
    QPixmap image = loadAt(doubled, 2);
    return image.isNull() ? loadAt(path, 1) : image;
}

QPixmap KitImage::imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    QString base = name;
    if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        base.chop(4);
    return load(AppPaths::bundleFile(base + QStringLiteral(".png")));
}

QIcon KitImage::icon(const QPixmap &image)
{
    return image.isNull() ? QIcon() : QIcon(image);
}

QByteArray KitImage::pngData(const QImage &image)
{
    QByteArray data;
    if (image.isNull())
        return data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        data.clear();
    return data;
}

QByteArray KitImage::pictureData(const QImage &image)
{
    QByteArray data = pngData(image);
    if (data.isEmpty() && !image.isNull()) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 100);
    }
    return data;
}

bool KitImage::grabToPng(QWidget *widget, const QString &path, qreal devicePixelRatio)
{
    if (!widget || devicePixelRatio <= 0)
        return false;
    widget->ensurePolished();
    QPixmap pixmap(widget->size() * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    widget->render(&pixmap);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!pixmap.save(path, "PNG")) {
        KZLOG_WARN("cannot write the grab to {}", path);
        return false;
    }
    return true;
}

QImage KitImage::createImageWithColor(const QColor &color)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}
