#pragma once

#include <QFont>

class QWidget;

// The pages' type face.
namespace KitFont {

// Helvetica (or what the system puts in its place) at a pixel size; bold
// takes the bold face.
QFont helvetica(int pixelSize, bool bold = false);

// The height of one line of `text` in `font`, the fallback faces it draws in
// included (a Chinese face's line is taller than the Latin face's).
qreal lineHeight(const QFont &font, const QString &text);

// A one-line label's or button's frame was made for a face whose line fits
// it; where the Chinese and Latin faces here need more, it grows about the
// same centre line, so its text keeps its place and shows whole.
void fitLine(QWidget *widget);

} // namespace KitFont
