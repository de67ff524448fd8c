#include "KZDeviceWipe.h"

#include "AppPaths.h"
#include "CHKeychain.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "Logging.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVariantMap>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace KZDeviceWipe {

namespace {
const QString kOrderedKey = QStringLiteral("ordered");

// The removals in a folder reach the disk with the folder itself.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            KZLOG_ERROR("the folder {} cannot be opened to sync it: {}", folder, std::strerror(errno));
        return;
    }
    if (::fsync(fd) != 0)
        KZLOG_ERROR("the folder {} cannot be synced: {}", folder, std::strerror(errno));
    ::close(fd);
}

bool flagIsOne(const QVariant &item)
{
    if (!item.isValid() || item.typeId() != QMetaType::QVariantMap)
        return false;
    bool ok = false;
    const int flag = item.toMap().value(QLatin1String(kDeviceLockItem)).toString().toInt(&ok);
    return ok && flag == 1;
}

// Every entry of the keychain folder (items, items set aside as damaged,
// leftovers of an interrupted write) but the device's own items, the lock's
// nodes while it is up, and the order itself.
void removeKeychainItems()
{
    const QString folder = AppPaths::keychain();
    QSet<QString> kept{
        QFileInfo(CHKeychain::itemPath(QLatin1String(kDeviceItem))).fileName(),
        QFileInfo(CHKeychain::itemPath(QLatin1String(kDeviceLockItem))).fileName(),
        QFileInfo(CHKeychain::itemPath(QLatin1String(kPendingItem))).fileName(),
    };
    if (lockIsUp())
        kept.insert(QFileInfo(CHKeychain::itemPath(QLatin1String(kDeviceNodesItem))).fileName());
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (kept.contains(entry.fileName()))
            continue;
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            KZLOG_ERROR("the keychain entry {} could not be removed", entry.fileName());
    }
}
} // namespace

bool lockIsUp()
{
    return flagIsOne(CHKeychain::load(QLatin1String(kDeviceLockItem))) ||
           flagIsOne(CHKeychain::load(QLatin1String(kDeviceItem)));
}

QString notice()
{
    return QStringLiteral("此设备电力应用数据已被清空，如有疑问请拨打90710。");
}

QString noticeButton()
{
    return QStringLiteral("知道了");
}

bool recordPending()
{
    const QString item = QLatin1String(kPendingItem);
    return CHKeychain::save(item, QVariantMap{{kOrderedKey, true}});
}

bool isPending()
{
    return CHKeychain::load(QLatin1String(kPendingItem)).toMap().value(kOrderedKey).toBool();
}

void clearPending()
{
    CHKeychain::deleteItem(QLatin1String(kPendingItem));
    syncFolder(AppPaths::keychain());
}

void removeData()
{
    KZLOG_WARN("{}", "wiping this device's data");
    KZDBManager::closeDB();
    // Every stored default: the file goes once the open copy is dropped.
    const QString defaultsFile = UserDefaults::standardUserDefaults().filePath();
    UserDefaults::resetStandardUserDefaults();
    QFile::remove(defaultsFile);
    const QString documents = AppPaths::documents();
    if (!documents.isEmpty() && !QDir(documents).removeRecursively())
        KZLOG_ERROR("{}", "the Documents folder could not be removed completely");
    const QString downloads = AppPaths::caches() + QLatin1Char('/') + QLatin1String(KZFileManager::kDownloadRootName);
    if (!AppPaths::caches().isEmpty() && !QDir(downloads).removeRecursively())
        KZLOG_ERROR("{}", "the download cache could not be removed completely");
    removeKeychainItems();
    // Done on disk before the order may be cleared: a power cut after that
    // must not bring any of it back.
    for (const QString &folder : {QFileInfo(defaultsFile).absolutePath(), QFileInfo(documents).absolutePath(),
                                  AppPaths::caches(), AppPaths::keychain()})
        syncFolder(folder);
}

} // namespace KZDeviceWipe
