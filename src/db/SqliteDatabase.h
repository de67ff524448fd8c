#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;
namespace OutsideFiles {
struct HeldFolder;
}

// One row of a query, read by column name. Texts come back null for SQL NULL,
// and for the "(null)" that older files stored for an absent text.
class SqlRow {
public:
    // The column names of one query, shared by all its rows; a name that
    // appears twice stands for its last column.
    struct Columns {
        QStringList names;
        QHash<QString, int> index;
    };

    SqlRow() = default;
    SqlRow(std::shared_ptr<const Columns> columns, QList<QVariant> values)
        : m_columns(std::move(columns)), m_values(std::move(values))
    {}

    bool has(const QString &column) const { return find(column) != nullptr; }
    QVariant value(const QString &column) const;
    QString text(const QString &column) const;
    // Integers as SQLite reads them: a text column gives its leading number, or 0.
    qint64 integer(const QString &column) const;
    bool flag(const QString &column) const { return integer(column) != 0; }
    // Every column of the row with its value as SQLite gave it.
    QHash<QString, QVariant> values() const;

private:
    const QVariant *find(const QString &column) const;

    std::shared_ptr<const Columns> m_columns;
    QList<QVariant> m_values;
};

// The row a query is on, read by column position while it is read: for long
// lists, which need no value list per row. Values read as SqlRow reads them.
class SqlCursor {
public:
    explicit SqlCursor(sqlite3_stmt *statement) : m_statement(statement) {}
    QString text(int column) const;
    // The same text into a string, which keeps its memory when it holds that
    // text already (a list read again).
    void readText(int column, QString &into) const;
    qint64 integer(int column) const;
    bool flag(int column) const { return integer(column) != 0; }

private:
    sqlite3_stmt *m_statement;
};

// A thin RAII wrapper over one sqlite3 connection. Every value goes in as a
// bound parameter; SQL text holds only constants and placeholders.
class SqliteDatabase {
public:
    SqliteDatabase();
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    bool open(const QString &path);
    // The same for a file whose statements come from outside: its temporary
    // files (sorts, temporary indexes) fail once a confined statement's
    // deadline has passed, since such work is done inside one of the
    // statement's steps, between which the deadline is checked. The file,
    // its journal and its log are opened only as regular files of one name,
    // through no link, and none of them as `notThis` (OutsideFiles). With
    // `folder` (a descriptor of the file's folder, kept open by the caller
    // while this runs), the files are reached from it.
    bool openForOutside(const QString &path, const QString &notThis = QString(), int folder = -1);
    // The same from a folder's holder, which the connection then shares.
    bool openForOutside(const QString &path, const QString &notThis,
                        std::shared_ptr<const OutsideFiles::HeldFolder> folder);
    // On a file opened for outside: its open files still pass those checks,
    // and its path still names it.
    bool isStillItsOwnFile();
    // On a file opened for outside: its files are reached from the folder
    // `folder` gives.
    bool isFrom(int folder);
    // Opens an existing file for reading only, changing nothing in it (not
    // even its journal mode): for reading what is left of a damaged file.
    bool openReadOnly(const QString &path);
    // Opens (or makes) a file of the process's own that no crash need leave
    // whole: no journal, no syncing.
    bool openScratch(const QString &path);
    // Copies every page of `source`'s file as the library reads it (its log
    // included) over this one's, whatever the pages hold.
    bool copyPagesFrom(SqliteDatabase &source);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // Runs one statement with its parameters (a null QString or an invalid
    // QVariant binds NULL). False on failure; lastError() says why.
    bool execute(const QString &sql, const QVariantList &parameters = {});
    // Runs a query; nullopt on failure (for example a missing table).
    std::optional<QList<SqlRow>> query(const QString &sql, const QVariantList &parameters = {});
    // Runs a query handing each row to `row` as it is read; false on failure.
    bool queryEach(const QString &sql, const QVariantList &parameters,
                   const std::function<void(const SqlCursor &)> &row);
    // Runs a statement whose parameters are named (":name", "@name" or
    // "$name"); a name without its sign in the map binds each of them. Every
    // parameter must have a value.
    std::optional<QList<SqlRow>> queryNamed(const QString &sql, const QVariantMap &parameters);
    // The rows of a query up to the first that cannot be read: what is left
    // of a table in a damaged file. `whole` (when given) tells whether every
    // row was read.
    QList<SqlRow> readableRows(const QString &sql, const QVariantList &parameters = {}, bool *whole = nullptr);
    // The guards of a file whose statements come from outside (a web app's
    // page). Each is on; a test turns one off to see that the others hold.
    // Extension loading is off in any case.
    struct Confinement {
        // Only the statements, functions and read-only PRAGMAs that a page's
        // storage needs; no EXPLAIN.
        bool allowList = true;
        // No hand-made writes to the schema or to the file's pages.
        bool defensive = true;
        // fts3_tokenizer() sets no tokenizer from a value it is given.
        bool noFts3Tokenizer = true;
        // Views, triggers and defaults in the file call only harmless
        // functions and virtual tables.
        bool untrustedSchema = true;
        // No virtual table modules but json_each and json_tree, and none of
        // the functions that use the others' data.
        bool jsonModulesOnly = true;
        // Sizes below: no value, statement or answer that exhausts memory,
        // and no attached databases.
        bool limits = true;
        // A statement that runs longer than deadlineMs is interrupted.
        bool deadline = true;
        // The deadline holds inside one row too (which may call functions
        // thousands of times): at it, the connection's largest value
        // becomes one byte and its longest LIKE or GLOB pattern none, so the
        // next value made or read, and the next LIKE or GLOB, fails.
        bool rowDeadline = true;
        // No object in the temp database, in any spelling: every create,
        // drop, alter, insert, update and delete names the file's own.
        bool mainOnly = true;
        // Functions a statement does not name itself (defaults, generated
        // columns, CHECK constraints, views, index expressions, the file's
        // own schema) are held to the same list: every other function of
        // the library fails when it runs.
        bool hiddenFunctions = true;
        // instr(), replace() and the two-argument trims take time in
        // proportion to their arguments' lengths added, not multiplied, and
        // stop at the deadline inside a row.
        bool boundedFunctions = true;
        // The largest value or text a statement may make.
        int valueBytes = kValueBytes;
        // How long a statement may run.
        int deadlineMs = kDeadlineMs;

