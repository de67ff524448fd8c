/*
 * Installs web-app packages the user picked from a native list. selectLocationFile and getFilePath
 * work like the local file picker: they push the list, then pop it, record the chosen path in
 * KZPickedFiles and answer with it. executeFileInstall accepts only such a recorded path that lies
 * inside the list's folder and is a file. It then asks the user in a native dialog and installs
 * only on yes. Every outcome is answered through answerInstall, except the blank-path answer.
 */
#include "KZCDVLocationInstall.h"

#include "CommandDelegate.h"
#include "KZBaseViewController.h"
#include "KZDownLoadManager.h"
#include "KZFileListViewController.h"
#include "KZFileManager.h"
#include "KZNativeDialogs.h"
#include "KZPickedFiles.h"
#include "Logging.h"
#include "NavigationController.h"
#include "StringUtility.h"

#include <QFileInfo>

namespace {
const QString kNoInstalledFile = QStringLiteral("安装的文件不存在");
const QString kInstalled = QStringLiteral("文件安装成功");
const QString kFailed = QStringLiteral("安装失败");
} // namespace

KZCDVLocationInstall::KZCDVLocationInstall(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("selectLocationFile"),
              [this](const PluginCommand &command) { selectLocationFile(command); });
    addAction(QStringLiteral("executeFileInstall"),
              [this](const PluginCommand &command) { executeFileInstall(command); });
}

void KZCDVLocationInstall::selectLocationFile(const PluginCommand &command)
{
    KZLOG_INFO("{}", "get file");
    m_fileCommandId = command.callbackId();
    KZBaseViewController *page = viewController();
    NavigationController *navigation = page ? page->navigationController() : nullptr;
    if (!navigation)
        return;
    auto *list = new KZCDVOffineInstallViewController;
    list->setChooser(this, [this](const QString &path) { getFilePath(path); });
    m_offineInstallVc = list;
    navigation->pushViewController(list, true);
}

void KZCDVLocationInstall::getFilePath(const QString &path)
{
    if (m_offineInstallVc) {
        if (NavigationController *navigation = m_offineInstallVc->navigationController())
            navigation->popViewController(true);
    }
    // Recording the path here is what lets executeFileInstall accept it later.
    if (KZPickedFiles *picked = KZPickedFiles::of(commandDelegate()))
        picked->addReturned(path);
    if (commandDelegate() && !m_fileCommandId.isEmpty())
        commandDelegate()->sendPluginResult(PluginResult::ok(path), m_fileCommandId);
}

void KZCDVLocationInstall::executeFileInstall(const PluginCommand &command)
{
    // The path is the command's first argument.
    const QString path = command.textAt(0);
    if (StringUtility::isBlankString(path)) {
        // A blank path is the only case answered with kNoInstalledFile.
        send(PluginResult(PluginResult::IOException, kNoInstalledFile), command);
        return;
    }
    // Only what the user chose in this page's list, and only below the folder.
    KZPickedFiles *picked = KZPickedFiles::of(commandDelegate());
    // Each of the four checks fails with the same answer, so the page cannot tell which one
    // refused.
    if (!picked || !picked->wasReturned(path) ||
        !KZFileManager::isPathInside(path, KZCDVOffineInstallViewController::localAppFolder()) ||
        !QFileInfo(path).isFile()) {
        KZLOG_WARN("{}", "local install refused: not a package chosen in this page's list");
        answerInstall(command, false);
        return;
    }
    // The dialog's answer may come after the plugin is destroyed; then no answer is sent.
    QPointer<KZCDVLocationInstall> self(this);
    KZNativeDialogs::ask(QStringLiteral("应用本地安装"),
                         QStringLiteral("确定安装“%1”吗？").arg(QFileInfo(path).fileName()), QStringLiteral("安装"),
                         [self, command, path](bool yes) {
                             if (!self)
                                 return;
                             if (!yes) {
                                 KZLOG_INFO("{}", "local install declined by the user");
                                 self->answerInstall(command, false);
                                 return;
                             }
                             // The installer's boolean result picks the answer directly.
                             self->answerInstall(command, KZDownLoadManager::installLocationFile(path));
                         });
}

void KZCDVLocationInstall::answerInstall(const PluginCommand &command, bool installed)
{
    // Success is OK with kInstalled; failure is IOException with kFailed.
    send(installed ? PluginResult(PluginResult::OK, kInstalled) : PluginResult(PluginResult::IOException, kFailed),
         command);
}
