#pragma once

#include "KZDBQueue.h"

#include <QString>

#include <memory>
#include <optional>

// Owns the one database queue over Documents/USER_ID/IMDB.sqlite, creates
// and upgrades the tables.
class KZDBManager {
public:
    static constexpr const char *kCurrentVersion = "6";
    static constexpr const char *kDefaultUserId = "549797";

    static QString databasePath();

    static std::shared_ptr<KZDBQueue> getDBQueue();
    static void reInitDBQueue();
    static void closeDB();
    // Waits until every write queued so far is done (nothing when no queue
    // was made); the program's bounded exit calls it first.
    static void finishQueuedWrites();

    static void createTables();
    // Creates one table through a connection of its own; "%@" in the
    // statement stands for the table name.
    static void createTable(const QString &sql, const QString &tableName);
    static void alterTableData(const QString &sql, const QString &tableName);
    static void setDBVersion(const QString &version);
    static void updateDBTable(const QString &newVersion, const QString &oldVersion);

    // The start-up decision: create, upgrade, delete and recreate, or keep.
    static void initDBSettings();

    // Statement helpers for the table classes: one block on the queue each.
    static bool execute(const QString &sql, const QVariantList &parameters = {});
    // Rows of a query; a failed query reads as no rows.
    static QList<SqlRow> query(const QString &sql, const QVariantList &parameters = {});
    // The same, handing each row to `row` as it is read: for long lists.
    static bool queryEach(const QString &sql, const QVariantList &parameters,
                          const std::function<void(const SqlCursor &)> &row);
    // Several statements as one step: all or nothing.
    static bool transaction(const std::function<bool(SqliteDatabase &)> &block);

    // The integer value of a version text: its leading number, 0 without one.
    static int versionNumber(const QString &version);
};

class VersionOperations {
public:
    // Damaged: the file's bytes are no sound database.
    enum class ReadResult { Found, Missing, Failed, Damaged };
    struct VersionRead {
        ReadResult result;
        QString value;
    };

    // The last recorded version, or nullopt when none can be read.
    static std::optional<QString> selectVersionValue();
    // Tells "no version table or row" apart from a failed read.
    static VersionRead readVersion();
    static bool setDBVersion(const QString &version);
};
