// LIKE and GLOB on a confined connection are the library's own, side by
// side with a plain sqlite3 connection: the same answers and failures for
// every kind of argument, the same query plans (a prefix search uses an
// index), and bounded only from outside: by the pattern's bytes, which the
// matcher reads for each byte of its text, and by the statement's deadline
// between two calls of one row.

#include "ReleaseTimes.h"
#include "SqliteDatabase.h"
#include "TimePast.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <random>

namespace pattern_search {

using Confinement = SqliteDatabase::Confinement;

constexpr bool kTimed = TestKit::kReleaseTimes;
// How long a statement may work on, on one processor, once its deadline has
// passed, besides the one call under way, counted twice: others on the
// processor, sharing its caches, make a call take more of its time than it
// took alone.
constexpr qint64 kPastDeadlineMs = 100;

// A plain connection, with the confined one's pattern limit where asked.
class Plain {
public:
    explicit Plain(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
    }
    ~Plain() { sqlite3_close_v2(m_db); }
    Plain(const Plain &) = delete;
    Plain &operator=(const Plain &) = delete;

    void limitPatterns() { sqlite3_limit(m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, Confinement::kLikePatternBytes); }
    bool execute(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Each row's columns joined with "|", rows with "\n"; or "failed: " and
    // the library's message.
    QString answer(const QString &sql, const QVariantList &values = {})
    {
        sqlite3_stmt *statement = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
            return QStringLiteral("failed: ") + QString::fromUtf8(sqlite3_errmsg(m_db));
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            switch (value.typeId()) {
            case QMetaType::QByteArray:
                sqlite3_bind_blob(statement, i + 1, value.toByteArray().constData(), int(value.toByteArray().size()),
                                  SQLITE_TRANSIENT);
                break;
            case QMetaType::LongLong:
                sqlite3_bind_int64(statement, i + 1, value.toLongLong());
                break;
            case QMetaType::Double:
                sqlite3_bind_double(statement, i + 1, value.toDouble());
                break;
            case QMetaType::QString: {
                if (value.toString().isNull()) {
                    sqlite3_bind_null(statement, i + 1);
                    break;
                }
                const QByteArray text = value.toString().toUtf8();
                sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
                sqlite3_bind_null(statement, i + 1);
            }
        }
        QStringList rows;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList columns;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)));
            rows << columns.join(u'|');
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            return QStringLiteral("failed: ") + QString::fromUtf8(sqlite3_errmsg(m_db));
        return rows.join(u'\n');
    }

private:
    sqlite3 *m_db = nullptr;
};

class PatternSearch : public ::testing::Test {
protected:
    // The confined connection on store.db, with the given guards.
    void confine(const Confinement &guards = {})
    {
        db.close();
        ASSERT_TRUE(db.openForOutside(path("store.db"))) << error();
        ASSERT_TRUE(db.confineToOwnFile(guards));
    }
    QString path(const char *name) const { return folder.filePath(QString::fromLatin1(name)); }
    // The same as Plain::answer, on the confined connection.
    QString answer(const QString &sql, const QVariantList &values = {})
    {
        const auto rows = db.query(sql, values);
        if (!rows) {
            // "step: message" or "prepare: message"
            const QString error = db.lastError();
            return QStringLiteral("failed: ") + error.mid(error.indexOf(QLatin1String(": ")) + 2);
        }
        QStringList lines;
        for (const SqlRow &row : *rows) {
            // The columns in their order: named c0, c1…
            QStringList columns;
            for (int c = 0; row.has(QStringLiteral("c%1").arg(c)); ++c)
                columns << row.text(QStringLiteral("c%1").arg(c));
            lines << columns.join(u'|');
        }
        return lines.join(u'\n');
    }
    std::string error() const { return (db.lastError() + " | " + db.lastRefusal()).toStdString(); }

    QTemporaryDir folder;
    SqliteDatabase db;
};

