#pragma once

#include "KZAppModel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What orders an app in the store's list, and its version for the list
// request: thousands of installed apps cost no full record each.
struct KZAppRowState {
    QString appId;
    QString version;
    qint32 state = KZAppStateNotInstalled;
    bool isHasUpdateMsg = false;
};

// The sub-app catalogue in T_DB_APPS, one device-wide list (userId always "").
// Lists come in the order the rows were stored unless said otherwise; the
// user's arrangement of the catalogue is kept as that order.
class KZAppOperations {
public:
    // Stores the record unless its id is stored already (then false, row kept).
    static bool insertAppModel(const KZAppModel &model);
    static bool queryAppIsAlreadyExist(const QString &appId);
    // The app's rows alone: its install record stays (a row written again
    // is the same installation).
    static bool deleteAppModelByAppId(const QString &appId);
    // The app's install folder as the installer placed it ("device:inode"),
    // kept across runs; empty when none is recorded. A folder recorded for
    // one app is never recorded for another: false, and nothing changes.
    // The installer's record replaces the app's earlier one.
    static bool recordInstall(const QString &appId, const QString &identity);
    // A folder found at start for an app an earlier version installed:
    // recorded only where the app has no record.
    static bool recordEarlierInstall(const QString &appId, const QString &identity);
    static QString recordedInstall(const QString &appId);
    // The statement that makes the table of install records.
    static QString installTableStatement();
    // The folder id whose install record names that folder; empty when none.
    static QString installRecordedAt(const QString &identity);
    // An uninstall's step, the one that removes an install record; by the
    // folder's name ("webview" for the portal's page). False also where
    // nothing was ever installed.
    static bool deleteInstallRecord(const QString &folderId);
    // The last row with that id or name, nullopt when none.
    static std::optional<KZAppModel> queryApp(const QString &appId);
    static std::optional<KZAppModel> queryAppByName(const QString &appName);
    // Apps in one state; KZAppStateInstalled stands for every app present on
    // the device (updates under way included), oldest install first. The user
    // id is not used.
    static QList<KZAppModel> queryAppsByState(qint32 state, const QString &userId);
    // The catalogue the user sees: default and synchronised apps in any state,
    // the user's own apps once installed; never "webview".
    static QList<KZAppModel> queryAllApps();
    // The same apps with only what a tile of the app grid shows.
    static QList<KZAppTile> queryAllAppTiles();
    // Reads them into the tiles that tileAt gives for each position in turn;
    // a tile whose texts are stored unchanged keeps them (a list read again
    // makes no new texts). Returns how many were read.
    static qsizetype queryAllAppTiles(const std::function<KZAppTile &(qsizetype position)> &tileAt);
    // The same apps with only their id and version (state and flag left
    // unread).
    static QList<KZAppRowState> queryAllAppVersions();
    // The same apps with only their id, version, state and update flag: what
    // the store's list orders them by; a row reads the rest when it is shown.
    static QList<KZAppRowState> queryAllAppStates();
    // The first app linked with shaking, nullopt when none.
    static std::optional<KZAppModel> queryShakeAllApps();
    // Apps with a notice for the message centre, latest notice first.
    static QList<KZAppModel> queryAppWithNoUrlMessage();
    static bool queryAppIsLinkWithShake(const QString &appId);
    static bool queryAppIsHasUpdateMsgFlag(const QString &appId);

    // Moving to KZAppStateInstalled also stamps createTime with the local time.
    static bool updateAppState(qint32 state, const QString &appId);
    static bool updateLinkWithShakeAppId(const QString &appId, qint64 shake);
    // Links shaking with this app alone: every other link goes first, in the
    // same transaction.
    static bool linkOnlyWithShake(const QString &appId);
    static bool updateAppMsgNum(const QString &appId, quint64 msgNum);
    static bool updateAppNotifyLastTime(const QString &lastTime, const QString &content, const QString &appId);
    static bool updateAPPUpdateMsg(const QString &appId, quint64 isHasUpdateMsg, const QString &updateUrl,
                                   const QString &version, qint64 appState, const QString &hash, bool isForceUpdate);
    static bool updateAPPUpdateMsg(const QString &appId, quint64 isHasUpdateMsg, const QString &updateUrl,
                                   qint64 appState, const QString &hash, bool isForceUpdate);
    static bool updateAPPUpdateMsg(const QString &appId, quint64 isHasUpdateMsg);
    static bool updateAPPVersion(const QString &appId, const QString &newVersion);
    // Name, icon, description, version and package address from the record.
    static void updateAppAllContent(const KZAppModel &model);
    static bool updateIsDefaultApp(const QString &appId, qint32 isDefault, const QString &downloadUrl);
    // An app installed by the user becomes a synchronised one; others stay.
    static bool updateSyncAppState(const QString &appId);
    // Stores the user's arrangement: the arranged apps are replaced by the list,
    // in its order, all or nothing. False for an empty list (the arranged apps
    // are still removed).
    static bool sequenceAllApps(const QList<KZAppModel> &apps);
    // Stores an arrangement as the order of the rows alone: the rows of the
    // listed ids move, unchanged, after all others in the list's order; rows
    // of other ids stay. All or nothing.
    static bool sequenceAppOrder(const QStringList &appIds);
    static bool updateCollectApp(const QString &appId, qint64 isCollect);
    static bool updateTopStateApp(const QString &appId, qint64 topState);
    // Favourites: pinned-first, then pinned-second (each newest first), then
    // the others in stored order.
    static QList<KZAppModel> queryCollectAllApps();

    // Rewrites the stored rows of the record's id, or stores it when new.
    static bool updateAppModel(const KZAppModel &model);
    static bool updateHashWithAppId(const QString &appId, const QString &hash);
    static bool updateFileSize(qint64 fileSize, const QString &appId);
    // Every app of one kind (isDefaultApp).
    static QList<KZAppModel> queryDefaultApps(qint32 isDefault);
};
