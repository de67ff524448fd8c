/*
 * Paints a push button itself: a background pixmap stretched over it and a centred title, each
 * switching to its highlighted version while the button is held down.
 */
#include "KZButton.h"

#include <QPainter>

KZButton::KZButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Clicks never take keyboard focus, and the cursor shows the button is clickable.
    setFocusPolicy(Qt::NoFocus);
}

void KZButton::setClickedIndex(int row, int tableTag)
{
    m_clickedIndex = row;
    m_tableTag = tableTag;
}

void KZButton::setBackgroundImage(const QPixmap &normal, const QPixmap &highlighted)
{
    m_normalBackground = normal;
    m_highlightedBackground = highlighted;
    update();
}

void KZButton::setTitleColors(const QColor &normal, const QColor &highlighted)
{
    m_normalTitle = normal;
    m_highlightedTitle = highlighted;
    update();
}

void KZButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    // The highlighted background is used only when the button is pressed and one is set. Otherwise
    // the normal one is drawn, so a button with no highlighted image keeps its look when pressed.
    const QPixmap &background =
        pressed && !m_highlightedBackground.isNull() ? m_highlightedBackground : m_normalBackground;
    if (!background.isNull())
        painter.drawPixmap(rect(), background);
    // The base painting is not called, so only this background and title appear; with empty text
    // only the background is drawn.
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(pressed ? m_highlightedTitle : m_normalTitle);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}
