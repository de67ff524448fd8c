#include "KZDownLoadManager.h"

#include "Analytics.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "DateFormate.h"
#include "FileMD5Hash.h"
#include "GlobalData.h"
#include "InstallFolders.h"
#include "KZAppIconCache.h"
#include "KZAppOperations.h"
#include "KZBehaviourReport.h"
#include "KZExpressAppOperation.h"
#include "KZFileManager.h"
#include "KZHttpRequest.h"
#include "KZURLRequest.h"
#include "KZZipArchive.h"
#include "Logging.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "ReservedNames.h"
#include "StringUtility.h"
#include "WebAppManifest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCreateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kLocalFolder = QLatin1String(ReservedNames::kLocalPackages);
// The user type of apps installed from a package on the device.
constexpr qint32 kLocalUserType = 1000;
const QString kNoScript = QStringLiteral("App file without JS file  !!!!!!");

bool onAppThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The folder name of a package: its app id, "webview" for the portal's page.
QString packageId(const KZAppModel &model)
{
    return model.appName == QLatin1String("webview") ? QStringLiteral("webview") : model.appId;
}

void postDownload(const char *name, const QVariantMap &userInfo)
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(name), QVariant(), userInfo);
}

QVariantMap info(const char *type, const QString &appId, const QString &appName)
{
    return {{QLatin1String(KZDownLoadManager::kAppDownLoadType), QLatin1String(type)},
            {QLatin1String(KZDownLoadManager::kCurrentAppId), appId},
            {QLatin1String(KZDownLoadManager::kCurrentAppName), appName}};
}

void postProgress(const QString &appId, const QString &appName, float fraction)
{
    QVariantMap userInfo = info("1", appId, appName);
    userInfo.insert(QLatin1String(KZDownLoadManager::kProgress), QString::asprintf("%f", double(fraction)));
    postDownload(NetNotifications::kUpadteAppProgress, userInfo);
}

