/*
 * Keeps the sub-app table T_DB_APPS and the install-folder table T_DB_APP_INSTALL. Rows are
 * written with the empty user id through kColumns and valuesOf, and appFrom reads them back into
 * KZAppModel. Most reads order by rowid, which serves as the display order; sequenceAllApps and
 * sequenceAppOrder rearrange apps by re-inserting rows. Single-column changes go through update(),
 * which matches rows by appId and the empty user id. The operations that test before writing
 * (insertAppModel, updateAppModel and record) do both inside one KZDBManager::transaction.
 */
#include "KZAppOperations.h"

#include "DateFormate.h"
#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"
#include "StringUtility.h"

#include <algorithm>

using KZDBTables::T_DB_APP_INSTALL;
using KZDBTables::T_DB_APPS;

namespace {

// Every row carries the empty user id; conditions on it keep to that.
QString noUser()
{
    return QStringLiteral("");
}

// A row with this name is left out of every list built from kListedApps and out of
// queryAppsByState.
const QString kWebviewName = QStringLiteral("webview");

// Columns some reads leave at the record's initial value.
enum ReadSkip { ReadAll = 0, SkipDownloadUrl = 1, SkipCategoryAndUserType = 2 };

// `skip` is a bit set of ReadSkip values, and a skipped field keeps the value of a fresh
// KZAppModel. Some column names differ from field names: description, hash, app_url and app_type
// feed appDescription, apphash, thirdAppLink and isThirdApp.
KZAppModel appFrom(const SqlRow &row, int skip = ReadAll)
{
    KZAppModel app;
    app.appId = row.text(QStringLiteral("appId"));
    app.appName = row.text(QStringLiteral("appName"));
    app.appIcon = row.text(QStringLiteral("appIcon"));
    app.version = row.text(QStringLiteral("version"));
    app.appDescription = row.text(QStringLiteral("description"));
    app.apphash = row.text(QStringLiteral("hash"));
    app.lastNotify = row.text(QStringLiteral("lastNotify"));
    app.lastNotifyTime = row.text(QStringLiteral("lastNotifyTime"));
    app.createTime = row.text(QStringLiteral("createTime"));
    if (!(skip & SkipDownloadUrl))
        app.downloadUrl = row.text(QStringLiteral("downloadUrl"));
    app.thirdAppLink = row.text(QStringLiteral("app_url"));
    app.appCode = row.text(QStringLiteral("appCode"));
    if (!(skip & SkipCategoryAndUserType)) {
        app.category = qint32(row.integer(QStringLiteral("category")));
        app.appUserType = qint32(row.integer(QStringLiteral("appUserType")));
    }
    app.state = qint32(row.integer(QStringLiteral("state")));
    app.isCollect = qint32(row.integer(QStringLiteral("isCollect")));
    app.unreadMsgNum = qint32(row.integer(QStringLiteral("unreadMsgNum")));
    app.topState = qint32(row.integer(QStringLiteral("topState")));
    app.isVq = quint64(qint32(row.integer(QStringLiteral("isVq"))));
    app.isDefaultApp = qint32(row.integer(QStringLiteral("isDefaultApp")));
    // fileSize is written as text (see valuesOf) and read back here as an integer.
    app.fileSize = row.integer(QStringLiteral("fileSize"));
    app.isLinkWithShake = row.flag(QStringLiteral("isLinkWithShake"));
    app.isHasUpdateMsg = row.flag(QStringLiteral("isHasUpdateMsg"));
    app.isNeedLogin = row.flag(QStringLiteral("isNeedLogin"));
    app.isForceUpdate = row.flag(QStringLiteral("isForceUpdate"));
    app.isThirdApp = row.flag(QStringLiteral("app_type"));
    return app;
}

// Stored columns in insert order, and the record's values for them.
const char *const kColumns[] = {
    "userId",        "appId",       "appName",      "appIcon",      "category",   "version",         "description",
    "state",         "hash",        "isCollect",    "unreadMsgNum", "topState",   "isLinkWithShake", "isHasUpdateMsg",
    "createTime",    "appUserType", "downloadUrl",  "isNeedLogin",  "lastNotify", "lastNotifyTime",  "fileSize",
    "isForceUpdate", "isVq",        "isDefaultApp", "app_type",     "app_url",    "appCode"};

// This list must hold exactly kColumns' 27 columns in the same order, because insertStatement and
// updateAppModel bind these values by position; a field added to one list needs adding to the
// other.
QVariantList valuesOf(const KZAppModel &app)
{
    return {noUser(),
            app.appId,
            app.appName,
            app.appIcon,
            app.category,
            app.version,
            app.appDescription,
            app.state,
            app.apphash,
            app.isCollect,
            app.unreadMsgNum,
            app.topState,
            app.isLinkWithShake ? 1 : 0,
            app.isHasUpdateMsg ? 1 : 0,
            app.createTime,
            app.appUserType,
            app.downloadUrl,
            app.isNeedLogin ? 1 : 0,
            app.lastNotify,
            app.lastNotifyTime,
            QString::number(app.fileSize), // a text column
            app.isForceUpdate ? 1 : 0,
            qint64(app.isVq),
            app.isDefaultApp,
            app.isThirdApp ? 1 : 0,
            app.thirdAppLink,
            app.appCode};
}

// One "?" per column, so the statement takes the 27 values of valuesOf.
QString insertStatement()
{
    QStringList columns;
    for (const char *column : kColumns)
        columns << QLatin1String(column);
    QStringList marks;
    marks.fill(QStringLiteral("?"), columns.size());
    return QStringLiteral("INSERT INTO %1 (%2) VALUES(%3)")
        .arg(T_DB_APPS, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
}

QString existStatement()
{
    // IS, unlike =, matches a NULL appId against a NULL parameter, so a row stored without an id
    // is still found.
    return QStringLiteral("SELECT * FROM %1 WHERE userId = ? AND appId IS ?").arg(T_DB_APPS);
}

// An empty condition gives no WHERE clause. Rowid order is insert order, as rearranged by the
// sequencing methods.
QList<KZAppModel> select(const QString &condition, const QVariantList &values, int skip = ReadAll)
{
    const QString where = condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition;
    const QList<SqlRow> rows =
        KZDBManager::query(QStringLiteral("SELECT * FROM %1%2 ORDER BY rowid").arg(T_DB_APPS, where), values);
    QList<KZAppModel> apps;
    apps.reserve(rows.size());
    for (const SqlRow &row : rows)
        apps.append(appFrom(row, skip));
    return apps;
}

// When several rows share an id, the last in rowid order wins.
std::optional<KZAppModel> lastOf(const QList<KZAppModel> &apps)
{
    if (apps.isEmpty())
        return std::nullopt;
    return apps.last();
}

// Updates the rows of one app id.
bool update(const QString &assignments, QVariantList values, const QString &appId)
{
    // Assignment values come first, then appId and the empty user id for the WHERE placeholders;
    // for example, updateAppMsgNum binds {msgNum, appId, noUser()}.
    values << appId << noUser();
    return KZDBManager::execute(
        QStringLiteral("UPDATE %1 SET %2 WHERE appId IS ? AND userId = ?").arg(T_DB_APPS, assignments), values);
}

void warnIfBlank(const QString &value, const char *operation)
{
    // This only logs; callers go on with the blank value.
    if (StringUtility::isBlankString(value))
        KZLOG_WARN("{}: blank app id or name", operation);
}

bool isWebview(const KZAppModel &app)
{
    return app.appName == kWebviewName;
}

} // namespace

bool KZAppOperations::insertAppModel(const KZAppModel &model)
{
    // Test and insert in one step, so two racing inserts of an id store one row.
    bool exists = false;
    // Returning false from the lambda ends the transaction without the insert. `exists` tells an
    // id that is already stored apart from a failed query or insert, so only the failure logs an
    // error.
    const bool stored = KZDBManager::transaction([&](SqliteDatabase &db) {
        const auto rows = db.query(existStatement(), {noUser(), model.appId});
        if (!rows)
            return false;
        if (!rows->isEmpty()) {
            exists = true;
            return false;
        }
        return db.execute(insertStatement(), valuesOf(model));
    });
    if (exists)
        KZLOG_INFO("亲，这款APPid = {} 已经在数据库里啦", model.appId);
    else if (!stored)
        KZLOG_ERROR("insert AppModel is Failed!!!");
    return stored;
}

bool KZAppOperations::queryAppIsAlreadyExist(const QString &appId)
{
    return !KZDBManager::query(existStatement(), {noUser(), appId}).isEmpty();
}

bool KZAppOperations::deleteAppModelByAppId(const QString &appId)
{
    warnIfBlank(appId, "deleteAppModelByAppId");
    const bool ok = KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE appId IS ?").arg(T_DB_APPS), {appId});
    if (!ok)
        KZLOG_ERROR("deleteAppModelByAppId is Failed!!!");
    return ok;
}

namespace {

enum class Recording { Replace, OnlyWhereNone };

// Test and write in one step: a folder is one app's at every moment.
bool record(const QString &appId, const QString &identity, Recording how)
{
    // An empty identity is refused before any table access.
    if (identity.isEmpty()) {
        KZLOG_ERROR("the install folder of {} could not be recorded: no folder", appId);
        return false;
    }
    QString holder;
    bool held = false;
    const bool ok = KZDBManager::transaction([&](SqliteDatabase &db) {
        // The table is created inside the transaction, so the first record works with no separate
        // set-up step.
        if (!db.execute(KZAppOperations::installTableStatement()))
            return false;
        if (how == Recording::OnlyWhereNone) {
            const auto own =
                db.query(QStringLiteral("SELECT 1 FROM %1 WHERE appId IS ?").arg(T_DB_APP_INSTALL), {appId});
            // `own` is nullopt when the query fails. `held` marks the case where the app already
            // has a folder, which returns false but is not logged as a failure.
            if (!own || !own->isEmpty()) {
                held = own.has_value();
                return false;
            }
        }
        // "IS NOT ?" excludes the app's own row, so recording the same folder again for the same
        // app passes. A different app holding the folder stops the write, and that app is named in
        // the log.
        const auto other = db.query(
            QStringLiteral("SELECT appId FROM %1 WHERE folder = ? AND appId IS NOT ? LIMIT 1").arg(T_DB_APP_INSTALL),
            {identity, appId});
        if (!other)
            return false;
        if (!other->isEmpty()) {
            holder = other->first().text(QStringLiteral("appId"));
            return false;
        }
        // appId is the primary key, so REPLACE swaps an app's old folder for the new one instead
        // of adding a second row.
        return db.execute(
            QStringLiteral("INSERT OR REPLACE INTO %1 (appId, folder) VALUES (?, ?)").arg(T_DB_APP_INSTALL),
            {appId, identity});
    });
    if (!holder.isNull())
        KZLOG_ERROR("the folder at {}'s path is the installation of {}: not recorded", appId, holder);
    else if (!ok && !held)
        KZLOG_ERROR("the install folder of {} could not be recorded", appId);
    return ok;
}

} // namespace

bool KZAppOperations::recordInstall(const QString &appId, const QString &identity)
{
    return record(appId, identity, Recording::Replace);
}

bool KZAppOperations::recordEarlierInstall(const QString &appId, const QString &identity)
{
    return record(appId, identity, Recording::OnlyWhereNone);
}

// The argument is matched against the appId column.
bool KZAppOperations::deleteInstallRecord(const QString &folderId)
{
    // Fails where nothing was ever installed (no table): nothing to forget.
    return KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE appId IS ?").arg(T_DB_APP_INSTALL), {folderId});
}

QString KZAppOperations::installTableStatement()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1(appId text PRIMARY KEY, folder text)").arg(T_DB_APP_INSTALL);
}