// Values of every kind: texts and blobs of bytes that make the differences
// (NUL, continuation bytes, overlong characters, wildcards, case),
// integers, reals, NULL.
QVariant randomValue(std::mt19937 &random, int longest)
{
    static const QByteArray pieces[] = {"a",
                                        "b",
                                        "A",
                                        QByteArray(1, '\0'),
                                        "\x80",
                                        "\xc3\xa9",
                                        "\xc3\x89",
                                        "\xe4\xb8\xad",
                                        "\xf0\x9f\x98\x80",
                                        "\xff",
                                        "%",
                                        "_",
                                        "*",
                                        "?",
                                        "[",
                                        "]",
                                        "^",
                                        "-",
                                        "\\",
                                        "1",
                                        "."};
    QByteArray bytes;
    const int count = std::uniform_int_distribution<int>(0, longest)(random);
    for (int i = 0; i < count; ++i) {
        // Now and then a "character" longer than any valid one: a lead and
        // up to 300 continuation bytes.
        if (std::uniform_int_distribution<int>(0, 30)(random) == 0) {
            bytes += '\xc5' + QByteArray(std::uniform_int_distribution<int>(4, 300)(random), '\x81');
            continue;
        }
        bytes += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
    }
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
    case 0:
        return QVariant();
    case 1:
        return QVariant(qint64(std::uniform_int_distribution<int>(-20, 20)(random)));
    case 2:
        return QVariant(std::uniform_int_distribution<int>(-20, 20)(random) / 4.0);
    case 3:
    case 4:
        return QVariant(bytes);
    default:
        // As a text (never the null one, which binds NULL).
        return QVariant(bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes));
    }
}

// Random arguments of every kind through each form a page may write: the
// answers, and the failures with their messages, are a plain connection's
// with the same pattern limit.
TEST_F(PatternSearch, AnswersAndFailuresAreTheLibrarys)
{
    confine();
    Plain plain(path("plain.db"));
    plain.limitPatterns();
    const char *forms[] = {
        "SELECT ?2 LIKE ?1 AS c0",
        "SELECT ?2 NOT LIKE ?1 AS c0",
        "SELECT ?2 LIKE ?1 ESCAPE ?3 AS c0",
        "SELECT ?2 GLOB ?1 AS c0",
        "SELECT like(?1, ?2) AS c0",
        "SELECT like(?1, ?2, ?3) AS c0",
        "SELECT glob(?1, ?2) AS c0",
        "SELECT ?2 LIKE ?1 AS c0, ?2 GLOB ?1 AS c1, ?1 LIKE ?2 AS c2",
        // Any bytes as a text.
        "SELECT CAST(?2 AS TEXT) LIKE CAST(?1 AS TEXT) ESCAPE ?3 AS c0",
        "SELECT CAST(?2 AS TEXT) GLOB CAST(?1 AS TEXT) AS c0",
    };
    std::mt19937 random(88);
    for (const char *form : forms) {
        int differences = 0;
        for (int i = 0; i < 3000 && differences < 5; ++i) {
            const QVariant pattern = randomValue(random, 6);
            QVariant text = randomValue(random, 12);
            // Now and then the text made of the pattern's bytes, to match.
            if (i % 4 == 0 && pattern.typeId() == QMetaType::QString)
                text = pattern.toString().remove(u'%').remove(u'_').remove(u'*').remove(u'?');
            // An escape of one character, of none, of two, a wildcard, NULL.
            static const QVariant escapes[] = {QStringLiteral("\\"),     QStringLiteral("%"),       QStringLiteral("_"),
                                               QStringLiteral(""),       QStringLiteral("ab"),      QVariant(),
                                               QStringLiteral("\u00e9"), QVariant(QByteArray("\\"))};
            const QVariant escape = escapes[std::uniform_int_distribution<size_t>(0, std::size(escapes) - 1)(random)];
            const QString sql = QString::fromLatin1(form);
            QVariantList used{pattern, text};
            if (sql.contains(QLatin1String("?3")))
                used << escape;
            const QString want = plain.answer(sql, used);
            const QString got = answer(sql, used);
            if (got != want) {
                ++differences;
                ADD_FAILURE() << form << " on " << pattern.toByteArray().toHex().toStdString() << " ("
                              << pattern.typeName() << "), " << text.toByteArray().toHex().toStdString() << " ("
                              << text.typeName() << "): " << got.toStdString() << " where the library gives "
                              << want.toStdString();
            }
        }
    }
}

