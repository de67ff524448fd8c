/*
 * Starts, pauses and reports resumable uploads through the shared upload manager. startUpload
 * turns the argument into a local path, either from a picked-file token or from a URL's path. It
 * builds the file record, maps that path to the call's callback id in m_startUploadDic, marks it
 * in m_running and hands the record to the manager. Outcomes come back two ways: through manager
 * notifications, registered once on the first start, which answerPath routes by local path to the
 * start call, and through the start's completion callback on errors. Progress texts go to the
 * callback of the latest getUploadProgress call.
 */
#include "CDVFileBreakPointUpload.h"

#include "CommandDelegate.h"
#include "FileMD5Hash.h"
#include "KZBaseViewController.h"
#include "KZFileModel.h"
#include "KZNativeDialogs.h"
#include "KZPickedFiles.h"
#include "KZUploadManager.h"
#include "Logging.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace {
// Photo-library addresses start with this; startUpload only logs them and sends the page no answer
// at all.
const QString kAssetsPrefix = QStringLiteral("assets-library://");

// Sets keep-callback so the same callback id can take further answers; every answer after the
// first one to a call passes through here.
PluginResult kept(PluginResult result)
{
    result.setKeepCallback(true);
    return result;
}
} // namespace

CDVFileBreakPointUpload::CDVFileBreakPointUpload(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("startUpload"), [this](const PluginCommand &command) { startUpload(command); });
    addAction(QStringLiteral("pauseUpload"), [this](const PluginCommand &command) { pauseUpload(command); });
    addAction(QStringLiteral("getUploadProgress"),
              [this](const PluginCommand &command) { getUploadProgress(command); });
    addAction(QStringLiteral("selectFile"), [this](const PluginCommand &command) { selectFile(command); });
}

CDVFileBreakPointUpload::~CDVFileBreakPointUpload()
{
    // The page goes: its upload stops with it.
    if (!m_running.isEmpty())
        KZUploadManager::sharedUploadManager().pauseUpload();
}

// Returns nullopt for anything that is not a regular file, or when the digest cannot be computed.
std::optional<KZFileModel> CDVFileBreakPointUpload::fileRecord(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const std::optional<QString> md5 = FileMD5Hash::computeMD5HashOfFileInPath(path);
    if (!md5)
        return std::nullopt;
    KZFileModel file;
    file.fileLocalPath = path;
    file.fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The platform checks the digest in this form.
    file.hashCode = md5->toUpper();
    file.fileSize = quint64(info.size());
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The type is the text after the last dot, but only if that dot follows the last slash:
    // "/d/b.tar.gz" gives "gz", while "/d.x/readme" gives an empty type.
    file.fileType = dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')) ? QString() : path.mid(dot + 1);
    return file;
}

void CDVFileBreakPointUpload::registerNotifications()
{
    // The observers capture this and are added only once per plug-in; adding them again would
    // answer each notification twice.
    if (m_registered)
        return;
    m_registered = true;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, QLatin1String(NetNotifications::kUploadSuccess), [this](const Notification &n) {
        const KZFileModel file = n.object.value<KZFileModel>();
        answerPath(file.fileLocalPath, PluginResult::ok(QJsonObject{{QStringLiteral("uuid"), file.fileCode},
                                                                    {QStringLiteral("uploadResultCode"), 200}}));
    });
    center.addObserver(this, QLatin1String(NetNotifications::kUploadExist), [this](const Notification &n) {
        answerPath(n.object.toString(), PluginResult::ok(QJsonObject{{QStringLiteral("uploadResultCode"), 100}}));
    });
    center.addObserver(this, QLatin1String(NetNotifications::kUploadFailed),
                       [this](const Notification &n) { answerPath(n.object.toString(), PluginResult::error()); });
    center.addObserver(this, QLatin1String(NetNotifications::kUploadProgress), [this](const Notification &n) {
        // Progress is dropped until the page has called getUploadProgress, and also once the
        // delegate is gone.
        if (!m_progressCommandId || !commandDelegate())
            return;
        // Kept, so that the page gets every value, not only the first.
        commandDelegate()->sendPluginResult(kept(PluginResult::ok(n.object.toString())), *m_progressCommandId);
    });
}

