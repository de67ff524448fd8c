/*
 * A grid tile that can be edited. It adds a delete badge shown while editing removable items, dims
 * when selected, and can rock its icon sideways. The badge is made lazily in layoutSubviews, which
 * also reapplies the stored enabled and selected states to the icon and mask. Changes made while a
 * tile is hidden therefore take effect once it is laid out. endEditing hides the badge and stops
 * the rocking.
 */
#include "KZScrollGridEditItemView.h"

#include "KitImage.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

KZScrollGridEditItemView::KZScrollGridEditItemView(const KZScrollGridItemPtr &item, QWidget *parent)
    : KZScrollGridItemView(item, parent)
{
    m_selected = false;
    m_editing = false;
}

// Only stores the two flags; no gesture is built here.
void KZScrollGridEditItemView::makeLongPressGestureRecognizer(bool withAction)
{
    m_longPressMade = true;
    m_longPressAction = withAction;
}

void KZScrollGridEditItemView::layoutSubviews()
{
    KZScrollGridItemView::layoutSubviews();
    if (!item())
        return;
    // Made once, at the first layout that has an item. The badge passes mouse events through to
    // the tile and carries the item's tag. It starts visible only when editing an item marked
    // removable.
    if (!m_buttonOfDelete) {
        m_buttonOfDelete = new QPushButton(this);
        m_buttonOfDelete->setObjectName(QStringLiteral("tileDeleteBadge"));
        m_buttonOfDelete->setFlat(true);
        m_buttonOfDelete->setProperty("tag", item()->tag);
        m_buttonOfDelete->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_buttonOfDelete->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
        const QPixmap badge = KitImage::imageNamed(QStringLiteral("icon_delapp"));
        m_buttonOfDelete->setIcon(KitImage::icon(badge));
        m_buttonOfDelete->setVisible(m_editing && item()->isRemoveable);
    }
    // 40×40 at (52, −8) in item coordinates, mapped through toWidget, so the badge overhangs the
    // tile's top edge.
    const QRectF frame(52, -8, 40, 40);
    m_buttonOfDelete->setGeometry(QRectF(toWidget(frame.topLeft()), frame.size()).toRect());
    m_buttonOfDelete->setIconSize(QSize(40, 40));
    m_buttonOfDelete->raise();
    // A tile made after the grid changed state takes the state on.
    for (KZGridIconButton *part : {button(), maskBtn()}) {
        if (part) {
            part->setEnabled(m_buttonsEnabled);
            part->setHighlighted(m_selected);
        }
    }
}

void KZScrollGridEditItemView::setEnabled(bool enabled)
{
    // Only the icon and the mask: the tile itself keeps its state.
    m_buttonsEnabled = enabled;
    // A hidden tile takes it on when it is made.
    if (!isHidden())
        layoutIfNeeded();
    if (button())
        button()->setEnabled(enabled);
    if (maskBtn())
        maskBtn()->setEnabled(enabled);
}

void KZScrollGridEditItemView::setSelected(bool selected)
{
    m_selected = selected;
    layoutIfNeeded();
    if (button())
        button()->setHighlighted(selected);
    if (maskBtn())
        maskBtn()->setHighlighted(selected);
    // Selected gives 0.6. Deselecting while editing gives 1.0. Deselecting outside editing keeps
    // the previous alpha.
    if (selected)
        m_alpha = 0.6;
    else if (m_editing)
        m_alpha = 1.0;
    applyAlpha();
    setNeedsLayout();
}

void KZScrollGridEditItemView::applyAlpha()
{
    // Full opacity drops the effect entirely, and Qt deletes the effect being replaced.
    if (m_alpha >= 1.0) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(m_alpha);
}

void KZScrollGridEditItemView::startEditing()
{
    // Does nothing when already editing, when there is no item, or when the item is not editable.
    if (m_editing || !item() || !item()->isEditable)
        return;
    m_editing = true;
    if (item()->isRemoveable) {
        // Laying out first creates the badge if this tile has not been laid out yet.
        if (!isHidden())
            layoutIfNeeded();
        if (m_buttonOfDelete)
            m_buttonOfDelete->show();
    }
}

void KZScrollGridEditItemView::endEditing()
{
    m_editing = false;
    if (m_buttonOfDelete)
        m_buttonOfDelete->hide();
    removeShakeAnimation();
}

void KZScrollGridEditItemView::showShakeAnimation()
{
    // A widget cannot turn, so the icon rocks sideways by about the distance
    // a small turn would move its corners.
    if (m_shake || !button())
        return;
    // 200 ms per loop, repeating until stopped, with the value going −1 → 1 → −1. It is rounded to
    // whole pixels, so the icon steps −1, 0, +1 from the position it had at start.
    m_shake = new QVariantAnimation(this);
    m_shake->setDuration(200);
    m_shake->setKeyValueAt(0, -1.0);
    m_shake->setKeyValueAt(0.5, 1.0);
    m_shake->setKeyValueAt(1, -1.0);
    m_shake->setLoopCount(-1);
    const QPoint home = button()->pos();
    connect(m_shake, &QVariantAnimation::valueChanged, this, [this, home](const QVariant &value) {
        if (button())
            button()->move(home + QPoint(qRound(value.toReal()), 0));
    });
    m_shake->start();
}

void KZScrollGridEditItemView::removeShakeAnimation()
{
    if (!m_shake)
        return;
    m_shake->stop();
    // Deleting the animation also drops its connection. The layout request that follows is needed
    // because the icon may have stopped one pixel off its place.
    delete m_shake;
    m_shake = nullptr;
    setNeedsLayout();
}
