#include "SqliteDatabase.h"

#include "BoundedFunctions.h"
#include "Logging.h"
#include "TempFileDeadline.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <sqlite3.h>

#include <chrono>

namespace {

// Older files hold this text where an absent text was written.
const QString kLegacyNull = QStringLiteral("(null)");

qint64 leadingInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == u'-' || t[end] == u'+'))
        ++end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    bool ok = false;
    const qint64 value = t.left(end).toLongLong(&ok);
    return ok ? value : 0;
}

bool bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.isNull())
            return sqlite3_bind_null(statement, index) == SQLITE_OK;
        const QByteArray utf8 = text.toUtf8();
        return sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    default: {
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    }
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_NULL:
        return QVariant();
    default: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const QString text = QString::fromUtf8(data, sqlite3_column_bytes(statement, column));
        // Keep "" apart from NULL.
        return QVariant(text.isNull() ? QStringLiteral("") : text);
    }
    }
}

// Leaves a cached statement ready for its next use.
struct StatementReset {
    sqlite3_stmt *statement = nullptr;
    ~StatementReset()
    {
        if (statement) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    }
};

// Holds a connection's mutex for a scope (a no-op when it has none).
struct DatabaseMutex {
    explicit DatabaseMutex(sqlite3 *db) : mutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex); }
    ~DatabaseMutex() { sqlite3_mutex_leave(mutex); }
    DatabaseMutex(const DatabaseMutex &) = delete;
    DatabaseMutex &operator=(const DatabaseMutex &) = delete;
    sqlite3_mutex *mutex;
};

// Statements kept prepared per connection; the table classes use a few dozen.
constexpr int kStatementCacheLimit = 128;

// What a page's storage may call: SQLite's ordinary scalar, aggregate,
// window, date, math and JSON functions, and those that SQLite itself runs
// for CREATE, DROP and ALTER TABLE (the sqlite_ ones only SQLite can call).
// Nothing that hands out an address, a path or a setting: no fts3_tokenizer,
// load_extension, sqlite_version, fts or rtree function.
const QSet<QByteArray> &allowedFunctions()
{
    static const QSet<QByteArray> names{
        // scalar
        "abs", "char", "coalesce", "format", "glob", "hex", "ifnull", "iif", "instr", "length", "like", "likelihood",
        "likely", "lower", "ltrim", "max", "min", "nullif", "printf", "quote", "random", "randomblob", "replace",
        "round", "rtrim", "sign", "soundex", "substr", "substring", "trim", "typeof", "unicode", "unlikely", "upper",
        "zeroblob", "changes", "total_changes", "last_insert_rowid",
        // date and time
        "date", "time", "datetime", "julianday", "unixepoch", "strftime", "current_date", "current_time",
        "current_timestamp",
        // aggregate and window
        "avg", "count", "group_concat", "sum", "total", "row_number", "rank", "dense_rank", "percent_rank", "cume_dist",
        "ntile", "lag", "lead", "first_value", "last_value", "nth_value",
        // math
        "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh", "degrees", "exp",
        "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians", "sin", "sinh", "sqrt", "tan",
        "tanh", "trunc",
        // JSON
        "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object", "json_patch",
        "json_quote", "json_remove", "json_replace", "json_set", "json_type", "json_valid", "json_group_array",
        "json_group_object", "->", "->>",
        // run by SQLite for ALTER TABLE; a statement cannot call them
        "sqlite_rename_column", "sqlite_rename_table", "sqlite_rename_test", "sqlite_rename_quotefix",
        "sqlite_drop_column"};
    return names;
}

// PRAGMAs that only read the page's own schema: the argument is a table or
// index name. None of them tells a path.
bool allowedPragma(const QByteArray &name, const char *argument)
{
    static const QSet<QByteArray> schemaReaders{"table_info", "table_xinfo", "index_list",
                                                "index_info", "index_xinfo", "foreign_key_list"};
    if (schemaReaders.contains(name))
        return true;
    return name == "user_version" && argument == nullptr;
}

QString notAllowed(const QString &what)
{
    return QStringLiteral("%1 not allowed in a web app's database.").arg(what);
}

} // namespace

struct SqliteDatabase::Guard {
    Confinement layers;
    // Why the statement under way was refused; the first reason only.
    QString refusal;
    std::chrono::steady_clock::time_point deadline;
    qint64 answerBytes = 0;
    const std::atomic<bool> *abandoned = nullptr;

