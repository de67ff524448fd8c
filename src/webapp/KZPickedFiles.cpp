/*
 * Keeps, per page, the files the user picked or had returned, and decides which path a plug-in may
 * read. of finds or creates the record as a named direct child of the page's view controller, so
 * it is deleted with the page and repeated calls on one page share it. readablePath checks its
 * cases in a fixed order and answers nullopt as soon as one rules the input out.
 */
#include "KZPickedFiles.h"

#include "CommandDelegate.h"
#include "GlobalData.h"
#include "HybridContainerPage.h"
#include "KZBaseViewController.h"
#include "KZCDVContentCompression.h"
#include "KZFileManager.h"
#include "KZWebOrigin.h"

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
    // The lookup is by object name among direct children only, so a record on a nested child is
    // not reused.
    if (auto *found = page->findChild<KZPickedFiles *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly))
        return found;
    return new KZPickedFiles(page);
}

QString KZPickedFiles::addPicked(const QString &path)
{
    // Id128 gives the UUID as 32 hex digits without braces or dashes. Each token is therefore the
    // prefix plus a fresh random id, with no path embedded in it.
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

QString KZPickedFiles::hostOf(CommandDelegate *delegate)
{
    if (!delegate)
        return {};
    if (const auto *page = qobject_cast<const HybridContainerPage *>(delegate->viewController()))
        return KZWebOrigin::hostForFolder(page->appFolder());
    return KZWebOrigin::hostFor(delegate->webAppId());
}

std::optional<QString> KZPickedFiles::readablePath(CommandDelegate *delegate, const QString &pathOrToken)
{
    KZPickedFiles *picked = of(delegate);
    // A token never falls through to the path tests: an unknown one, or one without a page,
    // answers nullopt.
    if (isToken(pathOrToken))
        return picked ? picked->pathOfToken(pathOrToken) : std::nullopt;
    if (pathOrToken.startsWith(QLatin1String(KZWebOrigin::kScheme) + QStringLiteral("://"))) {
        const QUrl url(pathOrToken);
        // An origin address for another app's host is refused. Relative or empty paths are refused
        // next.
        if (url.host() != hostOf(delegate))
            return std::nullopt;
        return KZWebOrigin::shownFile(url.host(), url.path(QUrl::FullyEncoded));
    }
    if (pathOrToken.isEmpty() || !QFileInfo(pathOrToken).isAbsolute())
        return std::nullopt;
    if (picked && picked->wasReturned(pathOrToken))
        return pathOrToken;
    const QString appId = delegate ? delegate->webAppId() : QString();
    if (!appId.isEmpty()) {
        bool exists = false;
        const std::optional<QString> folder = KZFileManager::getAppPathWithAppId(appId, &exists);
        if (folder && exists && KZFileManager::isPathInside(pathOrToken, *folder))
            return pathOrToken;
    }
    // The compressed picture is one file for every app: only for the app
    // that made what it holds now.
    const std::optional<QString> compressed = KZCDVContentCompression::targetPath();
    if (compressed && KZCDVContentCompression::isMadeBy(hostOf(delegate), *compressed)) {
        const QString wanted = QFileInfo(*compressed).canonicalFilePath();
        if (!wanted.isEmpty() && QFileInfo(pathOrToken).canonicalFilePath() == wanted)
            return pathOrToken;
    }
    return std::nullopt;
}
