/*
 * Scrolls by moving a content widget left by the offset. A press stops any settle, and moves track
 * the drag, following at half speed past either end. A release calls settle(), which picks a page
 * and animates there. One animation drives both these settles and animated setContentOffset()
 * calls. m_decelerating tells the two apart, so didEndDecelerating() follows only a drag's settle.
 */
#include "PagingScrollView.h"

#include <QMouseEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace {
constexpr int kSettleMilliseconds = 250;
// A drag this far ends on the next page even short of its middle.
constexpr int kFlipDistance = 40;
} // namespace

PagingScrollView::PagingScrollView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scrollView"));
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("scrollContent"));
    m_settle = new QVariantAnimation(this);
    m_settle->setDuration(kSettleMilliseconds);
    m_settle->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_settle, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setContentOffset(value.toInt()); });
    connect(m_settle, &QVariantAnimation::finished, this, [this] {
        // exchange() clears the flag, so the signal comes once per settle. An animated move asked
        // for in code has the flag cleared before it starts, so it stays silent.
        if (std::exchange(m_decelerating, false))
            emit didEndDecelerating();
    });
}

void PagingScrollView::setContentSize(const QSize &size)
{
    m_contentSize = size;
    m_content->setGeometry(-m_offset, 0, size.width(), size.height());
}

void PagingScrollView::setContentOffset(int x, bool animated)
{
    if (animated) {
        m_decelerating = false;
        m_settle->stop();
        m_settle->setStartValue(m_offset);
        m_settle->setEndValue(x);
        m_settle->start();
        return;
    }
    if (x == m_offset)
        return;
    m_offset = x;
    m_content->move(-x, 0);
    emit didScroll();
}

int PagingScrollView::maxOffset() const
{
    return std::max(0, m_contentSize.width() - width());
}

void PagingScrollView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_decelerating = false;
    m_settle->stop();
    m_dragging = true;
    m_pressX = qRound(event->position().x());
    m_pressOffset = m_offset;
    event->accept();
}

void PagingScrollView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // A drag 60 to the right from offset 0 gives x = 0 - 60 = -60, which is halved to -30, so the
    // content trails the finger.
    int x = m_pressOffset - (qRound(event->position().x()) - m_pressX);
    // Past either end the content follows at half speed.
    if (x < 0)
        x /= 2;
    else if (x > maxOffset())
        x = maxOffset() + (x - maxOffset()) / 2;
    setContentOffset(x);
    event->accept();
}

void PagingScrollView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    settle(m_offset - m_pressOffset);
    event->accept();
}

void PagingScrollView::settle(int dragged)
{
    const int pageWidth = std::max(1, width());
    // With content 960 wide and a view 320 wide, maxOffset() is 640 and lastPage is 2.
    const int lastPage = maxOffset() / pageWidth;
    int page = int(std::lround(double(m_offset) / pageWidth));
    const int startPage = int(std::lround(double(m_pressOffset) / pageWidth));
    // A drag of 50 from page 0 ends at offset 50, which rounds to page 0 but is lifted to page 1.
    // A drag shorter than 40 keeps the nearest page.
    if (dragged >= kFlipDistance)
        page = std::max(page, startPage + 1);
    else if (dragged <= -kFlipDistance)
        page = std::min(page, startPage - 1);
    page = std::clamp(page, 0, lastPage);
    setContentOffset(page * pageWidth, true);
    // The flag is set after the call because setContentOffset() clears it for every animated move.
    m_decelerating = true;
}

void PagingScrollView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(-m_offset, 0, m_contentSize.width(), m_contentSize.height());
}
