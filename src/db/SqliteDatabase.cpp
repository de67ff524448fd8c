/*
 * Wraps one sqlite3 connection behind Qt types: the open variants pick flags, file system and
 * journal settings, and every statement after that goes through prepared() and step(), which binds
 * values, applies the confinement checks (abandonment, EXPLAIN, answer size, deadlines) and hands
 * each row on. run() turns rows into SqlRow values that share one column index, and SqlCursor
 * reads the current row in place. fail() and refuse() are the only places that set the fault,
 * damage and refusal state read by callers. m_opening serializes changes of m_db against abandon()
 * from another thread, and close() always finalizes the cached statements before it closes the
 * connection.
 */
#include "SqliteDatabase.h"

#include "Logging.h"
#include "OutsideFiles.h"
#include "SqliteGuard.h"
#include "StatementWatch.h"
#include "TempFileDeadline.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <chrono>

namespace {

// Older files hold this text where an absent text was written.
const QString kLegacyNull = QStringLiteral("(null)");

// Trims the text, takes an optional sign and then digits: "  42abc" gives 42, "-7" gives -7, "abc"
// or a lone "-" parse nothing and give 0, and too many digits for 64 bits also give 0 because
// toLongLong reports failure.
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

// A null QString binds NULL while an empty non-null one binds "", so the two stay apart in the
// file; each integer type goes in as a 64-bit integer, and any type not listed goes in as its
// toString() text.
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
        // SQLITE_TRANSIENT makes the library copy the bytes, needed because utf8 is destroyed when
        // this returns.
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

// Integers always come back as qint64, which is the only integer type integerOf() reads directly;
// NULL comes back as an invalid QVariant.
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
    // Resetting and clearing the bindings lets the next use of this cached statement start from
    // its first row, with no value left over from this call.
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

} // namespace

// A default-constructed row has no columns, so every lookup finds nothing.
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

// One entry per distinct column name, so a name that appears twice keeps only its last column's
// value.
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

// An invalid value gives a null QString and the legacy "(null)" also maps to null; any other value
// gives its text, with an empty result made non-null so it reads as "" rather than NULL.
QString textOf(const QVariant *v)
{
    if (!v || !v->isValid())
        return QString();
    QString text = v->toString();
    if (text == kLegacyNull)
        return QString();
    return text.isNull() ? QStringLiteral("") : text;
}

// Doubles are cut toward zero (3.9 gives 3, -3.9 gives -3), texts give their leading integer, and
// NULL, blobs and other types give 0.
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
    // Integers, floats and blobs take the same QVariant path as SqlRow::text(), so both classes
    // return the same text.
    default: {
        const QVariant value = columnValue(m_statement, column);
        return textOf(&value);
    }
    }
}

// The UTF-8 bytes are compared with `into` without decoding, and `into` is left untouched when
// equal so it keeps its buffer. An empty `into` skips this check, because equal empty bytes could
// not tell a null string from "", and "(null)" must still become null through text().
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

// The common integer case is read straight from the statement, without building a QVariant.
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

// On a missing file system this returns before openWith(), so a connection already open stays
// open; the Opening object lives exactly across openWith(), so the open runs under it, and an
// empty `notThis` is passed as an empty std::string.
bool SqliteDatabase::openForOutside(const QString &path, const QString &notThis, int folder)
{
    const char *fileSystem = TempFileDeadline::vfsName();
    if (!fileSystem) {
        m_lastError = QStringLiteral("open: no file system for outside statements");
        return false;
    }
    const OutsideFiles::Opening opening(notThis.isEmpty() ? std::string() : QFile::encodeName(notThis).toStdString(),
                                        folder);
    return openWith(path, fileSystem);
}

