/*
 * Opens, creates, upgrades and repairs the app's SQLite database, and sends every statement
 * through one shared KZDBQueue. getDBQueue makes the queue on first use and reInitDBQueue swaps in
 * a new one; execute, query, queryEach and transaction each run a block on it, so callers never
 * hold a connection themselves. initDBSettings runs at start: it reads the stored version through
 * VersionOperations, then creates the tables, upgrades them step by step with runStep, restores
 * missing tables and default rows, or sets a damaged file aside and salvages it into fresh tables.
 * The queue has to be released before OpenSSL's at-exit clean-up runs.
 */
#include "KZDBManager.h"

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "DatabaseSalvage.h"
#include "KZAppOperations.h"
#include "KZDBTables.h"
#include "KZFileManager.h"
#include "KZGespwdOperations.h"
#include "KZSettingOperations.h"
#include "Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/crypto.h>

#include <cstdlib>

using namespace KZDBTables;

namespace {

// The notice handed to DamagedFiles whenever a database or its stray link is set aside.
const QString kDamagedNotice = QStringLiteral("本地数据库已损坏并已重建，之前的消息和应用列表可能已丢失。");

// Guards g_queue only; the queue's own work runs outside this lock.
QMutex g_queueMutex;
std::shared_ptr<KZDBQueue> g_queue;

// The queue's thread enciphers fields with OpenSSL, so it must end before
// OpenSSL's own clean-up at exit: a thread that outlives it keeps its
// OpenSSL state for good, and a block still running would use OpenSSL after
// it. At-exit handlers run last-in first-out, so this one goes in after
// OpenSSL's.
void endQueueBeforeOpenSslAtExit()
{
    // The function-local static runs this block once, even with several threads calling.
    // Initialising OpenSSL first makes it register its own at-exit handler before ours, so ours
    // runs first.
    static const bool registered = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        std::atexit([] {
            std::shared_ptr<KZDBQueue> queue;
            QMutexLocker lock(&g_queueMutex);
            // The queue is taken out under the lock but released after unlock, at the end of the
            // lambda, so its teardown never holds the mutex.
            queue = std::exchange(g_queue, nullptr);
            lock.unlock();
        });
        return true;
    }();
    (void)registered;
}

struct TableDefinition {
    const char *name;
    const char *statement;
};

