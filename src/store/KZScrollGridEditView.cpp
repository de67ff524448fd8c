/*
 * Runs the edit mode of the icon grid: a long press calls startEditing() on every tile, a held
 * tile follows the pan through didPan(), changeGridIndexWithItem() reorders it against the tile it
 * covers, and the edge timer fires scrollDidDelayScroll() to page the content. The tile list
 * (m_itemViews), m_slots and m_items are kept in step by each add, insert, move and removal, and
 * each tile's index is its position in the list. m_selectedItemView is the one held tile and
 * m_tmpItemView the tile waiting on a delete answer. Tile moves run inside animateTiles(), and
 * their completions re-check QPointer guards because the grid or tile may be gone by then.
 */
#include "KZScrollGridEditView.h"

#include "AlertView.h"
#include "KZScrollGridEditItemView.h"

#include <QCoreApplication>
#include <QLabel>

#include <cmath>

namespace {

KZScrollGridEditItemView *editTile(KZScrollGridItemView *tile)
{
    // Null for any tile that is not an editable tile, so the loops below skip such tiles.
    return qobject_cast<KZScrollGridEditItemView *>(tile);
}

// A tile's badge in content coordinates, where the tile is (not where it is
// drawn while it glides).
QRectF badgeRect(const KZScrollGridEditItemView *tile)
{
    // The badge's geometry is relative to the tile widget, so it is shifted by the tile's frame
    // origin less kOverflow on both axes.
    const qreal m = KZScrollGridItemView::kOverflow;
    return QRectF(tile->buttonOfDelete()->geometry()).translated(tile->frame().topLeft() - QPointF(m, m));
}

} // namespace

KZScrollGridEditView::KZScrollGridEditView(const QRect &frame, QWidget *parent) : KZScrollGridView(frame, parent)
{
    // Single shot, so each edge wait fires once and didPan() has to start it again.
    m_timerOfDelayScorll.setSingleShot(true);
    m_timerOfDelayScorll.setInterval(kEdgeDelayMilliseconds);
    connect(&m_timerOfDelayScorll, &QTimer::timeout, this, &KZScrollGridEditView::scrollDidDelayScroll);
}

KZScrollGridEditView::~KZScrollGridEditView() = default;

void KZScrollGridEditView::setDelegate(DDGridEditViewDelegate *delegate)
{
    // The same object also receives the scroll callbacks of the base grid.
    m_delegate = delegate;
    setScrollDelegate(delegate);
}

void KZScrollGridEditView::setPanRecognizer(KZGridPanRecognizer *recognizer)
{
    m_panRecognizer = recognizer;
    // Without a recognizer the pan cannot stay attached, which keeps panOwned() false.
    if (!recognizer)
        m_panAttached = false;
}

KZScrollGridEditItemView *KZScrollGridEditView::makeTile(const KZScrollGridItemPtr &item, bool withLongPressAction)
{
    // Parented to the content view, so the tile scrolls with the content; it starts at the origin
    // until its index places it.
    auto *tile = new KZScrollGridEditItemView(item, contentView());
    tile->setFrame(QRectF(QPointF(), itemSize()));
    tile->makeLongPressGestureRecognizer(withLongPressAction);
    // The long press is attached only when the item asks for one, and only after
    // makeLongPressGestureRecognizer() has made it.
    tile->setLongPressAttached(item->isLongPress);
    return tile;
}

KZScrollGridItemView *KZScrollGridEditView::makeItemView(const KZScrollGridItemPtr &item)
{
    // Tiles built by the base grid get a long-press action only while m_addLongRecognizer is
    // false.
    KZScrollGridEditItemView *tile = makeTile(item, !m_addLongRecognizer);
    // A tile made in edit mode takes it on, as startEditing() does.
    if (m_editing) {
        tile->setEnabled(false);
        tile->startEditing();
        // While editing, the long press is detached so that a press picks the tile up instead of
        // starting edit mode again.
        if (item->isLongPress)
            tile->setLongPressAttached(false);
    }
    return tile;
}

void KZScrollGridEditView::startEditing()
{
    // Every tile is switched over: its icon stops taking touches, its badge and shake start, and
    // its long press is detached.
    for (KZScrollGridItemView *view : itemViews()) {
        KZScrollGridEditItemView *tile = editTile(view);
        if (!tile)
            continue;
        tile->setEnabled(false);
        tile->startEditing();
        if (tile->item()->isLongPress)
            tile->setLongPressAttached(false);
    }
    m_editing = true;
}

