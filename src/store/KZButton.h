#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>

// A plain button that knows the row it acts on, so that one action of a
// page serves every row; it draws its own background image and title colour
// for the normal and the highlighted (pressed) state.
class KZButton : public QPushButton {
    Q_OBJECT
public:
    explicit KZButton(QWidget *parent = nullptr);

    // The row the button acts on (-1: none) and the tag of its table.
    int clickedIndex() const { return m_clickedIndex; }
    void setClickedIndex(int row, int tableTag = 0);
    int tableTag() const { return m_tableTag; }

    void setBackgroundImage(const QPixmap &normal, const QPixmap &highlighted);
    void setTitleColors(const QColor &normal, const QColor &highlighted);
    QColor titleColor() const { return m_normalTitle; }
    QColor highlightedTitleColor() const { return m_highlightedTitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_clickedIndex = -1;
    int m_tableTag = 0;
    QPixmap m_normalBackground;
    QPixmap m_highlightedBackground;
    QColor m_normalTitle = Qt::white;
    QColor m_highlightedTitle = Qt::white;
};
