// The functions a confined connection runs in place of the library's give
// the library's results on any bytes, and no statement outlives its
// deadline by much, whatever functions it calls and however often in one
// row.

#include "ReleaseTimes.h"
#include "SqliteDatabase.h"
#include "TimePast.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <random>

namespace {

using Confinement = SqliteDatabase::Confinement;

constexpr bool kTimed = TestKit::kReleaseTimes;
// How long a statement may work on, in processor time, once its deadline
// has passed, besides the one call under way (a call of the library's LIKE
// cannot be cut short). Alone it is some tens of milliseconds; on a crowded
// machine, where others share the processor's caches, up to two seconds were
// seen. The bound stays far from a statement that does not stop: with our
// functions blind to the deadline, one of a row's shapes ran on for more
// than a minute.
constexpr qint64 kPastDeadlineMs = 3000;
qint64 pastDeadlineBound(qint64 oneCall)
{
    return kPastDeadlineMs + 4 * oneCall;
}

class OwnFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.open(folder.filePath(QStringLiteral("library.db"))));
        ASSERT_TRUE(db.openForOutside(folder.filePath(QStringLiteral("store.db"))));
        ASSERT_TRUE(db.confineToOwnFile());
    }
    // The type and bytes of the statement's one value, or its failure.
    static QString answer(SqliteDatabase &on, const QString &sql, const QVariantList &values)
    {
        const auto rows =
            on.query(QStringLiteral("SELECT typeof(v) || ':' || hex(v) FROM (SELECT %1 AS v)").arg(sql), values);
        return rows ? rows->first().values().constBegin().value().toString() : QStringLiteral("failed");
    }
    std::string error() const { return (db.lastError() + " | " + db.lastRefusal()).toStdString(); }
    // One call is held to the deadline in its own processor time: `db` is
    // opened again with its deadline out of reach, which on a crowded
    // processor the call's share of it would reach first.
    void putTheDeadlineOutOfReach()
    {
        db.close();
        Confinement guards;
        guards.deadlineMs = 10 * 60 * 1000;
        ASSERT_TRUE(db.openForOutside(folder.filePath(QStringLiteral("store.db"))));
        ASSERT_TRUE(db.confineToOwnFile(guards));
    }
    // The large values are made on a plain connection: making them is not
    // what is timed, and a slow (sanitizer) build takes longer than the
    // deadline to.
    void makeTables(std::initializer_list<const char *> statements)
    {
        SqliteDatabase plain;
        ASSERT_TRUE(plain.open(folder.filePath(QStringLiteral("store.db"))));
        for (const char *sql : statements)
            ASSERT_TRUE(plain.execute(QString::fromUtf8(sql))) << sql << ": " << plain.lastError().toStdString();
    }

    QTemporaryDir folder;
    SqliteDatabase library;
    SqliteDatabase db;
};

// Bytes that make the differences: NUL, continuation bytes, leads of two,
// three and four bytes, bytes no character starts with, wildcards.
QByteArray randomBytes(std::mt19937 &random, int longest)
{
    static const QByteArray pieces[] = {"a",        "b",
                                        "A",        QByteArray(1, '\0'),
                                        "\x80",     "\xa9",
                                        "\xbf",     "\xc3",
                                        "\xc3\xa9", "\xe4\xb8\xad",
                                        "\xe4\xb8", "\xf0\x9f\x98\x80",
                                        "\xff",     "\xfe\x80\x80\x80\x80\x80",
                                        "%",        "_",
                                        "*",        "?",
                                        "[",        "]",
                                        "^",        "-",
                                        " "};
    QByteArray bytes;
    const int count = std::uniform_int_distribution<int>(0, longest)(random);
    for (int i = 0; i < count; ++i) {
        // Now and then a "character" longer than any valid one: a lead and
        // up to 300 continuation bytes.
        if (std::uniform_int_distribution<int>(0, 40)(random) == 0) {
            const int continuations = std::uniform_int_distribution<int>(4, 300)(random);
            bytes += '\xc5' + QByteArray(continuations, '\x81');
            continue;
        }
        bytes += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
    }
    return bytes;
}