void KZScrollGridEditView::endEditing()
{
    for (KZScrollGridItemView *view : itemViews()) {
        KZScrollGridEditItemView *tile = editTile(view);
        if (!tile)
            continue;
        // Reverses startEditing(): touches come back, and long presses are attached again only for
        // items that ask for them.
        tile->setEnabled(true);
        tile->endEditing();
        if (tile->item()->isLongPress)
            tile->setLongPressAttached(true);
    }
    m_editing = false;
}

void KZScrollGridEditView::didPressedLong(KZScrollGridEditItemView *)
{
    // Only the first long press does anything; later ones in edit mode are ignored.
    if (m_editing)
        return;
    startEditing();
    // From now on a tap reaches didSingleTap(), which can leave edit mode.
    m_tapMade = true;
    m_tapAttached = true;
    if (m_ableDrag) {
        // The pan is made once and parented to the grid, then reused on later long presses.
        if (!m_panRecognizer)
            m_panRecognizer = new KZGridPanRecognizer([this](KZGridPanRecognizer *pan) { didPan(pan); }, this);
        m_panAttached = true;
    }
}

void KZScrollGridEditView::didSingleTap()
{
    if (!m_editing)
        return;
    // With no held tile, a tap leaves edit mode and detaches the pan so that drags scroll normally
    // again.
    if (!m_selectedItemView) {
        endEditing();
        m_panAttached = false;
        return;
    }
    settleSelected(false);
}

// Puts the held tile back into its slot, then lets it go.
void KZScrollGridEditView::settleSelected(bool recentre)
{
    // Guarded because the tile can be removed while the settle animation runs.
    QPointer<KZScrollGridEditItemView> held = m_selectedItemView;
    if (!held)
        return;
    animateTiles(
        kSettleMilliseconds, [this, held] { held->setCenter(pointInGridWithIndex(held->index())); },
        [this, held, recentre] {
            if (held)
                held->setSelected(false);
            // A new pick-up may have happened during the animation; only the tile that was settled
            // is released.
            if (m_selectedItemView == held)
                m_selectedItemView = nullptr;
            // After a drag, every tile is put back on the point of its index, in case any was left
            // off its slot.
            if (recentre) {
                for (KZScrollGridItemView *tile : itemViews())
                    tile->setCenter(pointInGridWithIndex(tile->index()));
            }
        });
}

void KZScrollGridEditView::deleteButtonPressed(QPushButton *badge)
{
    if (!badge)
        return;
    // The badge's parent widget is the tile; it is kept so that the alert's answer can still find
    // it later.
    m_tmpItemView = qobject_cast<KZScrollGridEditItemView *>(badge->parentWidget());
    if (m_showAlert) {
        auto *alert = new AlertView(QString(), QCoreApplication::translate("KZScrollGridEditView", "确定删除该应用？"),
                                    QCoreApplication::translate("KZScrollGridEditView", "取消"),
                                    {QCoreApplication::translate("KZScrollGridEditView", "确定")});
        // The alert can outlive the grid, so its answer is dropped if the grid is gone.
        QPointer<KZScrollGridEditView> self(this);
        connect(alert, &AlertView::clickedButtonAtIndex, this, [self](int index) {
            if (self)
                self->alertViewClickedButtonAtIndex(index);
        });
        alert->show();
        return;
    }
    removeTmpItemView();
}

void KZScrollGridEditView::alertViewClickedButtonAtIndex(int index)
{
    // Index 0 keeps the tile; any other index removes it.
    if (index != 0)
        removeTmpItemView();
}

void KZScrollGridEditView::removeTmpItemView()
{
    QPointer<KZScrollGridEditItemView> tile = m_tmpItemView;
    // The tile must still exist and still be in the list, since it can go away while the alert is
    // open.
    if (!tile || !m_itemViews || !m_itemViews->contains(tile.data()))
        return;
    const KZScrollGridItemPtr item = tile->item();
    // The delegate may veto, and then nothing changes.
    if (m_delegate && !m_delegate->gridViewShouldRemoveItem(this, item))
        return;
    QPointer<KZScrollGridEditView> self(this);
    animateTiles(
        kRemoveMilliseconds, [this, tile] { removeItemView(tile); },
        [self, item] {
            if (self && self->m_delegate)
                self->m_delegate->gridViewDidRemoveItem(self, item);
        });
}