bool SqliteDatabase::openForOutside(const QString &path, const QString &notThis,
                                    std::shared_ptr<const OutsideFiles::HeldFolder> folder)
{
    const char *fileSystem = TempFileDeadline::vfsName();
    // A null folder holder is refused in the same words as a missing file system.
    if (!fileSystem || !folder) {
        m_lastError = QStringLiteral("open: no file system for outside statements");
        return false;
    }
    const OutsideFiles::Opening opening(notThis.isEmpty() ? std::string() : QFile::encodeName(notThis).toStdString(),
                                        std::move(folder));
    return openWith(path, fileSystem);
}

bool SqliteDatabase::isStillItsOwnFile()
{
    return m_db && m_outside && OutsideFiles::stillPass(m_db);
}

bool SqliteDatabase::isFrom(int folder)
{
    return m_db && m_outside && OutsideFiles::isFrom(m_db, folder);
}

// close() comes first, so the old statements, guard and connection go even when the new open
// fails; m_path is set either way.
bool SqliteDatabase::openWith(const QString &path, const char *fileSystem)
{
    close();
    m_path = path;
    m_outside = fileSystem != nullptr;
    // From outside, no link on the way to the file either.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | (m_outside ? SQLITE_OPEN_NOFOLLOW : 0);
    int rc = SQLITE_OK;
    {
        // The lock keeps abandon() from interrupting while m_db is being assigned.
        const std::lock_guard<std::mutex> hold(m_opening);
        rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, fileSystem);
    }
    // sqlite3_open_v2 normally gives a handle even on failure, so fail() can read its message
    // before close() releases it.
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("open"));
        close();
        return false;
    }
    // Waits up to 5000 ms for another connection's lock before a statement gets SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 5000);
    // Write-ahead logging: a commit is one append, readers never wait for the
    // writer, and a crash of the app loses nothing committed. With NORMAL
    // syncing a power cut can lose the last commits, never the file. NORMAL
    // comes first: a new file switches to WAL through a rollback journal,
    // which then takes one sync instead of two.
    // From outside, the log stays at its name when the last connection
    // closes (a delete by name could take another file renamed there): a
    // limit on it has the library empty it then, once written into the
    // database, and cut it back to about what an automatic checkpoint lets
    // it reach after each restart.
    executeScript(m_outside ? QStringLiteral("PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=4194304")
                            : QStringLiteral("PRAGMA synchronous=NORMAL"));
    if (!executeScript(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        // A file that cannot switch (read-only media) still works in its own
        // mode, with that mode's full syncing.
        executeScript(QStringLiteral("PRAGMA synchronous=FULL"));
        // A failed switch to WAL still counts as a successful open, so its error text is not left
        // behind for the caller.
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

bool SqliteDatabase::openScratch(const QString &path)
{
    close();
    m_path = path;
    int rc = SQLITE_OK;
    {
        const std::lock_guard<std::mutex> hold(m_opening);
        rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    }
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("open"));
        close();
        return false;
    }
    return executeScript(QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"));
}

// The cached statements of this connection are finalized first, since the pages under them are
// about to be replaced.
bool SqliteDatabase::copyPagesFrom(SqliteDatabase &source)
{
    if (!m_db || !source.m_db)
        return fail(QStringLiteral("copy"));
    finalizeStatements();
    sqlite3_backup *copy = sqlite3_backup_init(m_db, "main", source.m_db, "main");
    if (!copy)
        return fail(QStringLiteral("copy"));
    // -1 copies all remaining pages in one step; finish runs whatever the step returned, and the
    // error text prefers the step's code over finish's.
    const int stepped = sqlite3_backup_step(copy, -1);
    const int finished = sqlite3_backup_finish(copy);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        m_lastError = QStringLiteral("copy: %1")
                          .arg(QString::fromUtf8(sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished)));
        m_lastErrorIsFault = true;
        m_lastErrorIsDamage = false;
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

// The cache is keyed by the exact SQL text, so two spellings of one query prepare twice. Only the
// first statement of the text is compiled, and text holding no statement gives null with
// SQLITE_OK, which step() treats as success.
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
    // When the cache holds 128 statements, all of them are finalized and it starts over rather
    // than evicting one.
    if (m_statements.size() >= kStatementCacheLimit)
        finalizeStatements();
    m_statements.insert(sql, statement);
    return statement;
}