// The cases where the program's own LIKE and GLOB once differed from the
// library's (which matches no blob with LIKE here), and the pattern limit.
TEST_F(PatternSearch, TheCasesThatOnceDifferedAreTheLibrarys)
{
    confine();
    Plain plain(path("plain.db"));
    plain.limitPatterns();
    const char *cases[] = {
        "SELECT 'abc' LIKE CAST('%' AS BLOB) AS c0",
        "SELECT CAST('abc' AS BLOB) LIKE 'a%' AS c0",
        "SELECT like(CAST('a' AS BLOB), NULL) AS c0",
        "SELECT like(NULL, CAST('a' AS BLOB)) AS c0",
        "SELECT like('a', 'a', 'xy') AS c0",
        "SELECT like(CAST('a' AS BLOB), 'a', 'xy') AS c0",
        "SELECT like('a', 'a', NULL) AS c0",
        "SELECT 'abc' GLOB CAST('a*' AS BLOB) AS c0",
        "SELECT 12 LIKE 1.2e1 AS c0, 12.0 LIKE '12%' AS c1, 12 GLOB '1?' AS c2",
        "SELECT 'a' || char(0) || 'b' LIKE 'a' AS c0, CAST(x'610062' AS TEXT) LIKE 'a%b' AS c1",
        "SELECT '\u00e9' LIKE '\u00c9' AS c0, 'e' LIKE 'E' AS c1, '\u00e9' GLOB '?' AS c2",
        "SELECT 'a_c' LIKE 'a\\_c' ESCAPE '\\' AS c0, 'abc' LIKE 'a\\_c' ESCAPE '\\' AS c1",
        "SELECT 'a%' LIKE 'a%%' ESCAPE '%' AS c0, 'ab' LIKE 'a__' ESCAPE '_' AS c1",
        // The limit, in bytes: at it and one past it.
        "SELECT 'x' LIKE '%' || printf('%.*c', 398, 'a') || 'b' AS c0",
        "SELECT 'x' LIKE '%' || printf('%.*c', 399, 'a') || 'b' AS c0",
        "SELECT 'x' GLOB replace(printf('%.*c', 133, 'a'), 'a', '\u4e2d') || 'b' AS c0",
        "SELECT 'x' GLOB replace(printf('%.*c', 133, 'a'), 'a', '\u4e2d') || 'bc' AS c0",
    };
    for (const char *sql : cases)
        EXPECT_EQ(answer(QString::fromUtf8(sql)), plain.answer(QString::fromUtf8(sql))) << sql;
}

