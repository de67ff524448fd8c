#include "KZPickedFiles.h"

#include "CommandDelegate.h"
#include "GlobalData.h"
#include "KZBaseViewController.h"
#include "KZCDVContentCompression.h"
#include "KZFileManager.h"

#include <QFileInfo>
#include <QUuid>

namespace {
const char kObjectName[] = "kzPickedFiles";
} // namespace

KZPickedFiles::KZPickedFiles(QObject *page) : QObject(page)
{
    setObjectName(QLatin1String(kObjectName));
}

KZPickedFiles *KZPickedFiles::of(CommandDelegate *delegate)
{
    QObject *page = delegate ? delegate->viewController() : nullptr;
    if (!page)
        return nullptr;
    if (auto *found = page->findChild<KZPickedFiles *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly))
        return found;
    return new KZPickedFiles(page);
}

QString KZPickedFiles::addPicked(const QString &path)
{
    const QString token = QLatin1String(kTokenPrefix) + QUuid::createUuid().toString(QUuid::Id128);
    m_picked.insert(token, path);
    return token;
}

std::optional<QString> KZPickedFiles::pathOfToken(const QString &token) const
{
    const auto it = m_picked.constFind(token);
    if (it == m_picked.constEnd())
        return std::nullopt;
    return *it;
}

void KZPickedFiles::addReturned(const QString &path)
{
    m_returned.insert(path);
}

std::optional<QString> KZPickedFiles::readablePath(CommandDelegate *delegate, const QString &pathOrToken)
{
    KZPickedFiles *picked = of(delegate);
    if (isToken(pathOrToken))
        return picked ? picked->pathOfToken(pathOrToken) : std::nullopt;
    if (pathOrToken.isEmpty() || !QFileInfo(pathOrToken).isAbsolute())
        return std::nullopt;
    if (picked && picked->wasReturned(pathOrToken))
        return pathOrToken;
    const QString appId = GlobalData::shareInstance().openAppId;
    if (!appId.isEmpty()) {
        bool exists = false;
        const std::optional<QString> folder = KZFileManager::getAppPathWithAppId(appId, &exists);
        if (folder && exists && KZFileManager::isPathInside(pathOrToken, *folder))
            return pathOrToken;
    }
    const std::optional<QString> compressed = KZCDVContentCompression::targetPath();
    if (compressed) {
        const QString wanted = QFileInfo(*compressed).canonicalFilePath();
        if (!wanted.isEmpty() && QFileInfo(pathOrToken).canonicalFilePath() == wanted)
            return pathOrToken;
    }
    return std::nullopt;
}
