/*
 * Draws a settings row itself: the background or the pressed highlight, an optional inset
 * separator and a vector accessory, plus a label for the text. Press and release track the
 * highlight, and only a release inside the row runs tapped.
 */
#include "KZSettingRow.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

KZSettingRow::KZSettingRow(int width, int height, QWidget *parent) : QWidget(parent)
{
    resize(width, height);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("settingRowText"));
    // The label stops 60 pixels short of the right edge to leave room for the accessory.
    m_label->setGeometry(15, 0, width - 60, height);
    // Clicks pass through the label so the row itself receives press and release.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KZSettingRow::setAccessory(Accessory accessory)
{
    m_accessory = accessory;
    update();
}

void KZSettingRow::setColours(const QColor &text, const QColor &background, const QColor &highlight)
{
    m_background = background;
    m_highlight = highlight;
    m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(text.name()));
    update();
}

void KZSettingRow::setSeparator(const QColor &colour)
{
    m_separator = colour;
    update();
}

void KZSettingRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_pressed ? m_highlight : m_background);
    if (m_separator.isValid())
        painter.fillRect(QRectF(15, height() - 0.5, width() - 15, 0.5), m_separator);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both accessories are drawn around a point 20 pixels from the right edge, at mid-height.
    const qreal x = width() - 20, y = height() / 2.0;
    if (m_accessory == Accessory::Disclosure) {
        painter.setPen(QPen(QColor(199, 199, 204), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF{{x - 4, y - 6}, {x + 2, y}, {x - 4, y + 6}});
    } else if (m_accessory == Accessory::Checkmark) {
        painter.setPen(QPen(QColor(0, 122, 255), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF{{x - 8, y}, {x - 3, y + 5}, {x + 5, y - 6}});
    }
}

void KZSettingRow::mousePressEvent(QMouseEvent *)
{
    m_pressed = true;
    update();
}

void KZSettingRow::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    update();
    // Dragging out before releasing cancels the tap.
    if (tapped && rect().contains(event->position().toPoint()))
        tapped();
}