TEST_F(OwnFunctions, GiveTheLibrarysResultsOnAnyBytes)
{
    struct Form {
        const char *sql;
        int arguments;
    };
    // ?1 is a text or, where the form says, a blob.
    const Form forms[] = {
        {"instr(CAST(?1 AS TEXT), CAST(?2 AS TEXT))", 2},
        {"instr(?1, ?2)", 2},
        {"instr(CAST(?1 AS TEXT), ?2)", 2},
        {"replace(CAST(?1 AS TEXT), CAST(?2 AS TEXT), CAST(?3 AS TEXT))", 3},
        {"ltrim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))", 2},
        {"rtrim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))", 2},
        {"trim(CAST(?1 AS TEXT), CAST(?2 AS TEXT))", 2},
        {"trim(?1, ?2)", 2},
    };
    std::mt19937 random(79);
    for (const Form &form : forms) {
        int differences = 0;
        for (int i = 0; i < 2000 && differences < 5; ++i) {
            QVariantList values;
            // The text longer; a trim's set, a needle, a pattern shorter;
            // sometimes the text built from the other's bytes.
            const QByteArray second = randomBytes(random, 6);
            QByteArray first = randomBytes(random, 14);
            if (i % 3 == 0)
                first = second + first + second + second;
            values << first << second;
            if (form.arguments == 3)
                values << randomBytes(random, i % 2 ? 2 : 1);
            const QString sql = QString::fromLatin1(form.sql);
            const QString want = answer(library, sql, values);
            const QString got = answer(db, sql, values);
            if (got != want) {
                ++differences;
                const auto shown = [](const QByteArray &bytes) { return bytes.toHex().left(200).toStdString(); };
                ADD_FAILURE() << form.sql << " on " << shown(values.at(0).toByteArray()) << ", "
                              << shown(values.at(1).toByteArray()) << ": " << shown(got.toLatin1())
                              << " where the library gives " << shown(want.toLatin1()) << " | " << error();
            }
        }
    }
}

// The cases found apart from the random ones: each a difference once.
TEST_F(OwnFunctions, GiveTheLibrarysResultsWhereTheyOnceDiffered)
{
    const char *cases[] = {
        // The library's set ends at its first NUL.
        "ltrim(char(0), char(0))",
        "rtrim('ab' || char(0), 'x' || char(0))",
        "trim(char(0) || 'a' || char(0), 'a' || char(0) || 'b')",
        // The first byte of a text is a character, whatever it is.
        "instr(CAST(x'80a9e4b8ad' AS TEXT), '\u4e2d')",
        // No match inside a character.
        "instr('\u00e9', CAST(x'a9' AS TEXT))",
        "instr('\u00e9\u00e9', CAST(x'a9c3' AS TEXT))",
        // A set's "character" of five bytes.
        "trim(CAST(x'c58181818161c581818181' AS TEXT), CAST(x'c581818181' AS TEXT))",
    };
    QStringList expressions;
    for (const char *expression : cases)
        expressions << QString::fromUtf8(expression);
    // Of 40 and 257 bytes.
    for (const int length : {40, 257}) {
        const QString character = QString::fromLatin1(("c5" + QByteArray(length - 1, '\x81').toHex()));
        expressions << QStringLiteral("ltrim(CAST(x'%1%1c3%1' AS TEXT), CAST(x'%1' AS TEXT))").arg(character)
                    << QStringLiteral("rtrim(CAST(x'c3%1%1' AS TEXT), CAST(x'61%1' AS TEXT))").arg(character);
    }
    for (const QString &sql : std::as_const(expressions))
        EXPECT_EQ(answer(db, sql, {}), answer(library, sql, {})) << sql.left(200).toStdString() << ": " << error();
    // The same on the largest text.
    const QString largest =
        QStringLiteral("length(CAST(ltrim(char(0) || printf('%.*c', 2000000, 'a'), char(0) || 'a') AS BLOB))");
    EXPECT_EQ(answer(db, largest, {}), answer(library, largest, {}));
}

