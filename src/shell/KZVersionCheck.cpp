/*
 * Sends the start-up version query and handles its answer asynchronously. checkCurrentVersion
 * returns as soon as the request is handed to KZHttpRequest. The block later stores the reported
 * version in the user defaults and may put up a KZUpdateVersionView over the content window.
 */
#include "KZVersionCheck.h"

#include "AppConfig.h"
#include "AppDelegate.h"
#include "HTNetwork.h"
#include "KZHttpRequest.h"
#include "KZUpdateVersionView.h"
#include "Logging.h"
#include "MainWindow.h"
#include "StringUtility.h"
#include "UserDefaults.h"
#include "Window.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace {

const QString kUpdateReason =
    QStringLiteral("您安装的应用版本过低，部分服务将无法使用，请进行前往appStore进行应用升级");
// Used when the configuration names no update page.
const QString kDefaultUpdatePage = QStringLiteral("https://www.quillmarsh.com/portal/download");

// The running program's version, sent as curVersion and also passed to the prompt decision.
QString bundleVersion()
{
    return QCoreApplication::applicationVersion();
}

} // namespace

bool KZVersionCheck::checkCurrentVersion()
{
    // Without a network no request is made and the caller gets false.
    if (!HTNetwork::isNetworkAvailable())
        return false;
    const QJsonObject parameters{{QStringLiteral("appStoreFlag"), QStringLiteral("1")},
                                 {QStringLiteral("osType"), QStringLiteral("1")},
                                 {QStringLiteral("userType"), QStringLiteral("1")},
                                 {QStringLiteral("curVersion"), bundleVersion()}};
    KZHttpRequest::checkAppSelfIsNeedUpdateWithBlock(
        [](const std::optional<KZHttpError> &error, const KZVersionAnswer &answer, bool needUpdate) {
            UserDefaults &defaults = UserDefaults::standardUserDefaults();
            // A non-blank version is stored and may lead to a prompt. A blank one with no error
            // stores "0.0". A blank one with an error leaves the stored value untouched.
            if (!StringUtility::isBlankString(answer.version)) {
                KZLOG_INFO("当前应用版本号为---->{}", answer.version.toDouble());
                defaults.setObject(answer.version, QLatin1String(AppDelegate::kUpdateVersion));
                defaults.synchronize();
                if (KZUpdateVersionView::shouldPromptAtStart(needUpdate, answer.version, bundleVersion())) {
                    QString page = AppConfig::shared().value(QLatin1String(AppDelegate::kUpdatePageConfigKey));
                    if (page.isEmpty())
                        page = kDefaultUpdatePage;
                    // Under a lock that is up, told once it goes.
                    Window *host = Window::contentWindow();
                    const QRect bounds(0, 0, MainWindow::kWidth, MainWindow::kHeight);
                    // No version number is passed, and isNeedDisplay is true, so this prompt
                    // always offers its "do not show again" box.
                    auto *prompt = new KZUpdateVersionView(bounds, QString(), page, kUpdateReason, true);
                    // With no content window the prompt stays a top-level widget with the same
                    // bounds.
                    if (host)
                        prompt->setParent(host);
                    prompt->setGeometry(bounds);
                    prompt->show();
                    prompt->raise();
                }
            } else if (!error) {
                defaults.setObject(QStringLiteral("0.0"), QLatin1String(AppDelegate::kUpdateVersion));
                defaults.synchronize();
            }
        },
        QStringLiteral("app/getAppVersion.do"), parameters);
    // True means only that the request was sent; the answer arrives later in the block.
    return true;
}