        static constexpr int kValueBytes = 2 * 1024 * 1024;
        static constexpr int kSqlBytes = 1024 * 1024;
        static constexpr int kColumns = 100;
        static constexpr int kExpressionDepth = 100;
        static constexpr int kCompoundSelects = 50;
        static constexpr int kFunctionArguments = 64;
        // The library's LIKE and GLOB read up to their pattern's bytes for
        // each byte of their text, and the library counts this limit in
        // bytes: a search box's hundred characters of any script fit, and
        // one call on the largest value stays within the deadline.
        static constexpr int kLikePatternBytes = 400;
        static constexpr int kVariables = 999;
        static constexpr int kTriggerDepth = 10;
        // Instructions of one compiled statement.
        static constexpr int kProgramOps = 250000;
        // The rows of one answer, counted as their values' bytes plus 16
        // for each value.
        static constexpr qint64 kAnswerBytes = 32 * 1024 * 1024;
        static constexpr int kDeadlineMs = 2000;
    };
    // Ends the statement under way on another thread at its next step, and
    // fails every later one: for a connection whose user has gone. Callable
    // from any thread.
    void abandon();
    // Puts every guard on the open connection; true when each is in place.
    bool confineToOwnFile();
    bool confineToOwnFile(const Confinement &guards);
    // Runs several statements without parameters (schema scripts).
    bool executeScript(const QString &sql);

    bool beginTransaction();
    bool commit();
    bool rollback();

    QString lastError() const { return m_lastError; }
    // True when the last failure was the file's or the disk's doing (read-only,
    // full, unreadable, damaged) or a missing table, rather than a statement
    // that may fail by design.
    bool lastErrorIsFault() const { return m_lastErrorIsFault; }
    // True when the last failure says the file's bytes are no sound database
    // ("file is not a database", "database disk image is malformed").
    bool lastErrorIsDamage() const { return m_lastErrorIsDamage; }
    // On a confined connection, why the last failure was a refusal, in words
    // that may go back to the page (no path, no address); empty when the
    // last failure was no refusal.
    QString lastRefusal() const { return m_lastRefusal; }
    qint64 lastInsertRowId() const;
    int changes() const;

private:
    struct Guard;
    static int authorize(void *guard, int action, const char *first, const char *second, const char *database,
                         const char *trigger);
    static int progress(void *guard);

    bool openWith(const QString &path, const char *fileSystem);
    bool fail(const QString &what);
    bool refuse(const QString &what, const QString &why);
    // Ready for the next statement: no refusal yet, a fresh deadline.
    void startStatement();
    // The statement for this text, prepared on first use and kept; null when
    // it does not prepare or holds no statement.
    sqlite3_stmt *prepared(const QString &sql);
    void finalizeStatements();
    using Binder = std::function<bool(sqlite3_stmt *)>;
    // On failure, `readSoFar` (when given) gets the rows read before it.
    std::optional<QList<SqlRow>> run(const QString &sql, const Binder &bind, QList<SqlRow> *readSoFar = nullptr);
    // Steps through the rows, handing each to `row` (the column count with it).
    bool step(const QString &sql, const Binder &bind, const std::function<void(sqlite3_stmt *, int)> &row);
    bool bindAll(sqlite3_stmt *statement, const QVariantList &parameters);

    bool holdFunctionsToTheList();

    sqlite3 *m_db = nullptr;
    std::mutex m_opening; // m_db's changes, against abandon() from elsewhere
    std::atomic<bool> m_abandoned{false};
    bool m_outside = false;         // opened for outside
    std::unique_ptr<Guard> m_guard; // while confined
    QHash<QString, sqlite3_stmt *> m_statements;
    QString m_path;
    QString m_lastError;
    bool m_lastErrorIsFault = false;
    bool m_lastErrorIsDamage = false;
    QString m_lastRefusal;
};