// Removes a file, a link (never its target) or a folder tree.
bool removeItem(const QString &path)
{
    const QFileInfo item(path);
    if (!item.exists() && !item.isSymLink())
        return true;
    if (item.isDir() && !item.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool makeFolder(const QString &path, const char *what)
{
    if (QFileInfo(path).isDir() || QDir().mkpath(path))
        return true;
    KZLOG_ERROR("Error creating {} {} - {}", what, path, QStringLiteral("cannot make the folder"));
    return false;
}

// The bridge script put into an unpacked folder, synced with the folder's
// entries as the unpacked files are.
bool putSyncedScript(const QString &folder)
{
    if (!KZFileManager::putBridgeScript(folder))
        return false;
    const QString script = folder + QLatin1Char('/') + QLatin1String(KZFileManager::kBridgeScriptName);
    if (KZZipArchive::syncPath(script) && KZZipArchive::syncPath(folder))
        return true;
    KZLOG_ERROR("cannot sync {} to the disk", script);
    return false;
}

// Moves the unpacked folder to the install folder. An installation already
// there is set aside first and deleted only once the new one is in place;
// when the move fails it is put back. Anything else at the app's path is
// no installation of the app's and is kept (InstallFolders). The unpacked
// tree is on the disk before; the renames are synced before the old version
// is deleted, so that a power cut leaves the old version or the new one,
// whole.
bool placeFolder(const QString &source, const QString &install)
{
    const QFileInfo target(install);
    const QString folderId = target.fileName();
    const struct Documents {
        int fd;
        ~Documents()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } documents{::open(QFile::encodeName(target.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::optional<InstallFolders::Vacated> earlier =
        documents.fd >= 0 ? InstallFolders::vacate(documents.fd, folderId) : std::nullopt;
    if (!earlier)
        return false;
    if (!QDir().rename(source, install)) {
        KZLOG_ERROR("____  unZipFile  Move File Failed  :::: {}   !!!", source);
        if (!InstallFolders::putBack(documents.fd, *earlier, folderId))
            KZLOG_ERROR("the earlier installation could not be put back from {}", earlier->name);
        return false;
    }
    // The app's pages take this folder from now on, and no other put at its
    // path; those holding the one set aside take it at their next call.
    // Recorded for later runs too, before the old version goes.
    const int placed = ::open(QFile::encodeName(install).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    KZFileManager::noteInstall(folderId, placed);
    KZAppOperations::recordInstall(folderId, KZFileManager::folderIdentity(placed));
    if (placed >= 0)
        ::close(placed);
    const bool synced = KZZipArchive::syncPath(target.path()) && KZZipArchive::syncPath(QFileInfo(source).path());
    if (!synced)
        KZLOG_ERROR("cannot sync the installation of {} to the disk; the earlier one stays in {}", install,
                    earlier->name);
    else
        InstallFolders::discard(documents.fd, *earlier);
    if (earlier->folder >= 0)
        ::close(earlier->folder);
    return true;
}

// Where a package from the device is unpacked before it is installed.
QString localUnpackPath()
{
    return AppPaths::documents() + QLatin1Char('/') + kLocalFolder + QLatin1Char('/') + kLocalFolder;
}

KZHttpError localError(const QString &description)
{
    return KZHttpError{KZHttpError::Kind::Network, QNetworkReply::UnknownNetworkError, 0, description};
}

} // namespace

// One queued transfer. Fields are the main thread's, except reply and the
// write state, which belong to the network thread while the transfer runs.
struct KZDownLoadManager::Operation {
    QString url;
    QString appId;
    QString targetPath;
    QString partialPath;
    QNetworkRequest request;
    Progress progress;
    Failure failure;
    Complete complete;
    double downloadPercent = 0;
    std::atomic<bool> cancelled{false};
    bool started = false;
    std::shared_ptr<KZHttpClient> client;
    // Network thread.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QFile> file;
    QCryptographicHash md5{QCryptographicHash::Md5};
    bool writeFailed = false;
    QString writeError;
};

namespace {

QThread *g_downloadThread = nullptr;

// Runs as the application object goes. The download thread must end before
// Qt's network globals do (they go after main returns): a socket that closed
// on this thread later would use them and crash the exit.
void endDownloadThread()
{
    QThread *thread = std::exchange(g_downloadThread, nullptr);
    if (!thread)
        return;
    // The transfers' managers go while this thread still runs to delete them.
    KZHttpClient::closeNetworkManagers();
    thread->quit();
    if (!thread->wait(QDeadlineTimer(5000)))
        KZLOG_WARN("{}", "the download thread did not end within 5 s");
}

} // namespace

KZDownLoadManager &KZDownLoadManager::sharedDownloadManager()
{
    static KZDownLoadManager *manager = new KZDownLoadManager();
    return *manager;
}

KZDownLoadManager::KZDownLoadManager() : m_zipQueue(QStringLiteral("netFlowQueue"))
{
    makeFolder(downloadRootPath(), "download root directory");
    m_networkThread = new QThread();
    m_networkThread->setObjectName(QStringLiteral("KZDownLoadManager"));
    m_networkThread->start();
    g_downloadThread = m_networkThread;
    qAddPostRoutine(endDownloadThread);
}

QString KZDownLoadManager::downloadRootPath()
{
    return AppPaths::caches() + QLatin1Char('/') + QLatin1String(KZFileManager::kDownloadRootName);
}

std::optional<QString> KZDownLoadManager::getDownLoadPathWithAppId(const QString &appId)
{
    const std::optional<QString> folder = KZFileManager::getDownloadFileDir(appId);
    if (!folder)
        return std::nullopt;
    makeFolder(*folder, "download targetPath");
    return *folder + QLatin1Char('/') + appId + QStringLiteral(".zip");
}

std::optional<QString> KZDownLoadManager::createUnZipPathWithAppId(const QString &appId)
{
    const std::optional<QString> folder = KZFileManager::getDownloadFileDir(appId);
    if (!folder)
        return std::nullopt;
    makeFolder(*folder, "download targetPath");
    return *folder + QLatin1Char('/') + appId;
}

std::optional<QString> KZDownLoadManager::getTempPathWithAppId(const QString &appId)
{
    const std::optional<QString> folder = KZFileManager::getDownloadFileDir(appId);
    if (!folder)
        return std::nullopt;
    return *folder + QLatin1Char('/') + appId + QStringLiteral(".zip.part");
}

int KZDownLoadManager::repairInterruptedInstalls()
{
    // Updates and uninstalls cut off, and folders kept from an app's path.
    const int restored = InstallFolders::repairAtStart();
    const QDir documents(AppPaths::documents());

    // Nothing is being fetched or unpacked yet: what lies there was left by a
    // run that ended mid-way.
    const QString local = localUnpackPath();
    if (QFileInfo::exists(local) || QFileInfo(local).isSymLink()) {
        KZLOG_WARN("deleting what an earlier local installation left in {}", local);
        removeItem(local);
    }
    const QDir root(downloadRootPath());
    for (const QString &name : root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        KZLOG_WARN("deleting what an earlier download or installation left in {}", root.filePath(name));
        removeItem(root.filePath(name));
    }

    // An app installed by an earlier version could have lost its bridge
    // script to a crash; every installed app has config.xml at its top.
    const QStringList folders = documents.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &appId : folders) {
        if (!KZFileManager::isValidFolderId(appId))
            continue;
        const QString folder = documents.filePath(appId);
        const QFileInfo script(folder + QLatin1Char('/') + QLatin1String(KZFileManager::kBridgeScriptName));
        if (script.exists() || script.isSymLink() || QFileInfo(folder).isSymLink() ||
            !QFileInfo(folder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName)).isFile())
            continue;
        if (KZFileManager::putBridgeScript(folder))
            KZLOG_WARN("the bridge script of {} was missing and is put back", appId);
        else
            KZLOG_ERROR("the bridge script of {} is missing and cannot be put back", appId);
    }

    // An app without an install record (installed by an earlier version, or
    // its record lost with a damaged database) has the folder at its path
    // recorded, at the start before any page runs, only where that folder's
    // own description names the app: a folder moved or copied there from
    // another app, or one that names none, is no app's installation. The
    // description is read through the folder held, which is what is recorded.
    for (const QString &appId : folders) {
        if (!KZFileManager::isValidFolderId(appId) || !KZAppOperations::recordedInstall(appId).isEmpty())
            continue;
        const QString folder = documents.filePath(appId);
        const int held = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0)
            continue; // a link, or nothing there now
        // A folder without a description is no app's folder: passed over.
        const std::optional<QString> described = InstallFolders::describedAppId(held);
        if (described && !InstallFolders::describesFolder(*described, appId))
            KZLOG_WARN("the folder at the path of {} names {}: not recorded as its installation", appId,
                       KZFileManager::isValidAppId(*described) ? *described : QStringLiteral("no app"));
        else if (described && KZAppOperations::recordEarlierInstall(appId, KZFileManager::folderIdentity(held)))
            KZLOG_INFO("the install folder of {} is recorded", appId);
        ::close(held);
    }
    return restored;
}

bool KZDownLoadManager::addSkipBackupForApp(const QString &path, bool isSkip)
{
    Q_UNUSED(isSkip);
    return QFileInfo(path).isDir();
}

QString KZDownLoadManager::completedUrl(const QString &url) const
{
    return KZURLRequest::downloadAddress(url);
}

// ---- starting and queuing

void KZDownLoadManager::downLoadApp(const std::shared_ptr<KZAppModel> &model)
{
    if (!model)
        return;
    Analytics::event(QStringLiteral("app_download_count"));
    // "webview" names a folder only for the catalogue's home-page entry.
    const bool isHomePage = packageId(*model) == QLatin1String(KZFileManager::kHomePageId);
    if (StringUtility::isBlankString(model->downloadUrl) || StringUtility::isBlankString(model->appId)) {
        KZLOG_ERROR("install/update AppInfo is incomplete ----> ::::::: {}/{}", model->downloadUrl, model->appId);
        return;
    }
    if (!isHomePage || !KZFileManager::isValidFolderId(model->appId)) {
        if (const std::optional<QString> why = KZFileManager::appIdRefusal(model->appId)) {
            KZLOG_ERROR("package refused: {}", *why);
            return;
        }
    }
    model->state = KZAppStateDownloading;
    if (!isAppDownloadCancelled(model->downloadUrl))
        postProgress(model->appId, model->appName, 0);

    const bool isUpdate = model->isHasUpdateMsg;
    if (isUpdate) {
        KZAppOperations::updateAppState(KZAppStateDownloading, model->appId);
    } else {
        model->createTime = DateFormate::GetCurrentTime(kCreateTimeFormat);
        if (KZAppOperations::queryAppIsAlreadyExist(model->appId))
            KZAppOperations::updateAppState(KZAppStateDownloading, model->appId);
        else
            KZAppOperations::insertAppModel(*model);
    }

    auto progress = [this, model](qint64 received, qint64 total) {
        const float fraction = float(received) / float(total);
        KZLOG_DEBUG("------ Download Percent:::     {}----> {}", model->appId, fraction);
        if (!(fraction > 0) || fraction > 1)
            return;
        updateOperationProgress(fraction, model->appId);
        if (!isAppDownloadCancelled(model->downloadUrl))
            postProgress(model->appId, model->appName, fraction);
    };
    auto failure = [this, model, isUpdate](const KZHttpError &error) {
        KZLOG_INFO("________  Download error  description: : {} ", error.description);
        const QString id = packageId(*model);
        if (isUpdate) {
            model->state = KZAppStateUpdatable;
            KZAppOperations::updateAppState(KZAppStateUpdatable, model->appId);
            removeDownloadFolder(id);
            postDownload(NetNotifications::kUpdateAppFailed, info("1", model->appId, model->appName));
        } else {
            model->state = KZAppStateNotInstalled;
            removeDownloadFolder(id);
            KZAppOperations::updateAppState(KZAppStateNotInstalled, model->appId);
            postDownload(NetNotifications::kUpdateAppFailed, info("0", model->appId, model->appName));
        }
    };
    auto complete = [this, model, isUpdate] {
        // The installation works on copies; the record is written back on
        // the main thread.
        const GlobalData &state = GlobalData::shareInstance();
        const QString user = StringUtility::isBlankString(state.nameCode) ? QStringLiteral("guest") : state.nameCode;
        m_zipQueue.async([this, model, record = *model, isUpdate, user, nameCode = state.nameCode,
                          deviceId = state.deviceUUID, version = QCoreApplication::applicationVersion()] {
            install(model, record, isUpdate, user, nameCode, deviceId, version);
        });
    };
    startDownloadApp(model, std::move(progress), std::move(failure), std::move(complete));
}

void KZDownLoadManager::startDownloadApp(const std::shared_ptr<KZAppModel> &model, Progress progress, Failure failure,
                                         Complete complete)
{
    if (!onAppThread()) {
        DispatchQueue::mainAsync(
            [this, model, progress, failure, complete] { startDownloadApp(model, progress, failure, complete); });
        return;
    }
    if (model)
        model->downloadUrl = completedUrl(model->downloadUrl);
    if (!model || StringUtility::isBlankString(model->appId)) {
        KZLOG_ERROR("Download  Error downloadTask is incomplete ");
        return;
    }
    const QString id = packageId(*model);
    const std::optional<QString> target = getDownLoadPathWithAppId(id);
    std::optional<QString> partial = getTempPathWithAppId(id);
    // Two addresses of one app never fill the same partial file.
    if (partial)
        *partial += QLatin1Char('.') + FileMD5Hash::md5(model->downloadUrl).left(8);
    if (!target || !partial) {
        KZLOG_ERROR("Download  Error downloadTask is incomplete ");
        return;
    }
    if (QFileInfo::exists(*target))
        KZLOG_WARN("Download  Warn： fileExistsAtPath {} ", *target);

    {
        QMutexLocker lock(&m_lock);
        for (const auto &operation : std::as_const(m_operations)) {
            if (operation->url == model->downloadUrl) {
                KZLOG_ERROR("_____ ----- startDownloadWithURL url is exist!!!");
                return;
            }
        }
    }

    const QUrl url(model->downloadUrl);
    QNetworkRequest request(url);
    request.setTransferTimeout(kDownloadTimeoutSeconds * 1000);
    KZURLRequest::addKZHeader(request);
    const QString version = id == QLatin1String("webview") ? model->version : model->newerVersion;
    request.setRawHeader("version", version.toUtf8().isNull() ? QByteArray("", 0) : version.toUtf8());

    auto operation = std::make_shared<Operation>();
    operation->url = model->downloadUrl;
    operation->appId = model->appId;
    operation->targetPath = *target;
    operation->partialPath = *partial;
    operation->request = request;
    operation->progress = std::move(progress);
    operation->failure = std::move(failure);
    operation->complete = std::move(complete);
    // Always from the first byte: a partial file of an earlier run goes.
    if (QFileInfo::exists(*partial) && !QFile::remove(*partial))
        KZLOG_ERROR("______  deleteTempFileWithError is :::: {}", *partial);
    {
        QMutexLocker lock(&m_lock);
        m_operations.append(operation);
    }
    startWaitingOperations();
}

void KZDownLoadManager::startWaitingOperations()
{
    QList<std::shared_ptr<Operation>> toStart;
    {
        QMutexLocker lock(&m_lock);
        int running = 0;
        for (const auto &operation : std::as_const(m_operations))
            running += operation->started ? 1 : 0;
        for (const auto &operation : std::as_const(m_operations)) {
            if (running >= m_maxConcurrent)
                break;
            if (!operation->started) {
                operation->started = true;
                toStart.append(operation);
                ++running;
            }
        }
    }
    for (const auto &operation : std::as_const(toStart))
        begin(operation);
}

void KZDownLoadManager::begin(const std::shared_ptr<Operation> &operation)
{
    const QString scheme = operation->request.url().scheme();
    auto file = std::make_unique<QFile>(operation->partialPath);
    if (!KZURLRequest::isAllowedDownloadScheme(operation->request.url())) {
        KZHttpResponse response;
        response.error =
            localError(scheme == QLatin1String("http")
                           ? QStringLiteral("plain http downloads are switched off: %1").arg(operation->url)
                           : QStringLiteral("not a web address: %1").arg(operation->url));
        DispatchQueue::mainAsync([this, operation, response] { finished(operation, response); });
        return;
    }
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        KZHttpResponse response;
        response.error =
            localError(QStringLiteral("cannot write %1: %2").arg(operation->partialPath, file->errorString()));
        DispatchQueue::mainAsync([this, operation, response] { finished(operation, response); });
        return;
    }
    operation->file = std::move(file);
    // A client per transfer: it takes the pinned certificates as they are now.
    operation->client = KZHttpClient::make<KZHttpClient>(QUrl());
    operation->client->moveToThread(m_networkThread);

    KZHttpClient::Handlers handlers;
    handlers.data = [operation](const QByteArray &chunk) {
        // A cancelled transfer writes nothing more: a new download of the
        // same app may already be filling the same partial file.
        if (operation->writeFailed || operation->cancelled)
            return;
        operation->md5.addData(chunk);
        if (operation->file->write(chunk) != chunk.size()) {
            operation->writeFailed = true;
            operation->writeError = operation->file->errorString();
            if (operation->reply)
                operation->reply->abort();
        }
    };
    // A server may not fill the disk: the package stops at the configured cap.
    handlers.maxBodyBytes = AppConfig::shared().maxPackageBytes();
    handlers.downloadProgress = [operation](qint64, qint64 received, qint64 expected) {
        if (!operation->cancelled && operation->progress)
            operation->progress(received, expected);
    };
    handlers.finished = [this, operation](const KZHttpResponse &response) { finished(operation, response); };
    std::shared_ptr<KZHttpClient> client = operation->client;
    client->runOnClientThread([operation, client, handlers = std::move(handlers)]() mutable {
        if (operation->cancelled) {
            KZHttpResponse response;
            response.error = localError(QStringLiteral("cancelled"));
            DispatchQueue::mainAsync([finished = std::move(handlers.finished), response] { finished(response); });
            return;
        }
        operation->reply = client->send("GET", operation->request, QByteArray(), std::move(handlers));
    });
}

void KZDownLoadManager::finished(const std::shared_ptr<Operation> &operation, const KZHttpResponse &response)
{
    removeOperation(operation);
    startWaitingOperations();
    operation->client.reset();

    bool flushed = true;
    if (operation->file) {
        flushed = operation->file->flush();
        operation->file->close();
        operation->file.reset();
    }
    if (operation->cancelled) {
        // The partial file belongs to a new download of the app when one was
        // started after the cancel.
        bool reused = false;
        {
            QMutexLocker lock(&m_lock);
            for (const auto &other : std::as_const(m_operations))
                reused = reused || other->partialPath == operation->partialPath;
        }
        if (!reused && QFileInfo::exists(operation->partialPath) && !QFile::remove(operation->partialPath))
            KZLOG_ERROR("______  deleteTempFileWithError is :::: {}", operation->partialPath);
        return;
    }

    std::optional<KZHttpError> error = response.error;
    if (!error && (operation->writeFailed || !flushed))
        error = localError(QStringLiteral("cannot write %1: %2").arg(operation->partialPath, operation->writeError));
    if (!error) {
        // Complete: the partial file takes the package's name.
        QFile::remove(operation->targetPath);
        if (!QFile::rename(operation->partialPath, operation->targetPath)) {
            error = localError(QStringLiteral("cannot move the package to %1").arg(operation->targetPath));
        } else {
            struct stat written {};
            QMutexLocker lock(&m_lock);
            if (::stat(QFile::encodeName(operation->targetPath).constData(), &written) == 0)
                m_streamedDigests.insert(operation->targetPath,
                                         streamedDigest(QString::fromLatin1(operation->md5.result().toHex()), written));
        }
    }
    if (error) {
        QFile::remove(operation->partialPath);
        if (operation->failure)
            operation->failure(*error);
        return;
    }
    if (operation->complete)
        operation->complete();
}

KZDownLoadManager::StreamedDigest KZDownLoadManager::streamedDigest(const QString &md5, const struct stat &file)
{
    return {md5,
            quint64(file.st_dev),
            quint64(file.st_ino),
            qint64(file.st_size),
            {qint64(file.st_mtim.tv_sec), qint64(file.st_mtim.tv_nsec)},
            {qint64(file.st_ctim.tv_sec), qint64(file.st_ctim.tv_nsec)}};
}

std::optional<QString> KZDownLoadManager::packageDigest(const QString &path, int fd)
{
    std::optional<StreamedDigest> streamed;
    {
        QMutexLocker lock(&m_lock);
        if (auto it = m_streamedDigests.find(path); it != m_streamedDigests.end()) {
            streamed = *it;
            m_streamedDigests.erase(it);
        }
    }
    struct stat opened {};
    if (streamed && ::fstat(fd, &opened) == 0) {
        const StreamedDigest now = streamedDigest(streamed->md5, opened);
        if (now.device == streamed->device && now.inode == streamed->inode && now.size == streamed->size &&
            std::equal(std::begin(now.modified), std::end(now.modified), std::begin(streamed->modified)) &&
            std::equal(std::begin(now.changed), std::end(now.changed), std::begin(streamed->changed)))
            return streamed->md5;
    }
    return FileMD5Hash::computeMD5HashOfFile(fd);
}

void KZDownLoadManager::removeDownloadFolder(const QString &id)
{
    const std::optional<QString> package = getDownLoadPathWithAppId(id);
    bool busy = false;
    {
        QMutexLocker lock(&m_lock);
        for (const auto &other : std::as_const(m_operations))
            busy = busy || (package && other->targetPath == *package);
    }
    if (!busy) {
        KZFileManager::removeDownloadFile(id);
        return;
    }
    // Another address of the app is still filling its partial file here.
    if (package && QFileInfo::exists(*package) && !QFile::remove(*package))
        KZLOG_ERROR("______  deleteTempFileWithError is :::: {}", *package);
}

void KZDownLoadManager::removeOperation(const std::shared_ptr<Operation> &operation)
{
    QMutexLocker lock(&m_lock);
    m_operations.removeAll(operation);
}

// ---- installation (zipQueue)

void KZDownLoadManager::install(const std::shared_ptr<KZAppModel> &model, KZAppModel record, bool isUpdate,
                                QString user, QString nameCode, QString deviceId, QString appVersion)
{
    const QString id = packageId(record);
    const std::optional<QString> package = getDownLoadPathWithAppId(id);
    const std::optional<QString> unzipPath = createUnZipPathWithAppId(id);
    // Digested and unpacked through one descriptor: a file renamed into the
    // package's path in between is neither.
    const struct Opened {
        int fd;
        ~Opened()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } opened{package ? ::open(QFile::encodeName(*package).constData(), O_RDONLY | O_CLOEXEC) : -1};
    const std::optional<QString> digest = opened.fd >= 0 ? packageDigest(*package, opened.fd) : std::nullopt;
    KZLOG_INFO("fileHas ::::::: appHash  {}/{}", digest.value_or(QString()), record.apphash);

    // Both digests must be there: an empty pair is no proof of anything.
    bool ok = digest && !digest->isEmpty() && !record.apphash.isEmpty() && *digest == record.apphash;
    if (ok)
        ok = unZipOpenFile(opened.fd, *unzipPath, id);
    if (!ok) {
        KZLOG_ERROR("_____ unZipFileWithPath failed -----> appId:::{} ", record.appId);
        if (isUpdate) {
            record.state = KZAppStateUpdatable;
            KZAppOperations::updateAppState(KZAppStateUpdatable, record.appId);
        } else {
            record.state = KZAppStateNotInstalled;
        }
        removeDownloadFolder(id);
        if (!isUpdate)
            KZAppOperations::updateAppState(KZAppStateNotInstalled, record.appId);
        DispatchQueue::mainAsync([model, state = record.state] { model->state = state; });
        postDownload(NetNotifications::kUpdateAppFailed, info(isUpdate ? "1" : "0", record.appId, record.appName));
        return;
    }

    record.state = KZAppStateInstalled;
    const std::optional<QString> installPath = KZFileManager::appPathWithAppId(id);
    const WebAppManifest manifest =
        WebAppManifest::fromFile(*installPath + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    // What the manifest does not say, the catalogue's record keeps.
    if (const auto name = manifest.appName())
        record.appName = *name;
    if (const auto version = manifest.version())
        record.version = *version;
    if (const auto address = manifest.downloadUrl())
        record.downloadUrl = *address;
    KZAppOperations::updateAppAllContent(record);
    KZExpressAppOperation::updateExpressAppState(KZAppStateInstalled, record.appId, user);
    // The new version may bring a new icon.
    KZAppIconCache::refreshAppIcon(record.appId);
    DispatchQueue::mainAsync([model, record] { *model = record; });

    const QString appId = record.appId;
    // The request reads the session's nodes: it is sent from the main thread.
    auto report = [appId, nameCode, deviceId, appVersion, isUpdate] {
        reportBehaviour({.eventId = isUpdate ? QStringLiteral("2") : QStringLiteral("1"),
                         .appId = appId,
                         .label = isUpdate ? QStringLiteral("应用更新") : QStringLiteral("平台APP安装")},
                        {.nameCode = nameCode, .deviceId = deviceId, .version = appVersion});
    };
    if (isUpdate) {
        KZAppOperations::updateAPPUpdateMsg(appId, 0, record.downloadUrl, record.version, KZAppStateInstalled,
                                            record.apphash, false);
        postDownload(NetNotifications::kUpdateAppSuccess, info("1", appId, record.appName));
        DispatchQueue::mainAsync(report);
    } else {
        KZAppOperations::updateAppState(KZAppStateInstalled, appId);
        DispatchQueue::mainAsync(report);
        postDownload(NetNotifications::kUpdateAppSuccess, info("0", appId, record.appName));
    }
    KZAppOperations::updateAPPVersion(appId, record.version);
    removeDownloadFolder(id);
}

bool KZDownLoadManager::unZipFileWithPath(const QString &zipPath, const QString &unzipPath, const QString &appId)
{
    const int fd = ::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KZLOG_ERROR("____  unZipFileWithPath Failed!!!!  cannot open {}", zipPath);
        return false;
    }
    const bool ok = unZipOpenFile(fd, unzipPath, appId);
    ::close(fd);
    return ok;
}

bool KZDownLoadManager::unZipOpenFile(int fd, const QString &unzipPath, const QString &appId)
{
    const std::optional<QString> installPath = KZFileManager::appPathWithAppId(appId);
    if (!installPath)
        return false;
    // A folder of this run only: nothing left from an earlier one mixes in.
    removeItem(unzipPath);
    if (!makeFolder(unzipPath, "download targetPath"))
        return false;
    const KZZipArchive::Result unpacked =
        KZZipArchive::unzipOpenFile(fd, unzipPath, KZZipArchive::Limits(), 0, KZZipArchive::Sync::ToDisk);
    const QString config = unpacked.topFolder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName);
    bool ok = unpacked.ok;
    if (!ok) {
        KZLOG_ERROR("____  unZipFileWithPath Failed!!!!  Path/targetPath  :::: {} ({})", unzipPath, unpacked.error);
    } else if (unpacked.topFolder.isEmpty() || !QFileInfo(unpacked.topFolder).isDir() || !QFileInfo(config).isFile()) {
        KZLOG_ERROR("____  unZipFileWithPath Failed!!!!  Path/targetPath  :::: {} (no folder with {})", unzipPath,
                    WebAppManifest::kFileName);
        ok = false;
    } else if (!putSyncedScript(unpacked.topFolder)) {
        // In before the swap: an installed folder always has its script.
        KZLOG_ERROR("{}", kNoScript);
        ok = false;
    } else {
        ok = placeFolder(unpacked.topFolder, *installPath);
    }
    if (ok) {
        if (!addSkipBackupForApp(*installPath, true))
            KZLOG_WARN("Error excluding {} from backup {}", *installPath, QStringLiteral("no such folder"));
    }
    removeItem(unzipPath);
    return ok;
}

