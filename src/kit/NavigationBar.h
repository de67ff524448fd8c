#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class NavigationItem;
class QLabel;

// The bar at the top of a navigation stack: the top page's title (or title
// view) in the middle, its left item or the stack's back item on the left, its
// right item on the right. 44 points high.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit NavigationBar(QWidget *parent = nullptr);

    // Shows the item's title and items; the back widget stands on the left
    // when the item has no left item (null: nothing there). A title text of the
    // item wins over the fallback title.
    void setContent(NavigationItem *item, const QString &fallbackTitle, QWidget *backWidget);

    // An invalid colour means the default bar.
    QColor barTintColor() const { return m_barTintColor; }
    void setBarTintColor(const QColor &color);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &color);
    // The text colour of the bar's own buttons (back and text items).
    QColor tintColor() const;
    void setTintColor(const QColor &color);

    QString titleText() const;
    QWidget *leftWidget() const { return m_left; }
    QWidget *rightWidget() const { return m_right; }
    QWidget *titleWidget() const { return m_titleView; }
    // The width a title may take, centred on the bar and clear of the items.
    int titleRoom() const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(QPointer<QWidget> &slot, QWidget *widget);
    void layoutContent();
    void applyTint(QWidget *widget) const;

    QColor m_barTintColor;
    QColor m_titleColor;
    QColor m_tintColor;
    QLabel *m_titleLabel;
    QPointer<QWidget> m_titleView;
    QPointer<QWidget> m_left;
    QPointer<QWidget> m_right;
};