// Statements are finalized before the connection closes; the Closing object, made only for an
// outside file, lives across sqlite3_close_v2, which runs under m_opening like the opens.
void SqliteDatabase::close()
{
    finalizeStatements();
    if (m_db) {
        std::optional<OutsideFiles::Closing> closing;
        if (m_outside)
            closing.emplace(m_db);
        const std::lock_guard<std::mutex> hold(m_opening);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_outside = false;
    // Its callbacks went with the connection.
    m_guard.reset();
}

bool SqliteDatabase::fail(const QString &what)
{
    // Extended codes are masked to their primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
    // gives 10, SQLITE_IOERR. With no connection the failure counts as SQLITE_CANTOPEN.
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
        // Among the other codes, only a missing table counts as a fault.
        m_lastErrorIsFault = m_db && QByteArray(sqlite3_errmsg(m_db)).startsWith("no such table");
        break;
    }
    m_lastError = m_db ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db)))
                       : QStringLiteral("%1: database not open").arg(what);
    m_lastRefusal.clear();
    // Each check fills the refusal only when it is still empty, so the first that matches wins,
    // with the deadline checked ahead of size.
    if (m_guard) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        // First: past the deadline, a value fails for its size too.
        if (m_guard->refusal.isEmpty() && m_guard->layers.deadline &&
            (m_abandoned || std::chrono::steady_clock::now() >= m_guard->deadline))
            m_guard->refusal = notAllowedInWebApp(QStringLiteral("A statement that runs this long is"));
        if (m_guard->refusal.isEmpty() && code == SQLITE_TOOBIG)
            m_guard->refusal = notAllowedInWebApp(QStringLiteral("A value or statement this large is"));
        if (m_guard->refusal.isEmpty() && message == QLatin1String("LIKE or GLOB pattern too complex"))
            m_guard->refusal = notAllowedInWebApp(QStringLiteral("A LIKE or GLOB pattern this long is"));
        // The connection's own functions refuse in these words.
        if (m_guard->refusal.isEmpty() && message.endsWith(notAllowedInWebApp(QString()).mid(1)))
            m_guard->refusal = message;
        m_lastRefusal = m_guard->refusal;
    }
    return false;
}

// A refusal is never a fault or damage, and its reason becomes lastRefusal() whether or not the
// connection is confined.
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
    // With the default 2000 ms, a statement started now must finish within two seconds.
    m_guard->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_guard->layers.deadlineMs);
}

// Any rows the statement returns are read and thrown away.
bool SqliteDatabase::execute(const QString &sql, const QVariantList &parameters)
{
    return query(sql, parameters).has_value();
}

// A count mismatch fails before anything is bound, e.g. "bind: 2 parameters for 3 placeholders";
// placeholders are numbered from 1, hence i + 1.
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

// The cursor reads the statement in place, so it is valid only during its call of `row`.
bool SqliteDatabase::queryEach(const QString &sql, const QVariantList &parameters,
                               const std::function<void(const SqlCursor &)> &row)
{
    return step(
        sql, [&](sqlite3_stmt *statement) { return bindAll(statement, parameters); },
        [&row](sqlite3_stmt *statement, int) { row(SqlCursor(statement)); });
}

// The library gives each name with its sign, so ":id" is looked up as both "id" and ":id", and the
// exact key wins: with {"id": 5, ":id": 7} it binds 7. Positional "?" parameters have no usable
// name and are rejected.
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

// On failure the rows read so far are returned in place of nothing, with `whole` set to false.
QList<SqlRow> SqliteDatabase::readableRows(const QString &sql, const QVariantList &parameters, bool *whole)
{
    QList<SqlRow> rows;
    auto all = run(
        sql, [&](sqlite3_stmt *statement) { return bindAll(statement, parameters); }, &rows);
    if (whole)
        *whole = all.has_value();
    return all ? std::move(*all) : rows;
}

