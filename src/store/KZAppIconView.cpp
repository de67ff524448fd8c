/*
 * Loads and draws app icons. For a view, setAppIconWithAppId tries the app's stored icon file
 * first, then the loader's memory cache, and otherwise shows the placeholder while it fetches the
 * address; a fetched or cached image is written to disk as the app's icon file.
 * setButtonIconWithAppId follows the same order for a button, but checks the installed package's
 * icon first and shows no placeholder. paintEvent stretches the current pixmap over the widget and
 * can clip it to rounded corners.
 */
#include "KZAppIconView.h"

#include "KZAppIconCache.h"
#include "KZImageLoader.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

QPixmap pixmapOf(const QImage &image)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    return pixmap;
}

} // namespace

KZAppIconView::KZAppIconView(QWidget *parent) : QWidget(parent)
{
    // Clicks pass through to the widget underneath, such as the tile or button the icon sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KZAppIconView::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void KZAppIconView::setImage(const QPixmap &image)
{
    m_image = image;
    update();
}

QPixmap KZAppIconView::placeholder()
{
    return ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("appDefaultIcon"));
}

void KZAppIconView::setAppIconWithAppId(const QString &appId, const QString &iconUrl)
{
    // Each call takes a new number. Example: a call for app A gets 1 and a later call for B gets
    // 2. When A's answer arrives, it sees 2 ≠ 1, so it is only saved to disk and is not shown.
    const quint64 generation = ++m_generation;
    bool exists = false;
    const QString path = KZAppIconCache::appIconPathForAppId(appId, &exists);
    if (exists) {
        if (!StringUtility::isBlankString(appId))
            setImage(pixmapOf(KZAppIconCache::loadImage(path)));
        return;
    }
    KZImageLoader &loader = KZImageLoader::shared();
    // A memory hit is shown at once and also written to disk, so the next call is served by the
    // file branch above.
    if (const std::optional<QImage> cached = loader.cachedImage(iconUrl)) {
        setImage(pixmapOf(*cached));
        if (!StringUtility::isBlankString(appId))
            KZAppIconCache::saveAppIconToDisk(*cached, appId);
        return;
    }
    setImage(placeholder());
    // The fetch can outlive the view. The QPointer turns the answer into a no-op once the view is
    // gone, and the loader also drops it when its context (this) has died.
    QPointer<KZAppIconView> self(this);
    loader.load(iconUrl, this, [self, generation, appId](const QImage &image) {
        if (!self || image.isNull())
            return;
        if (!StringUtility::isBlankString(appId))
            KZAppIconCache::saveAppIconToDisk(image, appId);
        if (self->m_generation == generation)
            self->setImage(pixmapOf(image));
    });
}

void KZAppIconView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With a radius of 0 nothing is clipped, and the corners stay square.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.setClipPath(clip);
    }
    // The pixmap is stretched to the widget's rectangle, so its aspect ratio is not kept.
    painter.drawPixmap(rect(), m_image);
}

void setButtonIconWithAppId(QAbstractButton *button, const QString &appId, const QString &iconUrl)
{
    if (!button)
        return;
    // The package icon counts only when the path names an existing file.
    const QString packageIcon = KZAppIconCache::appIconPathWithAppId(appId);
    if (!packageIcon.isEmpty() && QFileInfo(packageIcon).isFile()) {
        button->setIcon(QIcon(QPixmap(packageIcon)));
        return;
    }
    bool exists = false;
    const QString path = KZAppIconCache::appIconPathForAppId(appId, &exists);
    if (exists) {
        if (!StringUtility::isBlankString(appId))
            button->setIcon(QIcon(pixmapOf(KZAppIconCache::loadImage(path))));
        return;
    }
    QPointer<QAbstractButton> target(button);
    // The button is the context, so the loader skips the answer if the button is destroyed first.
    KZImageLoader::shared().load(iconUrl, button, [target, appId](const QImage &image) {
        if (!target || image.isNull() || StringUtility::isBlankString(appId))
            return;
        KZAppIconCache::saveAppIconToDisk(image, appId);
        target->setIcon(QIcon(pixmapOf(image)));
    });
}
