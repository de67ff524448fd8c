// The confinement of a connection that runs statements from outside: the
// authorizer, the deadline and the functions a page may call.

#include "SqliteDatabase.h"

#include "BoundedFunctions.h"
#include "OutsideFiles.h"
#include "SqliteGuard.h"

#include <QByteArray>
#include <QSet>

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <vector>

namespace {

// What a page's storage may call: SQLite's ordinary scalar, aggregate,
// window, date, math and JSON functions, and those that SQLite itself runs
// for CREATE, DROP and ALTER TABLE (the sqlite_ ones only SQLite can call).
// Nothing that hands out an address, a path or a setting: no fts3_tokenizer,
// load_extension, sqlite_version, fts or rtree function. No json_patch():
// it takes time in proportion to its two objects' sizes multiplied (two of
// 40,000 keys: six seconds in one call).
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
        "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object", "json_quote",
        "json_remove", "json_replace", "json_set", "json_type", "json_valid", "json_group_array", "json_group_object",
        "->", "->>",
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

} // namespace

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
            return g->deny(notAllowedInWebApp(QStringLiteral("An object in the temp database is")));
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
        return g->deny(
            notAllowedInWebApp(QStringLiteral("The function %1() is").arg(QString::fromUtf8(name.left(64)))));
    }
    case SQLITE_PRAGMA: {
        const QByteArray name = QByteArray(first ? first : "").toLower();
        if (allowedPragma(name, second))
            return SQLITE_OK;
        return g->deny(notAllowedInWebApp(QStringLiteral("PRAGMA %1 is").arg(QString::fromUtf8(name.left(64)))));
    }
    case SQLITE_ATTACH: // VACUUM too
    case SQLITE_DETACH:
        return g->deny(notAllowedInWebApp(QStringLiteral("ATTACH, DETACH or VACUUM is")));
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return g->deny(notAllowedInWebApp(QStringLiteral("A virtual table is")));
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        return g->deny(notAllowedInWebApp(QStringLiteral("A trigger is")));
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_VIEW:
        return g->deny(notAllowedInWebApp(QStringLiteral("A temporary table, index or view is")));
    default:
        return g->deny(notAllowedInWebApp(QStringLiteral("This statement is")));
    }
}

int SqliteDatabase::progress(void *guard)
{
    auto *g = static_cast<Guard *>(guard);
    if (!*g->abandoned && std::chrono::steady_clock::now() < g->deadline)
        return 0;
    if (g->refusal.isEmpty())
        g->refusal = notAllowedInWebApp(QStringLiteral("A statement that runs this long is"));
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

namespace {

// A function of the library's off the list, and what a page is told of it.
struct Refusable {
    QByteArray name;
    QString why;
};

// The library's functions off the list, listed once: every connection the
// process opens has the same ones (the library's built-in functions and
// those its built-in extensions add to each connection; the program loads
// no extension and has none added to each connection), so the list is
// taken from a connection of the process's own. Null while it cannot be
// listed (asked again at the next confinement).
const std::vector<Refusable> *refusableFunctions()
{
    static std::mutex listing;
    static std::optional<std::vector<Refusable>> refusable;
    const std::lock_guard<std::mutex> hold(listing);
    if (refusable)
        return &*refusable;
    sqlite3 *db = nullptr;
    QSet<QByteArray> names;
    sqlite3_stmt *list = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA function_list", -1, &list, nullptr) == SQLITE_OK) {
        while (sqlite3_step(list) == SQLITE_ROW)
            names.insert(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(list, 0))).toLower());
    }
    const bool listed = sqlite3_finalize(list) == SQLITE_OK && !names.isEmpty();
    sqlite3_close_v2(db);
    if (!listed)
        return nullptr;
    refusable.emplace();
    for (const QByteArray &name : std::as_const(names)) {
        if (!allowedFunctions().contains(name))
            refusable->push_back(
                {name,
                 notAllowedInWebApp(QStringLiteral("The function %1() is").arg(QString::fromUtf8(name.left(64))))});
    }
    return &*refusable;
}

} // namespace

bool SqliteDatabase::holdFunctionsToTheList()
{
    // The authorizer sees only the functions a statement names; a default
    // or a view in the schema is compiled later, or not in its sight. So
    // every function of the library off the list is replaced, for this
    // connection, by one that fails with the reason.
    const std::vector<Refusable> *refusable = refusableFunctions();
    if (!refusable)
        return false;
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
    bool ok = true;
    for (const Refusable &function : *refusable) {
        // Any number of arguments: a variant of the library's with a count
        // this one does not name would be found first otherwise.
        auto *refused = new Refused{this, function.why};
        ok = sqlite3_create_function_v2(
                 m_db, function.name.constData(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, refused,
                 refuse, nullptr, nullptr, [](void *data) { delete static_cast<Refused *>(data); }) == SQLITE_OK &&
             ok;
    }
    return ok;
}
