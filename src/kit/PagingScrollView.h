#pragma once

#include <QSize>
#include <QWidget>

class QVariantAnimation;

// A horizontally paged scroll view: its content is dragged with the mouse,
// may be pulled a little past either end, and settles on a whole page when
// let go. didScroll() follows every change of the offset; didEndDecelerating()
// comes once a page the user let go of has settled.
class PagingScrollView : public QWidget {
    Q_OBJECT
public:
    explicit PagingScrollView(QWidget *parent = nullptr);

    // Pages are children of the content view, placed by their owner.
    QWidget *contentView() const { return m_content; }
    QSize contentSize() const { return m_contentSize; }
    void setContentSize(const QSize &size);
    int contentOffset() const { return m_offset; }
    void setContentOffset(int x, bool animated = false);

signals:
    void didScroll();
    void didEndDecelerating();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int maxOffset() const;
    void settle(int dragged);

    QWidget *m_content = nullptr;
    QSize m_contentSize;
    int m_offset = 0;
    bool m_dragging = false;
    int m_pressX = 0;
    int m_pressOffset = 0;
    QVariantAnimation *m_settle = nullptr;
    // The running settle follows a drag, not a move asked for in code.
    bool m_decelerating = false;
};
