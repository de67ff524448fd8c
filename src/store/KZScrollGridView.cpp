/*
 * Implements an icon grid that is its own scroll view. A posted layout pass picks the mode from
 * the row and column counts; on the first pass it fills one null slot per item, computes each
 * position's centre and sizes the content. Tile views are made lazily: placeContent moves the
 * content widget by the offset and calls showTilesNearView, which makes views within one frame of
 * the visible area and deletes the rest. Mouse events drive a small touch state machine that calls
 * the virtual hooks, or scrolls the content and settles it on release. animateTiles moves tiles at
 * once and lets only their drawn position glide.
 */
#include "KZScrollGridView.h"

#include "KZScrollGridItemView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

KZScrollGridView::KZScrollGridView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    // The geometry is set before the content exists so that placeContent spans this size.
    setGeometry(frame);
    setAttribute(Qt::WA_TranslucentBackground);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("gridContent"));
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    placeContent();
    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(kLongPressMilliseconds);
    // Fires 500 ms after a press and acts only if the touch is still Pressed; the point is
    // converted with the offset current at that moment.
    connect(&m_longPressTimer, &QTimer::timeout, this, [this] {
        if (m_touch != Touch::Pressed)
            return;
        m_touch = Touch::LongPressed;
        longPressed(m_pressPoint + m_contentOffset);
    });
    // The first pass waits for the event loop, so settings made after construction are in place by
    // then.
    setNeedsLayout();
}

KZScrollGridView::~KZScrollGridView() = default;

void KZScrollGridView::setNeedsLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void KZScrollGridView::layoutIfNeeded()
{
    if (m_layoutPending)
        layoutSubviews();
}

bool KZScrollGridView::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // Unlike a tile, the grid runs its pass even while hidden.
        layoutIfNeeded();
        return true;
    }
    return QWidget::event(event);
}

void KZScrollGridView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The content widget is re-spanned to the new size before the next pass.
    placeContent();
    setNeedsLayout();
}

void KZScrollGridView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setNeedsLayout();
}

void KZScrollGridView::layoutSubviews()
{
    m_layoutPending = false;
    // The mode comes from the counts: 4 and 0 give a vertical list of 4 columns, 4 and 3 give
    // pages of 12, anything else gives None.
    if (m_numberHorizontal >= 1 && m_numberVertical == 0)
        m_orientation = Vertical;
    else if (m_numberHorizontal >= 1 && m_numberVertical >= 1)
        m_orientation = Horizontal;
    else
        m_orientation = None;
    // Views are built only while none exist; later passes only update the mode, and reload()
    // clears them to force a rebuild.
    if (!m_itemViews) {
        loadItemViews();
        layoutItems();
    }
}

void KZScrollGridView::loadItemViews()
{
    // Only the positions: views are made for those near the visible area.
    m_slots = m_items;
    m_itemViews = QList<KZScrollGridItemView *>(m_slots.size(), nullptr);
}

KZScrollGridItemView *KZScrollGridView::makeItemView(const KZScrollGridItemPtr &item)
{
    auto *tile = new KZScrollGridItemView(item, m_content);
    tile->setFrame(QRectF(QPointF(), m_itemSize));
    return tile;
}

QList<KZScrollGridItemView *> KZScrollGridView::itemViews() const
{
    QList<KZScrollGridItemView *> made;
    // Null slots are skipped, so list indices here are not positions; itemViewAt takes a position.
    if (m_itemViews) {
        for (KZScrollGridItemView *tile : std::as_const(*m_itemViews))
            if (tile)
                made << tile;
    }
    return made;
}

KZScrollGridItemView *KZScrollGridView::itemViewAt(qint64 position) const
{
    // value() yields null for any out-of-range position, negative ones included.
    return m_itemViews ? m_itemViews->value(position, nullptr) : nullptr;
}

