/*
 * Tests for per-user quick-launch entries, network traffic samples and a share flag, each kept in
 * its own table and reached only through the static operation classes. The helpers build records
 * and reduce result lists to one field, so each expectation compares a plain list. Tests insert
 * through the operations, then read back; each one also empties or drops the table through the
 * fixture's sql() and checks what reads and writes return then. The cases cover quotes in text,
 * keeping users apart, insertion order, blank ids, all-or-nothing replacement, 64-bit byte counts
 * and literal date matching.
 */
#include "DBFixture.h"
#include "KZExpressAppOperation.h"
#include "KZNetFlowOperation.h"
#include "KZShareFirstOperation.h"

#include <functional>

namespace {

// Every text field depends on appId, and appName carries single quotes, so each stored entry puts
// a quote through the SQL path. For example, entry("u1", "a") gives the name "a 'name'" and the
// icon "icons/a.png".
KZExpressAppModel entry(const QString &userId, const QString &appId, qint32 state = 0)
{
    KZExpressAppModel e;
    e.userId = userId;
    e.appId = appId;
    e.appName = appId + " 'name'";
    e.expressAppType = 1;
    e.appIconUrl = "icons/" + appId + ".png";
    e.state = state;
    return e;
}

// Keeps the query's row order, so the tests can compare insertion order and duplicate ids
// directly.
QStringList ids(const QList<KZExpressAppModel> &entries)
{
    QStringList list;
    for (const KZExpressAppModel &e : entries)
        list << e.appId;
    return list;
}

// Aggregate initialisation fills the model's members in their declared order: byte count, network
// kind, time text and direction. The tests use direction 1 as sent and 2 as received.
KZNetFlowModel sample(quint64 bytes, qint32 netStatus, const QString &time, qint32 io)
{
    return KZNetFlowModel{bytes, netStatus, time, io};
}

QList<quint64> lengths(const QList<KZNetFlowModel> &samples)
{
    QList<quint64> list;
    for (const KZNetFlowModel &s : samples)
        list << s.flowLength;
    return list;
}

} // namespace

// The id, name, link and code each contain a quote or non-ASCII text, and every field is compared
// after reading it back.
TEST_F(DBTest, QuickLaunchEntryRoundTrips)
{
    KZExpressAppModel e = entry("13800000000", "it's");
    e.appName = "O'Neil 缴费";
    e.expressAppType = 3;
    e.isThirdApp = true;
    e.thirdAppLink = "https://h/dl?x='1'";
    e.appCode = "c'd";
    e.state = 2;
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(e));
    const KZExpressAppModel read = KZExpressAppOperation::queryExpressAppInfoByAppId("it's", "13800000000");
    EXPECT_EQ(read.userId, e.userId);
    EXPECT_EQ(read.appId, e.appId);
    EXPECT_EQ(read.appName, e.appName);
    EXPECT_EQ(read.expressAppType, 3u);
    EXPECT_EQ(read.appIconUrl, e.appIconUrl);
    EXPECT_TRUE(read.isThirdApp);
    EXPECT_EQ(read.thirdAppLink, e.thirdAppLink);
    EXPECT_EQ(read.appCode, e.appCode);
    EXPECT_EQ(read.state, 2);

    // Not stored for this user: a new record.
    const KZExpressAppModel none = KZExpressAppOperation::queryExpressAppInfoByAppId("it's", "guest");
    // A null appId, not an empty one, shows that the returned model is a default one and no row
    // was read into it.
    EXPECT_TRUE(none.appId.isNull());
    EXPECT_EQ(none.state, 0);
}

