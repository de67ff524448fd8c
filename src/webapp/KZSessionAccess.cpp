/*
 * Decides from the plug-in's page and the installed app's description whether session data may be
 * given, and whether the page is the web home page. Both compare folders through QDir::cleanPath,
 * so trailing slashes and dot segments don't matter.
 */
#include "KZSessionAccess.h"

#include "GlobalData.h"
#include "HybridContainerPage.h"
#include "HybridPlugin.h"
#include "KZAppOperations.h"
#include "KZFileManager.h"
#include "KZJsonValue.h"
#include "StringUtility.h"
#include "WebAppManifest.h"

#include <QDir>

bool KZSessionAccess::mayReadSession(const HybridPlugin &plugin)
{
    const QString appId = plugin.commandDelegate() ? plugin.commandDelegate()->webAppId() : QString();
    // A blank or malformed app id, or one with no app row, is refused before any path is built
    // from it.
    if (StringUtility::isBlankString(appId) || !KZFileManager::isValidAppId(appId) || !KZAppOperations::queryApp(appId))
        return false;
    const std::optional<QString> folder = KZFileManager::appPathWithAppId(appId);
    if (!folder)
        return false;
    // The page must really be that installed app's (not a bundled one of the same name).
    if (auto *page = qobject_cast<HybridContainerPage *>(plugin.viewController())) {
        if (QDir::cleanPath(page->appFolder()) != QDir::cleanPath(*folder))
            return false;
    }
    return WebAppManifest::fromFile(*folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName)).needLogin();
}

bool KZSessionAccess::isHomePage(const HybridPlugin &plugin)
{
    auto *page = qobject_cast<HybridContainerPage *>(plugin.viewController());
    const std::optional<QString> folder = KZFileManager::appPathWithAppId(QStringLiteral("webview"));
    return page && folder && !page->appFolder().isEmpty() &&
           QDir::cleanPath(page->appFolder()) == QDir::cleanPath(*folder);
}

QString KZSessionAccess::textOf(const QJsonValue &value)
{
    // A value the helper can't turn into text yields an empty string.
    return KZJsonValue::text(value).value_or(QString());
}