void KZScrollGridView::layoutItems()
{
    if (!m_itemViews || m_itemViews->isEmpty())
        return;
    for (qint64 i = 0; i < m_itemViews->size(); ++i) {
        KZScrollGridItemView *tile = m_itemViews->at(i);
        if (!tile)
            continue;
        // Each view is renumbered to its position and recentred on the grid formula.
        tile->setIndex(i);
        tile->setCenter(pointInGridWithIndex(i));
        tile->setParent(m_content);
    }
    // setContentSize already shows the nearby tiles; the explicit call below also covers the None
    // mode, where no content size is set.
    autoContentSize();
    showTilesNearView();
    // Runs the shown tiles' pending passes now instead of waiting for their posted events; hidden
    // ones wait for showEvent.
    for (KZScrollGridItemView *tile : itemViews())
        if (!tile->isHidden())
            tile->layoutIfNeeded();
}

std::pair<qint64, qint64> KZScrollGridView::nearPositions(const QRectF &near) const
{
    const qint64 n = m_itemViews ? m_itemViews->size() : 0;
    const qreal w = width();
    if (m_orientation == Horizontal && w > 0) {
        const qint64 perPage = m_numberHorizontal * m_numberVertical;
        // Pages from one before the near rect to one after: w 400 with near from -400 to 800 gives
        // pages -2 to 3, so positions 0 to 48 with 12 per page, clamped to n.
        const qint64 first = qint64(std::floor(near.left() / w)) - 1;
        const qint64 last = qint64(std::floor(near.right() / w)) + 1;
        return {qBound<qint64>(0, first * perPage, n), qBound<qint64>(0, (last + 1) * perPage, n)};
    }
    const qreal rowHeight = m_itemSize.height() + m_spaceVertical;
    if (m_orientation == Vertical && rowHeight > 0) {
        // Rows measured below the top inset: row height 100, top 10, near from -300 to 600 gives
        // rows -5 (clamped to 0) to 6, so positions up to 7 rows of columns.
        const qint64 first = qint64(std::floor((near.top() - m_inset.top()) / rowHeight)) - 1;
        const qint64 last = qint64(std::floor((near.bottom() - m_inset.top()) / rowHeight)) + 1;
        return {qBound<qint64>(0, first * m_numberHorizontal, n),
                qBound<qint64>(0, (last + 1) * m_numberHorizontal, n)};
    }
    // With no usable mode or size every position is a candidate.
    return {0, n};
}

void KZScrollGridView::showTilesNearView()
{
    if (!m_itemViews)
        return;
    const QSizeF frame = frameSize();
    // The visible frame grown by one frame size on every side: offset (0,0) with 400x300 gives
    // (-400, -300, 1200, 900).
    const QRectF near =
        QRectF(m_contentOffset, frame).adjusted(-frame.width(), -frame.height(), frame.width(), frame.height());
    const auto [first, last] = nearPositions(near);
    QList<KZScrollGridItemView *> &tiles = *m_itemViews;
    for (qint64 i = 0; i < tiles.size(); ++i) {
        KZScrollGridItemView *tile = tiles.at(i);
        // Empty positions outside the range are skipped cheaply; existing views are always
        // checked, so a far view still goes.
        if (!tile && (i < first || i >= last))
            continue;
        QRectF slot(QPointF(), m_itemSize);
        slot.moveCenter(pointInGridWithIndex(i));
        // An existing view is tested at its own frame, which may differ from its slot; an empty
        // position at its computed slot.
        const bool shown = near.intersects(tile ? tile->frame() : slot);
        if (shown && !tile) {
            // The view gets its item from m_slots; an out-of-range position yields a null item,
            // and such a tile lays out nothing.
            tile = makeItemView(m_slots.value(i));
            tile->setIndex(i);
            tile->setCenter(slot.center());
            tiles[i] = tile;
        }
        if (!tile)
            continue;
        // A far view is deleted unless keepsItemView holds it, and its position returns to null to
        // be remade when near again.
        if (!shown && !keepsItemView(tile)) {
            tile->hide();
            tile->deleteLater();
            tiles[i] = nullptr;
            continue;
        }
        // Visibility changes only when it differs; showing a tile runs its pending layout.
        if (tile->isHidden() == shown)
            tile->setVisible(shown);
    }
}

