/*
 * Lays out and paints page dots. Each time the page, the count (at the next redraw) or the size
 * changes, redraw() works out one frame per page and whether it is long, then asks for a repaint.
 * paintEvent draws the dot frames that lie inside the control, using the short or long image.
 */
#include "KZMainPageControl.h"

#include "KitImage.h"

#include <QPainter>

namespace {
constexpr qreal kShort = 3;
constexpr qreal kLong = 22;
constexpr qreal kGap = 5;
constexpr qreal kHeight = 3;
} // namespace

KZMainPageControl::KZMainPageControl(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setAttribute(Qt::WA_TranslucentBackground);
}

void KZMainPageControl::setCurrentPage(qint64 page)
{
    m_currentPage = page;
    redraw();
}

void KZMainPageControl::redraw()
{
    m_dotFrames.clear();
    m_longDots.clear();
    const qint64 n = m_numberOfPages;
    if (n > 0) {
        // Starts at the left edge of a row with one long dot, centred. Example: 3 pages, width 100
        // gives a row of 2·(5+3)+22 = 38 and x = 31. With page 1 current the dots sit at 31 (3
        // wide), 39 (22 wide) and 66 (3 wide).
        qreal x = (width() - ((n - 1) * (kGap + kShort) + kLong)) * 0.5;
        const qreal y = (height() - kHeight) * 0.5;
        for (qint64 i = 0; i < n; ++i) {
            const bool current = i == m_currentPage;
            const qreal w = current ? kLong : kShort;
            m_dotFrames << QRectF(x, y, w, kHeight);
            m_longDots << current;
            x += w + kGap;
        }
    }
    update();
}

void KZMainPageControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    redraw();
}

void KZMainPageControl::paintEvent(QPaintEvent *)
{
    // Both images load once, at the first paint, and every control then shares them. A null image
    // leaves its dots undrawn.
    static const QPixmap shortDot = KitImage::imageNamed(QStringLiteral("slide_point"));
    static const QPixmap longDot = KitImage::imageNamed(QStringLiteral("slide_long"));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < m_dotFrames.size(); ++i) {
        // With many pages most dots lie outside the control.
        if (!m_dotFrames.at(i).intersects(QRectF(rect())))
            continue;
        const QPixmap &image = m_longDots.at(i) ? longDot : shortDot;
        if (!image.isNull())
            painter.drawPixmap(m_dotFrames.at(i), image, QRectF(image.rect()));
    }
}