bool SqliteDatabase::step(const QString &sql, const Binder &bind, const std::function<void(sqlite3_stmt *, int)> &row)
{
    if (!m_db)
        return fail(QStringLiteral("prepare"));
    // startStatement() runs before the abandon check, so a refusal from an earlier statement never
    // carries over.
    startStatement();
    if (m_abandoned)
        return refuse(QStringLiteral("prepare"), QStringLiteral("The page has gone."));
    // Reset before the connection is no longer the one asking.
    const OutsideFiles::Asking asking(m_outside ? m_db : nullptr);
    StatementReset guard;
    guard.statement = prepared(sql);
    if (!guard.statement) {
        // A null statement with no error code means the text held only white space or a comment.
        if (sqlite3_errcode(m_db) != SQLITE_OK)
            return fail(QStringLiteral("prepare"));
        m_lastError.clear(); // only white space or a comment
        return true;
    }
    // The authorizer never sees EXPLAIN, whose listing shows addresses.
    if (m_guard && m_guard->layers.allowList && sqlite3_stmt_isexplain(guard.statement) != 0)
        return refuse(QStringLiteral("prepare"), notAllowedInWebApp(QStringLiteral("EXPLAIN is")));
    // A failed bind leaves the error that bindAll() or fail() set.
    if (!bind(guard.statement))
        return false;
    const int columns = sqlite3_column_count(guard.statement);
    const bool countAnswer = m_guard && m_guard->layers.limits;
    std::optional<TempFileDeadline> tempFiles;
    std::optional<StatementWatch> watch;
    // The temporary-file deadline and the row watch are made only when deadlines are on, and both
    // end when this returns.
    if (m_guard && m_guard->layers.deadline) {
        tempFiles.emplace(m_guard->deadline, &m_abandoned);
        if (m_guard->layers.rowDeadline)
            watch.emplace(m_db, m_guard->deadline, &m_abandoned);
    }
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
                // Each value costs 16 plus its stored bytes, or 8 for other types: a row of an
                // integer and a 100-byte text adds 24 + 116 = 140 against the 32 MiB limit.
                m_guard->answerBytes +=
                    16 + (type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(guard.statement, c) : 8);
            }
            if (m_guard->answerBytes > Confinement::kAnswerBytes)
                return refuse(QStringLiteral("step"), notAllowedInWebApp(QStringLiteral("An answer this large is")));
        }
        // The row that crosses the limit is refused before it reaches `row`.
        row(guard.statement, columns);
    }
    // A success clears any error text left from before.
    m_lastError.clear();
    return true;
}

// The column names are read once, from the first row, and shared by every row; a query with no
// rows makes no Columns. A repeated name is overwritten in the index, so its last column wins.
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
    // The flag is set first, so the next statement refuses even when the interrupt below is
    // skipped.
    m_abandoned = true;
    // As at a deadline, inside a row too: the statement's watch fires (its
    // thread changes the limits, as the statement's thread puts them back),
    // and the progress handler reads the flag. From here only what the
    // library lets any thread call while a statement runs.
    StatementWatch::abandoned();
    // Not waited for: an open or a close under way (on a file that may be
    // slow to open) holds the lock, and the next statement sees the flag.
    const std::unique_lock<std::mutex> hold(m_opening, std::try_to_lock);
    if (hold.owns_lock() && m_db)
        sqlite3_interrupt(m_db);
}

// sqlite3_exec runs each statement of the text in turn and stops at the first error; the cache is
// not used, and fail() is not called, so the fault and damage flags keep their earlier values.
bool SqliteDatabase::executeScript(const QString &sql)
{
    if (!m_db)
        return fail(QStringLiteral("exec"));
    startStatement();
    const OutsideFiles::Asking asking(m_outside ? m_db : nullptr);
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
    // IMMEDIATE takes the write lock at BEGIN, so waiting for another writer happens here, within
    // the busy timeout, rather than at the first write.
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

// Gives 0 when no connection is open.
qint64 SqliteDatabase::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}
int SqliteDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}
