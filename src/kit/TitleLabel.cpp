/*
 * Elides a one-line title at its right end to the contents width; it paints only when cut, and
 * otherwise leaves painting to QLabel.
 */
#include "TitleLabel.h"

#include <QPainter>

QString TitleLabel::displayedText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void TitleLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = displayedText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}