// ---- local installation

bool KZDownLoadManager::installLocationFile(const QString &path)
{
    KZAppModel record;
    const QString local = localUnpackPath();
    // Emptied first, so files of an earlier package cannot mix into this one,
    // and emptied again however this ends.
    removeItem(local);
    const struct Scratch {
        QString path;
        ~Scratch() { removeItem(path); }
    } scratch{local};
    if (!QDir().mkpath(local)) {
        KZLOG_ERROR("Error creating installLocationFile targetPath {} - {}", local,
                    QStringLiteral("cannot make the folder"));
        return false;
    }
    const KZZipArchive::Result unpacked =
        KZZipArchive::unzipFile(path, local, KZZipArchive::Limits(), 0, KZZipArchive::Sync::ToDisk);
    if (!unpacked.ok) {
        KZLOG_ERROR("____  unZipFileWithPath Failed!!!!  Path/targetPath  :::: {}/{} ({})", path, local,
                    unpacked.error);
        return false;
    }
    if (unpacked.topFolder.isEmpty())
        return false;
    const WebAppManifest manifest =
        WebAppManifest::fromFile(unpacked.topFolder + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    record.appId = manifest.appId().value_or(QString());
    if (StringUtility::isBlankString(record.appId))
        return false;
    if (const std::optional<QString> why = KZFileManager::appIdRefusal(record.appId)) {
        KZLOG_ERROR("local package refused: {}", *why);
        return false;
    }
    // A package from the device may not take the place of a catalogue app.
    if (const std::optional<KZAppModel> held = KZAppOperations::queryApp(record.appId);
        held && (held->appUserType != kLocalUserType || !held->downloadUrl.isEmpty() || !held->apphash.isEmpty())) {
        KZLOG_ERROR("local package refused: {} is an app of the catalogue", record.appId);
        return false;
    }

    record.appName = manifest.appName().value_or(QString());
    const QString description = manifest.descrip().value_or(QString());
    if (!StringUtility::isBlankString(description))
        record.appDescription = description;
    record.appIcon = manifest.icon().value_or(QString());
    record.company = QString();
    record.category = 1000;
    record.version = manifest.version().value_or(QString());
    record.state = KZAppStateInstalled;
    record.apphash = QString();
    record.isCollect = 0;
    record.unreadMsgNum = 0;
    record.topState = 0;
    record.lastNotify = QString();
    record.lastNotifyTime = QString();
    record.isLinkWithShake = false;
    record.isHasUpdateMsg = false;
    record.isForceUpdate = false;
    record.isNeedLogin = manifest.needLogin();
    record.createTime = DateFormate::GetCurrentTime(kCreateTimeFormat);
    record.downloadUrl = QString();
    record.fileSize = manifest.appSize();
    record.appUserType = kLocalUserType;
    // The code comes from the package itself, never from a page's argument.
    record.appCode = manifest.appCode().value_or(QString()).trimmed();

    const std::optional<QString> installPath = KZFileManager::appPathWithAppId(record.appId);
    if (!installPath)
        return false;
    // In before the swap: an installed folder always has its script.
    if (!putSyncedScript(unpacked.topFolder)) {
        KZLOG_ERROR("{}", kNoScript);
        return false;
    }
    if (!placeFolder(unpacked.topFolder, *installPath))
        return false;
    // The icon is named by the package: it must lie inside the app's folder.
    const QString iconPath = *installPath + QLatin1Char('/') + record.appIcon;
    if (!record.appIcon.isEmpty() && KZFileManager::isPathInside(iconPath, *installPath)) {
        const QImage icon(iconPath);
        if (!icon.isNull())
            KZAppIconCache::saveAppIconToDisk(icon, record.appId);
    }
    if (std::optional<KZAppModel> held = KZAppOperations::queryApp(record.appId)) {
        held->state = KZAppStateInstalled;
        held->appCode = record.appCode;
        KZAppOperations::updateAppModel(*held);
    } else {
        KZAppOperations::insertAppModel(record);
    }
    return true;
}

// ---- cancelling and looking up

void KZDownLoadManager::cancelDownLoadWithUrl(const QString &url, const QString &appId, qint32 appState)
{
    const QString address = completedUrl(url);
    std::shared_ptr<Operation> match;
    {
        QMutexLocker lock(&m_lock);
        for (const auto &operation : std::as_const(m_operations)) {
            if (operation->url == address) {
                match = operation;
                break;
            }
        }
        if (match) {
            match->cancelled = true;
            m_operations.removeAll(match);
        }
    }
    if (!match)
        return;
    if (match->client) {
        // The transfer's own finish then deletes the partial file.
        match->client->runOnClientThread([match] {
            if (match->reply)
                match->reply->abort();
        });
    } else if (QFileInfo::exists(match->partialPath) && !QFile::remove(match->partialPath)) {
        KZLOG_ERROR("______  deleteTempFileWithError is :::: {}", match->partialPath);
    }
    startWaitingOperations();
    removeDownloadFolder(appId);
    const qint32 state = appState != KZAppStateNotInstalled ? KZAppStateUpdatable : KZAppStateNotInstalled;
    KZAppOperations::updateAppState(state, appId);
    postDownload(NetNotifications::kCancelDownLoadApp,
                 {{QLatin1String(kAppDownLoadType), appState != 0 ? QStringLiteral("1") : QStringLiteral("0")},
                  {QLatin1String(kCurrentAppId), appId}});
}

bool KZDownLoadManager::judgeURLisDownLoading(const QString &url) const
{
    const QString address = completedUrl(url);
    QMutexLocker lock(&m_lock);
    for (const auto &operation : std::as_const(m_operations)) {
        if (operation->url == address)
            return true;
    }
    return false;
}

bool KZDownLoadManager::isAppDownloadCancelled(const QString &url) const
{
    QMutexLocker lock(&m_lock);
    for (const auto &operation : std::as_const(m_operations)) {
        if (operation->url == url)
            return operation->cancelled;
    }
    return false;
}

void KZDownLoadManager::updateOperationProgress(double fraction, const QString &appId)
{
    QMutexLocker lock(&m_lock);
    for (const auto &operation : std::as_const(m_operations)) {
        if (operation->appId == appId) {
            operation->downloadPercent = fraction;
            return;
        }
    }
}

float KZDownLoadManager::getOperationDownloadPercent(const QString &appId) const
{
    QMutexLocker lock(&m_lock);
    for (const auto &operation : std::as_const(m_operations)) {
        if (operation->appId == appId)
            return float(operation->downloadPercent);
    }
    return 1.0f;
}

void KZDownLoadManager::reStartAllDownloadTasks()
{
    for (const KZAppModel &app : KZAppOperations::queryAppsByState(KZAppStateDownloading, QString())) {
        if (app.state == KZAppStateDownloading)
            downLoadApp(std::make_shared<KZAppModel>(app));
    }
}

void KZDownLoadManager::cancelAllDownloadsAndRemoveFiles(bool removeFiles)
{
    QList<std::shared_ptr<Operation>> operations;
    {
        QMutexLocker lock(&m_lock);
        operations = m_operations;
        m_operations.clear();
    }
    for (const auto &operation : std::as_const(operations)) {
        operation->cancelled = true;
        if (operation->client) {
            operation->client->runOnClientThread([operation] {
                if (operation->reply)
                    operation->reply->abort();
            });
        }
    }
    if (removeFiles)
        removeItem(downloadRootPath());
}

void KZDownLoadManager::setMaxConcurrentDownloads(int count)
{
    {
        QMutexLocker lock(&m_lock);
        m_maxConcurrent = qMax(1, count);
    }
    startWaitingOperations();
}

int KZDownLoadManager::downloadCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_operations.size());
}
