#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace KitPalette {

// One role of a widget's palette, the others kept.
inline void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace KitPalette