// A prefix LIKE on a NOCASE index and a prefix GLOB on an indexed column
// search the index, as on a plain connection: the plans are the library's.
TEST_F(PatternSearch, PlansAreTheLibrarys)
{
    // EXPLAIN, which the allow-list refuses a page, shows the plan; every
    // other guard is on.
    Confinement guards;
    guards.allowList = false;
    confine(guards);
    Plain plain(path("plain.db"));
    const char *schema[] = {
        "CREATE TABLE t(name TEXT COLLATE NOCASE, code TEXT, n INTEGER)",
        "CREATE INDEX t_name ON t(name)",
        "CREATE INDEX t_code ON t(code)",
        ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
         "INSERT INTO t SELECT 'name-' || x, 'name-' || x, x FROM c"),
    };
    for (const char *sql : schema) {
        ASSERT_TRUE(db.execute(QString::fromLatin1(sql))) << sql << ": " << error();
        ASSERT_TRUE(plain.execute(sql)) << sql;
    }
    struct Case {
        const char *query;
        QVariantList values;
        bool search; // the library uses an index
    };
    const Case cases[] = {
        {"SELECT name FROM t WHERE name LIKE 'name-1234%'", {}, true},
        {"SELECT code FROM t WHERE code GLOB 'name-1234*'", {}, true},
        {"SELECT name FROM t WHERE name LIKE 'name-12%' AND n > 3", {}, true},
        {"SELECT code FROM t WHERE code GLOB 'name-1[23]*'", {}, true},
        {"SELECT name FROM t WHERE name LIKE 'name\\_1%' ESCAPE '\\'", {}, true},
        {"SELECT name FROM t WHERE name LIKE ?", {QStringLiteral("name-1234%")}, true},
        {"SELECT code FROM t WHERE code GLOB ?", {QStringLiteral("name-1234*")}, true},
        // No index for these, on either side.
        {"SELECT name FROM t WHERE name LIKE '%1234%'", {}, false},
        {"SELECT code FROM t WHERE code LIKE 'name-1234%'", {}, false},
        {"SELECT name FROM t WHERE name GLOB 'name-1234*'", {}, false},
    };
    for (const Case &c : cases) {
        const QString plan = QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromLatin1(c.query);
        const auto rows = db.query(plan, c.values);
        ASSERT_TRUE(rows) << c.query << ": " << error();
        QStringList details;
        for (const SqlRow &row : *rows)
            details << row.text(QStringLiteral("detail"));
        const QString ours = details.join(u'\n');
        // id|parent|notused|detail
        QStringList theirs;
        for (const QString &line : plain.answer(plan, c.values).split(u'\n'))
            theirs << line.section(u'|', 3);
        EXPECT_EQ(ours, theirs.join(u'\n')) << c.query;
        EXPECT_EQ(ours.contains(QLatin1String("SEARCH")), c.search) << c.query << ": " << ours.toStdString();
        // And the answer is the library's.
        const QString count = QStringLiteral("SELECT count(*) AS c0 FROM (%1)").arg(QString::fromLatin1(c.query));
        EXPECT_EQ(answer(count, c.values), plain.answer(count, c.values)) << c.query;
    }
}

// The pattern of a hostile page: '%a', one "character" of 49,991 bytes (a
// lead byte and continuation bytes), 'z', on 2 MB of "a"; the library once
// read its 50 KB again at every "a" (70 to 93 s a call). Alone, and 6,400
// times in one row, it ends at once, refused for its length; an ordinary
// search of a hundred characters of any script on the largest value is
// answered, as the library answers it.
TEST_F(PatternSearch, AHostilePatternEndsAtOnceAndAnOrdinarySearchIsAnswered)
{
    confine();
    Plain plain(path("store.db"));
    ASSERT_TRUE(plain.execute("CREATE TABLE big(a, e, h, s)"));
    ASSERT_TRUE(plain.execute(
        "INSERT INTO big SELECT printf('%.*c', 2000000, 'a'), replace(printf('%.*c', 1000000, 'a'), 'a', "
        "'\u00e9'), replace(printf('%.*c', 666666, 'a'), 'a', '\u4e2d'), replace(printf('%.*c', 500000, 'a'), 'a', "
        "'\U0001F600')"));
    const QString character =
        QStringLiteral("CAST(x'F0' AS TEXT) || replace(hex(zeroblob(49990)), '00', CAST(x'80' AS TEXT))");
    const QString hostile[] = {
        QStringLiteral("a LIKE '%a' || %1 || 'z'").arg(character),
        QStringLiteral("a GLOB '*a' || %1 || 'z'").arg(character),
        QStringLiteral("a GLOB '*a[' || %1 || ']z'").arg(character),
    };
    for (const QString &call : hostile) {
        QStringList calls;
        for (int i = 0; i < 64; ++i)
            calls << call;
        QStringList columns;
        for (int i = 0; i < 100; ++i)
            columns << QStringLiteral("max(%1)").arg(calls.join(u','));
        for (const QString &select : {call, columns.join(u',')}) {
            QElapsedTimer clock;
            clock.start();
            EXPECT_FALSE(db.execute(QStringLiteral("SELECT %1 FROM big").arg(select)));
            // A sanitizer's build may reach the deadline before the limit.
            EXPECT_TRUE(db.lastRefusal().contains(QLatin1String("pattern this long")) ||
                        (!kTimed && db.lastRefusal().contains(QLatin1String("runs this long"))))
                << error();
            if (kTimed) {
                EXPECT_LT(clock.elapsed(), Confinement::kDeadlineMs) << call.toStdString();
            }
        }
    }
    // A hundred characters of each script, found and not found, on 2 MB of
    // two characters of that script in turn: the library's answer.
    struct Search {
        const char *pair;
        int count;
    };
    const Search searches[] = {
        {"ab", 1000000}, {"\u00e9\u00e8", 500000}, {"\u4e2d\u6587", 333333}, {"\U0001F600\U0001F601", 250000}};
    for (const Search &search : searches) {
        const QString pair = QString::fromUtf8(search.pair);
        const QString text = QStringLiteral("replace(printf('%.*c', %1, 'a'), 'a', '%2')").arg(search.count).arg(pair);
        const QString found = QStringLiteral("replace(printf('%.*c', 49, 'a'), 'a', '%1')").arg(pair);
        const QString missing =
            QStringLiteral("replace(printf('%.*c', 99, 'a'), 'a', '%1')").arg(pair.left(pair.size() / 2));
        for (const QString &pattern : {found, missing}) {
            const QString sql = QStringLiteral("SELECT %1 LIKE '%' || %2 || '%' AS c0, %1 GLOB '*' || %2 || '*' AS c1")
                                    .arg(text, pattern);
            const QString ours = answer(sql);
            if (!kTimed && ours.startsWith(QLatin1String("failed")) &&
                db.lastRefusal().contains(QLatin1String("runs this long")))
                continue; // several times slower there
            EXPECT_EQ(ours, plain.answer(sql)) << sql.toStdString() << ": " << error();
        }
    }
}

