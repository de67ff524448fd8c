#include "KZDeviceWipe.h"

#include "AppPaths.h"
#include "CHKeychain.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "Logging.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

namespace KZDeviceWipe {

namespace {
const QString kOrderedKey = QStringLiteral("ordered");
} // namespace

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
}

} // namespace KZDeviceWipe
