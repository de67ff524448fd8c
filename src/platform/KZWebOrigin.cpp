/*
 * Builds the web origins that apps' pages load from, and keeps a process-wide table of local files
 * shown under those origins. An app id that is already a plain lowercase host is used as it is;
 * any other id, and any folder inside the bundle, becomes a hex-encoded host with an "x-" or
 * "x-bundle-" prefix. showFile maps a random path under a host to a file, shownFile looks that
 * path up, and hideFile drops the file from every host. dropStorage hands an app's host to the
 * function given to setStorageDropper.
 */
#include "KZWebOrigin.h"

#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

namespace {

// A function-local static, made on first use; it stays empty until setStorageDropper.
std::function<void(const QString &)> &dropper()
{
    static std::function<void(const QString &)> function;
    return function;
}

// Host to address path to file.
QHash<QString, QHash<QString, QString>> &shownFiles()
{
    static QHash<QString, QHash<QString, QString>> files;
    return files;
}

// Takes only dot-separated labels of 1 to 63 lowercase letters, digits or inner hyphens, and
// refuses a leading "x-", which is kept for encoded hosts. For example, "notes.app" passes, while
// "Notes" fails on its capital.
bool isPlainHost(const QString &id)
{
    if (id.isEmpty() || id.startsWith(QLatin1String("x-")))
        return false;
    for (const QString &label : id.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.front() == QLatin1Char('-') ||
            label.back() == QLatin1Char('-'))
            return false;
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'))
                return false;
        }
    }
    // "xn--" labels would be read as international names.
    return !id.startsWith(QLatin1String("xn--")) && !id.contains(QLatin1String(".xn--"));
}

bool isInside(const QString &path, const QString &root)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    // The added slash keeps "/b/bundle2" from counting as inside "/b/bundle", and the root itself
    // is not inside.
    return cleanPath.startsWith(cleanRoot + QLatin1Char('/'));
}

} // namespace

QString KZWebOrigin::hostFor(const QString &appId, bool bundled)
{
    if (!bundled && isPlainHost(appId))
        return appId;
    // For example, the id "Notes" is not plain, so it gives "x-" and the hex of its UTF-8:
    // "x-4e6f746573".
    return QLatin1String(bundled ? "x-bundle-" : "x-") + QString::fromLatin1(appId.toUtf8().toHex());
}

QString KZWebOrigin::hostForFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    const QString id = QFileInfo(clean).fileName();
    return hostFor(id, isInside(clean, AppPaths::bundle()));
}

QString KZWebOrigin::originFor(const QString &host)
{
    return QLatin1String(kScheme) + QStringLiteral("://") + host;
}

QString KZWebOrigin::originOf(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    if (url.port() != -1)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

QUrl KZWebOrigin::showFile(const QString &host, const QString &file)
{
    QHash<QString, QString> &files = shownFiles()[host];
    // A host keeps one path per file, so showing the file again drops its older path and the older
    // URL stops resolving.
    files.removeIf([&file](const QHash<QString, QString>::iterator it) { return it.value() == file; });
    const QString suffix = QFileInfo(file).suffix();
    // A fresh random name, keeping the file's suffix, so a path cannot be guessed from the file.
    const QString path = QLatin1String(kShownFolder) + QUuid::createUuid().toString(QUuid::Id128) +
                         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    files.insert(path, file);
    return QUrl(originFor(host) + path);
}

std::optional<QString> KZWebOrigin::shownFile(const QString &host, const QString &path)
{
    const auto found = shownFiles().constFind(host);
    if (found == shownFiles().constEnd() || !found->contains(path))
        return std::nullopt;
    return found->value(path);
}

void KZWebOrigin::hideFile(const QString &file)
{
    for (QHash<QString, QString> &files : shownFiles())
        files.removeIf([&file](const QHash<QString, QString>::iterator it) { return it.value() == file; });
}

void KZWebOrigin::setStorageDropper(std::function<void(const QString &)> function)
{
    dropper() = std::move(function);
}

void KZWebOrigin::dropStorage(const QString &appId)
{
    // Does nothing while no dropper is set.
    if (dropper())
        dropper()(hostFor(appId));
}