// At the deadline the next LIKE or GLOB of a row fails, however its text
// and pattern were made (here once, for the whole row): a hundred columns of
// 64 calls, each some milliseconds, end soon after a short deadline (the
// call under way and 100 ms of processor time past it at most), not
// minutes later when the row would.
TEST_F(PatternSearch, ARowOfPatternsEndsAtTheDeadline)
{
    Confinement guards;
    guards.deadlineMs = 300;
    confine(guards);
    const char *calls[] = {"t LIKE p", "t GLOB replace(p, '%', '*')", "like(p, t, '\\')"};
    for (const char *call : calls) {
        QStringList row;
        for (int i = 0; i < 64; ++i)
            row << QString::fromLatin1(call);
        QStringList columns;
        for (int i = 0; i < 100; ++i)
            columns << QStringLiteral("max(%1)").arg(row.join(u','));
        const QString rows = QStringLiteral("FROM (SELECT printf('%.*c', 65536, 'a') AS t, '%' || "
                                            "printf('%.*c', 98, 'a') || 'b' AS p)");
        const qint64 start = TestKit::threadTimeMs();
        EXPECT_EQ(answer(QStringLiteral("SELECT %1 AS c0 %2").arg(QString::fromLatin1(call), rows)),
                  QStringLiteral("0"))
            << call << ": " << error();
        const qint64 oneCall = TestKit::threadTimeMs() - start;
        const QString sql = QStringLiteral("SELECT %1 %2").arg(columns.join(u','), rows);
        TestKit::TimePast clock(std::chrono::milliseconds(guards.deadlineMs));
        EXPECT_FALSE(db.execute(sql));
        const qint64 past = clock.end();
        EXPECT_TRUE(db.lastRefusal().contains(QLatin1String("runs this long"))) << call << ": " << error();
        if (kTimed) {
            EXPECT_LT(past, kPastDeadlineMs + 2 * oneCall) << call;
        }
        // The next statement has its patterns again.
        EXPECT_EQ(answer(QStringLiteral("SELECT 'abc' LIKE '%b%' AS c0")), QStringLiteral("1")) << error();
    }
}

} // namespace pattern_search
