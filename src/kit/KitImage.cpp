#include "KitImage.h"

#include "AppPaths.h"
#include "Logging.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QPixmapCache>
#include <QWidget>

#include <cstdlib>
#include <future>

#include <sys/mman.h>

namespace {
const QString k2x = QStringLiteral("@2x");
constexpr qint64 kLargestCachedBytes = 1 << 20;

// Qt's reader asks every image plugin about a format before it tries its
// own PNG decoder, which loads all of them (and their libraries) on the
// first picture; the bundle's pictures are PNG, so they go straight to it.
QImage decodePng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// A first screen's picture: decoded into memory advised for huge pages,
// since first touches of fresh pages cost more than the decoding itself
// (a 640 x 1136 picture: about 21 ms decoded as usual, 11 ms this way).
QImage decodeFirstPng(const QString &path)
{
    constexpr size_t kHugePage = 2 << 20;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (!size.isValid() || format == QImage::Format_Invalid || depth % 8 != 0)
        return reader.read();
    const qsizetype line = qsizetype(size.width()) * depth / 8;
    const size_t bytes = size_t(line) * size_t(size.height());
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *memory = nullptr;
    if (line % 4 != 0 || posix_memalign(&memory, kHugePage, length) != 0)
        return reader.read();
    ::madvise(memory, length, MADV_HUGEPAGE);
    QImage image(static_cast<uchar *>(memory), size.width(), size.height(), line, format, std::free, memory);
    // The reader fills an image of its size and format in place.
    if (!reader.read(&image))
        return {};
    return image;
}

// Decodes started by prefetch(), by absolute path; each is taken once.
QMutex g_prefetchLock;
QHash<QString, std::shared_future<QImage>> g_prefetched;

QPixmap readPng(const QString &path)
{
    std::shared_future<QImage> prefetched;
    {
        QMutexLocker lock(&g_prefetchLock);
        prefetched = g_prefetched.take(path);
    }
    QImage image = prefetched.valid() ? prefetched.get() : decodePng(path);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image));
}

QString doubledPath(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + k2x + suffix;
}

QString namedPath(const QString &name)
{
    QString base = name;
    if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        base.chop(4);
    return AppPaths::bundleFile(base + QStringLiteral(".png"));
}

// Every screen draws a pixel per point, so a picture's plain file, where the
// bundle has one beside its "@2x" file, is all it shows (a phone of such a
// screen picks it the same way).
bool singleRatioScreens()
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app && !QGuiApplication::screens().isEmpty() && app->devicePixelRatio() <= 1.0;
}

// A plain bundle file that imageNamed() takes over its "@2x" file.
bool prefersPlainFile(const QString &path)
{
    return !QFileInfo(path).completeBaseName().endsWith(k2x) && singleRatioScreens() && QFileInfo(path).isFile() &&
           QFileInfo(doubledPath(path)).isFile();
}

// Keyed like QPixmap::load's own cache: a changed file is read again.
QString cacheKey(const QFileInfo &info)
{
    return QLatin1String("kit:") + info.absoluteFilePath() + QLatin1Char(':') +
           QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') + QString::number(info.size());
}

QPixmap loadAt(const QString &path, qreal ratio)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    const QString key = cacheKey(info);
    QPixmap image;
    if (!QPixmapCache::find(key, &image)) {
        if (info.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
            image = readPng(info.absoluteFilePath());
        // Anything else, or a ".png" that holds another format.
        if (image.isNull() && !image.load(path))
            return {};
        // A screen-sized picture (the guide's, an advertisement) belongs to
        // one page: kept here it would outlive that page by megabytes.
        if (qint64(image.width()) * image.height() * image.depth() / 8 <= kLargestCachedBytes)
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
    QPixmap image = loadAt(doubledPath(path), 2);
    return image.isNull() ? loadAt(path, 1) : image;
}

QPixmap KitImage::imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    const QString path = namedPath(name);
    if (prefersPlainFile(path)) {
        QPixmap plain = loadAt(path, 1);
        if (!plain.isNull())
            return plain;
    }
    return load(path);
}

void KitImage::prefetch(const QString &name)
{
    if (name.isEmpty())
        return;
    // The file imageNamed() reads first.
    const QString path = namedPath(name);
    QFileInfo info(prefersPlainFile(path) || QFileInfo(path).completeBaseName().endsWith(k2x) ? path
                                                                                              : doubledPath(path));
    if (!info.isFile())
        info = QFileInfo(path);
    if (!info.isFile() || info.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0)
        return;
    QPixmap cached;
    if (QPixmapCache::find(cacheKey(info), &cached))
        return;
    const QString absolute = info.absoluteFilePath();
    QMutexLocker lock(&g_prefetchLock);
    if (!g_prefetched.contains(absolute))
        g_prefetched.insert(absolute, std::async(std::launch::async, decodeFirstPng, absolute).share());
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