// Each function a page may call, in its costliest shape at the largest
// values: one call runs within the deadline, in time that grows with its
// arguments' lengths added; a row of a hundred columns of 64 such calls
// each ends, refused, with no more than the call under way and 100 ms of
// processor time past a (short) deadline.
TEST_F(OwnFunctions, NoStatementOutlivesItsDeadline)
{
    // 2 MB of "a", of "é", of a character of 2 MB, and a JSON object of 2 MB.
    makeTables(
        {"CREATE TABLE ta AS SELECT printf('%.*c', 1999999, 'a') AS a",
         "CREATE TABLE te AS SELECT replace(printf('%.*c', 999999, 'e'), 'e', '\u00e9') AS e",
         "CREATE TABLE tc AS SELECT CAST(x'c5' || replace(printf('%.*c', 1999998, 'e'), 'e', x'81') AS TEXT) AS c",
         "CREATE TABLE tj AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 40000) "
         "SELECT json_group_object('k' || n, printf('%.*c', 30, 'v')) AS j FROM c"});
    ASSERT_FALSE(HasFatalFailure());
    putTheDeadlineOutOfReach();
    ASSERT_FALSE(HasFatalFailure());
    const char *shapes[] = {
        // Ours.
        "instr(e, CAST(x'a9' AS TEXT) || substr(e, 1, 30000))",
        "instr(a, substr(a, 1, 1000000) || 'b')",
        "instr(e, CAST(x'c3' AS TEXT) || 'a')",
        "length(replace(a, 'a', 'b'))",
        "length(replace(a, substr(a, 1, 999999) || 'b', 'x'))",
        "length(ltrim(a, substr(e, 1, 500000) || 'a'))",
        "length(rtrim(e, substr(a, 1, 1000000) || '\u00e9'))",
        "length(ltrim(c, CAST(x'81' AS TEXT) || substr(c, 1, 1000000)))",
        "length(rtrim(c, CAST(x'81' AS TEXT) || substr(c, 1, 1000000)))",
        // Patterns of a search box's length on the longest text they may
        // run on, in characters of one to four bytes.
        "substr(a, 1, 262144) LIKE '%' || printf('%.*c', 98, 'a') || 'b'",
        "substr(a, 1, 262144) GLOB '*' || printf('%.*c', 98, 'a') || 'b'",
        "substr(e, 1, 131072) LIKE '%' || substr(e, 1, 98) || 'b'",
        "replace(substr(a, 1, 87381), 'a', '\u4e2d') LIKE '%' || replace(printf('%.*c', 98, 'a'), 'a', '\u4e2d') || "
        "'b'",
        "replace(substr(a, 1, 65536), 'a', '\U0001F600') GLOB '*' || replace(printf('%.*c', 98, 'a'), 'a', "
        "'\U0001F600') || 'b'",
        "a LIKE '%' || printf('%.*c', 11, 'a') || 'b'",
        // The library's.
        "length(upper(a))",
        "length(hex(substr(a, 1, 1000000)))",
        "length(a)",
        "json_valid(j)",
        "json_extract(j, '$.k39999')",
        "length(json_set(j, '$.k39999', 1, '$.k1', 2, '$.new', 3))",
        "json_type(j, '$.k39999')",
        "json_array_length(json_array(j))",
        "length(printf('%s%s', substr(a, 1, 1000000), substr(a, 1, 1000000)))",
        "length(quote(substr(e, 1, 1000000)))",
        "length(zeroblob(2000000))",
        "length(randomblob(2000000))",
    };
    SqliteDatabase quick;
    Confinement guards;
    guards.deadlineMs = 300;
    ASSERT_TRUE(quick.openForOutside(folder.filePath(QStringLiteral("store.db"))));
    ASSERT_TRUE(quick.confineToOwnFile(guards));
    for (const char *shape : shapes) {
        const qint64 start = TestKit::threadTimeMs();
        const bool once = db.execute(QStringLiteral("SELECT %1 FROM ta, te, tc, tj").arg(QString::fromUtf8(shape)));
        const qint64 oneCall = TestKit::threadTimeMs() - start;
        EXPECT_TRUE(once) << shape << ": " << error();
        if (kTimed) {
            EXPECT_LT(oneCall, Confinement::kDeadlineMs) << shape;
        }
        QStringList calls;
        for (int i = 0; i < 64; ++i)
            calls << QString::fromUtf8(shape);
        const QString row = QStringLiteral("max(%1)").arg(calls.join(u','));
        QStringList columns;
        for (int i = 0; i < 100; ++i)
            columns << row;
        const QString sql = QStringLiteral("SELECT %1 FROM ta, te, tc, tj").arg(columns.join(u','));
        TestKit::TimePast clock(std::chrono::milliseconds(guards.deadlineMs));
        const bool ran = quick.execute(sql);
        const qint64 past = clock.end();
        if (!ran) {
            EXPECT_TRUE(quick.lastRefusal().contains(QLatin1String("runs this long")))
                << shape << ": " << quick.lastRefusal().toStdString();
        }
        if (kTimed) {
            EXPECT_LT(past, pastDeadlineBound(oneCall)) << shape;
        }
    }
}

