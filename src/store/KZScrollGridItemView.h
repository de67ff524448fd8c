#pragma once

#include "KZScrollGridItem.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

// The icon button of a tile: draws its icon scaled to its size, darkened
// while highlighted.
class KZGridIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KZGridIconButton(QWidget *parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    qint64 tag() const { return m_tag; }
    void setTag(qint64 tag) { m_tag = tag; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted = false;
    qint64 m_tag = 0;
};

// The view of one tile: a white card, the icon button, the name and the
// update mark. The grid owns the touches: it hands a finished tap on the icon
// to buttonPressed(). A selected tile draws its icon 1.4 times larger.
class KZScrollGridItemView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPointF presentationCenter READ presentationCenter WRITE setPresentationCenter)
public:
    // A tile draws beyond its frame (name, card and badge reach past it): its
    // widget is the frame grown by this much on every side.
    static constexpr qreal kOverflow = 20;

    explicit KZScrollGridItemView(const KZScrollGridItemPtr &item, QWidget *parent = nullptr);

    KZScrollGridItemPtr item() const { return m_item; }
    void setItem(const KZScrollGridItemPtr &item);
    qint64 index() const { return m_index; }
    void setIndex(qint64 index) { m_index = index; }
    QString description() const { return QString::number(m_index); }

    KZGridIconButton *button() const { return m_button; }
    KZGridIconButton *maskBtn() const { return m_maskBtn; }
    QLabel *label() const { return m_label; }
    QLabel *updateIcon() const { return m_updateIcon; }
    QWidget *card() const { return m_card; }

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);

    // The press of the icon (and of the mask over it).
    void buttonPressed();
    void setUIColorForTheme(const QString &theme);

    // The layout pass: runs now, and again whenever one is requested.
    virtual void layoutSubviews();
    void setNeedsLayout();
    void layoutIfNeeded();

    // The geometry as the grid places it, in the grid's content coordinates.
    // Where the tile is: set at once, also while it glides there on screen,
    // so that touches and later moves see the new place at once. Setting it
    // stops a glide.
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF &frame);
    QPointF center() const { return m_frame.center(); }
    void setCenter(const QPointF &center);
    // Where the tile is drawn now; animations move this alone.
    QPointF presentationCenter() const { return m_presentationCenter; }
    void setPresentationCenter(const QPointF &center);
    // A point of the tile's own coordinates (frame origin at 0, 0) as a point
    // of its widget.
    static QPointF toWidget(const QPointF &point) { return point + QPointF(kOverflow, kOverflow); }

protected:
    // A tile's parts are made when it is first shown: a grid shows only the
    // tiles near its visible area.
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool m_selected = false;

private:
    KZScrollGridItemPtr m_item;
    qint64 m_index = 0;
    QWidget *m_card = nullptr;
    KZGridIconButton *m_button = nullptr;
    KZGridIconButton *m_maskBtn = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_updateIcon = nullptr;
    QRectF m_frame;
    QPointF m_presentationCenter;
    bool m_layoutPending = false;
};