void KZScrollGridView::reload()
{
    // With the list reset, the next pass rebuilds slots from m_items.
    for (KZScrollGridItemView *tile : itemViews()) {
        tile->hide();
        tile->deleteLater();
    }
    m_itemViews.reset();
    m_slots.clear();
    setNeedsLayout();
}

void KZScrollGridView::autoContentSize()
{
    const qint64 n = m_itemViews ? m_itemViews->size() : 0;
    const qreal w = width();
    if (m_orientation == Horizontal) {
        const qint64 perPage = m_numberHorizontal * m_numberVertical;
        // Pages round up: 25 tiles at 12 per page make 3 pages, content 3w wide and 0 high, so it
        // never scrolls vertically.
        const qint64 pages = n / perPage + (n % perPage > 0 ? 1 : 0);
        setContentSize(QSizeF(w * pages, 0));
        m_clipsToBounds = false;
        // The widget grows by kOverhang only once; frameSize subtracts it, so the visible frame
        // keeps its size.
        if (m_overhang == 0) {
            m_overhang = kOverhang;
            resize(width(), height() + m_overhang);
        }
    } else if (m_orientation == Vertical) {
        // Rows round up: 10 tiles in 4 columns make 3 rows, height top + 3 item heights + 2 gaps +
        // 20.
        const qint64 rows = n / m_numberHorizontal + (n % m_numberHorizontal > 0 ? 1 : 0);
        setContentSize(QSizeF(w, m_inset.top() + rows * m_itemSize.height() + (rows - 1) * m_spaceVertical + 20));
    }
}

void KZScrollGridView::animateTiles(int milliseconds, const std::function<void()> &changes,
                                    const std::function<void()> &completion)
{
    // Drawn centres before the changes, the start of each glide.
    QHash<KZScrollGridItemView *, QPointF> before;
    for (KZScrollGridItemView *tile : itemViews())
        before.insert(tile, tile->presentationCenter());
    if (changes)
        changes();
    QList<QPointer<QPropertyAnimation>> started;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        KZScrollGridItemView *tile = it.key();
        const QPointF to = tile->center();
        // Unmoved and invisible tiles just stay at their new place, and tiles made during
        // changes() appear there without a glide.
        if (to == it.value() || !tile->isVisible())
            continue;
        // The tile is already in its new place; only its picture glides
        // there from where it was shown.
        tile->setPresentationCenter(it.value());
        // As a child of the tile, setFrame stops it and the tile's deletion takes it along.
        auto *animation = new QPropertyAnimation(tile, "presentationCenter", tile);
        animation->setDuration(milliseconds);
        animation->setStartValue(it.value());
        animation->setEndValue(to);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        started << animation;
    }
    if (!completion)
        return;
    // The timer may come before an animation's last frame: the tiles are
    // put where they are going before the completion looks at them.
    QTimer::singleShot(milliseconds, this, [started, completion] {
        for (const QPointer<QPropertyAnimation> &animation : started) {
            if (animation && animation->state() == QAbstractAnimation::Running)
                animation->setCurrentTime(animation->duration());
        }
        completion();
    });
}

QPointF KZScrollGridView::pointInGridWithIndex(qint64 index) const
{
    const qreal w = width();
    const qreal usable = w - m_inset.left() - m_inset.right();
    const qreal h = m_itemSize.height();
    if (m_orientation == Vertical) {
        // The usable width is split evenly into columns and spaceHorizontal is not used: width 400
        // with insets 20 and 20 and 4 columns gives 90 each, so index 5 (row 1, column 1) sits at
        // x 155.
        const qreal column = usable / m_numberHorizontal;
        const qint64 row = index / m_numberHorizontal;
        const qint64 col = index % m_numberHorizontal;
        return QPointF(m_inset.left() + (col + 0.5) * column, m_inset.top() + (row + 0.5) * h + row * m_spaceVertical);
    }
    if (m_orientation == Horizontal) {
        const qreal column = usable / m_numberHorizontal;
        const qint64 perPage = m_numberHorizontal * m_numberVertical;
        // Each page is one widget width further right and the rows are shifted up by 10: with 4x3,
        // index 13 is page 1, row 0, column 1.
        const qint64 page = index / perPage;
        const qint64 k = index - page * perPage;
        const qint64 row = k / m_numberHorizontal;
        const qint64 col = k % m_numberHorizontal;
        return QPointF(page * w + m_inset.left() + (col + 0.5) * column,
                       m_inset.top() + (row + 0.5) * h + row * m_spaceVertical - 10);
    }
    // In the None mode every tile centres on the origin.
    return QPointF(0, 0);
}