QString KZAppOperations::recordedInstall(const QString &appId)
{
    const QList<SqlRow> rows =
        KZDBManager::query(QStringLiteral("SELECT folder FROM %1 WHERE appId IS ?").arg(T_DB_APP_INSTALL), {appId});
    return rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("folder"));
}

QString KZAppOperations::installRecordedAt(const QString &identity)
{
    const QList<SqlRow> rows = KZDBManager::query(
        QStringLiteral("SELECT appId FROM %1 WHERE folder = ? LIMIT 1").arg(T_DB_APP_INSTALL), {identity});
    // LIMIT 1 keeps one row; record refuses a folder another app already holds.
    return rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("appId"));
}

std::optional<KZAppModel> KZAppOperations::queryApp(const QString &appId)
{
    warnIfBlank(appId, "queryApp");
    return lastOf(select(QStringLiteral("appId IS ?"), {appId}));
}

std::optional<KZAppModel> KZAppOperations::queryAppByName(const QString &appName)
{
    warnIfBlank(appName, "queryAppByName");
    return lastOf(select(QStringLiteral("appName IS ?"), {appName}));
}

QList<KZAppModel> KZAppOperations::queryAppsByState(qint32 state, const QString &userId)
{
    // userId does not narrow the query.
    Q_UNUSED(userId)
    const bool present = state == KZAppStateInstalled;
    // The installed case takes every row at or above KZAppStateDownloading and then filters, so a
    // downloading row that is an update (isHasUpdateMsg set) counts as present. Any other state is
    // matched exactly.
    QList<KZAppModel> apps = present ? select(QStringLiteral("state >= ?"), {KZAppStateDownloading})
                                     : select(QStringLiteral("state = ?"), {state});
    apps.removeIf([present](const KZAppModel &app) {
        // A first download is not on the device yet; an update under way is.
        return isWebview(app) || (present && app.state == KZAppStateDownloading && !app.isHasUpdateMsg);
    });
    // updateAppState writes createTime as "yyyy-MM-dd HH:mm:ss", whose text order is time order.
    // stable_sort keeps rowid order among equal times.
    if (present)
        std::stable_sort(apps.begin(), apps.end(),
                         [](const KZAppModel &a, const KZAppModel &b) { return a.createTime < b.createTime; });
    return apps;
}

