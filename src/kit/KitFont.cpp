#include "KitFont.h"

QFont KitFont::helvetica(int pixelSize, bool bold)
{
    QFont font(bold ? QStringLiteral("Helvetica-Bold") : QStringLiteral("Helvetica"));
    font.setPixelSize(pixelSize);
    if (bold)
        font.setBold(true);
    return font;
}
