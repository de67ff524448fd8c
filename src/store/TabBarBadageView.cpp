/*
 * A badge that sizes itself to its text and draws the text in white over a themed background image
 * that is read once.
 */
#include "TabBarBadageView.h"

#include "KitFont.h"
#include "ThemeManager.h"

#include <QFontMetricsF>
#include <QPainter>

TabBarBadageView::TabBarBadageView(QWidget *parent) : QWidget(parent), m_font(KitFont::helvetica(14))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // A new badge with empty text starts at 20 by 20.
    layoutSubviews();
}

void TabBarBadageView::setText(const QString &text)
{
    m_text = text;
    layoutSubviews();
    // Each change to text or font re-measures the width before repainting.
    update();
}

void TabBarBadageView::setFont(const QFont &font)
{
    m_font = font;
    layoutSubviews();
    update();
}

QPixmap TabBarBadageView::backgroundImage()
{
    if (!m_backgroundRead) {
        m_backgroundImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("icon_unread"));
        // The flag is set even when the image is null, so a missing image is not asked for again.
        m_backgroundRead = true;
    }
    return m_backgroundImage;
}

void TabBarBadageView::layoutSubviews()
{
    const qreal textWidth = QFontMetricsF(m_font).horizontalAdvance(m_text);
    // Height stays 20; width is the text advance plus 7 once the text is wider than 15, else 20. A
    // 22.4-pixel text gives 29, a 10-pixel one gives 20.
    const int width = textWidth > 15 ? qRound(textWidth + 7) : 20;
    // Resizing only on a difference keeps the resizeEvent call below from looping.
    if (size() != QSize(width, 20))
        resize(width, 20);
}

void TabBarBadageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Any outside resize is pulled back to the size the text needs.
    layoutSubviews();
}

void TabBarBadageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap background = backgroundImage();
    if (!background.isNull())
        painter.drawPixmap(QRectF(rect()), background, QRectF(background.rect()));
    painter.setFont(m_font);
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(m_font);
    const QSizeF textSize(metrics.horizontalAdvance(m_text), metrics.height());
    // The text is centred by its measured advance and line height, not by alignment flags.
    const QPointF origin((width() - textSize.width()) / 2, (height() - textSize.height()) / 2);
    painter.drawText(QRectF(origin, textSize), Qt::AlignLeft | Qt::AlignTop, m_text);
}
