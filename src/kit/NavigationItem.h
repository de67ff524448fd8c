#pragma once

#include "BarButtonItem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// What a page shows on the navigation bar while it is the top page: a title
// text or a title view, and a left and a right item. Owns the view and items
// set on it; replacing one deletes the old.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    explicit NavigationItem(QObject *parent = nullptr);
    ~NavigationItem() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);

    QWidget *titleView() const { return m_titleView; }
    void setTitleView(QWidget *view);

    // A left item takes the place of the automatic back item.
    BarButtonItem *leftBarButtonItem() const { return m_left; }
    void setLeftBarButtonItem(BarButtonItem *item);
    BarButtonItem *rightBarButtonItem() const { return m_right; }
    void setRightBarButtonItem(BarButtonItem *item);

signals:
    void changed();

private:
    void replaceItem(QPointer<BarButtonItem> &slot, BarButtonItem *item);

    QString m_title;
    QPointer<QWidget> m_titleView;
    QPointer<BarButtonItem> m_left;
    QPointer<BarButtonItem> m_right;
};