// Created columns of each table, in the order a new database makes them.
const TableDefinition kTables[] = {
    {T_DB_VERSION, "CREATE TABLE IF NOT EXISTS %@(VersionID integer PRIMARY KEY, VersionValue text)"},
    {T_DB_SERVER_CODE_QN,
     "CREATE TABLE IF NOT EXISTS %@(comId text PRIMARY KEY, comCode text, comName text, proCode text, zurOdirUrl "
     "text, downloadUrl text, uploadUrl text, pushServerUrl text, serverHostPort integer, ajaxUrl text, shareUrl "
     "text, portalType integer, portalAddress text)"},
    {T_DB_USER,
     "CREATE TABLE IF NOT EXISTS %@(userId text, oauthId text, username text, password text, roleType text, gespwd "
     "text, mobile text, nickName text, email text, userAddr text, consSortCode text, orgNo text, voltCode text, "
     "contractCap text, orgName text, elecType text, countyCode text, isDefault integer, aType text, aTypeName text)"},
    {T_DB_APPS,
     "CREATE TABLE IF NOT EXISTS %@(userId text, appId text, appName text, appIcon text, category integer, version "
     "text, description text, state integer, hash text, isCollect integer, unreadMsgNum integer, topState integer, "
     "isLinkWithShake integer, isHasUpdateMsg integer, createTime text, appUserType integer, downloadUrl text, "
     "isNeedLogin integer, lastNotify text, lastNotifyTime text, fileSize text, isForceUpdate integer, isVq integer)"},
    {T_DB_MESSAGE,
     "CREATE TABLE IF NOT EXISTS %@(userId text, messageId integer PRIMARY KEY AUTOINCREMENT, timeStamp text, "
     "content text, noticeStyle integer, readFlag integer, additionInfo integer, title text, version text, address "
     "text, readCount integer)"},
    {T_DB_APP_MESSAGE,
     "CREATE TABLE IF NOT EXISTS %@(userId text, appId text, messageId integer PRIMARY KEY AUTOINCREMENT, timeStamp "
     "text, content text, type integer, additionInfo integer, title text, version text, address text, subtitle "
     "text)"},
    {T_DB_SHELLCONFIG,
     "CREATE TABLE IF NOT EXISTS %@(userId text, theme integer, fontSize integer, gespwdFlag integer, slientModeFlag "
     "integer, notificationFlag integer, soundFlag integer, shakeFlag integer, rockFlag integer)"},
    {T_DB_GESTURE,
     "CREATE TABLE IF NOT EXISTS %@(userId text, gespwd text, tmpGespwd text, startTime text, unlockNum integer, "
     "isWait integer, isLock integer)"},
    {T_DB_NOURL_MSG,
     "CREATE TABLE IF NOT EXISTS %@(appId text, messageId integer PRIMARY KEY AUTOINCREMENT, timeStamp text, content "
     "text, type integer, additionInfo integer, title text, version text, address text, subtitle text, isReaded "
     "integer)"},
    {T_DB_NETFLOW, "CREATE TABLE IF NOT EXISTS %@(netFlow text, netStatus integer, timeStamp text, IOType integer)"},
    {T_DB_SHARE_FIRST, "CREATE TABLE IF NOT EXISTS %@(ShareID integer PRIMARY KEY, isFirst integer)"},
    {T_DB_SHAREKEYVALUE, "CREATE TABLE IF NOT EXISTS %@(shareKey text PRIMARY KEY, shareValue text)"},
    {T_DB_AREA,
     "CREATE TABLE IF NOT EXISTS %@(proId text PRIMARY KEY, areaId text, parentPro text, proCode text, proName text, "
     "roleCode text, isSelected integer)"},
    {T_DB_SERVER_CODE,
     "CREATE TABLE IF NOT EXISTS %@(comId text PRIMARY KEY, comCode text, comName text, proCode text, zurOdirUrl "
     "text, downloadUrl text, uploadUrl text, pushServerUrl text, serverHostPort integer, ajaxUrl text, shareUrl "
     "text, portalType integer, portalAddress text)"},
};

// Kept apart from kTables because upgrade step 5 makes this table, not the first creation pass.
const char *kExpressAppTable =
    "CREATE TABLE IF NOT EXISTS %@(userId text, appId text, appName text, expressAppType integer, appIconUrl text, "
    "app_type integer, app_url text, appCode text, state integer)";

// Replaces every "%@" with the table name; the statements use that marker rather than QString::arg
// placeholders.
QString fill(const QString &sql, const QString &tableName)
{
    QString statement = sql;
    return statement.replace(QStringLiteral("%@"), tableName);
}

// One upgrade step per number, adding the columns or table that version brought; numbers without a
// case do nothing. Steps run in rising order, so step 4's columns are added after step 3's.
void runStep(int step)
{
    switch (step) {
    case 2:
        KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD isDefaultApp integer"), T_DB_APPS);
        for (const char *table : {T_DB_SERVER_CODE_QN, T_DB_SERVER_CODE}) {
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD isUseWebview integer"), table);
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD useWebviewUrl text"), table);
        }
        break;
    case 3:
        for (const char *table : {T_DB_SERVER_CODE, T_DB_SERVER_CODE_QN}) {
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD needSafeConnect integer"), table);
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD safeConnectAddress text"), table);
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD safeConnectPort text"), table);
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD appConnectAddress text"), table);
            KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD appConnectPort text"), table);
        }
        break;
    case 4:
        KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD app_type integer"), T_DB_APPS);
        KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD app_url text"), T_DB_APPS);
        KZDBManager::alterTableData(QStringLiteral("ALTER TABLE %@ ADD appCode text"), T_DB_APPS);
        break;
    case 5:
        // Inside the upgrade's transaction, so on the queue's connection.
        if (!KZDBManager::execute(fill(QString::fromLatin1(kExpressAppTable), T_DB_EXPRESS_APP)))
            KZLOG_ERROR("createTable SQL is:{}", kExpressAppTable);
        break;
    default:
        break;
    }
}