    int deny(const QString &why)
    {
        if (refusal.isEmpty())
            refusal = why;
        return SQLITE_DENY;
    }
};

const QVariant *SqlRow::find(const QString &column) const
{
    if (!m_columns)
        return nullptr;
    const auto it = m_columns->index.constFind(column);
    return it == m_columns->index.constEnd() ? nullptr : &m_values.at(*it);
}

QVariant SqlRow::value(const QString &column) const
{
    const QVariant *v = find(column);
    return v ? *v : QVariant();
}

QHash<QString, QVariant> SqlRow::values() const
{
    QHash<QString, QVariant> all;
    if (!m_columns)
        return all;
    all.reserve(m_columns->index.size());
    for (auto it = m_columns->index.constBegin(); it != m_columns->index.constEnd(); ++it)
        all.insert(it.key(), m_values.at(it.value()));
    return all;
}

namespace {

QString textOf(const QVariant *v)
{
    if (!v || !v->isValid())
        return QString();
    QString text = v->toString();
    if (text == kLegacyNull)
        return QString();
    return text.isNull() ? QStringLiteral("") : text;
}

qint64 integerOf(const QVariant *v)
{
    if (!v)
        return 0;
    switch (v->typeId()) {
    case QMetaType::LongLong:
        return v->toLongLong();
    case QMetaType::Double:
        return qint64(v->toDouble());
    case QMetaType::QString:
        return leadingInteger(v->toString());
    default:
        return 0;
    }
}

} // namespace

QString SqlRow::text(const QString &column) const
{
    return textOf(find(column));
}

qint64 SqlRow::integer(const QString &column) const
{
    return integerOf(find(column));
}

QString SqlCursor::text(int column) const
{
    // Texts and numbers, nearly all of a list, without a value in between.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_TEXT: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        QString text = QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
        if (text == kLegacyNull)
            return QString();
        return text.isNull() ? QStringLiteral("") : text;
    }
    default: {
        const QVariant value = columnValue(m_statement, column);
        return textOf(&value);
    }
    }
}

void SqlCursor::readText(int column, QString &into) const
{
    if (!into.isEmpty() && sqlite3_column_type(m_statement, column) == SQLITE_TEXT) {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        if (QAnyStringView::equal(into, QUtf8StringView(data, sqlite3_column_bytes(m_statement, column))) &&
            into != kLegacyNull)
            return;
    }
    into = text(column);
}

qint64 SqlCursor::integer(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_INTEGER)
        return sqlite3_column_int64(m_statement, column);
    const QVariant value = columnValue(m_statement, column);
    return integerOf(&value);
}

SqliteDatabase::SqliteDatabase() = default;

SqliteDatabase::~SqliteDatabase()
{
    close();
}

bool SqliteDatabase::open(const QString &path)
{
    return openWith(path, nullptr);
}

bool SqliteDatabase::openForOutside(const QString &path)
{
    const char *fileSystem = TempFileDeadline::vfsName();
    if (!fileSystem) {
        m_lastError = QStringLiteral("open: no file system for outside statements");
        return false;
    }
    return openWith(path, fileSystem);
}

bool SqliteDatabase::openWith(const QString &path, const char *fileSystem)
{
    close();
    m_path = path;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int rc = SQLITE_OK;
    {
        const std::lock_guard<std::mutex> hold(m_opening);
        rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, fileSystem);
    }
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("open"));
        close();
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    // Write-ahead logging: a commit is one append, readers never wait for the
    // writer, and a crash of the app loses nothing committed. With NORMAL
    // syncing a power cut can lose the last commits, never the file. NORMAL
    // comes first: a new file switches to WAL through a rollback journal,
    // which then takes one sync instead of two.
    executeScript(QStringLiteral("PRAGMA synchronous=NORMAL"));
    if (!executeScript(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        // A file that cannot switch (read-only media) still works in its own
        // mode, with that mode's full syncing.
        executeScript(QStringLiteral("PRAGMA synchronous=FULL"));
        m_lastError.clear();
    }
    return true;
}

bool SqliteDatabase::openReadOnly(const QString &path)
{
    close();
    m_path = path;
    int rc = SQLITE_OK;
    {
        const std::lock_guard<std::mutex> hold(m_opening);
        rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    }
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("open"));
        close();
        return false;
    }
    return true;
}