void KZScrollGridEditView::removeItemView(KZScrollGridItemView *tile)
{
    if (!tile || !m_itemViews)
        return;
    const qint64 i = m_itemViews->indexOf(tile);
    if (i < 0)
        return;
    tile->hide();
    // deleteLater() defers destruction, so tile->item() below is still valid.
    tile->deleteLater();
    m_itemViews->removeAt(i);
    // m_slots runs parallel to the tile list, so it loses the same position.
    m_slots.removeAt(i);
    if (m_selectedItemView == tile)
        m_selectedItemView = nullptr;
    QList<KZScrollGridItemPtr> items = m_items;
    // removeAll() drops every entry sharing this item pointer, not only the first one.
    items.removeAll(tile->item());
    m_items = items;
    // The tiles after the gap take indexes one lower and slide back one slot.
    renumberFrom(i);
    // A page left empty goes at once, and the content follows if it showed it.
    autoContentSize();
    const QSizeF frame = frameSize();
    const QSizeF content = contentSize();
    const QPointF offset = contentOffset();
    // The offset is clamped into [0, content - frame] on each axis; e.g. content height 1200,
    // frame 600 and offset 700 gives 600, which is then scrolled to.
    const QPointF inside(qBound(0.0, offset.x(), qMax(0.0, content.width() - frame.width())),
                         qBound(0.0, offset.y(), qMax(0.0, content.height() - frame.height())));
    if (inside != offset)
        setContentOffset(inside, true, kRemoveMilliseconds);
}

void KZScrollGridEditView::renumberFrom(qint64 position)
{
    if (!m_itemViews)
        return;
    // Each tile from position on gets its list position as index and moves to that slot's point.
    for (qint64 p = qMax<qint64>(0, position); p < m_itemViews->size(); ++p) {
        if (KZScrollGridItemView *tile = m_itemViews->at(p)) {
            tile->setIndex(p);
            tile->setCenter(pointInGridWithIndex(p));
        }
    }
    // Tiles that moved near the visible area are made.
    showTilesNearView();
}

void KZScrollGridEditView::reload()
{
    // The reload rebuilds every tile, so drag is allowed again, edit mode is left, the pan is
    // detached and the held tile and edge timer are dropped first.
    m_ableDrag = true;
    endEditing();
    m_panAttached = false;
    m_selectedItemView = nullptr;
    cancelEdgeTimer();
    KZScrollGridView::reload();
}

// ---- tile operations ----

void KZScrollGridEditView::addItem(const KZScrollGridItemPtr &item)
{
    if (!item)
        return;
    if (!m_itemViews)
        m_itemViews = QList<KZScrollGridItemView *>();
    // Appended to both item lists and the tile list, so all three stay in step at the end.
    m_items.append(item);
    m_slots.append(item);
    // Tiles added by hand always get a long-press action, whatever m_addLongRecognizer says.
    KZScrollGridEditItemView *tile = makeTile(item, true);
    m_itemViews->append(tile);
    tile->setIndex(m_itemViews->size() - 1);
    tile->setCenter(pointInGridWithIndex(tile->index()));
    tile->show();
    autoContentSize();
}

void KZScrollGridEditView::addItems(const QList<KZScrollGridItemPtr> &items)
{
    for (const KZScrollGridItemPtr &item : items)
        addItem(item);
    autoContentSize();
}

void KZScrollGridEditView::insertItem(const KZScrollGridItemPtr &item, qint64 index)
{
    if (item) {
        if (!m_itemViews)
            m_itemViews = QList<KZScrollGridItemView *>();
        // The index is bounded to [0, count]; e.g. -3 inserts first and 99 into 5 tiles appends.
        const qint64 at = qBound<qint64>(0, index, m_itemViews->size());
        // m_items can be shorter than the tile list, because a drag keeps only editable items, so
        // its position is bounded by its own size.
        m_items.insert(qMin<qint64>(at, m_items.size()), item);
        m_slots.insert(qMin<qint64>(at, m_slots.size()), item);
        KZScrollGridEditItemView *tile = makeTile(item, true);
        m_itemViews->insert(at, tile);
        tile->show();
        // The new tile and every tile after it are numbered and placed again.
        renumberFrom(at);
    }
    autoContentSize();
}

