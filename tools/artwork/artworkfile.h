#pragma once

#include <QImage>
#include <QString>

#include <cstdio>

// Writes a drawn picture as PNG. A picture with no see-through pixel goes
// without its alpha channel: the app decodes that in a fraction of the time
// (nothing to premultiply), and the guide's pictures are in its first frame.
inline bool writeArtwork(const QImage &canvas, const QString &file)
{
    bool opaque = true;
    const QImage argb = canvas.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; opaque && y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                opaque = false;
                break;
            }
        }
    }
    if ((opaque ? argb.convertToFormat(QImage::Format_RGB32) : canvas).save(file, "PNG"))
        return true;
    std::fprintf(stderr, "makeartwork: cannot write %s\n", qPrintable(file));
    return false;
}
