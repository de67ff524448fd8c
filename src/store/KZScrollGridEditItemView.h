#pragma once

#include "KZScrollGridItemView.h"

#include <QPushButton>

class QVariantAnimation;

// A tile of the editable grid: the tile with a delete badge, the look of a
// picked-up tile (alpha 0.6, icon 1.4 times larger) and a shake. Its long
// press is a flag the grid reads: attached or not, with or without action.
class KZScrollGridEditItemView : public KZScrollGridItemView {
    Q_OBJECT
public:
    explicit KZScrollGridEditItemView(const KZScrollGridItemPtr &item, QWidget *parent = nullptr);

    bool isEditing() const { return m_editing; }
    QPushButton *buttonOfDelete() const { return m_buttonOfDelete; }

    // The long press the grid made for the tile.
    bool hasLongPressGestureRecognizer() const { return m_longPressMade; }
    void makeLongPressGestureRecognizer(bool withAction);
    bool longPressHasAction() const { return m_longPressAction; }
    bool isLongPressAttached() const { return m_longPressAttached; }
    void setLongPressAttached(bool attached) { m_longPressAttached = attached && m_longPressMade; }

    void startEditing();
    void endEditing();
    void showShakeAnimation();
    void removeShakeAnimation();
    bool isShaking() const { return m_shake != nullptr; }

    // Whether the icon and mask take touches; the tile's own state stays.
    void setEnabled(bool enabled);
    bool buttonsEnabled() const { return m_buttonsEnabled; }
    void setSelected(bool selected) override;
    // The tile's alpha (1.0 until picked up or edited).
    qreal alpha() const { return m_alpha; }

    void layoutSubviews() override;

private:
    void applyAlpha();

    QPushButton *m_buttonOfDelete = nullptr;
    bool m_editing = false;
    bool m_buttonsEnabled = true;
    bool m_longPressMade = false;
    bool m_longPressAction = false;
    bool m_longPressAttached = false;
    qreal m_alpha = 1.0;
    QVariantAnimation *m_shake = nullptr;
};