void KZScrollGridEditView::insertItems(const QList<KZScrollGridItemPtr> &items, qint64 index)
{
    qint64 running = qMax<qint64>(0, index);
    for (const KZScrollGridItemPtr &item : items) {
        // Null items are skipped and take no slot, so the next item goes where the skipped one
        // would have.
        if (!item)
            continue;
        insertItem(item, running);
        ++running;
    }
    renumberFrom(running);
    autoContentSize();
}

void KZScrollGridEditView::updateItemText(const QString &text, const QString &appId)
{
    for (KZScrollGridItemView *tile : itemViews()) {
        const KZScrollGridItemPtr item = tile->item();
        if (item && item->appModel && item->appModel->appId == appId) {
            // Only the first tile whose app id matches is changed.
            tile->layoutIfNeeded();
            if (tile->label())
                tile->label()->setText(text);
            return;
        }
    }
}

// ---- touches ----

void KZScrollGridEditView::touchDown(const QPointF &point)
{
    hitTest(point);
}

void KZScrollGridEditView::hitTest(const QPointF &point)
{
    // Picking up needs edit mode, drag allowed, no tile already held and at least one tile.
    if (!m_editing || !m_ableDrag || m_selectedItemView || itemViews().isEmpty())
        return;
    // A press on a badge is the badge's, not a pick-up.
    for (KZScrollGridItemView *view : itemViews()) {
        KZScrollGridEditItemView *tile = editTile(view);
        QPushButton *badge = tile ? tile->buttonOfDelete() : nullptr;
        // A press on any visible badge stops here, so tapped() can handle it as a delete.
        if (badge && badge->isVisible() && badgeRect(tile).contains(point))
            return;
    }
    for (KZScrollGridItemView *view : itemViews()) {
        if (!iconRect(view).contains(point))
            continue;
        KZScrollGridEditItemView *tile = editTile(view);
        // The first tile whose icon holds the point decides; a non-editable tile ends the search
        // without being picked up.
        if (tile && tile->item()->isEditable) {
            m_selectedItemView = tile;
            tile->setSelected(true);
            // Raised so the held tile is drawn above the others while it is dragged.
            tile->raise();
        }
        return;
    }
}

bool KZScrollGridEditView::longPressTarget(const QPointF &point) const
{
    for (KZScrollGridItemView *view : itemViews()) {
        KZScrollGridEditItemView *tile = editTile(view);
        // The first tile whose frame holds the point decides whether the long press is taken.
        if (tile && tile->frame().contains(point))
            return tile->isLongPressAttached();
    }
    return false;
}

void KZScrollGridEditView::longPressed(const QPointF &point)
{
    for (KZScrollGridItemView *view : itemViews()) {
        KZScrollGridEditItemView *tile = editTile(view);
        if (tile && tile->frame().contains(point)) {
            // A tile with its long press attached but no action takes the press and does nothing.
            if (tile->isLongPressAttached() && tile->longPressHasAction())
                didPressedLong(tile);
            return;
        }
    }
}

void KZScrollGridEditView::panned(Qt::GestureState state, const QPointF &location, const QPointF &translation)
{
    if (m_panRecognizer)
        m_panRecognizer->deliver(state, location, translation);
}

void KZScrollGridEditView::tapped(const QPointF &point)
{
    if (m_editing) {
        for (KZScrollGridItemView *view : itemViews()) {
            KZScrollGridEditItemView *tile = editTile(view);
            QPushButton *badge = tile ? tile->buttonOfDelete() : nullptr;
            // In edit mode a badge hit comes first, before the icon under it.
            if (badge && badge->isVisible() && badgeRect(tile).contains(point)) {
                deleteButtonPressed(badge);
                return;
            }
        }
    }
    KZScrollGridItemView *tile = tileAt(point);
    // Then an enabled icon button gets the tap, which in edit mode does not happen because
    // startEditing() turned the icons off.
    if (tile && tile->button() && tile->button()->isEnabled() && iconRect(tile).contains(point)) {
        tile->buttonPressed();
        return;
    }
    if (m_tapAttached) {
        didSingleTap();
        return;
    }
    // Without a tap of its own the grid still puts back a tile that a press
    // picked up, so that it does not stay held.
    if (m_selectedItemView)
        settleSelected(false);
}

void KZScrollGridEditView::cancelEdgeTimer()
{
    m_timerOfDelayScorll.stop();
}

