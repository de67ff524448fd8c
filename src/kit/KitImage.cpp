#include "KitImage.h"

#include "AppPaths.h"
#include "Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace {
const QString k2x = QStringLiteral("@2x");

QPixmap loadAt(const QString &path, qreal ratio)
{
    QPixmap image;
    if (!QFileInfo::exists(path) || !image.load(path))
        return {};
    image.setDevicePixelRatio(ratio);
    return image;
}
} // namespace

QPixmap KitImage::load(const QString &path)
{
    const QFileInfo info(path);
    if (info.completeBaseName().endsWith(k2x))
        return loadAt(path, 2);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString doubled = info.path() + QLatin1Char('/') + info.completeBaseName() + k2x + suffix;
    QPixmap image = loadAt(doubled, 2);
    return image.isNull() ? loadAt(path, 1) : image;
}

QPixmap KitImage::imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    QString base = name;
    if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        base.chop(4);
    return load(AppPaths::bundleFile(base + QStringLiteral(".png")));
}

QIcon KitImage::icon(const QPixmap &image)
{
    return image.isNull() ? QIcon() : QIcon(image);
}

bool KitImage::grabToPng(QWidget *widget, const QString &path, qreal devicePixelRatio)
{
    if (!widget || devicePixelRatio <= 0)
        return false;
    widget->ensurePolished();
    QPixmap pixmap(widget->size() * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    widget->render(&pixmap);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!pixmap.save(path, "PNG")) {
        KZLOG_WARN("cannot write the grab to {}", path);
        return false;
    }
    return true;
}