void KZScrollGridView::setContentSize(const QSizeF &size)
{
    m_contentSize = size;
    placeContent();
}

void KZScrollGridView::setContentOffset(const QPointF &offset, bool animated, int milliseconds)
{
    // A running scroll is cancelled and deleted here, so the new offset replaces it whether
    // animated or not.
    if (m_scrollAnimation) {
        m_scrollAnimation->stop();
        m_scrollAnimation->deleteLater();
        m_scrollAnimation = nullptr;
    }
    // Not animated, or already there: placed at once.
    if (!animated || offset == m_contentOffset) {
        m_contentOffset = offset;
        placeContent();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    m_scrollAnimation = animation;
    animation->setDuration(milliseconds);
    animation->setStartValue(m_contentOffset);
    animation->setEndValue(offset);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Every frame moves the content and refreshes the nearby tiles.
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_contentOffset = value.toPointF();
        placeContent();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        // Clears the pointer only while this is still the current scroll.
        if (m_scrollAnimation == animation)
            m_scrollAnimation = nullptr;
        animation->deleteLater();
    });
    animation->start();
}

bool KZScrollGridView::isScrollAnimating() const
{
    return m_scrollAnimation != nullptr;
}

void KZScrollGridView::placeContent()
{
    // The content view spans the content and at least the visible area, and
    // a little more on each side for content pulled past its ends.
    const QSizeF span(qMax(m_contentSize.width(), qreal(width())), qMax(m_contentSize.height(), qreal(height())));
    m_content->setGeometry(qRound(-m_contentOffset.x()), qRound(-m_contentOffset.y()), qCeil(span.width()),
                           qCeil(span.height()));
    // Every offset change decides which tiles exist.
    showTilesNearView();
}

KZScrollGridItemView *KZScrollGridView::tileAt(const QPointF &point) const
{
    // Tests layout frames, not drawn positions, and returns the first match in position order.
    for (KZScrollGridItemView *tile : itemViews()) {
        if (tile->frame().contains(point))
            return tile;
    }
    return nullptr;
}

QRectF KZScrollGridView::iconRect(const KZScrollGridItemView *tile)
{
    if (!tile || !tile->button())
        return QRectF();
    // The button's geometry is in tile-widget coordinates; removing kOverflow and adding the frame
    // origin gives content coordinates: frame (100,200) with the button at (33,40) gives
    // (113,220).
    const QRectF button(tile->button()->geometry());
    return button.translated(tile->frame().topLeft() -
                             QPointF(KZScrollGridItemView::kOverflow, KZScrollGridItemView::kOverflow));
}

// ---- touches ----

QPointF KZScrollGridView::currentTouchLocation() const
{
    // The last mouse point converted to content coordinates with the current offset.
    return m_lastPoint + m_contentOffset;
}

void KZScrollGridView::touchDown(const QPointF &) {}

// By default no press becomes a long press, so the timer never starts.
bool KZScrollGridView::longPressTarget(const QPointF &) const
{
    return false;
}

void KZScrollGridView::longPressed(const QPointF &) {}

void KZScrollGridView::panned(Qt::GestureState, const QPointF &, const QPointF &) {}

void KZScrollGridView::tapped(const QPointF &point)
{
    KZScrollGridItemView *tile = tileAt(point);
    // Only a press on the icon of an enabled button counts; the name and card do not.
    if (tile && tile->button() && tile->button()->isEnabled() && iconRect(tile).contains(point))
        tile->buttonPressed();
}