void KZScrollGridEditView::didPan(KZGridPanRecognizer *recognizer)
{
    if (!recognizer)
        return;
    const Qt::GestureState state = recognizer->state();
    const QPointF offset = contentOffset();
    const QSizeF frame = frameSize();
    const QSizeF content = contentSize();

    if (state == Qt::GestureStarted) {
        cancelEdgeTimer();
        // A new drag starts with no edge pending.
        m_delayScrollOrientation = 0;
        // Where this drag began, for moving the content by hand.
        m_startOffset = offset;
        return;
    }
    if (state == Qt::GestureFinished || state == Qt::GestureCanceled) {
        cancelEdgeTimer();
        if (m_selectedItemView) {
            // A held tile goes back to its slot, and all tiles are recentred.
            settleSelected(true);
        } else if (content.height() > frame.height()) {
            // Vertical content is clamped back into [0, content - frame]; horizontal content snaps
            // to a page.
            if (offset.y() < 0)
                setContentOffset(QPointF(offset.x(), 0), true);
            else if (offset.y() > content.height() - frame.height())
                setContentOffset(QPointF(offset.x(), content.height() - frame.height()), true);
        } else if (content.width() > frame.width()) {
            setContentOffset(QPointF(snappedOffsetX(offset.x(), frame.width(), content.width()), offset.y()), true);
        }
        return;
    }

    const QPointF location = recognizer->location();
    const QPointF translation = recognizer->translation();
    if (!m_selectedItemView) {
        // Without a held tile the content follows the finger from where the drag began.
        if (content.height() > frame.height())
            setContentOffset(QPointF(offset.x(), m_startOffset.y() - translation.y()));
        if (content.width() > frame.width())
            setContentOffset(QPointF(m_startOffset.x() - translation.x(), contentOffset().y()));
        return;
    }

    m_selectedItemView->setCenter(location);
    KZScrollGridEditItemView *target = hitItemWhenDragMoveWith(location);
    const QSizeF e = itemSize();
    bool scrolls = false;
    // Edge codes: 1 left, 2 right, 3 top, 4 bottom, 0 none; the finger is near an edge when it is
    // within one tile size of the visible border. E.g. offset 0, frame height 600, tile height 80,
    // finger y 550: 600 - 550 = 50 < 80, so edge 4.
    qint32 edge = 0;
    if (content.height() > frame.height()) {
        scrolls = true;
        if (location.y() - offset.y() < e.height())
            edge = 3;
        else if (offset.y() + frame.height() - location.y() < e.height())
            edge = 4;
    }
    if (content.width() > frame.width()) {
        scrolls = true;
        // When the content overflows both ways, the horizontal test replaces the vertical result.
        edge = 0;
        if (location.x() - offset.x() < e.width())
            edge = 1;
        else if (offset.x() + frame.width() - location.x() < e.width())
            edge = 2;
    }
    if (scrolls)
        m_delayScrollOrientation = edge;

    if (target) {
        const KZScrollGridItemPtr toItem = target->item();
        QPointer<KZScrollGridEditView> self(this);
        // The held tile steps into the covered tile's slot, and the delegate hears of it after the
        // animation, with a null item if the tile was let go by then.
        animateTiles(
            kMoveMilliseconds, [this, target] { changeGridIndexWithItem(target); },
            [self, toItem] {
                if (!self || !self->m_delegate)
                    return;
                const KZScrollGridItemPtr moved =
                    self->m_selectedItemView ? self->m_selectedItemView->item() : KZScrollGridItemPtr();
                self->m_delegate->gridViewDidInsertItem(self, moved, toItem);
            });
    }
    if (m_delayScrollOrientation != 0) {
        // Not restarted while the finger stays at the edge, so the wait counts from the first
        // arrival; leaving the edge cancels it.
        if (!m_timerOfDelayScorll.isActive())
            m_timerOfDelayScorll.start();
    } else {
        cancelEdgeTimer();
    }
}

qreal KZScrollGridEditView::snappedOffsetX(qreal x, qreal frameWidth, qreal contentWidth)
{
    // Rounds to the nearest page. E.g. frame 320, x 500: page 1, 500 - 320 = 180 > 160, so page 2
    // gives 640, which is then clamped to content - frame; x -50 gives 0.
    qint64 page = qint64(x / frameWidth);
    if (x - page * frameWidth > frameWidth / 2)
        ++page;
    qreal snapped = page * frameWidth;
    if (snapped < 0)
        snapped = 0;
    if (snapped > contentWidth - frameWidth)
        snapped = contentWidth - frameWidth;
    return snapped;
}

