#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>

// What a page shows on the tab bar: title, image, selected image and badge.
// Images are drawn as given, never tinted.
class TabBarItem : public QObject {
    Q_OBJECT
public:
    explicit TabBarItem(QObject *parent = nullptr);

    // Empty means: the page's own title.
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);
    // Null means: the normal image.
    QPixmap selectedImage() const { return m_selectedImage; }
    void setSelectedImage(const QPixmap &image);
    // Empty hides the badge.
    QString badgeValue() const { return m_badgeValue; }
    void setBadgeValue(const QString &value);

signals:
    void changed();

private:
    QString m_title;
    QPixmap m_image;
    QPixmap m_selectedImage;
    QString m_badgeValue;
};