// Tables of a current database that went missing come back empty with the
// columns of every upgrade; the other tables keep their rows.
void recreateMissingTables()
{
    // An empty list means the read failed, since a current database always has tables.
    QStringList present;
    for (const SqlRow &row : KZDBManager::query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
        present << row.text(QStringLiteral("name"));
    if (present.isEmpty())
        return; // unreadable: reported by the query
    QStringList missing;
    for (const TableDefinition &table : kTables)
        if (!present.contains(QLatin1String(table.name)))
            missing << QLatin1String(table.name);
    if (!present.contains(QLatin1String(T_DB_EXPRESS_APP)))
        missing << QLatin1String(T_DB_EXPRESS_APP);
    if (missing.isEmpty())
        return;
    KZLOG_ERROR("the database lacks the tables {}; they are made again, empty", missing.join(QStringLiteral(", ")));
    // Runs every CREATE TABLE IF NOT EXISTS and then every upgrade step from 2 up to the current
    // version, so a remade table gets the later columns too. Existing tables are left as they are
    // by IF NOT EXISTS, and the transaction returns true whatever single statements do.
    KZDBManager::transaction([](SqliteDatabase &db) {
        for (const TableDefinition &table : kTables)
            db.execute(fill(QString::fromLatin1(table.statement), QString::fromLatin1(table.name)));
        // Columns that exist already make their step fail, as intended.
        for (int step = 2; step < KZDBManager::versionNumber(QString::fromLatin1(KZDBManager::kCurrentVersion)); ++step)
            runStep(step);
        return true;
    });
}

// The message lists are read by app. The app's message list counts its
// messages, and the unread ones after every tap, from an index that holds
// every column those counts test, without reading the rows.
bool createMessageIndexes(SqliteDatabase &db)
{
    // Each message table gets an appId index; the app-message table also gets a covering index on
    // appId, userId, address and additionInfo.
    for (const char *table : {T_DB_APP_MESSAGE, T_DB_NOURL_MSG})
        if (!db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_appId ON %1(appId)").arg(table))) {
            KZLOG_ERROR("cannot index the messages: {}", db.lastError());
            return false;
        }
    if (!db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_listed ON %1(appId, userId, address, additionInfo)")
                        .arg(T_DB_APP_MESSAGE))) {
        KZLOG_ERROR("cannot index the messages: {}", db.lastError());
        return false;
    }
    return true;
}