void SqliteDatabase::finalizeStatements()
{
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
}

sqlite3_stmt *SqliteDatabase::prepared(const QString &sql)
{
    if (sqlite3_stmt *cached = m_statements.value(sql))
        return cached;
    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (!statement)
        return nullptr;
    if (m_statements.size() >= kStatementCacheLimit)
        finalizeStatements();
    m_statements.insert(sql, statement);
    return statement;
}

void SqliteDatabase::close()
{
    finalizeStatements();
    if (m_db) {
        const std::lock_guard<std::mutex> hold(m_opening);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // Its callbacks went with the connection.
    m_guard.reset();
}

bool SqliteDatabase::fail(const QString &what)
{
    const int code = m_db ? sqlite3_errcode(m_db) & 0xff : SQLITE_CANTOPEN;
    m_lastErrorIsDamage = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    switch (code) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
        m_lastErrorIsFault = true;
        break;
    default:
        m_lastErrorIsFault = m_db && QByteArray(sqlite3_errmsg(m_db)).startsWith("no such table");
        break;
    }
    m_lastError = m_db ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db)))
                       : QStringLiteral("%1: database not open").arg(what);
    m_lastRefusal.clear();
    if (m_guard) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        if (m_guard->refusal.isEmpty() && code == SQLITE_TOOBIG)
            m_guard->refusal = notAllowed(QStringLiteral("A value or statement this large is"));
        if (m_guard->refusal.isEmpty() && message == QLatin1String("LIKE or GLOB pattern too complex"))
            m_guard->refusal = notAllowed(QStringLiteral("A LIKE or GLOB pattern this long is"));
        if (m_guard->refusal.isEmpty() && m_guard->layers.deadline &&
            (m_abandoned || std::chrono::steady_clock::now() >= m_guard->deadline))
            m_guard->refusal = notAllowed(QStringLiteral("A statement that runs this long is"));
        // The connection's own functions refuse in these words.
        if (m_guard->refusal.isEmpty() && message.endsWith(notAllowed(QString()).mid(1)))
            m_guard->refusal = message;
        m_lastRefusal = m_guard->refusal;
    }
    return false;
}

bool SqliteDatabase::refuse(const QString &what, const QString &why)
{
    m_lastErrorIsFault = false;
    m_lastErrorIsDamage = false;
    m_lastError = QStringLiteral("%1: %2").arg(what, why);
    m_lastRefusal = why;
    return false;
}

void SqliteDatabase::startStatement()
{
    m_lastRefusal.clear();
    if (!m_guard)
        return;
    m_guard->refusal.clear();
    m_guard->answerBytes = 0;
    m_guard->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Confinement::kDeadlineMs);
}

bool SqliteDatabase::execute(const QString &sql, const QVariantList &parameters)
{
    return query(sql, parameters).has_value();
}

bool SqliteDatabase::bindAll(sqlite3_stmt *statement, const QVariantList &parameters)
{
    if (sqlite3_bind_parameter_count(statement) != parameters.size()) {
        m_lastError = QStringLiteral("bind: %1 parameters for %2 placeholders")
                          .arg(parameters.size())
                          .arg(sqlite3_bind_parameter_count(statement));
        return false;
    }
    for (int i = 0; i < parameters.size(); ++i)
        if (!bindValue(statement, i + 1, parameters.at(i)))
            return fail(QStringLiteral("bind"));
    return true;
}

std::optional<QList<SqlRow>> SqliteDatabase::query(const QString &sql, const QVariantList &parameters)
{
    return run(sql, [&](sqlite3_stmt *statement) { return bindAll(statement, parameters); });
}

bool SqliteDatabase::queryEach(const QString &sql, const QVariantList &parameters,
                               const std::function<void(const SqlCursor &)> &row)
{
    return step(
        sql, [&](sqlite3_stmt *statement) { return bindAll(statement, parameters); },
        [&row](sqlite3_stmt *statement, int) { row(SqlCursor(statement)); });
}