namespace {

// IS NOT: a row without a name is still listed.
const QString kListedApps = QStringLiteral("appName IS NOT ? AND (isDefaultApp = ? OR isDefaultApp = ? OR "
                                           "(isDefaultApp = ? AND (state = ? OR state = ?)))");

// Six values fill kListedApps' six placeholders in order: the hidden name; isDefaultApp 1 and 2,
// listed in any state; and isDefaultApp 0, listed only when Installed or Updatable.
QVariantList listedAppValues()
{
    return {kWebviewName, 1, 2, 0, KZAppStateInstalled, KZAppStateUpdatable};
}

} // namespace

QList<KZAppModel> KZAppOperations::queryAllApps()
{
    return select(kListedApps, listedAppValues());
}

QList<KZAppRowState> KZAppOperations::queryAllAppVersions()
{
    QList<KZAppRowState> apps;
    // Columns are read by position, matching the SELECT list.
    KZDBManager::queryEach(
        QStringLiteral("SELECT appId, version FROM %1 WHERE %2 ORDER BY rowid").arg(T_DB_APPS, kListedApps),
        listedAppValues(), [&apps](const SqlCursor &row) {
            KZAppRowState &app = apps.emplaceBack();
            app.appId = row.text(0);
            app.version = row.text(1);
        });
    return apps;
}

