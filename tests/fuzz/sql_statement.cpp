// A web app's SQL on its confined database: each line of the input is one
// statement, run in order on a new file. Whatever runs or is refused, the
// program goes on, the connection still answers, and no answer holds the
// file's path or the library's source id (which a default, a generated
// column, a view or an index could hand out past the statement's own check).

#include "FuzzTarget.h"

#include "SqliteDatabase.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

PORTAL_FUZZ_TARGET(sql_statement)
{
    const QString path = QFile::decodeName(fuzz::scratch()) + QStringLiteral("/store.db");
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    const QString folder = QFile::decodeName(fuzz::scratch());
    const QString sourceId = QString::fromUtf8(sqlite3_sourceid());
    {
        SqliteDatabase db;
        FUZZ_CHECK(db.open(path));
        // SQLite 3.40's printf('%.*c') grows its text a few bytes at a time
        // past half the value limit. glibc grows such a block in place (the
        // largest takes 0.1 s); the sanitizer's realloc copies it each time,
        // so at the full limit one call runs for minutes. A smaller limit keeps
        // every other guard as it is.
        SqliteDatabase::Confinement guards;
        guards.valueBytes = 64 * 1024;
        FUZZ_CHECK(db.confineToOwnFile(guards));
        const QStringList statements =
            QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(u'\n');
        // Each may run up to the deadline; eight stay within the fuzzer's
        // time-out.
        for (const QString &sql : statements.mid(0, 8)) {
            const auto rows = db.query(sql);
            if (!rows) {
                FUZZ_CHECK(!db.lastRefusal().contains(folder));
                continue;
            }
            for (const SqlRow &row : *rows) {
                const QHash<QString, QVariant> values = row.values();
                for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
                    FUZZ_CHECK(!it.value().toString().contains(folder));
                    FUZZ_CHECK(!it.value().toString().contains(sourceId));
                }
            }
        }
        const auto alive = db.query(QStringLiteral("SELECT 1 AS one"));
        FUZZ_CHECK(alive && alive->size() == 1 && alive->first().integer(QStringLiteral("one")) == 1);
    }
}