TEST_F(DBTest, QuickLaunchQueriesKeepUsersApartAndOrder)
{
    struct Case {
        const char *name;
        std::function<QStringList()> run;
        QStringList expected;
    };
    // The lambdas run only after the inserts below. "c", "a", "b", "a" is u1's insertion order,
    // keeps both "a" rows and leaves out the guest's "a".
    const QList<Case> cases = {
        {"user strip",
         [] { return ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("u1")); },
         {"c", "a", "b", "a"}},
        {"guest strip", [] { return ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("guest")); }, {"a"}},
        {"unknown user", [] { return ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("u2")); }, {}},
        {"exists",
         [] { return QStringList{KZExpressAppOperation::isExpressAppExist("a", "u1") ? "yes" : "no"}; },
         {"yes"}},
        {"one entry, last row",
         [] {
             // u1 has two "a" rows, with states 2 and 3; the single-entry query returns 3, the
             // later row.
             return QStringList{QString::number(KZExpressAppOperation::queryExpressAppInfoByAppId("a", "u1").state)};
         },
         {"3"}},
    };
    // The order matters: c, then the guest's a (state 1), then u1's a (2), b (0) and a (3).
    for (const KZExpressAppModel &e :
         {entry("u1", "c"), entry("guest", "a", 1), entry("u1", "a", 2), entry("u1", "b"), entry("u1", "a", 3)})
        ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(e));
    for (const Case &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;

    ASSERT_TRUE(KZExpressAppOperation::updateExpressAppState(1, "a", "u1"));
    // Both of u1's "a" rows change from states 2 and 3 to 1, while c and b stay at 0, which gives
    // 2 rows.
    EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_EXPRESS_APP WHERE userId = 'u1' AND state = 1").size(), 2);
    EXPECT_EQ(KZExpressAppOperation::queryExpressAppInfoByAppId("a", "guest").state, 1);
    ASSERT_TRUE(KZExpressAppOperation::updateExpressAppState(2, "a", "guest"));
    EXPECT_EQ(KZExpressAppOperation::queryExpressAppInfoByAppId("a", "u1").state, 1); // other user's row untouched

    // These expectations hold both for an empty table and for a dropped one. Reads then report
    // nothing found, not an error.
    const QList<Case> emptyCases = {
        {"user strip", [] { return ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("u1")); }, {}},
        {"exists",
         [] { return QStringList{KZExpressAppOperation::isExpressAppExist("a", "u1") ? "yes" : "no"}; },
         {"no"}},
        {"one entry",
         [] { return QStringList{KZExpressAppOperation::queryExpressAppInfoByAppId("a", "u1").appId}; },
         {QString()}},
    };
    ASSERT_TRUE(sql("DELETE FROM T_DB_EXPRESS_APP"));
    for (const Case &c : emptyCases)
        EXPECT_EQ(c.run(), c.expected) << "empty table: " << c.name;
    ASSERT_TRUE(sql("DROP TABLE T_DB_EXPRESS_APP"));
    for (const Case &c : emptyCases)
        EXPECT_EQ(c.run(), c.expected) << "no table: " << c.name;
}

TEST_F(DBTest, QuickLaunchWritesRefuseBlankIdsAndReportFailures)
{
    for (const KZExpressAppModel &e : {entry("u1", "a"), entry("u1", "b"), entry("guest", "a")})
        ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(e));

    struct Case {
        const char *name;
        std::function<bool()> run;
        bool result;
        qint64 rowsLeft;
    };
    // rowsLeft is cumulative across the cases, in order. A space, a tab or an empty user id, and a
    // null app id, are all refused with false and leave all 3 rows. The two real deletes then
    // leave 2 rows and finally 1.
    const QList<Case> cases = {
        {"blank user id", [] { return KZExpressAppOperation::deleteExpressAppInfoByAppId("a", " "); }, false, 3},
        {"absent app id", [] { return KZExpressAppOperation::deleteExpressAppInfoByAppId(QString(), "u1"); }, false, 3},
        {"blank user for all", [] { return KZExpressAppOperation::deleteAllExpressAppInfoByUser(""); }, false, 3},
        {"blank user for replace", [] { return KZExpressAppOperation::replaceAllExpressAppInfoByUser("\t", {}); },
         false, 3},
        {"one entry", [] { return KZExpressAppOperation::deleteExpressAppInfoByAppId("a", "u1"); }, true, 2},
        {"the user's strip", [] { return KZExpressAppOperation::deleteAllExpressAppInfoByUser("u1"); }, true, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.run(), c.result) << c.name;
        EXPECT_EQ(count("T_DB_EXPRESS_APP"), c.rowsLeft) << c.name;
    }
    EXPECT_EQ(ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("guest")), QStringList{"a"});

    // With the table gone, every write reports failure instead of succeeding silently.
    ASSERT_TRUE(sql("DROP TABLE T_DB_EXPRESS_APP"));
    EXPECT_FALSE(KZExpressAppOperation::insertExpressAppInfo(entry("u1", "a")));
    EXPECT_FALSE(KZExpressAppOperation::deleteExpressAppInfoByAppId("a", "u1"));
    EXPECT_FALSE(KZExpressAppOperation::deleteAllExpressAppInfoByUser("u1"));
    EXPECT_FALSE(KZExpressAppOperation::updateExpressAppState(2, "a", "u1"));
    EXPECT_FALSE(KZExpressAppOperation::replaceAllExpressAppInfoByUser("u1", {entry("u1", "a")}));
}

