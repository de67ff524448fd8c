/*
 * Keeps a page's title, title view and two bar items. Each setter emits changed() only when the
 * value really changes. Replaced views and items are deleted later, and the destructor deletes the
 * title view outright.
 */
#include "NavigationItem.h"

#include "BarButtonItem.h"

#include <QWidget>

NavigationItem::NavigationItem(QObject *parent) : QObject(parent) {}

NavigationItem::~NavigationItem()
{
    // The bar may hold the title view as its child; it is ours all the same.
    delete m_titleView.data();
}

void NavigationItem::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit changed();
}

void NavigationItem::setTitleView(QWidget *view)
{
    if (view == m_titleView)
        return;
    if (m_titleView)
        m_titleView->deleteLater();
    m_titleView = view;
    emit changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItem *item)
{
    replaceItem(m_left, item);
}

void NavigationItem::setRightBarButtonItem(BarButtonItem *item)
{
    replaceItem(m_right, item);
}

// The old item's widget is hidden at once because deleteLater() leaves it on the bar until the
// event loop runs. Reparenting the new item makes this object delete it.
void NavigationItem::replaceItem(QPointer<BarButtonItem> &slot, BarButtonItem *item)
{
    if (item == slot)
        return;
    if (slot) {
        if (QWidget *widget = slot->widget())
            widget->hide();
        slot->deleteLater();
    }
    slot = item;
    if (item)
        item->setParent(this);
    emit changed();
}
