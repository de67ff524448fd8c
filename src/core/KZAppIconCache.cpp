/*
 * Keeps sub-app icons as files in the user folder and keeps decoded images in one process-wide
 * hash keyed by file path, guarded by g_cacheLock. saveAppIconToDisk encodes the image to PNG in
 * memory and writes it through QSaveFile. loadImage fills the hash on the first read of a path.
 * refreshAppIcon drops both the hash entry and the file, so the next display has to fetch the icon
 * again.
 */
#include "KZAppIconCache.h"

#include "KZFileManager.h"
#include "Logging.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>

namespace {

QMutex g_cacheLock;

QHash<QString, QImage> &memoryCache()
{
    // Created on first use and shared by every caller.
    static QHash<QString, QImage> cache;
    return cache;
}

} // namespace

QString KZAppIconCache::iconFilePath(const QString &appId)
{
    // Ids refused by isValidAppId (empty, longer than 64 characters, starting with '.', or holding
    // characters other than letters, digits, '_', '-' and '.') give no path, so an id cannot name
    // a file outside the icon folder.
    if (!KZFileManager::isValidAppId(appId))
        return {};
    return KZFileManager::appIconPath() + QLatin1Char('/') + appId + QStringLiteral(".jpeg");
}

QString KZAppIconCache::appIconPathForAppId(const QString &appId, bool *isExist)
{
    const QString path = iconFilePath(appId);
    // An empty path reports false without touching the disk.
    if (isExist)
        *isExist = !path.isEmpty() && QFileInfo(path).isFile();
    return path;
}

QString KZAppIconCache::appIconPathWithAppId(const QString &appId)
{
    const std::optional<QString> folder = KZFileManager::appPathWithAppId(appId);
    return folder ? *folder + QStringLiteral("/icon.png") : QString();
}

QString KZAppIconCache::saveAppIconToDisk(const QImage &image, const QString &appId)
{
    const QString folder = KZFileManager::appIconPath();
    const QString path = iconFilePath(appId);
    if (path.isEmpty()) {
        KZLOG_WARN("icon not saved: refused app id");
        return folder;
    }
    QByteArray png;
    QBuffer buffer(&png);
    // Encoding into memory first means a failed encode never touches the file on disk.
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        KZLOG_WARN("icon of {} not saved: the image cannot be encoded", appId);
        return folder;
    }
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed write leaves
    // the earlier icon in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        KZLOG_WARN("icon of {} not saved: {}", appId, file.errorString());
    // The folder is returned whether or not the write succeeded; only the log tells the two apart.
    return folder;
}

QImage KZAppIconCache::loadImage(const QString &path)
{
    if (path.isEmpty())
        return {};
    {
        QMutexLocker lock(&g_cacheLock);
        const auto hit = memoryCache().constFind(path);
        if (hit != memoryCache().constEnd())
            return *hit;
    }
    // Decoded outside the lock; a second reader racing here decodes too, but
    // only the first result is kept.
    QImage image(path);
    if (image.isNull())
        return {};
    QMutexLocker lock(&g_cacheLock);
    // value(path, image) keeps whatever another thread inserted between the two locks. Both racing
    // callers therefore return the same stored image, and insert only rewrites that entry with
    // itself.
    return *memoryCache().insert(path, memoryCache().value(path, image));
}

void KZAppIconCache::unloadImages()
{
    QMutexLocker lock(&g_cacheLock);
    memoryCache().clear();
}

void KZAppIconCache::unloadImageForKey(const QString &path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&g_cacheLock);
    memoryCache().remove(path);
}

void KZAppIconCache::refreshAppIcon(const QString &appId)
{
    const QString path = iconFilePath(appId);
    if (path.isEmpty())
        return;
    unloadImageForKey(path);
    // The memory entry goes first, then the file; a file that is already missing is not an error.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        KZLOG_WARN("old icon of {} not removed", appId);
}
