#pragma once

#include <QFont>

// The pages' type face.
namespace KitFont {

// Helvetica (or what the system puts in its place) at a pixel size; bold
// takes the bold face.
QFont helvetica(int pixelSize, bool bold = false);

} // namespace KitFont