TEST_F(DBTest, ReplacingAStripKeepsOrderAndIsAllOrNothing)
{
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(entry("guest", "g")));
    // The second replace below drops x and y. Its "other" entry is stored under u1, as the comment
    // there says.
    ASSERT_TRUE(KZExpressAppOperation::replaceAllExpressAppInfoByUser("u1", {entry("u1", "x"), entry("u1", "y")}));
    // Entries go under the strip's user whatever they carry.
    ASSERT_TRUE(KZExpressAppOperation::replaceAllExpressAppInfoByUser(
        "u1", {entry("u1", "c"), entry("other", "a"), entry("u1", "b")}));
    EXPECT_EQ(ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("u1")), (QStringList{"c", "a", "b"}));
    EXPECT_EQ(ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("guest")), QStringList{"g"});

    // The delete-all-then-insert sequence the callers use gives the same order.
    ASSERT_TRUE(KZExpressAppOperation::deleteAllExpressAppInfoByUser("guest"));
    for (const char *id : {"q", "p", "r"})
        ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(entry("guest", id)));
    EXPECT_EQ(ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("guest")), (QStringList{"q", "p", "r"}));

    // The trigger aborts only the insert of "bad". The failed replace then leaves u1 with c, a, b,
    // so the delete of the old strip and the insert of "n" are undone together.
    ASSERT_TRUE(sql("CREATE TRIGGER refuse BEFORE INSERT ON T_DB_EXPRESS_APP WHEN NEW.appId = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(KZExpressAppOperation::replaceAllExpressAppInfoByUser("u1", {entry("u1", "n"), entry("u1", "bad")}));
    EXPECT_EQ(ids(KZExpressAppOperation::queryAllExpressAppInfoByUser("u1")), (QStringList{"c", "a", "b"}));

    // An empty list succeeds and clears the user's strip.
    EXPECT_TRUE(KZExpressAppOperation::replaceAllExpressAppInfoByUser("u1", {}));
    EXPECT_TRUE(KZExpressAppOperation::queryAllExpressAppInfoByUser("u1").isEmpty());
}

TEST_F(DBTest, TrafficSamplesKeepEveryDigit)
{
    // 4,294,967,301 needs more than 32 bits. 9,007,199,254,740,993 is 2^53 + 1, which a double
    // cannot hold exactly, so a pass through a 32-bit or floating-point value would change the
    // digits.
    const QList<quint64> sizes = {0, 1, 4'294'967'296ULL + 5, 9'007'199'254'740'993ULL};
    for (quint64 bytes : sizes)
        ASSERT_TRUE(KZNetFlowOperation::insertNetFlow(sample(bytes, 2, "2024-03-01 10:00:00", 1)));
    const auto stored = KZDBManager::query("SELECT netFlow FROM T_DB_NETFLOW ORDER BY rowid");
    ASSERT_EQ(stored.size(), sizes.size());
    for (int i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(stored[i].text("netFlow"), QString::number(sizes[i]));
    EXPECT_EQ(lengths(KZNetFlowOperation::queryNetFlowWithDate("2024-03-01", 2, 1)), sizes);
}

TEST_F(DBTest, TrafficQueriesFilterByDayKindAndDirection)
{
    // Sample 60 uses underscores and sample 70 uses a literal percent sign, to test whether the
    // date text is taken literally.
    const QList<KZNetFlowModel> samples = {
        sample(10, 1, "2024-03-01 10:00:00", 1), sample(20, 1, "2024-03-01 23:59:59", 2),
        sample(30, 2, "2024-03-01 11:00:00", 1), sample(40, 1, "2024-03-02 00:00:00", 1),
        sample(50, 1, "2024-03-01 09:00:00", 1), sample(60, 1, "2024_03_01 09:00:00", 1),
        sample(70, 1, "2024-03-01%09", 1),
    };
    struct Case {
        const char *name;
        QString date;
        qint32 netType;
        qint32 io;
        QList<quint64> expected;
    };
    // The date is matched as literal text found anywhere in the time. "03-01%" and "%" find only
    // 70, the one time holding '%', and "2024_03_01" finds only 60. Results come back in insertion
    // order: 10, 50, 70, although 50's time comes first.
    const QList<Case> cases = {
        {"one day, kind 1, sent", "2024-03-01", 1, 1, {10, 50, 70}},
        {"received", "2024-03-01", 1, 2, {20}},
        {"other kind", "2024-03-01", 2, 1, {30}},
        {"next day", "2024-03-02", 1, 1, {40}},
        {"underscore is no wildcard", "2024_03_01", 1, 1, {60}},
        {"percent is no wildcard", "03-01%", 1, 1, {70}},
        {"a lone percent", "%", 1, 1, {70}},
        {"a backslash", "\\", 1, 1, {}},
        {"no such day", "2024-04-01", 1, 1, {}},
    };
    for (const KZNetFlowModel &s : samples)
        ASSERT_TRUE(KZNetFlowOperation::insertNetFlow(s));
    for (const Case &c : cases) {
        const QList<KZNetFlowModel> found = KZNetFlowOperation::queryNetFlowWithDate(c.date, c.netType, c.io);
        EXPECT_EQ(lengths(found), c.expected) << c.name;
        for (const KZNetFlowModel &s : found)
            EXPECT_TRUE(s.timeStamp.isNull() && s.netStatus == 0 && s.IOType == 0) << c.name; // only the length
    }

    const QList<KZNetFlowModel> all = KZNetFlowOperation::queryAllNetFlow();
    // The times sort in descending text order. '_' (0x5F) is above '-', so 60 comes first, and '%'
    // (0x25) is above a space, so 70 comes before the "2024-03-01 " times.
    EXPECT_EQ(lengths(all), (QList<quint64>{60, 40, 70, 20, 30, 10, 50})); // text order of the times
    // Unlike the date query, this one fills every field: all[2] is 70, all[3] is 20 and all[4] is
    // 30.
    EXPECT_EQ(all.first().timeStamp, "2024_03_01 09:00:00");
    EXPECT_EQ(all[2].netStatus, 1);
    EXPECT_EQ(all[3].IOType, 2);
    EXPECT_EQ(all[4].netStatus, 2);

    ASSERT_TRUE(sql("DELETE FROM T_DB_NETFLOW"));
    EXPECT_TRUE(KZNetFlowOperation::queryNetFlowWithDate("2024-03-01", 1, 1).isEmpty());
    EXPECT_TRUE(KZNetFlowOperation::queryAllNetFlow().isEmpty());
    ASSERT_TRUE(sql("DROP TABLE T_DB_NETFLOW"));
    EXPECT_TRUE(KZNetFlowOperation::queryNetFlowWithDate("2024-03-01", 1, 1).isEmpty());
    EXPECT_TRUE(KZNetFlowOperation::queryAllNetFlow().isEmpty());
    // After the drop, reads give empty lists but the insert reports failure.
    EXPECT_FALSE(KZNetFlowOperation::insertNetFlow(sample(1, 1, "2024-03-01 10:00:00", 1)));
}

// The meter's sums of many day ranges in one query are the sums of the
// samples each range query finds, range by range.
TEST_F(DBTest, TrafficSumsPerRangeMatchTheRangeQueries)
{
    // Samples 80 and 40 sit just outside the range 2024-03-01 to 2024-03-02. 60 ("2024-03-01") and
    // 70 ("2024-03-01x") are bare or odd times inside it. 100 ("2024-03-1") sorts above
    // "2024-03-02" as text. 90 has direction 3, which counts as neither sent nor received.
    const QList<KZNetFlowModel> samples = {
        sample(10, 1, "2024-03-01 00:00:00", 1), sample(20, 1, "2024-03-01 23:59:59", 2),
        sample(30, 2, "2024-03-01 11:00:00", 1), sample(40, 1, "2024-03-02 00:00:00", 1),
        sample(50, 1, "2024-03-01 09:00:00", 1), sample(60, 1, "2024-03-01", 2),
        sample(70, 1, "2024-03-01x", 2),         sample(80, 1, "2024-02-29 23:59:59", 1),
        sample(90, 1, "2024-03-01 09:00:00", 3), sample(4'294'967'296ULL + 5, 1, "2024-03-02 08:00:00", 2),
        sample(100, 1, "2024-03-1 10:00:00", 1),
    };
    for (const KZNetFlowModel &s : samples)
        ASSERT_TRUE(KZNetFlowOperation::insertNetFlow(s));
    // The ranges include a repeated range (indexes 1 and 4), one with no samples, and one whose
    // start equals its end.
    const QList<std::pair<QString, QString>> ranges = {
        {"2024-03-02", "2024-03-03"}, {"2024-03-01", "2024-03-02"}, {"2024-02-29", "2024-03-01"},
        {"2024-04-01", "2024-04-02"}, {"2024-03-01", "2024-03-02"}, {"2024-03-01", "2024-03-01"},
    };
    for (const qint32 kind : {1, 2}) {
        SCOPED_TRACE(kind);
        // One total per range, in the order the ranges were given, so index i lines up with
        // ranges[i].
        const QList<KZNetFlowOperation::Totals> totals = KZNetFlowOperation::sumNetFlowInRanges(ranges, kind);
        ASSERT_EQ(totals.size(), ranges.size());
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            // Each expected total is the sum of the lengths from the single-range query for one
            // direction, so the batched sums must agree with it exactly.
            const auto sum = [&](qint32 direction) {
                quint64 bytes = 0;
                for (quint64 length : lengths(
                         KZNetFlowOperation::queryNetFlowInRange(ranges[i].first, ranges[i].second, kind, direction)))
                    bytes += length;
                return bytes;
            };
            EXPECT_EQ(totals[i].sent, sum(1)) << i;
            EXPECT_EQ(totals[i].received, sum(2)) << i;
        }
    }
    const QList<KZNetFlowOperation::Totals> kindOne = KZNetFlowOperation::sumNetFlowInRanges(ranges, 1);
    // The range runs from the start text up to but not including the end text. 10 and 50 count as
    // sent, but 40 at "2024-03-02 00:00:00" does not. 20, 60 and 70 count as received, and 80
    // falls before the start.
    EXPECT_EQ(kindOne[1].sent, 10u + 50u);
    EXPECT_EQ(kindOne[1].received, 20u + 60u + 70u);
    // The sum for range 0 is 4,294,967,301, so the totals carry 64-bit values.
    EXPECT_EQ(kindOne[0].received, 4'294'967'296ULL + 5);
    EXPECT_TRUE(KZNetFlowOperation::sumNetFlowInRanges({}, 1).isEmpty());
}

TEST_F(DBTest, ShareFlagLivesInTheFirstRow)
{
    // With no row, the query answers 0.
    EXPECT_EQ(KZShareFirstOperation::queryAllShareFirst(), 0);
    EXPECT_TRUE(KZShareFirstOperation::updateShareFirst(1)); // no row: nothing to change
    EXPECT_EQ(KZShareFirstOperation::queryAllShareFirst(), 0);
    ASSERT_TRUE(KZShareFirstOperation::insertShareFirst(1));
    ASSERT_TRUE(KZShareFirstOperation::insertShareFirst(5));
    // Two rows exist, and the query reads the first one inserted (1), not the 5.
    EXPECT_EQ(KZShareFirstOperation::queryAllShareFirst(), 1);
    EXPECT_TRUE(KZShareFirstOperation::updateShareFirst(0));
    EXPECT_EQ(KZShareFirstOperation::queryAllShareFirst(), 0);
    // The update leaves both rows in place; neither is deleted or added.
    EXPECT_EQ(count("T_DB_SHARE_FIRST"), 2);
    ASSERT_TRUE(sql("DROP TABLE T_DB_SHARE_FIRST"));
    EXPECT_FALSE(KZShareFirstOperation::insertShareFirst(1));
    EXPECT_FALSE(KZShareFirstOperation::updateShareFirst(1));
    // After the drop, writes report failure and the read falls back to 0.
    EXPECT_EQ(KZShareFirstOperation::queryAllShareFirst(), 0);
}