void KZScrollGridView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Other buttons are ignored and go on to the parent.
        event->ignore();
        return;
    }
    m_pressPoint = m_lastPoint = event->position();
    // The offset at the press is the base of a scroll drag.
    m_pressOffset = m_contentOffset;
    m_touch = Touch::Pressed;
    const QPointF point = m_pressPoint + m_contentOffset;
    touchDown(point);
    if (longPressTarget(point))
        m_longPressTimer.start();
    event->accept();
}

void KZScrollGridView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_touch == Touch::None)
        return;
    m_lastPoint = event->position();
    const QPointF translation = m_lastPoint - m_pressPoint;
    if (m_touch == Touch::Pressed) {
        // Under 8 points it is still a press: a move of (5,6) is about 7.8.
        if (std::hypot(translation.x(), translation.y()) < kDragThreshold)
            return;
        // Past the threshold the long press is cancelled, and pan or scroll is chosen once for the
        // rest of the touch.
        m_longPressTimer.stop();
        if (panOwned()) {
            m_touch = Touch::Panning;
            panned(Qt::GestureStarted, currentTouchLocation(), translation);
        } else {
            m_touch = Touch::Scrolling;
            // Grabbing the content stops a settling scroll where it is, and the drag is measured
            // from there.
            if (m_scrollAnimation)
                setContentOffset(m_contentOffset);
            m_pressOffset = m_contentOffset;
        }
    } else if (m_touch == Touch::LongPressed) {
        // After a long press, moves do nothing here.
        return;
    }
    if (m_touch == Touch::Panning) {
        panned(Qt::GestureUpdated, currentTouchLocation(), translation);
    } else if (m_touch == Touch::Scrolling) {
        QPointF offset = m_contentOffset;
        // An axis scrolls only when its content is larger than the view; a paged grid has content
        // height 0, so y stays fixed.
        if (m_contentSize.width() > width())
            offset.setX(m_pressOffset.x() - translation.x());
        if (m_contentSize.height() > frameSize().height())
            offset.setY(m_pressOffset.y() - translation.y());
        // Not animated and not bounded, so a drag can pull past the ends; endScrollDrag brings it
        // back.
        setContentOffset(offset);
    }
}

void KZScrollGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_touch == Touch::None || event->button() != Qt::LeftButton)
        return;
    m_longPressTimer.stop();
    m_lastPoint = event->position();
    const Touch touch = m_touch;
    // The state is reset before the hooks run.
    m_touch = Touch::None;
    switch (touch) {
    case Touch::Pressed:
        // A press that never passed the threshold is a tap at the release point.
        tapped(m_lastPoint + m_contentOffset);
        break;
    case Touch::Panning:
        panned(Qt::GestureFinished, currentTouchLocation(), m_lastPoint - m_pressPoint);
        break;
    case Touch::Scrolling:
        endScrollDrag();
        break;
    default:
        break;
    }
}

void KZScrollGridView::endScrollDrag()
{
    // Back within the content, on a whole page when paging.
    const QSizeF frame = frameSize();
    QPointF target = m_contentOffset;
    if (m_pagingEnabled && frame.width() > 0 && m_contentSize.width() > frame.width()) {
        // Snaps to the nearest page: offset 620 in a 400-wide frame rounds 1.55 to page 2, so 800.
        const qreal page = std::round(target.x() / frame.width());
        target.setX(page * frame.width());
    }
    // Clamped to the content: 1200 wide in a 400 frame allows 0 to 800; smaller content pins it to
    // 0.
    target.setX(qBound(0.0, target.x(), qMax(0.0, m_contentSize.width() - frame.width())));
    target.setY(qBound(0.0, target.y(), qMax(0.0, m_contentSize.height() - frame.height())));
    setContentOffset(target, true);
    // The delegate hears of it after the settling animation has started.
    if (m_scrollDelegate)
        m_scrollDelegate->scrollViewWillBeginDecelerating(this);
}
