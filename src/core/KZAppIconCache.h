#pragma once

#include <QImage>
#include <QString>

// The icon files of sub-apps: AppIcon/<app id>.jpeg in the user folder, each
// holding PNG data.
class KZAppIconCache {
public:
    // Writes the image atomically in place of any earlier icon of the app and
    // returns the icon folder. A refused app id or a failed write is logged
    // and leaves the folder as it was.
    static QString saveAppIconToDisk(const QImage &image, const QString &appId);
    // The icon file of the app; empty for a refused app id.
    static QString iconFilePath(const QString &appId);
};
