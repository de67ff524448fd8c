#pragma once

#include "DispatchQueue.h"
#include "KZAppModel.h"
#include "KZHttpClient.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;
struct stat;

// Download, digest check and installation of sub-app packages. A package is
// fetched from the head-office download root into a partial file, renamed
// when complete, compared with the record's MD5, unpacked into a folder of
// its own and swapped into Documents/<id> (the "webview" app into
// "webview"); an earlier installation stays until the swap has succeeded.
// Pages learn of it through the notifications below, always on the main
// thread. Transfers run on a network thread of the manager's own, at most
// five at once; installations run one at a time on its queue "netFlowQueue".
class KZDownLoadManager {
public:
    // User-info keys.
    static constexpr const char *kAppDownLoadType = "kAppDownLoadType";
    static constexpr const char *kProgress = "kProgress";
    static constexpr const char *kCurrentAppId = "kCurrentAppId";
    static constexpr const char *kCurrentAppName = "kCurrentAppName";

    static constexpr int kDefaultMaxConcurrentDownloads = 5;
    static constexpr int kDownloadTimeoutSeconds = 3600;

    // Bytes of the package received so far, its total size (-1: unknown).
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using Failure = std::function<void(const KZHttpError &error)>;
    using Complete = std::function<void()>;

    // Made on first use, never freed.
    static KZDownLoadManager &sharedDownloadManager();

    // Downloads, checks and installs the record's package; the record is
    // shared with the caller, who sees its state change. Main thread.
    void downLoadApp(const std::shared_ptr<KZAppModel> &model);
    // Queues the transfer (the record's address is completed with the
    // download root first); the blocks run on the main thread.
    void startDownloadApp(const std::shared_ptr<KZAppModel> &model, Progress progress, Failure failure,
                          Complete complete);
    // Cancels the queued transfer of the address; appState is the state the
    // app had before the download. Main thread.
    void cancelDownLoadWithUrl(const QString &url, const QString &appId, qint32 appState);

    // A transfer of the address (completed with the download root) is queued.
    bool judgeURLisDownLoading(const QString &url) const;
    // The queued transfer of exactly this address is cancelled.
    bool isAppDownloadCancelled(const QString &url) const;
    void updateOperationProgress(double fraction, const QString &appId);
    // The last fraction of the app's transfer; 1.0 when none is queued.
    float getOperationDownloadPercent(const QString &appId) const;

    // Downloads every app stored in state 1 again.
    void reStartAllDownloadTasks();
    void cancelAllDownloadsAndRemoveFiles(bool removeFiles);
    void setMaxConcurrentDownloads(int count);
    int downloadCount() const;

    // Installs a zip file lying on the device; true when installed.
    static bool installLocationFile(const QString &path);

    // Caches/DOWNLOAD_ROOT_DIRECTORY.
    static QString downloadRootPath();
    // <download root>/<id>/<id>.zip, its folder made; nullopt for a refused id.
    static std::optional<QString> getDownLoadPathWithAppId(const QString &appId);
    // <download root>/<id>/<id>, the unpack folder; its parent made.
    static std::optional<QString> createUnZipPathWithAppId(const QString &appId);
    // The partial file a transfer writes before it is complete.
    static std::optional<QString> getTempPathWithAppId(const QString &appId);
    // Unpacks the package into the (emptied) unpack folder, checks that its
    // top folder holds config.xml, puts the bridge script in and swaps it into
    // Documents/<id>. False, and the installed app untouched, on any failure.
    static bool unZipFileWithPath(const QString &zipPath, const QString &unzipPath, const QString &appId);
    // The same for a package already open (the one whose digest was taken).
    static bool unZipOpenFile(int fd, const QString &unzipPath, const QString &appId);
    // At start, before any transfer: finishes updates that a crash cut off
    // between their two renames (an app whose folder is missing gets its
    // set-aside copy back; a copy whose app is in place goes), deletes what
    // transfers and unpacking left, and puts the bridge script back into an
    // installed app that lacks it. Returns how many apps were put back.
    static int repairInterruptedInstalls();
    // There is no device backup here: true when the folder exists.
    static bool addSkipBackupForApp(const QString &path, bool isSkip);

    // The installation queue.
    DispatchQueue &zipQueue() { return m_zipQueue; }

private:
    struct Operation;

    KZDownLoadManager();
    KZDownLoadManager(const KZDownLoadManager &) = delete;
    KZDownLoadManager &operator=(const KZDownLoadManager &) = delete;

    QString completedUrl(const QString &url) const;
    void startWaitingOperations();
    void begin(const std::shared_ptr<Operation> &operation);
    void finished(const std::shared_ptr<Operation> &operation, const KZHttpResponse &response);
    void removeOperation(const std::shared_ptr<Operation> &operation);
    // Removes the app's download folder, or only its package while another
    // address of the app is still being fetched into it.
    void removeDownloadFolder(const QString &id);
    void install(const std::shared_ptr<KZAppModel> &model, KZAppModel record, bool isUpdate, QString user,
                 QString nameCode, QString deviceId, QString appVersion);

    // The digest of the open package at path: the one taken while it
    // streamed to disk if the descriptor is still that very file, unchanged
    // since (same file, size, and modification and change times); otherwise
    // the descriptor is read again.
    std::optional<QString> packageDigest(const QString &path, int fd);

    struct StreamedDigest {
        QString md5;
        // The written file's identity and times, from stat(2).
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified[2] = {};
        qint64 changed[2] = {};
    };
    static StreamedDigest streamedDigest(const QString &md5, const struct stat &file);

    mutable QMutex m_lock;
    QList<std::shared_ptr<Operation>> m_operations;   // queued, running first
    QHash<QString, StreamedDigest> m_streamedDigests; // by package path, under m_lock
    int m_maxConcurrent = kDefaultMaxConcurrentDownloads;
    QThread *m_networkThread = nullptr;
    DispatchQueue m_zipQueue;
};
