#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

// Images of the phone's "@2x" kind: files drawn at twice the point size,
// handed out at device pixel ratio 2 so that they lay out in points.
class KitImage {
public:
    // The image file at the path; a "@2x" file (the path itself, or the same
    // name with "@2x" before the extension) comes at pixel ratio 2. Null when
    // neither loads.
    static QPixmap load(const QString &path);
    // A plain image of the bundle by name, with or without ".png":
    // "<name>@2x.png", else "<name>.png", at the bundle's top level. Where
    // every screen has pixel ratio 1 and the bundle has both, "<name>.png".
    static QPixmap imageNamed(const QString &name);
    // Starts decoding the picture imageNamed(name) would give on another
    // thread, so that a page's first picture is ready when the page is made;
    // that call takes the result (waiting for it if need be).
    static void prefetch(const QString &name);
    static QIcon icon(const QPixmap &image);
    // A 1 x 1 image of the colour.
    static QImage createImageWithColor(const QColor &color);

    // The image as PNG bytes; empty for a null image or a failed encoding.
    static QByteArray pngData(const QImage &image);
    // How a picture is kept (the user's avatar): PNG, or JPEG at full quality
    // when PNG fails; empty without an image.
    static QByteArray pictureData(const QImage &image);

    // Draws the widget and its children into a PNG file at the given pixel
    // ratio (a 320 x 568 window at ratio 2 gives 640 x 1136 pixels). Returns
    // success.
    static bool grabToPng(QWidget *widget, const QString &path, qreal devicePixelRatio = 2.0);
};