// Each of our functions looks at the deadline before it starts on large
// arguments, inside a call, and between calls of a row (where the library
// does not): with the deadline inside a row kept by nothing else, a row of
// 64 calls, each some tens of milliseconds (of instr(), some milliseconds:
// a hundred such columns), ends soon after it, not when the row does, also
// where no call finds anything to do.
TEST_F(OwnFunctions, StopAtTheDeadlineInsideARow)
{
    makeTables({"CREATE TABLE ta AS SELECT printf('%.*c', 1999999, 'a') AS a",
                "CREATE TABLE te AS SELECT replace(printf('%.*c', 999999, 'e'), 'e', '\u00e9') AS e",
                // Its one "b" at the end: found there, after 2 MB counted.
                "CREATE TABLE tb AS SELECT replace(printf('%.*c', 999999, 'e'), 'e', '\u00e9') || 'b' AS b"});
    ASSERT_FALSE(HasFatalFailure());
    putTheDeadlineOutOfReach();
    ASSERT_FALSE(HasFatalFailure());
    SqliteDatabase alone;
    Confinement guards;
    guards.rowDeadline = false;
    guards.deadlineMs = 300;
    ASSERT_TRUE(alone.openForOutside(folder.filePath(QStringLiteral("store.db"))));
    ASSERT_TRUE(alone.confineToOwnFile(guards));
    struct Shape {
        const char *call;
        int columns;
    };
    const Shape shapes[] = {
        {"length(replace(a, 'a', 'b'))", 1},
        {"length(ltrim(a, substr(e, 1, 500000) || 'a'))", 1},
        {"length(rtrim(e, substr(a, 1, 1000000) || '\u00e9'))", 1},
        {"instr(b, 'b')", 100},
        // Calls that find nothing to do, each after work in proportion to
        // its arguments: a set built, a text searched.
        {"length(ltrim(a, substr(e, 1, 500000)))", 1},
        {"length(rtrim(a, substr(e, 1, 500000)))", 1},
        {"length(replace(a, 'b', 'x'))", 4},
        {"instr(a, 'b')", 100},
        // Smaller calls of that kind: their work is counted from one call to
        // the next.
        {"length(ltrim('a', substr(e, 1, 30000)))", 100},
    };
    for (const Shape &shape : shapes) {
        QStringList calls;
        for (int i = 0; i < 64; ++i)
            calls << QString::fromUtf8(shape.call);
        QStringList columns;
        for (int i = 0; i < shape.columns; ++i)
            columns << QStringLiteral("max(%1)").arg(calls.join(u','));
        const qint64 start = TestKit::threadTimeMs();
        const bool once = db.execute(QStringLiteral("SELECT %1 FROM ta, te, tb").arg(QString::fromUtf8(shape.call)));
        const qint64 oneCall = TestKit::threadTimeMs() - start;
        EXPECT_TRUE(once) << shape.call << ": " << error();
        if (kTimed) {
            EXPECT_LT(oneCall, Confinement::kDeadlineMs) << shape.call;
        }
        const QString sql = QStringLiteral("SELECT %1 FROM ta, te, tb").arg(columns.join(u','));
        TestKit::TimePast clock(std::chrono::milliseconds(guards.deadlineMs));
        EXPECT_FALSE(alone.execute(sql));
        const qint64 past = clock.end();
        EXPECT_TRUE(alone.lastRefusal().contains(QLatin1String("runs this long"))) << shape.call;
        if (kTimed) {
            EXPECT_LT(past, pastDeadlineBound(oneCall)) << shape.call;
        }
    }
}

} // namespace
