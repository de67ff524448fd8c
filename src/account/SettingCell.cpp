/*
 * Makes a tappable settings row that paints its own background, using the selected colour while a
 * left press is held and adding an optional chevron at the right edge. Its labels and content view
 * let mouse events through, so presses land on the row itself. A release inside the row emits
 * tapped.
 */
#include "SettingCell.h"

#include "KitFont.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

QLabel *rowLabel(QWidget *parent, const QRect &frame, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setGeometry(frame);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QFont font = KitFont::helvetica(16);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); background: transparent;"));
    // Without this, a press on the text would go to the label and the row would never highlight or
    // emit.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    KitFont::fitLine(label);
    return label;
}

} // namespace

SettingCell::SettingCell(int width, int height, QWidget *parent) : QWidget(parent)
{
    resize(width, height);
    setCursor(Qt::PointingHandCursor);
    m_contentView = new QWidget(this);
    m_contentView->setGeometry(0, 0, width, height);
    m_contentView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_descriptionLabel = rowLabel(this, QRect(27, 16, 250, 20), Qt::AlignLeft);
    m_descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    // A centred box 100 wide; at width 320 it spans x 110 to 210.
    m_exitLabel = rowLabel(this, QRect(width / 2 - 50, 15, 100, 20), Qt::AlignHCenter);
    m_exitLabel->setObjectName(QStringLiteral("exitLabel"));
}

void SettingCell::setDisclosure(bool shown)
{
    m_disclosure = shown;
    update();
}

void SettingCell::setColours(const QColor &background, const QColor &text, const QColor &selected)
{
    m_background = background;
    m_selected = selected;
    // This style sheet replaces the default text colour set in rowLabel.
    const QString style = QStringLiteral("color: %1; background: transparent;").arg(text.name());
    m_descriptionLabel->setStyleSheet(style);
    m_exitLabel->setStyleSheet(style);
    update();
}

void SettingCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_pressed ? m_selected : m_background);
    if (m_disclosure) {
        // The chevron of a row that leads on.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(199, 199, 204), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The right-pointing tip sits 20 pixels in from the edge; the chevron is 6 wide and 12
        // tall, centred vertically.
        const qreal x = width() - 20, y = height() / 2.0;
        painter.drawPolyline(QPolygonF{{x - 4, y - 6}, {x + 2, y}, {x - 4, y + 6}});
    }
}

void SettingCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
}

void SettingCell::mouseReleaseEvent(QMouseEvent *event)
{
    // A release without a recorded left press goes to the base class unchanged.
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    // Releasing outside the row clears the highlight without a tap.
    if (rect().contains(event->position().toPoint()))
        emit tapped();
}
