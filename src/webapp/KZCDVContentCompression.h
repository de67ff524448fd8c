#pragma once

#include "HybridPlugin.h"

#include <QByteArray>
#include <QImage>

#include <optional>

// Makes a small JPEG copy of a picture for sending: one file per user,
// Documents/ContentCompression/<nameCode>ContentCompression.jpeg, overwritten
// by every call. The shrinking runs on a worker thread. Every app writes that
// one file, so only the app that made its current content may read it or see
// it; the copy takes its place on the main thread, where the old content's
// addresses are taken from every page at once.
class KZCDVContentCompression : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVContentCompression(CommandDelegate *commandDelegate);

    // [0] the picture (a file the page may read), [1] the largest size in
    // kilobytes of 1,000 bytes (its whole part). OK {"result": path}; ERROR
    // without message for a file the page may not read, no picture in it, no
    // place to write, or no copy small enough before it would fall under
    // 8 pixels.
    void getSmallPicture(const PluginCommand &command);

    // The output file for the signed-in user; nullopt when "ContentCompression"
    // is a plain file or the name code cannot name a file.
    static std::optional<QString> targetPath();

    // Whether the app of that host made the file's current content in this
    // run (nobody made a file left from an earlier run). Main thread.
    static bool isMadeBy(const QString &host, const QString &file);

    // The JPEG at most `limit` bytes: quality 0.1 first, then ever smaller
    // copies (the size divided by 1, 2, 3, ...) at ever lower quality, at most
    // 10,000 times. nullopt when the picture is null or the copy would fall
    // under 8 pixels on a side first.
    static std::optional<QByteArray> compressedJpeg(const QImage &image, qint64 limit);
};
