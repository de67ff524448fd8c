#include "KitFont.h"

#include <QHash>
#include <QLabel>
#include <QTextLayout>
#include <QtMath>

QFont KitFont::helvetica(int pixelSize, bool bold)
{
    QFont font(bold ? QStringLiteral("Helvetica-Bold") : QStringLiteral("Helvetica"));
    font.setPixelSize(pixelSize);
    if (bold)
        font.setBold(true);
    return font;
}

qreal KitFont::lineHeight(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qreal height = 0;
    if (line.isValid()) {
        line.setLineWidth(1e6);
        height = line.ascent() + line.descent();
    }
    layout.endLayout();
    return height;
}

void KitFont::fitLine(QWidget *widget)
{
    // Every script a page here shows, so a later text fits as well. Grids
    // lay out a tile per app, each in one of a few fonts: the line is
    // measured once per font (widgets live on the main thread only).
    static const QString kSample = QStringLiteral("Ágjy汉字，");
    static QHash<QString, int> lines;
    const QFont font = widget->font();
    auto line = lines.constFind(font.key());
    if (line == lines.constEnd())
        line = lines.insert(font.key(), qCeil(lineHeight(font, kSample)));
    int margins = widget->height() - widget->contentsRect().height();
    if (auto *label = qobject_cast<QLabel *>(widget))
        margins += 2 * label->margin();
    const int needed = *line + margins;
    if (needed <= widget->height())
        return;
    QRect frame = widget->geometry();
    frame.setTop(frame.top() - (needed - frame.height()) / 2);
    frame.setHeight(needed);
    widget->setGeometry(frame);
}