QList<KZAppRowState> KZAppOperations::queryAllAppStates()
{
    QList<KZAppRowState> apps;
    KZDBManager::queryEach(
        QStringLiteral("SELECT appId, version, state, isHasUpdateMsg FROM %1 WHERE %2 ORDER BY rowid")
            .arg(T_DB_APPS, kListedApps),
        listedAppValues(), [&apps](const SqlCursor &row) {
            KZAppRowState &app = apps.emplaceBack();
            app.appId = row.text(0);
            app.version = row.text(1);
            app.state = qint32(row.integer(2));
            app.isHasUpdateMsg = row.flag(3);
        });
    return apps;
}

QList<KZAppTile> KZAppOperations::queryAllAppTiles()
{
    QList<KZAppTile> apps;
    // The position argument is ignored; each row is appended to the list.
    queryAllAppTiles([&apps](qsizetype) -> KZAppTile & { return apps.emplaceBack(); });
    return apps;
}

qsizetype KZAppOperations::queryAllAppTiles(const std::function<KZAppTile &(qsizetype position)> &tileAt)
{
    // Read row by row: thousands of apps make no row values of their own.
    qsizetype count = 0;
    KZDBManager::queryEach(
        QStringLiteral("SELECT appId, appName, appIcon, state, isDefaultApp, isHasUpdateMsg FROM %1 WHERE %2 "
                       "ORDER BY rowid")
            .arg(T_DB_APPS, kListedApps),
        listedAppValues(), [&tileAt, &count](const SqlCursor &row) {
            // `tileAt` is called with 0, 1, 2, … in row order and must return a tile that stays
            // valid while it is filled. The returned count is the number of rows handed out.
            KZAppTile &app = tileAt(count++);
            row.readText(0, app.appId);
            row.readText(1, app.appName);
            row.readText(2, app.appIcon);
            app.state = qint32(row.integer(3));
            app.isDefaultApp = qint32(row.integer(4));
            app.isHasUpdateMsg = row.flag(5);
        });
    return count;
}

