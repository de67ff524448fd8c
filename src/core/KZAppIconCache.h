#pragma once

#include <QImage>
#include <QString>

// The icon files of sub-apps: AppIcon/<app id>.jpeg in the user folder, each
// holding PNG data, and one process-wide memory cache of decoded icons by
// file path. The cache is guarded by a lock; any thread.
class KZAppIconCache {
public:
    // Writes the image atomically in place of any earlier icon of the app and
    // returns the icon folder. A refused app id, a null image or a failed
    // write is logged and leaves the folder as it was.
    static QString saveAppIconToDisk(const QImage &image, const QString &appId);
    // The icon file of the app; empty for a refused app id.
    static QString iconFilePath(const QString &appId);
    // The icon file of the app and whether it exists.
    static QString appIconPathForAppId(const QString &appId, bool *isExist);
    // The package's own "icon.png" in the app's install folder (not tested
    // for existence); empty for a refused app id.
    static QString appIconPathWithAppId(const QString &appId);

    // The decoded image of the file: from memory after the first read, so a
    // file is decoded once per run. Null for an empty path or an unreadable
    // file, which is not remembered.
    static QImage loadImage(const QString &path);
    static void unloadImages();
    static void unloadImageForKey(const QString &path);

    // After an install or update: the stored icon may be the old version's,
    // so the file and its memory entry go and the next display fetches anew.
    static void refreshAppIcon(const QString &appId);
};
