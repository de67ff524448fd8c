#pragma once

#include "KZScrollGridEditItemView.h"
#include "KZScrollGridView.h"

#include <QPointer>
#include <QTimer>

#include <functional>

class KZScrollGridEditItemView;
class KZScrollGridEditView;
class KZScrollGridItemView;
class QPushButton;

// What an editable grid tells its owner. Each operation has a default, which
// stands for an owner that does not take part.
class DDGridEditViewDelegate : public KZScrollViewDelegate {
public:
    // Before a removal, after the question if any; false keeps the tile.
    virtual bool gridViewShouldRemoveItem(KZScrollGridEditView *, const KZScrollGridItemPtr &) { return true; }
    // When the removal's animation has finished.
    virtual void gridViewDidRemoveItem(KZScrollGridEditView *, const KZScrollGridItemPtr &) {}
    // After each step of a drag; item is null when the tile was let go before
    // the step's animation ended.
    virtual void gridViewDidInsertItem(KZScrollGridEditView *, const KZScrollGridItemPtr & /*item*/,
                                       const KZScrollGridItemPtr & /*toItem*/)
    {}
};

// The grid's pan: a drag in edit mode. Its handler runs on every change; an
// owner may make its own and forward it to didPan().
class KZGridPanRecognizer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(KZGridPanRecognizer *recognizer)>;
    explicit KZGridPanRecognizer(Handler handler, QObject *parent = nullptr)
        : QObject(parent), m_handler(std::move(handler))
    {}

    Qt::GestureState state() const { return m_state; }
    // In the grid's content coordinates.
    QPointF location() const { return m_location; }
    QPointF translation() const { return m_translation; }

    void deliver(Qt::GestureState state, const QPointF &location, const QPointF &translation)
    {
        m_state = state;
        m_location = location;
        m_translation = translation;
        if (m_handler)
            m_handler(this);
    }
    void setLocation(const QPointF &location) { m_location = location; }

private:
    Handler m_handler;
    Qt::GestureState m_state = Qt::NoGesture;
    QPointF m_location;
    QPointF m_translation;
};

// The icon grid with an edit mode: a long press on a tile (unless switched
// off) or startEditing() enters it; removable tiles show a delete badge; a
// tap on empty space leaves it. In edit mode an editable tile is picked up
// at the press and dragged to a new place; tiles in between shift, edges
// scroll after half a second, and the release snaps. Main thread.
class KZScrollGridEditView : public KZScrollGridView {
    Q_OBJECT
public:
    static constexpr int kRemoveMilliseconds = 200;
    static constexpr int kMoveMilliseconds = 300;
    static constexpr int kSettleMilliseconds = 200;
    static constexpr int kEdgeDelayMilliseconds = 500;
    static constexpr int kEdgeScrollMilliseconds = 200;

    explicit KZScrollGridEditView(const QRect &frame = {}, QWidget *parent = nullptr);
    ~KZScrollGridEditView() override;

    bool isEditing() const { return m_editing; }
    bool isShowAlert() const { return m_showAlert; }
    void setShowAlert(bool show) { m_showAlert = show; }
    bool isAddLongRecognizer() const { return m_addLongRecognizer; }
    void setAddLongRecognizer(bool add) { m_addLongRecognizer = add; }
    bool isAbleDrag() const { return m_ableDrag; }
    void setAbleDrag(bool able) { m_ableDrag = able; }
    KZScrollGridEditItemView *selectedItemView() const { return m_selectedItemView; }
    KZScrollGridEditItemView *tmpItemView() const { return m_tmpItemView; }
    DDGridEditViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(DDGridEditViewDelegate *delegate);

    bool hasSingleTapRecognizer() const { return m_tapMade; }
    bool isSingleTapAttached() const { return m_tapAttached; }
    KZGridPanRecognizer *panRecognizer() const { return m_panRecognizer; }
    void setPanRecognizer(KZGridPanRecognizer *recognizer);
    bool isPanAttached() const { return m_panAttached; }
    void setPanAttached(bool attached) { m_panAttached = attached && m_panRecognizer; }
    bool hasPendingEdgeScroll() const { return m_timerOfDelayScorll.isActive(); }
    qint32 delayScrollOrientation() const { return m_delayScrollOrientation; }

    void startEditing();
    void endEditing();
    void didPressedLong(KZScrollGridEditItemView *tile);
    void didSingleTap();
    void didPan(KZGridPanRecognizer *recognizer);
    void deleteButtonPressed(QPushButton *badge);
    void alertViewClickedButtonAtIndex(int index);
    void removeItemView(KZScrollGridItemView *tile);
    void reload() override;

    void addItem(const KZScrollGridItemPtr &item);
    void addItems(const QList<KZScrollGridItemPtr> &items);
    void insertItem(const KZScrollGridItemPtr &item, qint64 index);
    void insertItems(const QList<KZScrollGridItemPtr> &items, qint64 index);
    void updateItemText(const QString &text, const QString &appId);

    // Dragging.
    void hitTest(const QPointF &point);
    KZScrollGridEditItemView *hitItemWhenDragMoveWith(const QPointF &point) const;
    void changeGridIndexWithItem(KZScrollGridEditItemView *target);
    void scrollDidDelayScroll();
    // Where a paged content settles when a drag in edit mode lets it go.
    static qreal snappedOffsetX(qreal x, qreal frameWidth, qreal contentWidth);

protected:
    KZScrollGridItemView *makeItemView(const KZScrollGridItemPtr &item) override;
    bool keepsItemView(const KZScrollGridItemView *tile) const override { return tile == m_selectedItemView; }
    void touchDown(const QPointF &point) override;
    bool longPressTarget(const QPointF &point) const override;
    void longPressed(const QPointF &point) override;
    bool panOwned() const override { return m_panAttached && m_panRecognizer; }
    void panned(Qt::GestureState state, const QPointF &location, const QPointF &translation) override;
    void tapped(const QPointF &point) override;

private:
    KZScrollGridEditItemView *makeTile(const KZScrollGridItemPtr &item, bool withLongPressAction);
    void removeTmpItemView();
    void settleSelected(bool recentre);
    void cancelEdgeTimer();
    void renumberFrom(qint64 position);

    bool m_editing = false;
    bool m_showAlert = false;
    bool m_addLongRecognizer = false;
    bool m_ableDrag = true;
    bool m_tapMade = false;
    bool m_tapAttached = false;
    bool m_panAttached = false;
    QPointer<KZGridPanRecognizer> m_panRecognizer;
    QPointer<KZScrollGridEditItemView> m_selectedItemView;
    QPointer<KZScrollGridEditItemView> m_tmpItemView;
    DDGridEditViewDelegate *m_delegate = nullptr;
    QTimer m_timerOfDelayScorll;
    qint32 m_delayScrollOrientation = 0;
    QPointF m_startOffset;
};