std::optional<KZAppModel> KZAppOperations::queryShakeAllApps()
{
    // Reads every row in rowid order, with no WHERE, and returns the first one linked with shake.
    for (const KZAppModel &app : select(QString(), {}, SkipDownloadUrl))
        if (app.isLinkWithShake)
            return app;
    return std::nullopt;
}

QList<KZAppModel> KZAppOperations::queryAppWithNoUrlMessage()
{
    QList<KZAppModel> apps = select(QStringLiteral("userId = ?"), {noUser()}, SkipDownloadUrl);
    // An absent time counts as a notice; only the empty text means none.
    apps.removeIf([](const KZAppModel &app) { return !app.lastNotifyTime.isNull() && app.lastNotifyTime.isEmpty(); });
    // Sorts newest text first. A null time compares equal to the empty string, so those rows go
    // last.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const KZAppModel &a, const KZAppModel &b) { return a.lastNotifyTime > b.lastNotifyTime; });
    return apps;
}

bool KZAppOperations::queryAppIsLinkWithShake(const QString &appId)
{
    return !KZDBManager::query(
                QStringLiteral("SELECT * FROM %1 WHERE userId = ? AND appId IS ? AND isLinkWithShake = ?")
                    .arg(T_DB_APPS),
                {noUser(), appId, 1})
                .isEmpty();
}

bool KZAppOperations::queryAppIsHasUpdateMsgFlag(const QString &appId)
{
    return !KZDBManager::query(QStringLiteral("SELECT * FROM %1 WHERE userId = ? AND appId IS ? AND isHasUpdateMsg = ?")
                                   .arg(T_DB_APPS),
                               {noUser(), appId, 1})
                .isEmpty();
}