std::optional<QList<SqlRow>> SqliteDatabase::queryNamed(const QString &sql, const QVariantMap &parameters)
{
    return run(sql, [&](sqlite3_stmt *statement) {
        const int count = sqlite3_bind_parameter_count(statement);
        for (int i = 1; i <= count; ++i) {
            const char *name = sqlite3_bind_parameter_name(statement, i);
            const QString full = QString::fromUtf8(name ? name : "");
            if (full.size() < 2 || full.at(0) == u'?') {
                m_lastError = QStringLiteral("bind: parameter %1 has no name").arg(i);
                return false;
            }
            const auto it = parameters.constFind(full.mid(1));
            const auto exact = parameters.constFind(full);
            if (it == parameters.constEnd() && exact == parameters.constEnd()) {
                m_lastError = QStringLiteral("bind: no value for %1").arg(full);
                return false;
            }
            if (!bindValue(statement, i, (exact != parameters.constEnd() ? exact : it).value()))
                return fail(QStringLiteral("bind"));
        }
        return true;
    });
}

QList<SqlRow> SqliteDatabase::readableRows(const QString &sql)
{
    QList<SqlRow> rows;
    if (auto all = run(
            sql, [](sqlite3_stmt *) { return true; }, &rows))
        return *all;
    return rows;
}

bool SqliteDatabase::step(const QString &sql, const Binder &bind, const std::function<void(sqlite3_stmt *, int)> &row)
{
    if (!m_db)
        return fail(QStringLiteral("prepare"));
    startStatement();
    if (m_abandoned)
        return refuse(QStringLiteral("prepare"), QStringLiteral("The page has gone."));
    StatementReset guard;
    guard.statement = prepared(sql);
    if (!guard.statement) {
        if (sqlite3_errcode(m_db) != SQLITE_OK)
            return fail(QStringLiteral("prepare"));
        m_lastError.clear(); // only white space or a comment
        return true;
    }
    // The authorizer never sees EXPLAIN, whose listing shows addresses.
    if (m_guard && m_guard->layers.allowList && sqlite3_stmt_isexplain(guard.statement) != 0)
        return refuse(QStringLiteral("prepare"), notAllowed(QStringLiteral("EXPLAIN is")));
    if (!bind(guard.statement))
        return false;
    const int columns = sqlite3_column_count(guard.statement);
    const bool countAnswer = m_guard && m_guard->layers.limits;
    std::optional<TempFileDeadline> tempFiles;
    if (m_guard && m_guard->layers.deadline)
        tempFiles.emplace(m_guard->deadline, &m_abandoned);
    // Each call of the loop takes the connection's mutex; held here, it is
    // taken again by its own thread, which costs no atomic operation.
    const DatabaseMutex held(m_db);
    for (;;) {
        const int rc = sqlite3_step(guard.statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail(QStringLiteral("step"));
        if (countAnswer) {
            // Sizes as stored: a zeroblob() is not made for this.
            for (int c = 0; c < columns; ++c) {
                const int type = sqlite3_column_type(guard.statement, c);
                m_guard->answerBytes +=
                    16 + (type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(guard.statement, c) : 8);
            }
            if (m_guard->answerBytes > Confinement::kAnswerBytes)
                return refuse(QStringLiteral("step"), notAllowed(QStringLiteral("An answer this large is")));
        }
        row(guard.statement, columns);
    }
    m_lastError.clear();
    return true;
}

std::optional<QList<SqlRow>> SqliteDatabase::run(const QString &sql, const Binder &bind, QList<SqlRow> *readSoFar)
{
    QList<SqlRow> rows;
    std::shared_ptr<const SqlRow::Columns> shared;
    const bool ok = step(sql, bind, [&](sqlite3_stmt *statement, int columns) {
        if (!shared) {
            auto names = std::make_shared<SqlRow::Columns>();
            names->index.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                names->names << QString::fromUtf8(sqlite3_column_name(statement, c));
                names->index.insert(names->names.constLast(), c);
            }
            shared = std::move(names);
        }
        QList<QVariant> values;
        values.reserve(columns);
        for (int c = 0; c < columns; ++c)
            values.append(columnValue(statement, c));
        rows.append(SqlRow(shared, std::move(values)));
    });
    if (!ok) {
        if (readSoFar)
            *readSoFar = std::move(rows);
        return std::nullopt;
    }
    return rows;
}

void SqliteDatabase::abandon()
{
    m_abandoned = true;
    const std::lock_guard<std::mutex> hold(m_opening);
    if (m_db)
        sqlite3_interrupt(m_db);
}