// The province list is read by parent and by code; the traffic samples by
// network kind and time.
bool createIndexes(SqliteDatabase &db)
{
    createMessageIndexes(db);
    // The && chain stops at the first index that cannot be made; the message indexes are attempted
    // first, and their outcome does not change ok.
    const bool ok =
        db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_parentPro ON %1(parentPro)").arg(T_DB_AREA)) &&
        db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_proCode ON %1(proCode)").arg(T_DB_AREA)) &&
        db.execute(
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1_kindTime ON %1(netStatus, timeStamp)").arg(T_DB_NETFLOW));
    if (!ok)
        KZLOG_ERROR("cannot index the province list and the traffic samples: {}", db.lastError());
    return ok;
}

bool deleteDatabaseFile(const QString &path)
{
    // The journal, WAL and shared-memory companions go first, their removal results unchecked, so
    // no stale journal is applied to a new file at the same path.
    for (const char *companion : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(companion));
    // True when the main file is already gone or was removed.
    if (!QFile::exists(path) || QFile::remove(path))
        return true;
    KZLOG_ERROR("cannot delete the database file {}", path);
    return false;
}

void ensureDefaultRows();

// The app's own tables, as each was first made: a salvage looks for their
// pages where a damaged file lost their entries.
QList<DatabaseSalvage::OwnTable> ownTables()
{
    // Lists the kTables entries, the express-app table and the install-record table, each with the
    // statement that created it.
    QList<DatabaseSalvage::OwnTable> own;
    for (const TableDefinition &table : kTables)
        own << DatabaseSalvage::OwnTable{QLatin1String(table.name),
                                         fill(QString::fromLatin1(table.statement), QLatin1String(table.name))};
    own << DatabaseSalvage::OwnTable{QLatin1String(T_DB_EXPRESS_APP),
                                     fill(QString::fromLatin1(kExpressAppTable), QLatin1String(T_DB_EXPRESS_APP))};
    own << DatabaseSalvage::OwnTable{QLatin1String(T_DB_APP_INSTALL), KZAppOperations::installTableStatement()};
    return own;
}

// A damaged database is kept beside for whoever wants to look at it (with its
// journal files, so the copy stays whole), and fresh tables take its place.
void replaceDamagedDatabase(const QString &path)
{
    // Closed first so no connection keeps the damaged file open while it is moved.
    KZDBManager::closeDB();
    const std::optional<QString> aside = DamagedFiles::setAside(path, kDamagedNotice);
    if (!aside)
        return; // nothing may be made over it; the app runs on without storing
    // Each companion is renamed beside the set-aside copy under the same suffix, so copy and
    // journal stay a pair.
    for (const char *companion : {"-wal", "-shm", "-journal"})
        if (QFileInfo::exists(path + QLatin1String(companion)))
            QFile::rename(path + QLatin1String(companion), *aside + QLatin1String(companion));
    // Fresh tables are made before the salvage so it has a current schema to copy rows into.
    KZDBManager::createTables();
    DatabaseSalvage::salvage(*aside, ownTables(), AppPaths::tmp());
    // Adds a settings or gesture row only where none is present after the salvage.
    ensureDefaultRows();
}

// The whole file reads as a database: every page of every table and index.
// A file cut short passes the version read and fails here.
bool isIntact()
{
    bool intact = true;
    KZDBManager::getDBQueue()->inDatabase([&](SqliteDatabase &db) {
        // quick_check(1) reports at most one problem; a sound file gives a single row reading
        // "ok".
        const auto rows = db.query(QStringLiteral("PRAGMA quick_check(1)"));
        if (rows)
            intact = rows->size() == 1 && rows->first().text(QStringLiteral("quick_check")) == QLatin1String("ok");
        else
            intact = !db.lastErrorIsDamage();
        if (!intact)
            KZLOG_ERROR("the database fails its check: {}",
                        rows && !rows->isEmpty() ? rows->first().text(QStringLiteral("quick_check")) : db.lastError());
    });
    return intact;
}

// A database that lost a default row gets it back, so the settings and the
// gesture lock always have a row to update.
void ensureDefaultRows()
{
    if (KZSettingOperations::querySettingDBData().isEmpty())
        KZSettingOperations::insetOriginSettingDBData(QString::fromLatin1(KZDBManager::kDefaultUserId));
    if (!KZGespwdOperations::queryGespwdDBData())
        KZGespwdOperations::insetGespwdDBData(QString::fromLatin1(KZDBManager::kDefaultUserId));
}

} // namespace

QString KZDBManager::databasePath()
{
    // The database lives in the user file folder under a fixed name.
    return KZFileManager::userFilePath() + QStringLiteral("/IMDB.sqlite");
}

std::shared_ptr<KZDBQueue> KZDBManager::getDBQueue()
{
    // Registered before any queue can exist, so the at-exit order is set before the first queue is
    // made.
    endQueueBeforeOpenSslAtExit();
    QMutexLocker lock(&g_queueMutex);
    // Made on first use under the mutex, so two first callers share one queue. The caller gets a
    // shared_ptr, which keeps that queue alive even if reInitDBQueue replaces it meanwhile.
    if (!g_queue)
        g_queue = std::make_shared<KZDBQueue>(databasePath());
    return g_queue;
}

