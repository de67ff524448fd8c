/*
 * Opens web apps in three ways that share one flow. Each is refused while another app is open. It
 * then locates and checks the folder, reads from the app's description whether a login is needed
 * and which account type it uses, picks the default customer number in GlobalData, and hands
 * folder and page to the shared starter. When a login is needed and no account list is loaded yet,
 * the list is fetched first and the rest continues in its callback, guarded against the stack
 * going away. Without a bound number of the type, the binding page opens instead.
 */
#include "KZWebAppOpener.h"

#include "AlertView.h"
#include "AppPaths.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAppWebViewController.h"
#include "KZBehaviourReport.h"
#include "KZFileManager.h"
#include "KZHttpRequest.h"
#include "KZWebAppManipulator.h"
#include "Logging.h"
#include "NavigationController.h"
#include "UserInfoModel.h"
#include "UserInfoOperations.h"
#include "WebAppManifest.h"

#include <QFileInfo>
#include <QPointer>

namespace {

const QString kAccountListPath = QStringLiteral("extuser/getAccountList.do");
const QString kOpenAppEvent = QStringLiteral("4");
const QString kNoFile = QStringLiteral("无法找到文件");
const QString kNoNetwork = QStringLiteral("抱歉，当前没有网络。");
const QString kGotIt = QStringLiteral("知道了");
const QString kOk = QStringLiteral("确定");

void showAlert(const QString &title, const QString &message, const QString &button)
{
    auto *alert = new AlertView(title, message, button);
    alert->show();
}

// Makes the default among the bound numbers of the type the one the web app
// acts for. False when none of that type is bound.
bool chooseDefaultNumber(const QString &accountType)
{
    // Null rows are skipped; the first row flagged as default wins.
    const QList<UserInfoOperations::Record> numbers = UserInfoOperations::queryAllBindAccout(accountType);
    if (numbers.isEmpty())
        return false;
    for (const UserInfoOperations::Record &number : numbers) {
        if (number && number->isDefault) {
            GlobalData &state = GlobalData::shareInstance();
            state.publicUserId = number->userId;
            state.bindAccountType = number->aType;
            break;
        }
    }
    // Returns true whenever any number of the type is bound, even when none is flagged default;
    // GlobalData then keeps the number it had.
    return true;
}

void start(const QString &folder, NavigationController *navigationController, const QString &html)
{
    // Every route ends here, so a starter installed with setDefaultCommand takes over all of them.
    KZWebAppManipulator::defaultCommand()->startWebAppIn(folder, navigationController, html);
}

void sendOpenEvent()
{
    reportBehaviour({.eventId = kOpenAppEvent,
                     .appId = GlobalData::shareInstance().openAppId,
                     .label = QStringLiteral("打开应用")});
}

// The three ways in differ only in what they record and send.
enum class Route {
    Catalogue,     // an installed app, its own start page, behaviour event
    CataloguePage, // an installed app on a given page, no event
    Resource,      // a web app of the bundle (the message centre)
};

bool isRefusedWhileOpen()
{
    if (GlobalData::shareInstance().isStartApp) {
        KZLOG_ERROR("_______  ___  当前有应用打开 ！！！");
        return true;
    }
    return false;
}

// Loads the customer numbers, then starts the app with the default of its type
// (or on the binding page). Nothing happens once the stack is gone.
void openAfterAccountList(Route route, const QString &appId, const QString &folder,
                          NavigationController *navigationController, const QString &accountType, const QString &html)
{
    if (!HTNetwork::isNetworkAvailable()) {
        showAlert(QStringLiteral(""), kNoNetwork, kOk);
        return;
    }
    const GlobalData &state = GlobalData::shareInstance();
    QJsonObject parameters;
    parameters.insert(QStringLiteral("userId"), state.loginSucId);
    // The user type sent depends on whether the user is logged in; loginSucId is the id either
    // way.
    parameters.insert(QStringLiteral("userType"), state.isLogin ? QStringLiteral("1002") : QStringLiteral("1003"));
    // The request may finish after the stack is destroyed; the guard makes the callback do nothing
    // then.
    QPointer<NavigationController> stack(navigationController);
    KZHttpRequest::getAccountListWithBlock(
        [=](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            if (!stack)
                return;
            if (!ok) {
                showAlert(QStringLiteral(""), completionText(info), kOk);
                return;
            }
            if (!chooseDefaultNumber(accountType)) {
                start(folder, stack, QLatin1String(KZWebAppOpener::kBindAccountPage));
                return;
            }
            GlobalData &current = GlobalData::shareInstance();
            // A bundled app keeps the openAppId it had; the catalogue routes record theirs.
            if (route != Route::Resource)
                current.openAppId = appId;
            current.isNeedLoginWhenOpen = true;
            start(folder, stack, html);
        },
        kAccountListPath, parameters);
}

void openInstalled(Route route, const QString &appId, NavigationController *navigationController, const QString &html)
{
    if (isRefusedWhileOpen())
        return;
    KZLOG_INFO("open web app {}", appId);

    bool exists = false;
    const std::optional<QString> folder =
        KZFileManager::isValidAppId(appId) ? KZFileManager::getAppPathWithAppId(appId, &exists) : std::nullopt;
    // A missing folder and a start page that escapes the folder, such as "../other/x.html", both
    // get the same not-found notice.
    if (!folder || !exists || !KZWebAppManipulator::isPageInside(*folder, html)) {
        showAlert(QStringLiteral(""), kNoFile, kGotIt);
        return;
    }

    const WebAppManifest manifest =
        WebAppManifest::fromFile(*folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    const bool needLogin = manifest.needLogin();
    const QString accountType = manifest.accountType().value_or(QString());
    GlobalData &state = GlobalData::shareInstance();
    // Set before any branch, so the binding page also sees this app as the open one.
    state.openAppId = appId;
    state.isNeedLoginWhenOpen = needLogin;

    if (needLogin) {
        // When no account list is held yet, it is fetched and the rest continues in the callback.
        if (!state.consnoArr) {
            openAfterAccountList(route, appId, *folder, navigationController, accountType, html);
            return;
        }
        if (!chooseDefaultNumber(accountType)) {
            start(*folder, navigationController, QLatin1String(KZWebAppOpener::kBindAccountPage));
            return;
        }
    }
    // Only the catalogue route without a page sends the open event; the CataloguePage route and
    // the bundle route never do.
    if (route == Route::Catalogue)
        sendOpenEvent();
    start(*folder, navigationController, html);
}

} // namespace

void KZWebAppOpener::goAppWebViewByAppId(const QString &appId, NavigationController *navigationController)
{
    openInstalled(Route::Catalogue, appId, navigationController, QString());
}

void KZWebAppOpener::goAppWebViewByAppId(const QString &appId, NavigationController *navigationController,
                                         const QString &htmlPage)
{
    openInstalled(Route::CataloguePage, appId, navigationController, htmlPage);
}

void KZWebAppOpener::goAppWebViewByPath(const QString &path, NavigationController *navigationController)
{
    if (isRefusedWhileOpen())
        return;
    // Only a folder directly in the bundle.
    const QString folder = AppPaths::bundleFile(path);
    // The name must pass the app-id check, name an existing directory and resolve inside the
    // bundle, so a name pointing outside the bundle is refused.
    if (!KZFileManager::isValidAppId(path) || !QFileInfo(folder).isDir() ||
        !KZFileManager::isPathInside(folder, AppPaths::bundle())) {
        showAlert(QStringLiteral(""), kNoFile, kGotIt);
        return;
    }
    const WebAppManifest manifest =
        WebAppManifest::fromFile(folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    const QString accountType = manifest.accountType().value_or(QString());
    GlobalData &state = GlobalData::shareInstance();
    if (manifest.needLogin()) {
        if (!state.consnoArr) {
            openAfterAccountList(Route::Resource, path, folder, navigationController, accountType, QString());
            return;
        }
        if (!chooseDefaultNumber(accountType)) {
            start(folder, navigationController, QLatin1String(kBindAccountPage));
            return;
        }
    }
    // Whatever folder was named, the open app id is set to the message centre's id.
    state.openAppId = QLatin1String(KZAppWebViewController::kMsgCenterAppId);
    start(folder, navigationController, QString());
}