int SqliteDatabase::authorize(void *guard, int action, const char *first, const char *second, const char *database,
                              const char *)
{
    auto *g = static_cast<Guard *>(guard);
    // Only the file's own database: nothing goes into "temp" (or any
    // other), in whatever spelling SQLite has resolved to its name. ALTER
    // TABLE names it first. Reading it, and SQLite's own upkeep of its
    // (empty) schema table for ALTER TABLE, stay.
    const char *named = action == SQLITE_ALTER_TABLE ? first : database;
    if (g->layers.mainOnly && named && sqlite3_stricmp(named, "main") != 0) {
        const bool upkeep = (action == SQLITE_UPDATE || action == SQLITE_INSERT || action == SQLITE_DELETE) && first &&
                            sqlite3_stricmp(first, "sqlite_temp_master") == 0;
        if (action != SQLITE_READ && !upkeep)
            return g->deny(notAllowed(QStringLiteral("An object in the temp database is")));
    }
    switch (action) {
    // What a page's storage does with its own tables, indexes and views.
    // Writes to sqlite_master are SQLite's own, for CREATE and DROP: it
    // refuses them from a statement.
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX: // CREATE INDEX builds its index with it
        return SQLITE_OK;
    case SQLITE_FUNCTION: {
        const QByteArray name = QByteArray(second ? second : "").toLower();
        if (allowedFunctions().contains(name))
            return SQLITE_OK;
        return g->deny(notAllowed(QStringLiteral("The function %1() is").arg(QString::fromUtf8(name.left(64)))));
    }
    case SQLITE_PRAGMA: {
        const QByteArray name = QByteArray(first ? first : "").toLower();
        if (allowedPragma(name, second))
            return SQLITE_OK;
        return g->deny(notAllowed(QStringLiteral("PRAGMA %1 is").arg(QString::fromUtf8(name.left(64)))));
    }
    case SQLITE_ATTACH: // VACUUM too
    case SQLITE_DETACH:
        return g->deny(notAllowed(QStringLiteral("ATTACH, DETACH or VACUUM is")));
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return g->deny(notAllowed(QStringLiteral("A virtual table is")));
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        return g->deny(notAllowed(QStringLiteral("A trigger is")));
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_VIEW:
        return g->deny(notAllowed(QStringLiteral("A temporary table, index or view is")));
    default:
        return g->deny(notAllowed(QStringLiteral("This statement is")));
    }
}

int SqliteDatabase::progress(void *guard)
{
    auto *g = static_cast<Guard *>(guard);
    if (!*g->abandoned && std::chrono::steady_clock::now() < g->deadline)
        return 0;
    if (g->refusal.isEmpty())
        g->refusal = notAllowed(QStringLiteral("A statement that runs this long is"));
    return 1;
}

bool SqliteDatabase::confineToOwnFile()
{
    return confineToOwnFile(Confinement());
}