void KZDBManager::reInitDBQueue()
{
    endQueueBeforeOpenSslAtExit();
    // The new queue is built outside the lock, so the lock is held only for the swap.
    auto queue = std::make_shared<KZDBQueue>(databasePath());
    std::shared_ptr<KZDBQueue> old;
    {
        QMutexLocker lock(&g_queueMutex);
        // old is released after the lock scope ends, so any teardown it does never holds the
        // mutex.
        old = std::exchange(g_queue, queue);
    }
    // The old queue goes when its last user is done.
}

void KZDBManager::closeDB()
{
    std::shared_ptr<KZDBQueue> queue;
    {
        QMutexLocker lock(&g_queueMutex);
        queue = g_queue;
    }
    // The queue is copied under the lock and closed outside it; with no queue yet there is nothing
    // to close.
    if (queue)
        queue->close();
}

void KZDBManager::finishQueuedWrites()
{
    std::shared_ptr<KZDBQueue> queue;
    {
        QMutexLocker lock(&g_queueMutex);
        queue = g_queue;
    }
    // The block does nothing; the call returns once the queue has run it.
    if (queue)
        queue->inDatabase([](SqliteDatabase &) {});
}

void KZDBManager::createTables()
{
    // One transaction on the queue's connection: a new database is one commit,
    // and a failure leaves no half-made schema behind.
    const bool created = transaction([](SqliteDatabase &db) {
        for (const TableDefinition &table : kTables) {
            const QString statement = fill(QString::fromLatin1(table.statement), QString::fromLatin1(table.name));
            if (!db.execute(statement)) {
                KZLOG_ERROR("createTable SQL is:{} ({})", statement, db.lastError());
                return false;
            }
        }
        // Runs upgrade steps 2 up to the current version, adding every later column and the
        // express-app table, and stores the current version.
        updateDBTable(QString::fromLatin1(kCurrentVersion), QStringLiteral("2"));
        KZSettingOperations::insetOriginSettingDBData(QString::fromLatin1(kDefaultUserId));
        KZGespwdOperations::insetGespwdDBData(QString::fromLatin1(kDefaultUserId));
        return createIndexes(db);
    });
    if (created)
        KZLOG_INFO("succ to creating db tables");
    else
        KZLOG_ERROR("the database tables could not be created");
}

void KZDBManager::createTable(const QString &sql, const QString &tableName)
{
    // Opens its own connection to the file rather than going through the queue.
    SqliteDatabase db;
    if (!db.open(databasePath())) {
        KZLOG_ERROR("error when open db");
        return;
    }
    const QString statement = fill(sql, tableName);
    KZLOG_INFO("createTable SQL is:{}", statement);
    if (db.execute(statement))
        KZLOG_INFO("succ to creating db table");
    else
        KZLOG_ERROR("createTable SQL is:{}", sql);
}

void KZDBManager::alterTableData(const QString &sql, const QString &tableName)
{
    // A failure is logged at info level only, since steps rerun on columns that already exist are
    // expected to fail.
    if (execute(fill(sql, tableName)))
        KZLOG_INFO("ALTER Success");
    else
        KZLOG_INFO("ALTER Failed");
}

void KZDBManager::setDBVersion(const QString &version)
{
    // Adds a new row each time rather than updating one; readVersion reads the last row, so the
    // latest write wins.
    const bool ok = execute(QStringLiteral("INSERT INTO %1 (VersionValue) VALUES (?)").arg(T_DB_VERSION), {version});
    if (ok)
        KZLOG_INFO("setDBVersion is Success");
    else
        KZLOG_ERROR("setDBVersion is Failed");
}

