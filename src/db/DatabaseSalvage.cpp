#include "DatabaseSalvage.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"
#include "SqliteDatabase.h"
#include "SqlitePages.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryFile>

#include <limits>

namespace {

constexpr qint64 kFirstRowId = std::numeric_limits<qint64>::min();
constexpr qint64 kLastRowId = std::numeric_limits<qint64>::max();
const QString kRowIdColumn = QStringLiteral("salvage rowid");

QString quoted(const QString &name)
{
    QString text = name;
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

bool isInternal(const QString &name)
{
    return name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

bool isVirtual(const QString &sql)
{
    return sql.simplified().toUpper().startsWith(QLatin1String("CREATE VIRTUAL TABLE "));
}

// A statement of the damaged file's schema, made again only as what its
// entry's type says it is.
bool isStatementOf(const QString &sql, const QString &type)
{
    const QString text = sql.simplified().toUpper();
    if (type == QLatin1String("table"))
        return text.startsWith(QLatin1String("CREATE TABLE ")) || isVirtual(sql);
    if (type == QLatin1String("index"))
        return text.startsWith(QLatin1String("CREATE INDEX ")) ||
               text.startsWith(QLatin1String("CREATE UNIQUE INDEX "));
    if (type == QLatin1String("view"))
        return text.startsWith(QLatin1String("CREATE VIEW "));
    if (type == QLatin1String("trigger"))
        return text.startsWith(QLatin1String("CREATE TRIGGER "));
    return false;
}

QString rowsText(qint64 rows)
{
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

// A loss as the log tells it: a number, or that it cannot be known.
struct Loss {
    qint64 records = 0;
    bool unknown = false;

    bool any() const { return records > 0 || unknown; }
    void add(const Loss &other)
    {
        records += other.records;
        unknown = unknown || other.unknown;
    }
    QString text(const char *what) const
    {
        return unknown ? QStringLiteral("an unknown number of %1").arg(QLatin1String(what))
                       : QStringLiteral("%1 %2").arg(records).arg(QLatin1String(what));
    }
};

// What a table of a damaged file still gives: its rows that read, and the
// records that do not, each told.
struct TableRead {
    QList<SqlRow> rows;
    Loss lost;
    QStringList where; // which records, by row id or by their place
};

// What tells how many records a stretch of row ids held when its pages do
// not read.
struct Counting {
    // Indexes over every row of the table: each holds every row's row id.
    QStringList indexes;
    // AUTOINCREMENT, where the file's counters read whole: the largest row
    // id ever given out, none above it; or that no row was ever written.
    std::optional<qint64> largestRowId;
    bool neverHeldRows = false;
};

// The records with row ids from `from` to `end`, where the file still tells:
// none above an AUTOINCREMENT table's counter, or as many as an index holds.
// The table's own keys there are on the pages that do not read, and may be
// anything: they are not counted.
std::optional<qint64> countStretch(SqliteDatabase &old, const QString &table, const Counting &counting, qint64 from,
                                   qint64 end)
{
    if (counting.neverHeldRows || (counting.largestRowId && from > *counting.largestRowId))
        return 0;
    for (const QString &index : counting.indexes) {
        const auto keys =
            old.query(QStringLiteral("SELECT count(*) AS n FROM %1 INDEXED BY %2 WHERE rowid BETWEEN ? AND ?")
                          .arg(quoted(table), quoted(index)),
                      {from, end});
        if (keys && keys->size() == 1)
            return keys->first().integer(QStringLiteral("n"));
    }
    return std::nullopt;
}

// The rows of a table that still read, in row id order. Where a read
// fails, the first row id from which the table reads again is searched for
// (doubling the step past the failure, then halving it back): the records
// between are lost, counted where the file still tells how many they were.
// A key read from a damaged page may be anything, so none is taken on
// trust: only a whole row read counts.
TableRead readWhatReads(SqliteDatabase &old, const QString &table, const Counting &counting = {})
{
    TableRead read;
    const QString rest = QStringLiteral("SELECT rowid AS \"%1\", * FROM %2 WHERE rowid >= ? ORDER BY rowid")
                             .arg(kRowIdColumn, quoted(table));
    const QString first = rest + QStringLiteral(" LIMIT 1");
    // Whether the table reads from `rowId` on: its first row there whole.
    const auto readsFrom = [&](qint64 rowId) {
        bool whole = false;
        old.readableRows(first, {rowId}, &whole);
        return whole;
    };
    qint64 from = kFirstRowId;
    for (;;) {
        bool whole = true;
        const QList<SqlRow> rows = old.readableRows(rest, {from}, &whole);
        read.rows += rows;
        if (whole)
            return read;
        if (!rows.isEmpty()) {
            const qint64 last = rows.last().integer(kRowIdColumn);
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
        const std::optional<qint64> counted = countStretch(old, table, counting, from, end);
        read.lost.records += counted.value_or(0);
        read.lost.unknown = read.lost.unknown || !counted;
        if (from == kFirstRowId)
            read.where << (reached ? QStringLiteral("row ids up to %1").arg(end) : QStringLiteral("every row id"));
        else
            read.where << (reached ? QStringLiteral("row ids %1 to %2").arg(from).arg(end)
                                   : QStringLiteral("row ids %1 on").arg(from));
        if (!reached)
            return read;
        from = at(*reached);
    }
}

// The columns of a table's primary key, in key order.
QStringList primaryKey(SqliteDatabase &old, const QString &table)
{
    QMap<qint64, QString> key;
    for (const SqlRow &info :
         old.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
        if (info.integer(QStringLiteral("pk")) > 0)
            key.insert(info.integer(QStringLiteral("pk")), info.text(QStringLiteral("name")));
    return key.values();
}

// A table without row ids, in key order up to the first record that does
// not read, and from its end back to the last that does not. Between them,
// the keys an index holds lead to each row that reads and count those that
// do not; without an index, what lies between can be neither reached nor
// counted.
TableRead readWithoutRowIds(SqliteDatabase &old, const QString &table, const QStringList &indexes)
{
    TableRead read;
    bool whole = true;
    read.rows = old.readableRows(QStringLiteral("SELECT * FROM %1").arg(quoted(table)), {}, &whole);
    const QStringList key = primaryKey(old, table);
    if (whole || key.isEmpty())
        return read;
    QStringList names;
    QStringList equal;
    QStringList backwards;
    for (const QString &column : key) {
        names << quoted(column);
        equal << quoted(column) + QStringLiteral(" IS ?");
        backwards << quoted(column) + QStringLiteral(" DESC");
    }
    const auto keyOf = [&](const SqlRow &row) {
        QVariantList values;
        for (const QString &column : key)
            values << row.value(column);
        return values;
    };
    const auto tag = [](const QVariantList &values) {
        QStringList parts;
        for (const QVariant &value : values)
            parts << QString::number(value.typeId()) + QLatin1Char(':') + value.toString();
        return parts.join(QChar(0));
    };
    QSet<QString> seen;
    for (const SqlRow &row : std::as_const(read.rows))
        seen.insert(tag(keyOf(row)));
    const qsizetype ahead = read.rows.size();
    qsizetype behind = 0;
    for (const SqlRow &row : old.readableRows(
             QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(quoted(table), backwards.join(QStringLiteral(", ")))))
        if (const QString at = tag(keyOf(row)); !seen.contains(at)) {
            seen.insert(at);
            read.rows += row;
            ++behind;
        }
    const QString between = QStringLiteral("between the first %1 and the last %2 in key order").arg(ahead).arg(behind);
    for (const QString &index : indexes) {
        bool indexWhole = false;
        const QList<SqlRow> keys =
            old.readableRows(QStringLiteral("SELECT %1 FROM %2 INDEXED BY %3")
                                 .arg(names.join(QStringLiteral(", ")), quoted(table), quoted(index)),
                             {}, &indexWhole);
        if (!indexWhole)
            continue;
        // One row, read whole; the step past it may meet the damage.
        const QString one =
            QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 1").arg(quoted(table), equal.join(QStringLiteral(" AND ")));
        for (const SqlRow &row : keys) {
            const QVariantList values = keyOf(row);
            if (seen.contains(tag(values)))
                continue;
            const QList<SqlRow> found = old.readableRows(one, values);
            if (found.size() == 1)
                read.rows += found;
            else
                ++read.lost.records;
        }
        read.where << QStringLiteral("%1, counted by the keys of %2").arg(between, index);
        return read;
    }
    read.lost.unknown = true;
    read.where << between;
    return read;
}

QStringList columnsOf(SqliteDatabase &db, const QString &table)
{
    QStringList columns;
    for (const SqlRow &info :
         db.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
        columns << info.text(QStringLiteral("name"));
    return columns;
}

// The column that is the table's row id, where it has one.
bool hasIntegerKey(SqliteDatabase &db, const QString &table)
{
    int keys = 0;
    bool integer = false;
    for (const SqlRow &info :
         db.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
        if (info.integer(QStringLiteral("pk")) > 0) {
            ++keys;
            integer = info.text(QStringLiteral("type")).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        }
    return keys == 1 && integer;
}

// ---- the list of tables

// An entry of a file's list of tables.
struct ListEntry {
    qint64 rowId = 0;
    QString type;
    QString name;
    QString tableName;
    qint64 rootPage = 0;
    QVariant sql;
};

ListEntry entryOf(const SqlRow &row)
{
    return {row.integer(kRowIdColumn),
            row.text(QStringLiteral("type")),
            row.text(QStringLiteral("name")),
            row.text(QStringLiteral("tbl_name")),
            row.integer(QStringLiteral("rootpage")),
            row.value(QStringLiteral("sql"))};
}

// Fields of a record the way the list of tables holds them: type, name,
// table, root page and statement.
std::optional<ListEntry> entryOf(const SqlitePages::Record &record)
{
    if (record.values.size() != 5)
        return std::nullopt;
    const auto isText = [](const QVariant &value) { return value.typeId() == QMetaType::QString; };
    static const QStringList types{QStringLiteral("table"), QStringLiteral("index"), QStringLiteral("view"),
                                   QStringLiteral("trigger")};
    const QVariantList &v = record.values;
    if (!isText(v[0]) || !types.contains(v[0].toString()) || !isText(v[1]) || !isText(v[2]) ||
        v[3].typeId() != QMetaType::LongLong || (v[4].isValid() && !isText(v[4])))
        return std::nullopt;
    return ListEntry{record.rowId, v[0].toString(), v[1].toString(), v[2].toString(), v[3].toLongLong(), v[4]};
}

// A column's kind of values: what the column's affinity and the app leave in
// it. The app writes no bytes into its tables, only texts and numbers; a
// numeric column turns a text that reads as a number into that number.
enum class ValueKind { Text, Numeric, Any, OnlyText, OnlyInteger };

bool readsAsNumber(const QVariant &value)
{
    static const QRegularExpression number(
        QStringLiteral("\\A\\s*[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\s*\\z"));
    return number.match(value.toString()).hasMatch();
}

// What the records of one of the app's tables look like.
struct Shape {
    QString name;
    QString statement; // as it is made now
    qsizetype firstColumns = 0;
    QList<ValueKind> columns;
    qsizetype integerKey = -1; // its value is the row id, so the record holds none
    // Where not empty: the first value of one record at least is one of these.
    QSet<QString> firstValueOf;
    // Records may hold columns a later version added after these.
    bool laterColumns = true;

    bool fits(const SqlitePages::Record &record) const
    {
        if (record.types.size() < firstColumns || (!laterColumns && record.types.size() > columns.size()))
            return false;
        for (qsizetype i = 0; i < std::min(record.types.size(), columns.size()); ++i) {
            const quint64 type = record.types.at(i);
            const bool text = type >= 13 && type % 2 == 1;
            if (i == integerKey) {
                if (type != 0)
                    return false;
                continue;
            }
            switch (columns.at(i)) {
            case ValueKind::Text:
                if (type != 0 && !text)
                    return false;
                break;
            case ValueKind::Numeric:
                if ((text && readsAsNumber(record.values.value(i))) || (type >= 12 && !text))
                    return false;
                break;
            case ValueKind::OnlyText:
                if (!text)
                    return false;
                break;
            case ValueKind::OnlyInteger:
                if (type == 0 || type == 7 || type > 9)
                    return false;
                break;
            case ValueKind::Any:
                break;
            }
        }
        return true;
    }
};

ValueKind affinityOf(const QString &declared)
{
    const QString type = declared.toUpper();
    if (type.contains(QLatin1String("INT")))
        return ValueKind::Numeric;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT")))
        return ValueKind::Text;
    if (type.isEmpty() || type.contains(QLatin1String("BLOB")))
        return ValueKind::Any;
    return ValueKind::Numeric;
}

// Shapes of the app's tables: the columns each was first made with (from
// its statement, made in a database in memory) and those it has now (from
// the fresh database, where it is made).
QList<Shape> shapesOf(const QList<DatabaseSalvage::OwnTable> &own, SqliteDatabase &fresh)
{
    QList<Shape> shapes;
    SqliteDatabase memory;
    if (!memory.openScratch(QStringLiteral(":memory:")))
        return shapes;
    QSet<QString> names;
    for (const DatabaseSalvage::OwnTable &table : own) {
        if (!memory.execute(table.statement))
            continue;
        Shape shape;
        shape.name = table.name;
        shape.firstColumns = columnsOf(memory, table.name).size();
        const auto made = fresh.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                      {table.name});
        const bool inFresh = made && !made->isEmpty();
        SqliteDatabase &now = inFresh ? fresh : memory;
        shape.statement = inFresh ? made->first().text(QStringLiteral("sql")) : table.statement;
        const auto info = now.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table.name)));
        for (const SqlRow &column : info.value_or(QList<SqlRow>()))
            shape.columns << affinityOf(column.text(QStringLiteral("type")));
        if (hasIntegerKey(now, table.name))
            for (const SqlRow &column : info.value_or(QList<SqlRow>()))
                if (column.integer(QStringLiteral("pk")) > 0)
                    shape.integerKey = column.integer(QStringLiteral("cid"));
        shapes << shape;
        names.insert(table.name);
    }
    // The AUTOINCREMENT counters: a table's name and the largest row id.
    shapes << Shape{QStringLiteral("sqlite_sequence"),
                    QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)"),
                    2,
                    {ValueKind::OnlyText, ValueKind::OnlyInteger},
                    -1,
                    names,
                    false};
    return shapes;
}

// What was done about the entries of a damaged file's list of tables that
// did not read.
struct ListRepair {
    QStringList found;       // the app's tables found by their pages
    QStringList notFound;    // nor by them
    QStringList undecided;   // pages of several trees could be theirs
    QStringList refused;     // entries that read but were not taken
    int entriesFound = 0;    // on pages of the list no other page leads to
    QStringList columnsLost; // of the tables found, those a later version added
    // Trees no entry leads to, not kept: the records of those of tables.
    int strayTables = 0;
    Loss strayRows;
    int strayIndexes = 0;
};

// A scratch copy of the damaged file in `folder`, its pages as the library
// reads them, with its list of tables written anew: every entry that reads
// (on its own pages, or on pages of the list no other page leads to any
// more), and the app's tables whose entries were lost, where their pages
// are found by the shape of their records. Removed when it goes.
class Scratch {
public:
    ~Scratch()
    {
        if (!m_path.isEmpty())
            for (const char *suffix : {"", "-journal"})
                QFile::remove(m_path + QLatin1String(suffix));
    }
    QString path() const { return m_path; }

    bool make(const QString &folder, SqliteDatabase &damaged, const QList<ListEntry> &entries,
              const QList<Shape> &shapes, ListRepair &repair);

private:
    QString m_path;
};

bool Scratch::make(const QString &folder, SqliteDatabase &damaged, const QList<ListEntry> &entries,
                   const QList<Shape> &shapes, ListRepair &repair)
{
    {
        QTemporaryFile file(folder + QLatin1Char('/') + QLatin1String(DatabaseSalvage::kScratchPattern));
        file.setAutoRemove(false);
        if (!file.open()) {
            KZLOG_ERROR("no copy of the damaged database can be made in {}: {}", folder, file.errorString());
            return false;
        }
        m_path = file.fileName();
    }
    SqliteDatabase copy;
    if (!copy.openScratch(m_path) || !copy.copyPagesFrom(damaged)) {
        KZLOG_ERROR("no copy of the damaged database can be made: {}", copy.lastError());
        return false;
    }
    copy.close();
    SqlitePages pages;
    if (!pages.open(m_path))
        return false;

    // Entries as the list can take them: a statement of their type, a tree
    // in the file, each name once (the library takes the first).
    QSet<QString> names;
    QSet<qint64> roots;
    QList<ListEntry> kept;
    const auto take = [&](const ListEntry &entry) {
        const bool tree = (entry.type == QLatin1String("table") && !isVirtual(entry.sql.toString())) ||
                          (entry.type == QLatin1String("index") && entry.rootPage != 0);
        const bool statement = entry.sql.isValid()
                                   ? isStatementOf(entry.sql.toString(), entry.type)
                                   : entry.type == QLatin1String("index") &&
                                         entry.name.startsWith(QLatin1String("sqlite_autoindex_"), Qt::CaseInsensitive);
        const bool root = tree ? entry.rootPage >= 2 && entry.rootPage <= pages.pageCount() : entry.rootPage == 0;
        if (entry.name.isEmpty() || names.contains(entry.name.toLower()) || !statement || !root) {
            repair.refused << entry.name;
            return;
        }
        names.insert(entry.name.toLower());
        if (tree)
            roots.insert(entry.rootPage);
        kept << entry;
    };
    for (const ListEntry &entry : std::as_const(entries))
        take(entry);

    // Trees no page leads to: the list's own pages cut off from it, the
    // app's tables whose entries were lost, or pages of other trees.
    const SqlitePages::Roots found = pages.unreferencedRoots();
    QList<quint32> loose;
    for (const quint32 root : found.tables)
        if (!roots.contains(root))
            loose << root;
    QSet<qint64> rowIds;
    for (const ListEntry &entry : std::as_const(kept))
        rowIds.insert(entry.rowId);
    QList<quint32> unclaimed;
    for (const quint32 root : std::as_const(loose)) {
        QList<ListEntry> listed;
        const SqlitePages::Walk walk = pages.walkTable(root, true, [&](const SqlitePages::Record &record) {
            const std::optional<ListEntry> entry = entryOf(record);
            if (entry)
                listed << *entry;
            return entry.has_value();
        });
        if (walk.records == 0 || listed.size() != walk.records) {
            unclaimed << root;
            continue;
        }
        for (const ListEntry &entry : std::as_const(listed))
            if (!rowIds.contains(entry.rowId)) {
                rowIds.insert(entry.rowId);
                take(entry);
                ++repair.entriesFound;
            }
    }
    // Trees those entries lead to are theirs.
    unclaimed.removeIf([&](quint32 root) { return roots.contains(root); });
    std::sort(kept.begin(), kept.end(), [](const ListEntry &a, const ListEntry &b) { return a.rowId < b.rowId; });

    // The app's tables still without an entry, and the trees their records fit.
    QList<Shape> lost;
    for (const Shape &shape : shapes)
        if (!names.contains(shape.name.toLower()))
            lost << shape;
    QHash<quint32, QList<qsizetype>> fitting; // tree → lost tables whose records it holds
    QHash<quint32, SqlitePages::Walk> walks;
    QHash<quint32, qsizetype> widest; // the most fields a record of it holds
    for (const quint32 root : std::as_const(unclaimed)) {
        QList<bool> fits(lost.size(), true);
        QList<bool> named(lost.size(), false);
        // Walked whole: a tree no table takes is counted.
        const SqlitePages::Walk walk = pages.walkTable(root, true, [&](const SqlitePages::Record &record) {
            widest[root] = std::max(widest.value(root), record.types.size());
            for (qsizetype i = 0; i < lost.size(); ++i) {
                fits[i] = fits[i] && lost.at(i).fits(record);
                named[i] = named[i] || lost.at(i).firstValueOf.contains(record.values.value(0).toString());
            }
            return true;
        });
        walks.insert(root, walk);
        if (walk.records == 0)
            continue;
        for (qsizetype i = 0; i < lost.size(); ++i)
            if (fits.at(i) && (named.at(i) || lost.at(i).firstValueOf.isEmpty()))
                fitting[root] << i;
    }
    // A table takes the tree its records can only be on, unless that is
    // the only tree another table's can be on too: then either table's
    // pages may be the ones lost, and neither takes it. Records with columns
    // past a table's own (a later version's) fit many tables: such a tree
    // is only taken, after the rest, by a table that has no other, where
    // no other table's records could be on it.
    QHash<qsizetype, quint32> taken;
    const auto candidatesOf = [&](qsizetype table, bool wider) {
        QList<quint32> candidates;
        for (auto it = fitting.cbegin(); it != fitting.cend(); ++it)
            if (it.value().contains(table) && (wider || widest.value(it.key()) <= lost.at(table).columns.size()))
                candidates << it.key();
        return candidates;
    };
    for (const bool wider : {false, true})
        for (bool more = true; more;) {
            more = false;
            QHash<quint32, QList<qsizetype>> onlyChoice;
            for (qsizetype i = 0; i < lost.size(); ++i)
                if (const QList<quint32> candidates = candidatesOf(i, wider);
                    !taken.contains(i) && candidates.size() == 1)
                    onlyChoice[candidates.first()] << i;
            for (auto it = onlyChoice.cbegin(); it != onlyChoice.cend(); ++it) {
                const bool alone =
                    std::all_of(fitting.value(it.key()).cbegin(), fitting.value(it.key()).cend(),
                                [&](qsizetype other) { return other == it.value().first() || taken.contains(other); });
                if (it.value().size() != 1 || (wider && !alone))
                    continue;
                taken.insert(it.value().first(), it.key());
                fitting.remove(it.key());
                more = true;
            }
        }
    qint64 next = rowIds.isEmpty() ? 1 : *std::max_element(rowIds.cbegin(), rowIds.cend()) + 1;
    for (qsizetype i = 0; i < lost.size(); ++i) {
        const Shape &shape = lost.at(i);
        if (taken.contains(i)) {
            kept << ListEntry{next++, QStringLiteral("table"), shape.name, shape.name, taken.value(i), shape.statement};
            repair.found << shape.name;
            KZLOG_ERROR("{}: its entry in the list of tables was lost; its pages were found and it is kept",
                        shape.name);
            // Columns a later version added: what they were called is lost
            // with the entry.
            if (const qsizetype more = widest.value(taken.value(i)) - shape.columns.size(); more > 0) {
                const QString columns =
                    more == 1 ? QStringLiteral("1 more column") : QStringLiteral("%1 more columns").arg(more);
                KZLOG_ERROR("{}: its records hold {} than this version knows: their values are not kept", shape.name,
                            columns);
                repair.columnsLost << QStringLiteral("%1 the values of %2").arg(shape.name, columns);
            }
            continue;
        }
        int trees = 0;
        QStringList with;
        for (auto it = fitting.cbegin(); it != fitting.cend(); ++it) {
            if (!it.value().contains(i))
                continue;
            ++trees;
            for (const qsizetype other : it.value())
                if (other != i && !with.contains(lost.at(other).name))
                    with << lost.at(other).name;
        }
        if (trees == 0) {
            repair.notFound << shape.name;
            KZLOG_ERROR("{}: neither its entry in the list of tables nor pages with its records were found: its "
                        "records, if it had any, are lost",
                        shape.name);
            continue;
        }
        repair.undecided << shape.name;
        KZLOG_ERROR("{}: its entry in the list of tables was not found, and the pages of {} trees could hold its "
                    "records{}: none is kept",
                    shape.name, trees,
                    with.isEmpty() ? QString()
                                   : QStringLiteral(" (or those of %1)").arg(with.join(QStringLiteral(", "))));
    }
    QSet<quint32> used(taken.cbegin(), taken.cend());
    for (const quint32 root : std::as_const(unclaimed)) {
        const SqlitePages::Walk walk = walks.value(root);
        if (used.contains(root) || (walk.records == 0 && walk.whole))
            continue;
        ++repair.strayTables;
        repair.strayRows.records += walk.records;
        repair.strayRows.unknown = repair.strayRows.unknown || !walk.whole;
    }
    for (const quint32 root : found.indexes)
        if (!roots.contains(root))
            ++repair.strayIndexes;

    if (!SqlitePages::clearListOfTables(m_path) || !copy.openScratch(m_path) ||
        !copy.executeScript(QStringLiteral("PRAGMA writable_schema=ON; BEGIN")))
        return false;
    for (const ListEntry &entry : std::as_const(kept))
        if (!copy.execute(QStringLiteral("INSERT INTO sqlite_master (rowid, type, name, tbl_name, rootpage, sql) "
                                         "VALUES (?, ?, ?, ?, ?, ?)"),
                          {entry.rowId, entry.type, entry.name, entry.tableName, entry.rootPage, entry.sql}))
            return false;
    return copy.executeScript(QStringLiteral("COMMIT"));
}

// ---- the copy

// The tables the connection's schema holds, by kind ("table", "virtual",
// "shadow"), and those without row ids.
struct Loaded {
    QHash<QString, QString> kinds;
    QSet<QString> withoutRowIds;
};

Loaded loadedTables(SqliteDatabase &db)
{
    Loaded loaded;
    for (const SqlRow &row : db.query(QStringLiteral("PRAGMA main.table_list")).value_or(QList<SqlRow>())) {
        loaded.kinds.insert(row.text(QStringLiteral("name")), row.text(QStringLiteral("type")));
        if (row.integer(QStringLiteral("wr")) != 0)
            loaded.withoutRowIds.insert(row.text(QStringLiteral("name")));
    }
    return loaded;
}

// Indexes over every row of the table (not partial ones).
QStringList fullIndexes(SqliteDatabase &old, const QString &table)
{
    QStringList indexes;
    for (const SqlRow &index :
         old.query(QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
        if (index.integer(QStringLiteral("partial")) == 0)
            indexes << index.text(QStringLiteral("name"));
    return indexes;
}

bool isAutoIncrement(const QString &sql)
{
    static const QRegularExpression word(QStringLiteral("\\bAUTOINCREMENT\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    return word.match(sql).hasMatch();
}

} // namespace

void DatabaseSalvage::salvage(const QString &damaged, const QList<OwnTable> &own, const QString &scratchFolder)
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
    // (the connection cannot write), and a list of tables that does not
    // read whole be read as far as it does.
    old.executeScript(QStringLiteral("PRAGMA writable_schema=ON"));
    TableRead schema = readWhatReads(old, QStringLiteral("sqlite_master"));
    QList<ListEntry> entries;
    for (const SqlRow &row : std::as_const(schema.rows))
        entries << entryOf(row);
    // The connection knows only the entries before a page of the list that
    // does not read.
    const Loaded before = loadedTables(old);
    bool unknownToIt = false;
    for (const ListEntry &entry : std::as_const(entries))
        unknownToIt = unknownToIt || (entry.type == QLatin1String("table") && !before.kinds.contains(entry.name) &&
                                      isStatementOf(entry.sql.toString(), entry.type));

    const TableRead listRead = schema;
    Scratch scratch;
    ListRepair repair;
    int saved = 0;
    QStringList losses;
    KZDBManager::transaction([&](SqliteDatabase &db) {
        if (schema.lost.any() || unknownToIt) {
            if (schema.lost.any())
                KZLOG_ERROR("the damaged database's list of tables lost {} ({})", schema.lost.text("entries"),
                            schema.where.join(QStringLiteral(", ")));
            if (scratch.make(scratchFolder, old, entries, shapesOf(own, db), repair) &&
                old.openReadOnly(scratch.path())) {
                old.executeScript(QStringLiteral("PRAGMA writable_schema=ON"));
                schema = readWhatReads(old, QStringLiteral("sqlite_master"));
            } else {
                KZLOG_ERROR("the damaged database's list of tables cannot be written anew: only the tables it "
                            "leads to are kept");
                old.openReadOnly(damaged);
                old.executeScript(QStringLiteral("PRAGMA writable_schema=ON"));
            }
            if (repair.entriesFound > 0)
                KZLOG_ERROR("{} entries of the damaged database's list of tables were found on its pages that no "
                            "page of it leads to any more, and are kept",
                            repair.entriesFound);
            if (!repair.refused.isEmpty())
                KZLOG_ERROR("entries of the damaged database's list of tables that cannot be what they say are "
                            "left out: {}",
                            repair.refused.join(QStringLiteral(", ")));
            if (repair.strayTables > 0 || repair.strayIndexes > 0) {
                QStringList trees;
                if (repair.strayTables > 0)
                    trees << QStringLiteral("%1 trees of tables with %2")
                                 .arg(repair.strayTables)
                                 .arg(repair.strayRows.text("records"));
                if (repair.strayIndexes > 0)
                    trees << QStringLiteral("%1 trees of indexes").arg(repair.strayIndexes);
                KZLOG_ERROR("pages of the damaged database that no entry leads to hold {}: they are not kept",
                            trees.join(QStringLiteral(" and ")));
            }
        }
        QList<ListEntry> list;
        for (const SqlRow &row : std::as_const(schema.rows))
            list << entryOf(row);
        const Loaded loaded = loadedTables(old);

        QStringList present;
        for (const SqlRow &row : db.query(QStringLiteral("SELECT name FROM sqlite_master")).value_or(QList<SqlRow>()))
            present << row.text(QStringLiteral("name"));
        const auto make = [&](const ListEntry &entry) {
            const QString sql = entry.sql.toString();
            if (present.contains(entry.name) || isInternal(entry.name))
                return;
            if (!isStatementOf(sql, entry.type)) {
                KZLOG_ERROR("the damaged database's {} {} is not made again: its statement makes no {}", entry.type,
                            entry.name, entry.type);
                return;
            }
            if (db.execute(sql))
                present << entry.name;
            else
                KZLOG_ERROR("the damaged database's {} {} cannot be made again: {}", entry.type, entry.name,
                            db.lastError());
        };
        // The counters read first: they tell how many records a lost
        // stretch of an AUTOINCREMENT table can have held.
        TableRead sequence;
        const bool hasSequence = loaded.kinds.contains(QStringLiteral("sqlite_sequence"));
        if (hasSequence)
            sequence = readWhatReads(old, QStringLiteral("sqlite_sequence"));
        // An AUTOINCREMENT table's counter is written with its first row.
        const auto counter = [&](const QString &table, Counting &counting) {
            if (!hasSequence || sequence.lost.any())
                return;
            for (const SqlRow &row : std::as_const(sequence.rows))
                if (row.text(QStringLiteral("name")) == table) {
                    counting.largestRowId = row.integer(QStringLiteral("seq"));
                    return;
                }
            counting.neverHeldRows = true;
        };

        // Virtual tables first: their tables of their own (shadow tables)
        // are theirs to make, and a virtual table whose module is missing
        // keeps its out too.
        QStringList unmade;
        for (const ListEntry &entry : std::as_const(list))
            if (entry.type == QLatin1String("table") && isVirtual(entry.sql.toString())) {
                make(entry);
                if (!present.contains(entry.name))
                    unmade << entry.name;
            }
        const auto lose = [&](const QString &table, const Loss &loss) {
            if (loss.any())
                losses << QStringLiteral("%1 %2").arg(table, loss.text("records"));
        };
        for (const ListEntry &entry : std::as_const(list)) {
            const QString &table = entry.name;
            if (entry.type != QLatin1String("table") || isInternal(table) ||
                table == QLatin1String(KZDBTables::T_DB_VERSION) ||
                loaded.kinds.value(table) == QLatin1String("shadow"))
                continue;
            const bool virtualTable = isVirtual(entry.sql.toString());
            const auto owner = std::find_if(unmade.cbegin(), unmade.cend(), [&](const QString &vtab) {
                return table.startsWith(vtab + QLatin1Char('_'), Qt::CaseInsensitive);
            });
            if (unmade.contains(table) || owner != unmade.cend()) {
                KZLOG_ERROR("{}: the virtual table it belongs to cannot be made here: its records are not kept", table);
                losses << QStringLiteral("%1 (not made again)").arg(table);
                continue;
            }
            if (!virtualTable)
                make(entry);
            if (!present.contains(table)) {
                losses << QStringLiteral("%1 (not made again)").arg(table);
                continue;
            }
            // Columns a later version added to a table this one knows.
            const QStringList has = columnsOf(db, table);
            if (!virtualTable)
                for (const SqlRow &info :
                     old.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))).value_or(QList<SqlRow>()))
                    if (!has.contains(info.text(QStringLiteral("name"))))
                        db.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                       .arg(quoted(table), quoted(info.text(QStringLiteral("name"))),
                                            info.text(QStringLiteral("type"))));
            Counting counting{fullIndexes(old, table), std::nullopt};
            if (isAutoIncrement(entry.sql.toString()))
                counter(table, counting);
            const TableRead read = loaded.withoutRowIds.contains(table)
                                       ? readWithoutRowIds(old, table, counting.indexes)
                                       : readWhatReads(old, table, counting);
            Loss loss = read.lost;
            if (read.lost.any())
                KZLOG_ERROR("{}: {} of the damaged database cannot be read ({})", table, read.lost.text("records"),
                            read.where.join(QStringLiteral(", ")));
            if (read.rows.isEmpty()) {
                lose(table, loss);
                continue;
            }
            QStringList columns;
            for (const QString &column : columnsOf(db, table))
                if (read.rows.first().has(column))
                    columns << column;
            // Row ids as they were: another table may name them.
            const bool rowIds = read.rows.first().has(kRowIdColumn) && !hasIntegerKey(db, table);
            if (columns.isEmpty() && !rowIds)
                continue;
            // The default rows of the fresh tables give way to the old ones.
            db.execute(QStringLiteral("DELETE FROM %1").arg(quoted(table)));
            QStringList names;
            if (rowIds)
                names << QStringLiteral("rowid");
            for (const QString &column : std::as_const(columns))
                names << quoted(column);
            const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(quoted(table), names.join(QStringLiteral(", ")),
                                            QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
            qint64 unwritten = 0;
            for (const SqlRow &row : read.rows) {
                QVariantList values;
                if (rowIds)
                    values << row.value(kRowIdColumn);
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
                loss.records += unwritten;
            }
            lose(table, loss);
        }
        // After the rows: a unique index holds what the rows were.
        for (const char *type : {"index", "view", "trigger"})
            for (const ListEntry &entry : std::as_const(list))
                if (entry.type == QLatin1String(type))
                    make(entry);
        // The counters of AUTOINCREMENT tables: no row id given out before
        // is given again.
        for (const SqlRow &row : std::as_const(sequence.rows)) {
            const QVariantList values{row.value(QStringLiteral("name")), row.value(QStringLiteral("seq"))};
            if (!present.contains(values.first().toString()))
                continue;
            db.execute(QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1"), values);
            db.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                      "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)"),
                       values);
        }
        if (sequence.lost.any())
            KZLOG_ERROR("sqlite_sequence: {} of the damaged database's AUTOINCREMENT counters cannot be read",
                        sequence.lost.text("counters"));
        return true;
    });
    if (listRead.lost.any()) {
        QStringList apps;
        if (!repair.found.isEmpty())
            apps << QStringLiteral("%1 found by their pages").arg(repair.found.join(QStringLiteral(", ")));
        if (!repair.notFound.isEmpty() || !repair.undecided.isEmpty())
            apps << QStringLiteral("%1 not kept")
                        .arg(QStringList(repair.undecided + repair.notFound).join(QStringLiteral(", ")));
        losses << QStringLiteral("of the list of tables, %1%2%3")
                      .arg(listRead.lost.text("entries"),
                           repair.entriesFound > 0
                               ? QStringLiteral(" beyond the %1 found on its pages").arg(repair.entriesFound)
                               : QString(),
                           apps.isEmpty()
                               ? QString()
                               : QStringLiteral(" (of the app's tables, %1)").arg(apps.join(QStringLiteral("; "))));
    }
    losses += repair.columnsLost;
    if (!repair.refused.isEmpty())
        losses << QStringLiteral("the entries %1 of the list of tables").arg(repair.refused.join(QStringLiteral(", ")));
    if (repair.strayTables > 0)
        losses << QStringLiteral("%1 of %2 tables no entry leads to")
                      .arg(repair.strayRows.text("records"))
                      .arg(repair.strayTables);
    if (!losses.isEmpty())
        KZLOG_ERROR("{} of the damaged database could still be read and were kept; lost: {}", rowsText(saved),
                    losses.join(QStringLiteral("; ")));
    else
        KZLOG_WARN("{} of the damaged database could still be read and were kept", rowsText(saved));
}
