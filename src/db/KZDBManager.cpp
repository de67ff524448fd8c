#include "KZDBManager.h"

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "KZDBTables.h"
#include "KZFileManager.h"
#include "KZGespwdOperations.h"
#include "KZSettingOperations.h"
#include "Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>

#include <openssl/crypto.h>

#include <cstdlib>
#include <limits>

using namespace KZDBTables;

namespace {

const QString kDamagedNotice = QStringLiteral("本地数据库已损坏并已重建，之前的消息和应用列表可能已丢失。");

QMutex g_queueMutex;
std::shared_ptr<KZDBQueue> g_queue;

// The queue's thread enciphers fields with OpenSSL, so it must end before
// OpenSSL's own clean-up at exit: a thread that outlives it keeps its
// OpenSSL state for good, and a block still running would use OpenSSL after
// it. At-exit handlers run last-in first-out, so this one goes in after
// OpenSSL's.
void endQueueBeforeOpenSslAtExit()
{
    static const bool registered = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        std::atexit([] {
            std::shared_ptr<KZDBQueue> queue;
            QMutexLocker lock(&g_queueMutex);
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

const char *kExpressAppTable =
    "CREATE TABLE IF NOT EXISTS %@(userId text, appId text, appName text, expressAppType integer, appIconUrl text, "
    "app_type integer, app_url text, appCode text, state integer)";

QString fill(const QString &sql, const QString &tableName)
{
    QString statement = sql;
    return statement.replace(QStringLiteral("%@"), tableName);
}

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
    for (const char *companion : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(companion));
    if (!QFile::exists(path) || QFile::remove(path))
        return true;
    KZLOG_ERROR("cannot delete the database file {}", path);
    return false;
}

void ensureDefaultRows();

QString quoted(const QString &name)
{
    QString text = name;
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// What a table of a damaged file still gives: its rows that read, and the
// records that do not, each told.
struct TableRead {
    QList<SqlRow> rows;
    qint64 lost = 0;            // records that could not be read, counted
    QStringList stretches;      // where, by row id
    bool lostUncounted = false; // and records past the damage that cannot be counted
};

constexpr qint64 kFirstRowId = std::numeric_limits<qint64>::min();
constexpr qint64 kLastRowId = std::numeric_limits<qint64>::max();

// The rows of a table that still read, in row id order. Where a read
// fails, the first row id from which the table reads again is searched for
// (doubling the step past the failure, then halving it back): the records
// between are lost, counted by their keys where the tree still gives them.
// A key read from a damaged page may be anything, so none is taken on
// trust: only a whole row read counts. `indexes`: the table's, by name.
TableRead readWhatReads(SqliteDatabase &old, const QString &table, const QStringList &indexes = {})
{
    TableRead read;
    const QString rest = QStringLiteral("SELECT rowid AS \"salvage rowid\", * FROM %1 WHERE rowid >= ? ORDER BY rowid")
                             .arg(quoted(table));
    const QString first = rest + QStringLiteral(" LIMIT 1");
    // Whether the table reads from `rowId` on: its first row there whole.
    const auto readsFrom = [&](qint64 rowId) {
        bool whole = false;
        old.readableRows(first, {rowId}, &whole);
        return whole;
    };
    if (!readsFrom(kFirstRowId) && !old.lastErrorIsDamage()) {
        // No row ids (WITHOUT ROWID): up to the first that does not read.
        bool whole = true;
        read.rows = old.readableRows(QStringLiteral("SELECT * FROM %1").arg(quoted(table)), {}, &whole);
        if (!whole) {
            read.lostUncounted = true;
            read.stretches << QStringLiteral("after the %1th record").arg(read.rows.size());
        }
        return read;
    }
    qint64 from = kFirstRowId;
    for (;;) {
        bool whole = true;
        const QList<SqlRow> rows = old.readableRows(rest, {from}, &whole);
        read.rows += rows;
        if (whole)
            return read;
        if (!rows.isEmpty()) {
            const qint64 last = rows.last().integer(QStringLiteral("salvage rowid"));
            if (last == kLastRowId)
                return read;
            from = last + 1;
        }
        // Row ids as distances from `from`, which fit in 64 bits unsigned.
        const quint64 room = quint64(kLastRowId) - quint64(from);
        const auto at = [from](quint64 distance) { return qint64(quint64(from) + distance); };
        quint64 failing = 0;
        std::optional<quint64> reached;
        for (quint64 step = 1;; step = step > room / 2 ? room : step * 2) {
            const quint64 probe = std::min(step, room);
            if (readsFrom(at(probe))) {
                reached = probe;
                break;
            }
            failing = probe;
            if (probe == room)
                break;
        }
        if (reached) {
            while (*reached - failing > 1) {
                const quint64 middle = failing + (*reached - failing) / 2;
                if (readsFrom(at(middle)))
                    reached = middle;
                else
                    failing = middle;
            }
        }
        const qint64 end = reached ? at(*reached) - 1 : kLastRowId;
        // Counted by the table's keys, or by an index's, which hold row ids too.
        std::optional<qint64> counted;
        for (qsizetype i = -1; !counted && i < indexes.size(); ++i) {
            const auto keys = old.query(
                QStringLiteral("SELECT count(*) AS n FROM %1 %2 WHERE rowid BETWEEN ? AND ?")
                    .arg(quoted(table), i < 0 ? QString() : QStringLiteral("INDEXED BY %1").arg(quoted(indexes.at(i)))),
                {from, end});
            if (keys && keys->first().integer(QStringLiteral("n")) > 0)
                counted = keys->first().integer(QStringLiteral("n"));
        }
        read.lost += counted.value_or(1);
        read.lostUncounted = read.lostUncounted || !counted;
        read.stretches << (reached ? QStringLiteral("%1 to %2").arg(from).arg(end) : QStringLiteral("%1 on").arg(from));
        if (!reached)
            return read;
        from = at(*reached);
    }
}

// A statement of the damaged file's schema, made again only as what its
// entry's type says it is.
bool isStatementOf(const QString &sql, const QString &type)
{
    const QString text = sql.simplified().toUpper();
    if (type == QLatin1String("table"))
        return text.startsWith(QLatin1String("CREATE TABLE "));
    if (type == QLatin1String("index"))
        return text.startsWith(QLatin1String("CREATE INDEX ")) ||
               text.startsWith(QLatin1String("CREATE UNIQUE INDEX "));
    if (type == QLatin1String("view"))
        return text.startsWith(QLatin1String("CREATE VIEW "));
    if (type == QLatin1String("trigger"))
        return text.startsWith(QLatin1String("CREATE TRIGGER "));
    return false;
}

QStringList columnsOf(SqliteDatabase &db, const QString &table)
{
    QStringList columns;
    for (const SqlRow &info :
         db.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
        columns << info.text(QStringLiteral("name"));
    return columns;
}

// What still reads in a damaged file comes over into the fresh tables:
// every table its schema names (those this version does not know made as
// the file made them, and the columns a fresh table lacks added), each
// table's rows that read, then its indexes, views and triggers, and the
// counters of its AUTOINCREMENT tables. A record that cannot be read or
// written is logged with its table, and counted.
void salvageRows(const QString &damaged)
{
    if (!QFileInfo(damaged).isFile())
        return;
    // Reading may leave empty journal files beside the copy; they go again.
    const bool hadJournal = QFileInfo::exists(damaged + QStringLiteral("-wal"));
    const auto removeNewJournal = qScopeGuard([&] {
        if (!hadJournal)
            for (const char *companion : {"-wal", "-shm"})
                QFile::remove(damaged + QLatin1String(companion));
    });
    SqliteDatabase old;
    if (!old.openReadOnly(damaged))
        return;
    // Lets a file shorter than its header says be read up to where it ends
    // (the connection cannot write).
    old.executeScript(QStringLiteral("PRAGMA writable_schema=ON"));
    const TableRead schema = readWhatReads(old, QStringLiteral("sqlite_master"));
    if (schema.lost > 0 || schema.lostUncounted)
        KZLOG_ERROR("the damaged database's list of tables lost {}{} entries (row ids {}): their tables are not kept",
                    schema.lostUncounted ? "at least " : "", schema.lost, schema.stretches.join(QStringLiteral(", ")));
    int saved = 0;
    qint64 lost = 0;
    bool lostUncounted = false;
    KZDBManager::transaction([&](SqliteDatabase &db) {
        QStringList present;
        for (const SqlRow &row : db.query(QStringLiteral("SELECT name FROM sqlite_master")).value_or(QList<SqlRow>()))
            present << row.text(QStringLiteral("name"));
        const auto make = [&](const SqlRow &entry) {
            const QString name = entry.text(QStringLiteral("name"));
            const QString sql = entry.text(QStringLiteral("sql"));
            if (present.contains(name) || name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
                !isStatementOf(sql, entry.text(QStringLiteral("type"))))
                return;
            if (db.execute(sql))
                present << name;
            else
                KZLOG_ERROR("the damaged database's {} {} cannot be made again: {}", entry.text(QStringLiteral("type")),
                            name, db.lastError());
        };
        for (const SqlRow &entry : schema.rows) {
            const QString table = entry.text(QStringLiteral("name"));
            if (entry.text(QStringLiteral("type")) != QLatin1String("table") ||
                table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) || table == QLatin1String(T_DB_VERSION))
                continue;
            make(entry);
            if (!present.contains(table))
                continue;
            // Columns a later version added to a table this one knows.
            const QStringList has = columnsOf(db, table);
            for (const SqlRow &info :
                 old.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
                if (!has.contains(info.text(QStringLiteral("name"))))
                    db.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                   .arg(quoted(table), quoted(info.text(QStringLiteral("name"))),
                                        info.text(QStringLiteral("type"))));
            QStringList indexes;
            for (const SqlRow &index : schema.rows)
                if (index.text(QStringLiteral("type")) == QLatin1String("index") &&
                    index.text(QStringLiteral("tbl_name")) == table)
                    indexes << index.text(QStringLiteral("name"));
            const TableRead read = readWhatReads(old, table, indexes);
            if (read.lost > 0 || read.lostUncounted) {
                KZLOG_ERROR("{}: {}{} records of the damaged database cannot be read (row ids {})", table,
                            read.lostUncounted ? "at least " : "", read.lost,
                            read.stretches.join(QStringLiteral(", ")));
                lost += read.lost;
                lostUncounted = lostUncounted || read.lostUncounted;
            }
            if (read.rows.isEmpty())
                continue;
            QStringList columns;
            for (const QString &column : columnsOf(db, table))
                if (read.rows.first().has(column))
                    columns << column;
            if (columns.isEmpty())
                continue;
            // The default rows of the fresh tables give way to the old ones.
            db.execute(QStringLiteral("DELETE FROM %1").arg(quoted(table)));
            QStringList names;
            for (const QString &column : std::as_const(columns))
                names << quoted(column);
            const QString insert =
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(quoted(table), names.join(QStringLiteral(", ")),
                         QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
            int unwritten = 0;
            for (const SqlRow &row : read.rows) {
                QVariantList values;
                for (const QString &column : std::as_const(columns))
                    values << row.value(column);
                if (db.execute(insert, values)) {
                    ++saved;
                } else {
                    if (unwritten++ == 0)
                        KZLOG_ERROR("{}: a record of the damaged database cannot be written again: {}", table,
                                    db.lastError());
                }
            }
            if (unwritten > 0) {
                KZLOG_ERROR("{}: {} records of the damaged database read but cannot be written again", table,
                            unwritten);
                lost += unwritten;
            }
        }
        // After the rows: a unique index holds what the rows were.
        for (const char *type : {"index", "view", "trigger"})
            for (const SqlRow &entry : schema.rows)
                if (entry.text(QStringLiteral("type")) == QLatin1String(type))
                    make(entry);
        // The counters of AUTOINCREMENT tables: no row id given out before
        // is given again.
        for (const SqlRow &row : old.readableRows(QStringLiteral("SELECT name, seq FROM sqlite_sequence"))) {
            const QVariantList values{row.value(QStringLiteral("name")), row.value(QStringLiteral("seq"))};
            if (!present.contains(values.first().toString()))
                continue;
            db.execute(QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1"), values);
            db.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                      "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)"),
                       values);
        }
        return true;
    });
    if (lost > 0)
        KZLOG_ERROR("{} rows of the damaged database could still be read and were kept; {}{} could not be", saved,
                    lostUncounted ? "at least " : "", lost);
    else
        KZLOG_WARN("{} rows of the damaged database could still be read and were kept", saved);
}

// A damaged database is kept beside for whoever wants to look at it (with its
// journal files, so the copy stays whole), and fresh tables take its place.
void replaceDamagedDatabase(const QString &path)
{
    KZDBManager::closeDB();
    const std::optional<QString> aside = DamagedFiles::setAside(path, kDamagedNotice);
    if (!aside)
        return; // nothing may be made over it; the app runs on without storing
    for (const char *companion : {"-wal", "-shm", "-journal"})
        if (QFileInfo::exists(path + QLatin1String(companion)))
            QFile::rename(path + QLatin1String(companion), *aside + QLatin1String(companion));
    KZDBManager::createTables();
    salvageRows(*aside);
    ensureDefaultRows();
}

// The whole file reads as a database: every page of every table and index.
// A file cut short passes the version read and fails here.
bool isIntact()
{
    bool intact = true;
    KZDBManager::getDBQueue()->inDatabase([&](SqliteDatabase &db) {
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
    return KZFileManager::userFilePath() + QStringLiteral("/IMDB.sqlite");
}

std::shared_ptr<KZDBQueue> KZDBManager::getDBQueue()
{
    endQueueBeforeOpenSslAtExit();
    QMutexLocker lock(&g_queueMutex);
    if (!g_queue)
        g_queue = std::make_shared<KZDBQueue>(databasePath());
    return g_queue;
}

void KZDBManager::reInitDBQueue()
{
    endQueueBeforeOpenSslAtExit();
    auto queue = std::make_shared<KZDBQueue>(databasePath());
    std::shared_ptr<KZDBQueue> old;
    {
        QMutexLocker lock(&g_queueMutex);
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
    if (execute(fill(sql, tableName)))
        KZLOG_INFO("ALTER Success");
    else
        KZLOG_INFO("ALTER Failed");
}

void KZDBManager::setDBVersion(const QString &version)
{
    const bool ok = execute(QStringLiteral("INSERT INTO %1 (VersionValue) VALUES (?)").arg(T_DB_VERSION), {version});
    if (ok)
        KZLOG_INFO("setDBVersion is Success");
    else
        KZLOG_ERROR("setDBVersion is Failed");
}

int KZDBManager::versionNumber(const QString &version)
{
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
    reInitDBQueue();
    const QString path = databasePath();
    const QFileInfo file(path);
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
    if (read.result == VersionOperations::ReadResult::Found && !isIntact()) {
        replaceDamagedDatabase(path);
        return;
    }
    if (read.result == VersionOperations::ReadResult::Found && read.value == QLatin1String(kCurrentVersion)) {
        recreateMissingTables();
        ensureDefaultRows();
        getDBQueue()->inDatabase([](SqliteDatabase &db) { createIndexes(db); });
        return;
    }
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
        if (deleteDatabaseFile(path))
            createTables();
        return;
    case VersionOperations::ReadResult::Found:
        break;
    }
    const QString &version = read.value;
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
    return getDBQueue()->inTransaction(block);
}

VersionOperations::VersionRead VersionOperations::readVersion()
{
    VersionRead read{ReadResult::Missing, QString()};
    KZDBManager::getDBQueue()->inDatabase([&](SqliteDatabase &db) {
        const auto tables = db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                     {QString::fromLatin1(T_DB_VERSION)});
        if (!tables) {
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
        read.value = rows->last().text(QStringLiteral("VersionValue"));
    });
    return read;
}

std::optional<QString> VersionOperations::selectVersionValue()
{
    const VersionRead read = readVersion();
    if (read.result != ReadResult::Found)
        return std::nullopt;
    return read.value;
}

bool VersionOperations::setDBVersion(const QString &version)
{
    const bool ok =
        KZDBManager::execute(QStringLiteral("INSERT INTO %1 (VersionValue) VALUES (?)").arg(T_DB_VERSION), {version});
    if (!ok)
        KZLOG_ERROR("setDBVersion is Failed!!!");
    return ok;
}