int KZDBManager::versionNumber(const QString &version)
{
    // Reads an optional sign and the leading digits after trimming. Examples: "2.0" gives 2, "
    // -3x" gives -3, "abc" gives 0.
    qsizetype end = 0;
    const QString text = version.trimmed();
    if (end < text.size() && (text[end] == u'-' || text[end] == u'+'))
        ++end;
    while (end < text.size() && text[end].isDigit())
        ++end;
    return text.left(end).toInt();
}

void KZDBManager::updateDBTable(const QString &newVersion, const QString &oldVersion)
{
    // Steps whose column already exists fail and are logged; the rest of the
    // upgrade still counts, so the transaction always commits.
    transaction([&](SqliteDatabase &) {
        // Runs steps old through new minus one: old "3" and new "6" run steps 3, 4 and 5. When old
        // is not below new, no step runs but the version is still written.
        const int to = versionNumber(newVersion);
        for (int step = versionNumber(oldVersion); step < to; ++step)
            runStep(step);
        setDBVersion(QString::fromLatin1(kCurrentVersion));
        return true;
    });
}

void KZDBManager::initDBSettings()
{
    // The database is a file of the app's own, as its folder is: a link that
    // leads nowhere or out of Documents is set aside, and a new one made.
    DamagedFiles::setAsideStrayLink(databasePath(), kDamagedNotice, AppPaths::documents());
    // The queue is made again after any stray link is moved, so it opens whatever is at the path
    // now.
    reInitDBQueue();
    const QString path = databasePath();
    const QFileInfo file(path);
    // A dangling link is not reported as existing but is a symlink, so it goes to the not-a-file
    // branch and is replaced rather than created over.
    if (!file.exists() && !file.isSymLink()) {
        createTables();
        return;
    }
    if (!file.isFile()) {
        KZLOG_ERROR("the database {} is not a file", path);
        replaceDamagedDatabase(path);
        return;
    }
    const VersionOperations::VersionRead read = VersionOperations::readVersion();
    // A file whose version reads but which fails the check is replaced before any upgrade touches
    // it.
    if (read.result == VersionOperations::ReadResult::Found && !isIntact()) {
        replaceDamagedDatabase(path);
        return;
    }
    // The current version: only missing tables, default rows and indexes are restored, and no
    // upgrade runs.
    if (read.result == VersionOperations::ReadResult::Found && read.value == QLatin1String(kCurrentVersion)) {
        recreateMissingTables();
        ensureDefaultRows();
        getDBQueue()->inDatabase([](SqliteDatabase &db) { createIndexes(db); });
        return;
    }
    // The remaining cases may delete or replace the file, so the connection is closed first.
    closeDB();
    switch (read.result) {
    case VersionOperations::ReadResult::Failed:
        // Never throw away a database we merely failed to read.
        KZLOG_ERROR("the database version cannot be read; the database is kept as it is");
        return;
    case VersionOperations::ReadResult::Damaged:
        replaceDamagedDatabase(path);
        return;
    case VersionOperations::ReadResult::Missing:
        // No version table or no version row: the file is removed and made anew; if removal fails,
        // nothing is created.
        if (deleteDatabaseFile(path))
            createTables();
        return;
    case VersionOperations::ReadResult::Found:
        break;
    }
    const QString &version = read.value;
    // Plain numbers are upgraded: "3" runs the steps from 3 onward. Dotted versions with a major
    // part of 1 or less, such as "1.2", are deleted and remade.
    const qsizetype point = version.indexOf(u'.');
    if (point < 0) {
        updateDBTable(QString::fromLatin1(kCurrentVersion), version);
        ensureDefaultRows();
        getDBQueue()->inDatabase([](SqliteDatabase &db) { createIndexes(db); });
    } else if (versionNumber(version.left(point)) <= 1) {
        if (deleteDatabaseFile(path))
            createTables();
    }
    // "2.0" and later dotted versions stay as they are.
}

