/*
 * Setters for a tab's title, images and badge; each stores its value and emits changed(), even
 * when the value is the same.
 */
#include "TabBarItem.h"

TabBarItem::TabBarItem(QObject *parent) : QObject(parent) {}

void TabBarItem::setTitle(const QString &title)
{
    m_title = title;
    emit changed();
}

void TabBarItem::setImage(const QPixmap &image)
{
    m_image = image;
    emit changed();
}

void TabBarItem::setSelectedImage(const QPixmap &image)
{
    m_selectedImage = image;
    emit changed();
}

void TabBarItem::setBadgeValue(const QString &value)
{
    m_badgeValue = value;
    emit changed();
}
