/*
 * Runs one web app's launch as a chain of steps: executeCommand runs a step and, on success, calls
 * itself with the next, so the whole launch happens synchronously inside startWebAppIn and stops
 * at the first failure. The steps share members: the first stores the stack and folder, the config
 * step reads the app id and whitelist from the description, the validity check tests them against
 * the install records, and the last pushes the container page. One starter per process is kept
 * behind a mutex.
 */
#include "KZWebAppManipulator.h"

#include "AlertView.h"
#include "AppPaths.h"
#include "KZAppModel.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZFileManager.h"
#include "Logging.h"
#include "NavigationController.h"
#include "StringUtility.h"
#include "WebAppManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

namespace {

// Guards only the shared pointer itself, not the starter's members.
QMutex g_commandLock;
std::shared_ptr<KZWebAppManipulator> g_command;

const QString kAppPath = QStringLiteral("appPath");
const QString kRootController = QStringLiteral("rootController");

// Resolves symlinks and dot segments; gives an empty string when the path doesn't exist, which
// callers treat as a failed match.
QString canonicalFolder(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

KZWebAppManipulator::KZWebAppManipulator() = default;
KZWebAppManipulator::~KZWebAppManipulator() = default;

std::shared_ptr<KZWebAppManipulator> KZWebAppManipulator::defaultCommand()
{
    QMutexLocker lock(&g_commandLock);
    // Made on demand, so after setDefaultCommand({}) the next call builds a fresh starter; callers
    // still holding the old pointer keep it alive.
    if (!g_command)
        g_command = std::make_shared<KZWebAppManipulator>();
    return g_command;
}

void KZWebAppManipulator::setDefaultCommand(std::shared_ptr<KZWebAppManipulator> command)
{
    QMutexLocker lock(&g_commandLock);
    g_command = std::move(command);
}

QString KZWebAppManipulator::startPageFor(const QString &html)
{
    if (StringUtility::isBlankString(html))
        return QStringLiteral("/index.html");
    return QLatin1Char('/') + html;
}

bool KZWebAppManipulator::isPageInside(const QString &folder, const QString &html)
{
    if (StringUtility::isBlankString(html))
        return true;
    // The container opens folder + "/" + page; only the file part names a path.
    const qsizetype end = html.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    // For example "a/b.html?x=1" gives "a/b.html"; a page that starts with ? or # leaves nothing
    // and is refused below.
    const QString file = end < 0 ? html : html.left(end);
    if (file.isEmpty())
        return false;
    return KZFileManager::isPathInside(folder + QLatin1Char('/') + file, folder);
}

void KZWebAppManipulator::startWebAppIn(const QString &path, NavigationController *navigationController,
                                        const QString &html)
{
    m_bWebAppisRunning = true;
    m_htmlStr = html;
    m_lastChain.clear();
    QVariantMap parameters;
    parameters.insert(kAppPath, path);
    parameters.insert(kRootController, QVariant::fromValue(static_cast<QObject *>(navigationController)));
    executeCommand(CheckStartUpParameters, parameters);
}

void KZWebAppManipulator::executeCommand(quint64 command, const QVariant &parameter)
{
    KZLOG_INFO("web-app launch step {}", command);
    // Each step is recorded before it runs, so a failed step still appears as the last entry.
    m_lastChain.append(command);
    switch (command) {
    case CheckStartUpParameters:
        if (doCheckStartUpParameters(parameter.toMap())) {
            // The folder is stored only once the parameters pass, so a refused start keeps the
            // previous folder.
            m_webAppPath = parameter.toMap().value(kAppPath).toString();
            executeCommand(LoadAppConfig, m_webAppPath);
        }
        break;
    case LoadAppConfig:
        if (doLoadAppConfig(parameter.toString()))
            executeCommand(AppValidityCheck);
        break;
    case AppValidityCheck:
        if (doAppValidityCheck())
            executeCommand(NeedLoginCheck);
        break;
    case NeedLoginCheck:
        if (doNeedLoginCheck())
            executeCommand(GetAppHomepage);
        break;
    case GetAppHomepage:
        if (doGetAppHomepage())
            executeCommand(GetAppType);
        break;
    case GetAppType:
        if (doGetAppType())
            executeCommand(GetAppWhiteList);
        break;
    case GetAppWhiteList:
        if (doGetAppWhiteList())
            executeCommand(SetAppNavigationBarTitle);
        break;
    case SetAppNavigationBarTitle:
        if (doSetAppNavigationBarTitle())
            executeCommand(SetAppTheme);
        break;
    case SetAppTheme:
        if (doSetAppThemeWithParameterString())
            executeCommand(StartApp);
        break;
    case StartApp:
        doStartApp();
        break;
    // No step chains to Stopped; it only clears the running flag when passed in directly.
    case Stopped:
        m_bWebAppisRunning = false;
        break;
    default:
        break;
    }
}

bool KZWebAppManipulator::doCheckStartUpParameters(const QVariantMap &parameters)
{
    auto *navigation = qobject_cast<NavigationController *>(parameters.value(kRootController).value<QObject *>());
    const QString path = parameters.value(kAppPath).toString();
    if (!navigation || path.isEmpty()) {
        KZLOG_WARN("no folder or no navigation stack to start the web app on");
        return false;
    }
    // Held by QPointer, so a stack destroyed before the last step leaves doStartApp with null
    // instead of a dangling pointer.
    m_rootController = navigation;
    return true;
}

bool KZWebAppManipulator::doLoadAppConfig(const QString &path)
{
    const WebAppManifest manifest =
        WebAppManifest::fromFile(path + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    // An invalid description leaves the id empty, which the validity check refuses unless the
    // folder is in the bundle.
    m_manifestAppId = manifest.isValid() ? manifest.appId().value_or(QString()).trimmed() : QString();
    m_whitelist = manifest.isValid() ? manifest.texts(QStringLiteral("whitelist")) : QStringList();
    return true;
}

bool KZWebAppManipulator::doAppValidityCheck()
{
    // A web app the bundle carries (the message centre) has no app row.
    const QString folder = canonicalFolder(m_webAppPath);
    if (!folder.isEmpty() && KZFileManager::isPathInside(folder, AppPaths::bundle()))
        return true;

    if (m_manifestAppId.isEmpty()) {
        refuse(QStringLiteral("its description is missing or names no app"));
        return false;
    }
    bool exists = false;
    const std::optional<QString> appFolder = KZFileManager::getAppPathWithAppId(m_manifestAppId, &exists);
    // Both sides are canonical, so a symlinked or differently spelled path to the install folder
    // still matches, while a copy elsewhere is refused.
    if (!appFolder || !exists || folder.isEmpty() || canonicalFolder(*appFolder) != folder) {
        refuse(QStringLiteral("the folder is not the app's install folder"));
        return false;
    }
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(m_manifestAppId);
    // Only the installed and updatable states may start; any other state, or no row, is refused.
    if (!app || (app->state != KZAppStateInstalled && app->state != KZAppStateUpdatable)) {
        refuse(QStringLiteral("the app is not installed"));
        return false;
    }
    if (!isPageInside(m_webAppPath, m_htmlStr)) {
        refuse(QStringLiteral("the start page lies outside the app's folder"));
        return false;
    }
    return true;
}

bool KZWebAppManipulator::doGetAppWhiteList()
{
    // Read with the description in step 32; the container takes whole
    // origins only.
    return true;
}

void KZWebAppManipulator::refuse(const QString &why)
{
    KZLOG_ERROR("web app not started: {}", why);
    auto *alert = new AlertView(QString(), QString::fromUtf8(kInvalidAppNotice), QStringLiteral("知道了"));
    alert->show();
}

void KZWebAppManipulator::doStartApp()
{
    NavigationController *navigation = m_rootController;
    // The stack may be gone by now; then nothing is pushed and no page is made.
    if (!navigation)
        return;
    auto *page = new KZAppWebViewController;
    m_webViewController = page;
    page->setAppFolder(m_webAppPath);
    // The start path comes from startPageFor, so a blank page opens "/index.html".
    page->setHomerPage(startPageFor(m_htmlStr));
    page->setWhitelist(m_whitelist);
    page->setHidesBottomBarWhenPushed(true);
    page->settings().insert(QStringLiteral("AllowInlineMediaPlayback"), true);
    navigation->pushViewController(page, true);
}
