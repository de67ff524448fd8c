#pragma once

#include "KZScrollGridItem.h"

#include <QElapsedTimer>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class KZScrollGridItemView;
class KZScrollGridView;
class QVariantAnimation;

// What the owner of a grid hears of its scrolling.
class KZScrollViewDelegate {
public:
    virtual ~KZScrollViewDelegate() = default;
    // A drag of the content ended and the content is about to settle.
    virtual void scrollViewWillBeginDecelerating(KZScrollGridView *) {}
};

// An icon grid laid out like a phone's home screen: horizontal pages of
// numberHorizontal x numberVertical tiles (mode 1), one vertically scrolling
// block of numberHorizontal columns (mode 2), or nothing (mode 0). It is its
// own scroll view: tiles live on a content view moved by the content offset,
// and every point the grid speaks of is in content coordinates.
//
// The grid owns all touches (mouse, and touch through the mouse events Qt
// makes of it): a press, a drag past a few points, a release and a long press
// are told to the virtual hooks below, so the tiles never grab a touch.
// Main thread.
class KZScrollGridView : public QWidget {
    Q_OBJECT
public:
    enum Orientation : qint32 { None = 0, Horizontal = 1, Vertical = 2 };
    static constexpr int kLongPressMilliseconds = 500;
    static constexpr qreal kDragThreshold = 8;

    explicit KZScrollGridView(const QRect &frame = {}, QWidget *parent = nullptr);
    ~KZScrollGridView() override;

    QList<KZScrollGridItemPtr> items() const { return m_items; }
    void setItems(const QList<KZScrollGridItemPtr> &items) { m_items = items; }
    // Null (no views yet: they are built at the next layout pass) or one entry
    // per tile position: its view while the position is within a page of the
    // visible area, else null (the view is made when it comes near).
    const std::optional<QList<KZScrollGridItemView *>> &arrayOfItemViews() const { return m_itemViews; }
    // The views that exist, in position order.
    QList<KZScrollGridItemView *> itemViews() const;
    // The view at a tile position, null while it is not made.
    KZScrollGridItemView *itemViewAt(qint64 position) const;
    // How many tile positions the grid lays out (views made or not).
    qint64 tileCount() const { return m_itemViews ? m_itemViews->size() : 0; }

    qint64 numberHorizontal() const { return m_numberHorizontal; }
    void setNumberHorizontal(qint64 n) { m_numberHorizontal = n; }
    qint64 numberVertical() const { return m_numberVertical; }
    void setNumberVertical(qint64 n) { m_numberVertical = n; }
    double spaceVertical() const { return m_spaceVertical; }
    void setSpaceVertical(double space) { m_spaceVertical = space; }
    double spaceHorizontal() const { return m_spaceHorizontal; }
    void setSpaceHorizontal(double space) { m_spaceHorizontal = space; }
    QSizeF itemSize() const { return m_itemSize; }
    void setItemSize(const QSizeF &size) { m_itemSize = size; }
    // left, top, right, bottom; bottom is not used.
    QMarginsF inset() const { return m_inset; }
    void setInset(const QMarginsF &inset) { m_inset = inset; }
    qint32 orientation() const { return m_orientation; }

    // The layout pass: mode, then the views when there are none.
    virtual void layoutSubviews();
    void setNeedsLayout();
    void layoutIfNeeded();

    virtual void loadItemViews();
    void layoutItems();
    virtual void reload();
    void autoContentSize();
    QPointF pointInGridWithIndex(qint64 index) const;

    // The scroll view.
    // The grid's own size; a paged grid stops clipping its tiles, so its
    // widget reaches kOverhang further down for the names of the last row.
    QSizeF frameSize() const { return QSizeF(width(), height() - m_overhang); }
    static constexpr int kOverhang = 20;
    QPointF contentOffset() const { return m_contentOffset; }
    void setContentOffset(const QPointF &offset, bool animated = false, int milliseconds = 300);
    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(const QSizeF &size);
    bool clipsToBounds() const { return m_clipsToBounds; }
    bool isPagingEnabled() const { return m_pagingEnabled; }
    void setPagingEnabled(bool paging) { m_pagingEnabled = paging; }
    bool isScrollAnimating() const;
    QWidget *contentView() const { return m_content; }
    KZScrollViewDelegate *scrollDelegate() const { return m_scrollDelegate; }
    void setScrollDelegate(KZScrollViewDelegate *delegate) { m_scrollDelegate = delegate; }

    // Moves tiles as one animation: changes() places them at once, then each
    // tile it moved glides there from where it was; completion runs when the
    // duration is over, also when a later animation took a tile over.
    void animateTiles(int milliseconds, const std::function<void()> &changes,
                      const std::function<void()> &completion = {});

    // The tile whose frame holds the point (content coordinates), if any.
    KZScrollGridItemView *tileAt(const QPointF &point) const;
    // A tile's icon button in content coordinates.
    static QRectF iconRect(const KZScrollGridItemView *tile);

protected:
    // Touch hooks, in content coordinates. touchDown runs first at a press
    // (the hit test); longPressTarget says whether a press may become a long
    // press; panOwned says whether a drag goes to panned() instead of
    // scrolling the content.
    virtual void touchDown(const QPointF &point);
    virtual bool longPressTarget(const QPointF &point) const;
    virtual void longPressed(const QPointF &point);
    virtual bool panOwned() const { return false; }
    virtual void panned(Qt::GestureState state, const QPointF &location, const QPointF &translation);
    virtual void tapped(const QPointF &point);

    QPointF currentTouchLocation() const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

    // Makes the view of one tile, in the grid's present state.
    virtual KZScrollGridItemView *makeItemView(const KZScrollGridItemPtr &item);
    // A view that must outlive its leaving the visible area (a held tile).
    virtual bool keepsItemView(const KZScrollGridItemView *) const { return false; }
    // Makes and shows the tiles within a page of the visible area; the views
    // of the others go.
    void showTilesNearView();

    std::optional<QList<KZScrollGridItemView *>> m_itemViews;
    // The item of each position of m_itemViews.
    QList<KZScrollGridItemPtr> m_slots;
    QList<KZScrollGridItemPtr> m_items;

private:
    enum class Touch { None, Pressed, LongPressed, Panning, Scrolling };
    void placeContent();
    // The first and one past the last position whose slot may be near.
    std::pair<qint64, qint64> nearPositions(const QRectF &near) const;
    void endScrollDrag();

    qint64 m_numberHorizontal = 0;
    qint64 m_numberVertical = 0;
    double m_spaceVertical = 0;
    double m_spaceHorizontal = 0;
    QSizeF m_itemSize;
    QMarginsF m_inset;
    qint32 m_orientation = None;

    QWidget *m_content = nullptr;
    QPointF m_contentOffset;
    QSizeF m_contentSize;
    bool m_clipsToBounds = true;
    int m_overhang = 0;
    bool m_pagingEnabled = false;
    KZScrollViewDelegate *m_scrollDelegate = nullptr;
    QVariantAnimation *m_scrollAnimation = nullptr;
    bool m_layoutPending = false;

    Touch m_touch = Touch::None;
    QPointF m_pressPoint; // in the widget
    QPointF m_lastPoint;  // in the widget
    QPointF m_pressOffset;
    QTimer m_longPressTimer;
};