bool KZDBManager::execute(const QString &sql, const QVariantList &parameters)
{
    bool ok = false;
    getDBQueue()->inDatabase([&](SqliteDatabase &db) {
        ok = db.execute(sql, parameters);
        // Only errors flagged by lastErrorIsFault are logged as errors; others, such as a repeated
        // ALTER, are logged verbosely.
        if (!ok && db.lastErrorIsFault())
            KZLOG_ERROR("the database cannot be written: {}", db.lastError());
        else if (!ok)
            KZLOG_VERBOSE("statement failed: {}", db.lastError());
    });
    return ok;
}

QList<SqlRow> KZDBManager::query(const QString &sql, const QVariantList &parameters)
{
    QList<SqlRow> rows;
    getDBQueue()->inDatabase([&](SqliteDatabase &db) {
        // A failed query leaves rows empty, so callers cannot tell a failure from no match;
        // queryEach returns a flag for that.
        if (auto result = db.query(sql, parameters))
            rows = std::move(*result);
        else if (db.lastErrorIsFault())
            KZLOG_ERROR("the database cannot be read: {}", db.lastError());
        else
            KZLOG_VERBOSE("query failed: {}", db.lastError());
    });
    return rows;
}

bool KZDBManager::queryEach(const QString &sql, const QVariantList &parameters,
                            const std::function<void(const SqlCursor &)> &row)
{
    // True only when the whole walk succeeded; rows already passed to the callback stay handled
    // even when it then fails.
    bool ok = false;
    getDBQueue()->inDatabase([&](SqliteDatabase &db) {
        ok = db.queryEach(sql, parameters, row);
        if (ok)
            return;
        if (db.lastErrorIsFault())
            KZLOG_ERROR("the database cannot be read: {}", db.lastError());
        else
            KZLOG_VERBOSE("query failed: {}", db.lastError());
    });
    return ok;
}

bool KZDBManager::transaction(const std::function<bool(SqliteDatabase &)> &block)
{
    // The block runs inside one transaction on the queue's connection; its return value decides
    // between commit and rollback.
    return getDBQueue()->inTransaction(block);
}

VersionOperations::VersionRead VersionOperations::readVersion()
{
    // Missing stays the result when the version table is absent or holds no row.
    VersionRead read{ReadResult::Missing, QString()};
    KZDBManager::getDBQueue()->inDatabase([&](SqliteDatabase &db) {
        const auto tables = db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                     {QString::fromLatin1(T_DB_VERSION)});
        if (!tables) {
            // The error kind decides: damage lets the caller replace the file, while any other
            // failure keeps it untouched.
            read.result = db.lastErrorIsDamage() ? ReadResult::Damaged : ReadResult::Failed;
            KZLOG_ERROR("reading the database version failed: {}", db.lastError());
            return;
        }
        if (tables->isEmpty())
            return;
        const auto rows = db.query(QStringLiteral("SELECT * FROM %1").arg(T_DB_VERSION));
        if (!rows) {
            read.result = db.lastErrorIsDamage() ? ReadResult::Damaged : ReadResult::Failed;
            KZLOG_ERROR("reading the database version failed: {}", db.lastError());
            return;
        }
        if (rows->isEmpty())
            return;
        read.result = ReadResult::Found;
        // The last row is the latest version written, since setDBVersion appends.
        read.value = rows->last().text(QStringLiteral("VersionValue"));
    });
    return read;
}

std::optional<QString> VersionOperations::selectVersionValue()
{
    const VersionRead read = readVersion();
    // Missing, Damaged and Failed all give nullopt here.
    if (read.result != ReadResult::Found)
        return std::nullopt;
    return read.value;
}

bool VersionOperations::setDBVersion(const QString &version)
{
    // Like KZDBManager::setDBVersion, this appends a row, and also reports whether it was written.
    const bool ok =
        KZDBManager::execute(QStringLiteral("INSERT INTO %1 (VersionValue) VALUES (?)").arg(T_DB_VERSION), {version});
    if (!ok)
        KZLOG_ERROR("setDBVersion is Failed!!!");
    return ok;
}
