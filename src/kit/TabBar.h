#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class TabBarItem;

// The bar at the bottom of a tab interface: one equal segment per item with
// its image over its title and an optional badge. 49 points high. Widgets the
// app adds as children (marks) are drawn over it.
class TabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 49;

    explicit TabBar(QWidget *parent = nullptr);

    // The items and their fallback titles (used when an item has none).
    void setItems(const QList<TabBarItem *> &items, const QStringList &fallbackTitles);
    int count() const { return m_items.size(); }
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    QString titleAt(int index) const;
    QRect itemRect(int index) const;
    // Where an item's title is drawn, and in which font: a line as tall as
    // the title's text needs (a Chinese face is taller than the Latin one),
    // a little above the bar's bottom edge.
    QRect titleRect(int index) const;
    QFont titleFont() const;

    // Invalid colours mean the defaults.
    void setBarTintColor(const QColor &color);
    QColor barTintColor() const { return m_barTintColor; }
    void setTitleColor(const QColor &color);
    QColor titleColor() const;
    void setSelectedTitleColor(const QColor &color);
    QColor selectedTitleColor() const;

    QSize sizeHint() const override;

signals:
    // A tap on a segment; the tab interface decides whether to select it.
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<QPointer<TabBarItem>> m_items;
    QStringList m_fallbackTitles;
    int m_selectedIndex = -1;
    QColor m_barTintColor;
    QColor m_titleColor;
    QColor m_selectedTitleColor;
};