void CDVFileBreakPointUpload::answerPath(const QString &path, const PluginResult &result)
{
    // A path this plug-in never started is ignored. The callback id is kept after answering, so a
    // later notification for the same path still reaches that call.
    const auto it = m_startUploadDic.constFind(path);
    if (it == m_startUploadDic.constEnd() || !commandDelegate())
        return;
    m_running.remove(path);
    commandDelegate()->sendPluginResult(kept(result), *it);
}

void CDVFileBreakPointUpload::startUpload(const PluginCommand &command)
{
    registerNotifications();
    const QString argument = command.textAt(0);
    if (argument.startsWith(kAssetsPrefix)) {
        KZLOG_WARN("startUpload: {} is not supported", kAssetsPrefix);
        return;
    }
    QString path;
    if (KZPickedFiles::isToken(argument)) {
        KZPickedFiles *picked = KZPickedFiles::of(commandDelegate());
        // A token resolves only through this page's picked-file set; without the set, or for an
        // unknown token, the path stays empty.
        path = picked ? picked->pathOfToken(argument).value_or(QString()) : QString();
    } else {
        path = QUrl(argument).path();
    }
    if (path.isEmpty()) {
        // No usable path answers at once with status IOException and message 1.
        send(PluginResult(PluginResult::IOException, 1), command);
        return;
    }
    // A token's path came from the user's own pick and is used as is; any other path must pass
    // readablePath first.
    const std::optional<QString> readable = KZPickedFiles::isToken(argument)
                                                ? std::optional<QString>(path)
                                                : KZPickedFiles::readablePath(commandDelegate(), path);
    const std::optional<KZFileModel> file = readable ? fileRecord(*readable) : std::nullopt;
    if (!file) {
        KZLOG_WARN("{}", "startUpload refused: not a readable file the page may send");
        send(PluginResult::error(), command);
        return;
    }

    // Starting the same path again replaces its callback id, so later answers go to the newest
    // call.
    m_startUploadDic.insert(file->fileLocalPath, command.callbackId());
    m_running.insert(file->fileLocalPath);
    // The completion can arrive after the plug-in is gone; the guard drops it then.
    QPointer<CDVFileBreakPointUpload> self(this);
    const QString localPath = file->fileLocalPath;
    KZUploadManager::sharedUploadManager().startUploadFile(
        *file, {}, [self, command, localPath](const KZHttpError &error) {
            if (!self)
                return;
            self->m_running.remove(localPath);
            // Cancellation, as a pause causes, answers ERROR with 6; every other error is logged
            // and answered as ERROR without a message.
            if (error.networkError == QNetworkReply::OperationCanceledError) {
                self->send(kept(PluginResult::error(6)), command);
                return;
            }
            KZLOG_ERROR("____________ uploadFileWithPath error is ::::: {}", error.description);
            self->send(kept(PluginResult::error()), command);
        });
}

void CDVFileBreakPointUpload::pauseUpload(const PluginCommand &command)
{
    KZUploadManager &manager = KZUploadManager::sharedUploadManager();
    // Read before pausing: the file the manager was sending, which is the start call to tell.
    const QString current = manager.uploadFileInfo().fileLocalPath;
    manager.pauseUpload();
    // The manager drops the cancelled chunk's blocks: the start call learns
    // of the pause here.
    if (m_running.contains(current))
        answerPath(current, PluginResult::error(6));
    send(PluginResult::ok(), command);
}

void CDVFileBreakPointUpload::getUploadProgress(const PluginCommand &command)
{
    // Only the latest call receives progress; an earlier progress callback gets nothing more.
    m_progressCommandId = command.callbackId();
}

void CDVFileBreakPointUpload::selectFile(const PluginCommand &command)
{
    // Without a picked-file set no token could be made, so the call is refused at once.
    if (!KZPickedFiles::of(commandDelegate())) {
        send(PluginResult::error(), command);
        return;
    }
    QPointer<CDVFileBreakPointUpload> self(this);
    KZNativeDialogs::chooseFile(
        viewController(), QStringLiteral("选择文件"), [self, command](const std::optional<QString> &path) {
            // A cancelled dialog yields no path and the page gets no answer.
            if (!self || !path)
                return;
            KZPickedFiles *picked = KZPickedFiles::of(self->commandDelegate());
            if (!picked)
                return;
            const QFileInfo info(*path);
            self->send(PluginResult::ok(QJsonObject{{QStringLiteral("token"), picked->addPicked(*path)},
                                                    {QStringLiteral("name"), info.fileName()},
                                                    {QStringLiteral("size"), double(info.size())}}),
                       command);
        });
}
