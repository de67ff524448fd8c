#include "KZAppIconCache.h"

#include "KZFileManager.h"
#include "Logging.h"

#include <QBuffer>
#include <QSaveFile>

QString KZAppIconCache::iconFilePath(const QString &appId)
{
    if (!KZFileManager::isValidAppId(appId))
        return {};
    return KZFileManager::appIconPath() + QLatin1Char('/') + appId + QStringLiteral(".jpeg");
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
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        KZLOG_WARN("icon of {} not saved: the image cannot be encoded", appId);
        return folder;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        KZLOG_WARN("icon of {} not saved: {}", appId, file.errorString());
    return folder;
}
