#include "KZLocalState.h"

#include "AppPaths.h"
#include "CHKeychain.h"
#include "DamagedFiles.h"
#include "GlobalData.h"
#include "KZDeviceWipe.h"
#include "KZDownLoadManager.h"
#include "KZRemoteScreen.h"
#include "KZSettingOperations.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "ReservedNames.h"
#include "StringUtility.h"
#include "VfsStore.h"

#include <QDir>
#include <QUuid>

#include <string_view>

// The wipe leaves the device's id.
static_assert(std::string_view(KZLocalState::kKeychainItem) == KZDeviceWipe::kDeviceItem);

void KZLocalState::getUserSettingMode()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    for (const KZSettingModel &row : KZSettingOperations::querySettingDBData()) {
        settings.theme = row.theme;
        settings.fontSize = row.fontSize;
        settings.gespwdFlag = row.gespwdFlag;
        settings.slientModeFlag = row.slientModeFlag;
        settings.notificationFlag = row.notificationFlag;
        settings.soundFlag = row.soundFlag;
        settings.shakeFlag = row.shakeFlag;
        settings.rockFlag = row.rockFlag;
    }
}

void KZLocalState::initLocalFile()
{
    const QString documents = AppPaths::documents();
    const QString path = documents + QLatin1Char('/') + QLatin1String(ReservedNames::kLocalPackages);
    // A file, a link to nowhere or a link out of Documents in the folder's
    // place would fail every install: it is set aside.
    if (!DamagedFiles::ensureFolder(path, QStringLiteral("已安装应用的文件夹已损坏并已重建，需要时请重新下载应用。"),
                                    documents))
        KZLOG_ERROR("Error creating installLocationFile localFilePath {} - {}", path,
                    QStringLiteral("the folder cannot be made"));
    // The web apps' file store is a file of its own, never a link: one that
    // leads nowhere, out of Documents, or to another of the app's files (its
    // user folder, its database) is set aside, and the store makes a new one.
    const QString store = documents + QLatin1Char('/') + QLatin1String(ReservedNames::kFileStore);
    DamagedFiles::setAsideLink(store, QStringLiteral("应用共享的文件存储已损坏并已重建，应用保存的文件可能已丢失。"));
    // Before the first telling takes the home's notices: the store's notice
    // an earlier version left there and beside the store is told once.
    VfsStore::dropNoticeNotedElsewhere(store);
    KZDownLoadManager::repairInterruptedInstalls();
}

void KZLocalState::getDeviceToken()
{
    GlobalData &state = GlobalData::shareInstance();
    const QVariantMap item = CHKeychain::load(QLatin1String(kKeychainItem)).toMap();
    QString token;
    if (item.contains(QLatin1String(kDeviceTokenKey)))
        token = KZThreeDESCrypt::decrypt(item.value(QLatin1String(kDeviceTokenKey)).toString()).value_or(QString());
    if (StringUtility::isBlankString(token)) {
        state.deviceUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        saveDeviceToken();
    } else {
        state.deviceUUID = token;
    }
    KZLOG_INFO("您的设备id是--->{}", Logging::masked(state.deviceUUID));
}

void KZLocalState::saveDeviceToken()
{
    // The stored value is always the session's id; the item is replaced whole
    // but keeps a raised remote lock.
    QVariantMap item{
        {QLatin1String(kDeviceTokenKey), KZThreeDESCrypt::encrypt(GlobalData::shareInstance().deviceUUID)}};
    const QVariant locked = CHKeychain::load(QLatin1String(kKeychainItem)).toMap().value(KZRemoteScreen::kLockedKey);
    if (locked.isValid())
        item.insert(QLatin1String(KZRemoteScreen::kLockedKey), locked);
    CHKeychain::save(QLatin1String(kKeychainItem), item);
}