bool KZAppOperations::updateAppState(qint32 state, const QString &appId)
{
    // Reaching Installed also stamps createTime, which orders the installed list in
    // queryAppsByState.
    if (state == KZAppStateInstalled)
        return update(QStringLiteral("state = ?, createTime = ?"),
                      {state, DateFormate::GetCurrentTime(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}, appId);
    return update(QStringLiteral("state = ?"), {state}, appId);
}

bool KZAppOperations::updateLinkWithShakeAppId(const QString &appId, qint64 shake)
{
    warnIfBlank(appId, "updateLinkWithShakeAppId");
    const bool ok = update(QStringLiteral("isLinkWithShake = ?"), {shake}, appId);
    if (!ok)
        KZLOG_ERROR("updata AppDB isLinkWithShake is Failed!!!");
    return ok;
}

bool KZAppOperations::linkOnlyWithShake(const QString &appId)
{
    if (StringUtility::isBlankString(appId))
        return false;
    return KZDBManager::transaction([&](SqliteDatabase &db) {
        // Both updates run in one transaction, so no committed state has two apps linked by this
        // call. A blank appId returns false before any row is touched.
        return db.execute(QStringLiteral("UPDATE %1 SET isLinkWithShake = 0 WHERE isLinkWithShake != 0").arg(T_DB_APPS),
                          {}) &&
               db.execute(QStringLiteral("UPDATE %1 SET isLinkWithShake = 1 WHERE appId = ?").arg(T_DB_APPS), {appId});
    });
}

bool KZAppOperations::updateAppMsgNum(const QString &appId, quint64 msgNum)
{
    return update(QStringLiteral("unreadMsgNum = ?"), {qint64(msgNum)}, appId);
}

bool KZAppOperations::updateAppNotifyLastTime(const QString &lastTime, const QString &content, const QString &appId)
{
    return update(QStringLiteral("lastNotifyTime = ?, lastNotify = ?"), {lastTime, content}, appId);
}

// The three overloads each set isHasUpdateMsg and differ in which of version, downloadUrl, state,
// hash and isForceUpdate they also write.
bool KZAppOperations::updateAPPUpdateMsg(const QString &appId, quint64 isHasUpdateMsg, const QString &updateUrl,
                                         const QString &version, qint64 appState, const QString &hash,
                                         bool isForceUpdate)
{
    return update(QStringLiteral("isHasUpdateMsg = ?, downloadUrl = ?, version = ?, state = ?, hash = ?, "
                                 "isForceUpdate = ?"),
                  {qint64(isHasUpdateMsg), updateUrl, version, appState, hash, isForceUpdate ? 1 : 0}, appId);
}

bool KZAppOperations::updateAPPUpdateMsg(const QString &appId, quint64 isHasUpdateMsg, const QString &updateUrl,
                                         qint64 appState, const QString &hash, bool isForceUpdate)
{
    return update(QStringLiteral("isHasUpdateMsg = ?, downloadUrl = ?, state = ?, hash = ?, isForceUpdate = ?"),
                  {qint64(isHasUpdateMsg), updateUrl, appState, hash, isForceUpdate ? 1 : 0}, appId);
}

bool KZAppOperations::updateAPPUpdateMsg(const QString &appId, quint64 isHasUpdateMsg)
{
    return update(QStringLiteral("isHasUpdateMsg = ?"), {qint64(isHasUpdateMsg)}, appId);
}

bool KZAppOperations::updateAPPVersion(const QString &appId, const QString &newVersion)
{
    return update(QStringLiteral("version = ?"), {newVersion}, appId);
}

void KZAppOperations::updateAppAllContent(const KZAppModel &model)
{
    // The result of update is dropped.
    update(QStringLiteral("appName = ?, appIcon = ?, description = ?, version = ?, downloadUrl = ?"),
           {model.appName, model.appIcon, model.appDescription, model.version, model.downloadUrl}, model.appId);
}

bool KZAppOperations::updateIsDefaultApp(const QString &appId, qint32 isDefault, const QString &downloadUrl)
{
    return update(QStringLiteral("isDefaultApp = ?, downloadUrl = ?"), {isDefault, downloadUrl}, appId);
}

bool KZAppOperations::updateSyncAppState(const QString &appId)
{
    // Moves a row from isDefaultApp 0 to 2, and only while it is 0. kListedApps lists 2 in any
    // state, while 0 needs Installed or Updatable.
    return KZDBManager::execute(
        QStringLiteral("UPDATE %1 SET isDefaultApp = ? WHERE isDefaultApp = ? AND appId IS ? AND userId = ?")
            .arg(T_DB_APPS),
        {2, 0, appId, noUser()});
}

bool KZAppOperations::sequenceAllApps(const QList<KZAppModel> &apps)
{
    // One transaction: a failed insert leaves the old arrangement in place.
    const bool committed = KZDBManager::transaction([&](SqliteDatabase &db) {
        // Drops rows with isDefaultApp above 0 or state above 1, then inserts `apps` in list order
        // so rowid order follows the list. Any failed step returns false, and the transaction
        // keeps the old rows.
        if (!db.execute(QStringLiteral("DELETE FROM %1 WHERE isDefaultApp > ? OR state > ?").arg(T_DB_APPS), {0, 1}))
            return false;
        const QString insert = insertStatement();
        for (const KZAppModel &app : apps)
            if (!db.execute(insert, valuesOf(app)))
                return false;
        return true;
    });
    // An empty list still commits the delete but returns false.
    return committed && !apps.isEmpty();
}

bool KZAppOperations::sequenceAppOrder(const QStringList &appIds)
{
    // Rows read back by rowid: a row copied to the end takes the next one.
    return KZDBManager::transaction([&](SqliteDatabase &db) {
        // Each named app's rows are copied to the end and the originals deleted, so named apps end
        // up after unnamed ones, in the order given. For example, rowid order A, B, C with appIds
        // [C, A] becomes B, C, A.
        for (const QString &appId : appIds) {
            const std::optional<QList<SqlRow>> rows = db.query(
                QStringLiteral("SELECT rowid AS rid FROM %1 WHERE appId = ? ORDER BY rowid").arg(T_DB_APPS), {appId});
            if (!rows)
                return false;
            for (const SqlRow &row : *rows) {
                // The rowid is read under the alias rid and bound back unchanged.
                const QVariant rowid = row.value(QStringLiteral("rid"));
                if (!db.execute(QStringLiteral("INSERT INTO %1 SELECT * FROM %1 WHERE rowid = ?").arg(T_DB_APPS),
                                {rowid}) ||
                    !db.execute(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(T_DB_APPS), {rowid}))
                    return false;
            }
        }
        return true;
    });
}

bool KZAppOperations::updateCollectApp(const QString &appId, qint64 isCollect)
{
    warnIfBlank(appId, "updateCollectApp");
    const bool ok = update(QStringLiteral("isCollect = ?"), {isCollect}, appId);
    if (!ok)
        KZLOG_ERROR("updata AppDB isCollect is Failed!!!");
    return ok;
}

bool KZAppOperations::updateTopStateApp(const QString &appId, qint64 topState)
{
    warnIfBlank(appId, "updateTopStateApp");
    const bool ok = update(QStringLiteral("topState = ?"), {topState}, appId);
    if (!ok)
        KZLOG_ERROR("updata AppDB isTopState is Failed!!!");
    return ok;
}

QList<KZAppModel> KZAppOperations::queryCollectAllApps()
{
    QList<KZAppModel> collected = select(QString(), {});
    collected.removeIf([](const KZAppModel &app) { return app.isCollect == 0; });
    QList<KZAppModel> first, second, rest;
    // Walking backward puts topState 2 and 1 rows in highest-rowid-first order, while prepending
    // the rest restores their rowid order. For example, a(2), b(0), c(2), d(1) in rowid order
    // gives c, a, d, b.
    for (auto it = collected.crbegin(); it != collected.crend(); ++it) {
        if (it->topState == 2)
            first.append(*it);
        else if (it->topState == 1)
            second.append(*it);
        else
            rest.prepend(*it);
    }
    return first + second + rest;
}

bool KZAppOperations::updateAppModel(const KZAppModel &model)
{
    QStringList assignments;
    for (const char *column : kColumns)
        assignments << QLatin1String(column) + QStringLiteral(" = ?");
    // valuesOf's 27 values fill the SET list built from kColumns, and appId is appended for the
    // WHERE.
    QVariantList updateValues = valuesOf(model);
    updateValues << model.appId;
    const QString rewrite =
        QStringLiteral("UPDATE %1 SET %2 WHERE appId IS ?").arg(T_DB_APPS, assignments.join(QStringLiteral(", ")));
    // Test and write in one step, like insertAppModel.
    const bool ok = KZDBManager::transaction([&](SqliteDatabase &db) {
        const auto rows = db.query(existStatement(), {noUser(), model.appId});
        if (!rows)
            return false;
        // An absent row is inserted; a present one is rewritten whole, with userId set to the
        // empty user id. The rewrite matches by appId alone.
        return rows->isEmpty() ? db.execute(insertStatement(), valuesOf(model)) : db.execute(rewrite, updateValues);
    });
    if (!ok)
        KZLOG_ERROR("update Failed!!!");
    return ok;
}

bool KZAppOperations::updateHashWithAppId(const QString &appId, const QString &hash)
{
    warnIfBlank(appId, "updateHashWithAppId");
    const bool ok = update(QStringLiteral("hash = ?"), {hash}, appId);
    if (!ok)
        KZLOG_ERROR("updateHashValueWithAppId is Failed!!!");
    return ok;
}

bool KZAppOperations::updateFileSize(qint64 fileSize, const QString &appId)
{
    warnIfBlank(appId, "updateFileSize");
    // Stored as text, as in valuesOf.
    const bool ok = update(QStringLiteral("fileSize = ?"), {QString::number(fileSize)}, appId);
    if (!ok)
        KZLOG_ERROR("updateFileSize is Failed!!!");
    return ok;
}

QList<KZAppModel> KZAppOperations::queryDefaultApps(qint32 isDefault)
{
    // category and appUserType keep their initial values in the records returned.
    return select(QStringLiteral("isDefaultApp = ?"), {isDefault}, SkipCategoryAndUserType);
}