KZScrollGridEditItemView *KZScrollGridEditView::hitItemWhenDragMoveWith(const QPointF &point) const
{
    if (!m_selectedItemView)
        return nullptr;
    for (KZScrollGridItemView *view : itemViews()) {
        KZScrollGridEditItemView *tile = editTile(view);
        if (tile && tile->item()->isEditable && tile != m_selectedItemView && iconRect(tile).contains(point))
            return tile;
    }
    return nullptr;
}

void KZScrollGridEditView::changeGridIndexWithItem(KZScrollGridEditItemView *target)
{
    if (!target || !m_selectedItemView || !m_itemViews)
        return;
    KZScrollGridEditItemView *carried = m_selectedItemView;
    // a and b are tile indexes and c and i list positions; the reorder relies on each index
    // equalling its position.
    const qint64 a = target->index();
    const qint64 b = carried->index();
    const qint64 c = m_itemViews->indexOf(target);
    const qint64 i = m_itemViews->indexOf(carried);
    if (c < 0 || i < 0)
        return;
    carried->setIndex(a);
    // Moving forward, the tiles after the carried one up to the target each step back a slot; e.g.
    // carried 2 onto 5 sends 3, 4, 5 to 2, 3, 4.
    if (a > b) {
        for (qint64 p = i + 1; p <= c; ++p) {
            if (KZScrollGridItemView *tile = m_itemViews->at(p)) {
                tile->setIndex(p - 1);
                tile->setCenter(pointInGridWithIndex(p - 1));
            }
        }
    } else {
        // Moving backward, the tiles from the target up to the carried one each step forward a
        // slot.
        for (qint64 p = i - 1; p >= c; --p) {
            if (KZScrollGridItemView *tile = m_itemViews->at(p)) {
                tile->setIndex(p + 1);
                tile->setCenter(pointInGridWithIndex(p + 1));
            }
        }
    }
    const qint64 to = qBound<qint64>(0, a, m_itemViews->size() - 1);
    m_itemViews->move(i, to);
    m_slots.move(i, to);
    // m_items is rebuilt from the new slot order with only editable items.
    QList<KZScrollGridItemPtr> items;
    for (const KZScrollGridItemPtr &item : std::as_const(m_slots)) {
        if (item && item->isEditable)
            items << item;
    }
    m_items = items;
}

void KZScrollGridEditView::scrollDidDelayScroll()
{
    // The timer is single shot; the next edge wait is started again by didPan().
    cancelEdgeTimer();
    const QPointF o = contentOffset();
    const QSizeF f = frameSize();
    const QSizeF c = contentSize();
    const QSizeF e = itemSize();
    const qreal v = spaceVertical();
    QPointF target = o;
    switch (m_delayScrollOrientation) {
    case 1: {
        // One page left; within a tile width of the start it goes to 0; e.g. offset 320, frame 320
        // gives 0.
        qreal x = o.x() - f.width();
        if (x < e.width())
            x = 0;
        target.setX(x);
        break;
    }
    case 2: {
        // One page right, pinned to the last page when less than a tile width would remain; e.g.
        // offset 320, frame 320, content 960, tile 80: 640 > 560, so 640.
        qreal x = o.x() + f.width();
        if (x > c.width() - f.width() - e.width())
            x = c.width() - f.width();
        target.setX(x);
        break;
    }
    case 3: {
        qreal y = o.y() - 2 * (e.height() + v);
        if (y < e.height())
            y = 0;
        setContentOffset(QPointF(o.x(), y), true);
        return;
    }
    case 4: {
        // Two rows, tile height plus vertical spacing each, downward, pinned to the bottom near
        // the end.
        qreal y = o.y() + 2 * (e.height() + v);
        if (y > c.height() - f.height() - e.height())
            y = c.height() - f.height();
        target.setY(y);
        break;
    }
    default:
        return;
    }
    setContentOffset(target, true, kEdgeScrollMilliseconds);
    if (m_selectedItemView) {
        // The finger stays where it is on screen, so in the content it moves
        // with the offset.
        const QPointF finger = currentTouchLocation() - o + target;
        if (m_panRecognizer)
            m_panRecognizer->setLocation(finger);
        animateTiles(kEdgeScrollMilliseconds, [this, finger] {
            if (m_selectedItemView)
                m_selectedItemView->setCenter(finger);
        });
    }
}
