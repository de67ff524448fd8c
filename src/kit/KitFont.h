#pragma once

#include <QFont>
#include <QStringList>

class QWidget;

// The pages' type faces.
namespace KitFont {

// A face the pages are drawn in, and the Debian package that installs it.
struct Face {
    QString family;
    QString package;
};

// Latin texts in Liberation Sans, which has Helvetica's metrics (the frames
// were made for Helvetica's widths); Chinese texts in Noto Sans CJK SC. Asked
// for by these names, not through fontconfig's aliases, which hand back
// whatever sans face a machine has.
const QList<Face> &faces();

// The faces as a font's family list, no size set.
QFont face();

// Helvetica's stand-in at a pixel size; bold takes the bold face.
QFont helvetica(int pixelSize, bool bold = false);

// One line for each face missing from the installed families, naming the
// package that provides it; empty when every face is there.
QStringList missingFaces(const QStringList &installedFamilies);

// Logs missingFaces() of this machine's fonts: the pages then show in the
// nearest face, and texts may be cut.
void reportMissingFaces();

// The height of one line of `text` in `font`, the fallback faces it draws in
// included (a Chinese face's line is taller than the Latin face's).
qreal lineHeight(const QFont &font, const QString &text);

// A one-line label's or button's frame was made for a face whose line fits
// it; where the Chinese and Latin faces here need more, it grows about the
// same centre line, so its text keeps its place and shows whole.
void fitLine(QWidget *widget);

} // namespace KitFont
