#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QAbstractButton;

// An image view for app icons: draws its image scaled to its size, with
// rounded, clipped corners. setAppIconWithAppId shows the app's stored icon
// file (read from disk once per run), or the themed placeholder while the
// icon address is fetched; a fetched icon is stored as the app's icon file.
// Main thread.
class KZAppIconView : public QWidget {
    Q_OBJECT
public:
    explicit KZAppIconView(QWidget *parent = nullptr);

    void setCornerRadius(qreal radius);
    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);

    void setAppIconWithAppId(const QString &appId, const QString &iconUrl);

    // The themed placeholder of image views, "appDefaultIcon".
    static QPixmap placeholder();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_image;
    qreal m_radius = 0;
    // Which call a fetch belongs to: a view reused for another app ignores
    // the answer of the one it showed before.
    quint64 m_generation = 0;
};

// The icon of an app on a button (its normal image): the package's own
// "icon.png" when the app is installed, else the stored icon file, else the
// icon address fetched and stored. The button keeps its former image while
// the fetch runs and when it fails; an answer that is no image stores nothing.
void setButtonIconWithAppId(QAbstractButton *button, const QString &appId, const QString &iconUrl);
