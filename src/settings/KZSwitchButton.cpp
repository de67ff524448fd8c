/*
 * Paints a checkable button as a pill-shaped track with a round knob that sits left when off and
 * right when on.
 */
#include "KZSwitchButton.h"

#include <QPainter>

KZSwitchButton::KZSwitchButton(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
}

void KZSwitchButton::setOnTintColor(const QColor &colour)
{
    m_onTint = colour;
    update();
}

void KZSwitchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(isChecked() ? Qt::NoPen : QPen(QColor(229, 229, 229), 1.5));
    painter.setBrush(isChecked() ? m_onTint : QColor(Qt::white));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 2;
    // At the 51x31 size hint the track is 49x29 from (1,1), so the knob is 27 across and sits at x
    // 2 when off and x 22 when on.
    const qreal x = isChecked() ? track.right() - knob - 1 : track.left() + 1;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}