bool SqliteDatabase::confineToOwnFile(const Confinement &layers)
{
    if (!m_db)
        return false;
    // The list of functions below is read without the old guard's checks.
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
    auto guard = std::make_unique<Guard>();
    guard->layers = layers;
    guard->abandoned = &m_abandoned;
    bool ok = true;
    const auto config = [&](int option, int value) {
        int now = -1;
        ok = sqlite3_db_config(m_db, option, value, &now) == SQLITE_OK && now == value && ok;
    };
    config(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
    if (layers.defensive)
        config(SQLITE_DBCONFIG_DEFENSIVE, 1);
    if (layers.noFts3Tokenizer)
        config(SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0);
    if (layers.untrustedSchema)
        config(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    if (layers.jsonModulesOnly) {
        const char *keep[] = {"json_each", "json_tree", nullptr};
        ok = sqlite3_drop_modules(m_db, keep) == SQLITE_OK && ok;
        // These hold the data of the modules just dropped, which a call would
        // read after it was freed: each becomes a function that only fails.
        const auto gone = [](sqlite3_context *context, int, sqlite3_value **) {
            sqlite3_result_error(context, "this function is not available", -1);
        };
        const std::pair<const char *, int> users[] = {{"fts3_tokenizer", 1}, {"fts3_tokenizer", 2}, {"fts5", 1}};
        for (const auto &[name, arguments] : users) {
            const int rc = sqlite3_create_function(m_db, name, arguments, SQLITE_UTF8, nullptr, gone, nullptr, nullptr);
            ok = rc == SQLITE_OK && ok;
        }
    }
    if (layers.limits) {
        const std::pair<int, int> limits[] = {
            {SQLITE_LIMIT_ATTACHED, 0},
            {SQLITE_LIMIT_LENGTH, layers.valueBytes},
            {SQLITE_LIMIT_SQL_LENGTH, Confinement::kSqlBytes},
            {SQLITE_LIMIT_COLUMN, Confinement::kColumns},
            {SQLITE_LIMIT_EXPR_DEPTH, Confinement::kExpressionDepth},
            {SQLITE_LIMIT_COMPOUND_SELECT, Confinement::kCompoundSelects},
            {SQLITE_LIMIT_VDBE_OP, Confinement::kProgramOps},
            {SQLITE_LIMIT_FUNCTION_ARG, Confinement::kFunctionArguments},
            {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, Confinement::kLikePatternBytes},
            {SQLITE_LIMIT_VARIABLE_NUMBER, Confinement::kVariables},
            {SQLITE_LIMIT_TRIGGER_DEPTH, Confinement::kTriggerDepth},
            {SQLITE_LIMIT_WORKER_THREADS, 0},
        };
        for (const auto &[limit, value] : limits) {
            sqlite3_limit(m_db, limit, value);
            ok = sqlite3_limit(m_db, limit, -1) == value && ok;
        }
    }
    if (layers.hiddenFunctions)
        ok = holdFunctionsToTheList() && ok;
    if (layers.boundedFunctions)
        ok = BoundedFunctions::install(m_db) && ok;
    // Both callbacks hold the new guard before the old one goes.
    ok = sqlite3_set_authorizer(m_db, layers.allowList ? authorize : nullptr, guard.get()) == SQLITE_OK && ok;
    // Checked every hundred instructions: a few of them (a randomblob() of
    // the largest size) take milliseconds each.
    sqlite3_progress_handler(m_db, layers.deadline ? 100 : 0, layers.deadline ? progress : nullptr, guard.get());
    m_guard = std::move(guard);
    return ok;
}

bool SqliteDatabase::holdFunctionsToTheList()
{
    // The authorizer sees only the functions a statement names; a default
    // or a view in the schema is compiled later, or not in its sight. So
    // every function of the library off the list is replaced, for this
    // connection, by one that fails with the reason.
    QSet<QByteArray> names;
    sqlite3_stmt *list = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA function_list", -1, &list, nullptr) != SQLITE_OK) {
        sqlite3_finalize(list);
        return false;
    }
    while (sqlite3_step(list) == SQLITE_ROW)
        names.insert(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(list, 0))).toLower());
    const bool listed = sqlite3_finalize(list) == SQLITE_OK && !names.isEmpty();
    struct Refused {
        SqliteDatabase *self;
        QString why;
    };
    const auto refuse = [](sqlite3_context *context, int, sqlite3_value **) {
        const auto *refused = static_cast<const Refused *>(sqlite3_user_data(context));
        if (refused->self->m_guard && refused->self->m_guard->refusal.isEmpty())
            refused->self->m_guard->refusal = refused->why;
        sqlite3_result_error(context, refused->why.toUtf8().constData(), -1);
    };
    bool ok = listed;
    for (const QByteArray &name : std::as_const(names)) {
        if (allowedFunctions().contains(name))
            continue;
        // Any number of arguments: a variant of the library's with a count
        // this one does not name would be found first otherwise.
        auto *refused =
            new Refused{this, notAllowed(QStringLiteral("The function %1() is").arg(QString::fromUtf8(name.left(64))))};
        ok = sqlite3_create_function_v2(
                 m_db, name.constData(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, refused, refuse,
                 nullptr, nullptr, [](void *data) { delete static_cast<Refused *>(data); }) == SQLITE_OK &&
             ok;
    }
    return ok;
}

bool SqliteDatabase::executeScript(const QString &sql)
{
    if (!m_db)
        return fail(QStringLiteral("exec"));
    startStatement();
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        m_lastError = QStringLiteral("exec: %1").arg(QString::fromUtf8(message ? message : "error"));
        sqlite3_free(message);
        if (m_guard)
            m_lastRefusal = m_guard->refusal;
        return false;
    }
    return true;
}

bool SqliteDatabase::beginTransaction()
{
    return executeScript(QStringLiteral("BEGIN IMMEDIATE"));
}
bool SqliteDatabase::commit()
{
    return executeScript(QStringLiteral("COMMIT"));
}
bool SqliteDatabase::rollback()
{
    return executeScript(QStringLiteral("ROLLBACK"));
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}
int SqliteDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}
