/*
 * Drives KZAppOperations against the app table T_DB_APPS and the install records, and checks each
 * call by the rows it leaves. The areas covered are field round trips, duplicate and concurrent
 * inserts, filtered and ordered queries, single-field updates, arrangements, and which app owns an
 * install folder. Helpers build records, flatten results into id lists, and supply a nine-row
 * catalogue whose stored order several expectations rely on. Most tests run table-driven cases and
 * reset the table between cases so one case's writes cannot leak into the next. They then clear or
 * drop the table and check that reads come back empty and writes report failure.
 */
#include "DBFixture.h"
#include "KZAppOperations.h"

#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Builds a minimal record whose name always contains quotes, so every row a test stores also
// exercises quoting of text values; createTime defaults to a null string.
KZAppModel app(const QString &appId, qint32 isDefaultApp, qint32 state, const QString &createTime = QString())
{
    KZAppModel a;
    a.appId = appId;
    a.appName = appId + " 'app'";
    a.isDefaultApp = isDefaultApp;
    a.state = state;
    a.createTime = createTime;
    return a;
}

// A template so one flattening serves every list type the queries return (records, tiles,
// versions, states), as long as each element has an appId; input order is kept, which is what the
// ordering cases compare.
template <typename Record> QStringList appIds(const QList<Record> &apps)
{
    QStringList list;
    for (const Record &a : apps)
        list << a.appId;
    return list;
}

// Single-row lookups are made to fit the same QStringList comparison: an empty optional gives an
// empty list, which the empty-table and dropped-table passes expect.
QStringList appIds(const std::optional<KZAppModel> &found)
{
    return found ? QStringList{found->appId} : QStringList{};
}

// Rows for the query cases, stored in this order.
QList<KZAppModel> catalogue()
{
    // Each row is shaped to fall into some query results and not others: own2, sync3 and webview
    // carry notice times, and own2, def0, sync3 and own1new carry pins.
    KZAppModel own2 = app("own2", 0, 2, "2024-01-03 08:00:00");
    own2.lastNotifyTime = "2024-02-01 10:00:00";
    own2.isCollect = 1;
    own2.topState = 2;
    KZAppModel own0 = app("own0", 0, 0);
    own0.isCollect = 1;
    KZAppModel def0 = app("def0", 1, 0);
    def0.isLinkWithShake = true;
    def0.isCollect = 1;
    def0.topState = 2;
    // webview's 2030 notice time is the latest of all, so it heads the notices case; its name is
    // also the one the by-name case looks up.
    KZAppModel webview = app("webview", 1, 2, "2023-01-01 00:00:00");
    webview.appName = "webview";
    webview.isLinkWithShake = true;
    webview.lastNotifyTime = "2030-01-01 00:00:00";
    KZAppModel sync3 = app("sync3", 2, 3, "2024-01-01 08:00:00");
    sync3.lastNotifyTime = "2024-02-03 10:00:00";
    sync3.isCollect = 1;
    sync3.topState = 1;
    KZAppModel own1upd = app("own1upd", 0, 1, "2024-01-02 08:00:00");
    own1upd.isHasUpdateMsg = true;
    KZAppModel own1new = app("own1new", 0, 1);
    own1new.isCollect = 1;
    own1new.topState = 1;
    KZAppModel own3 = app("own3", 0, 3, "2024-01-04 08:00:00");
    own3.isLinkWithShake = true;
    own3.isCollect = 1;
    // Row with a null name and a null notice time; it still appears in the all-apps lists and
    // comes last among the notices, after every dated one.
    KZAppModel noname = app("noname", 1, 0);
    noname.appName = QString();
    noname.lastNotifyTime = QString(); // an absent time counts as a notice
    return {own2, own0, def0, webview, sync3, own1upd, own1new, own3, noname};
}

} // namespace

TEST_F(DBTest, AppRecordRoundTripsWithEveryField)
{
    KZAppModel a;
    a.appId = "it's-1";
    a.appName = "O'Brien 电费";
    a.appIcon = "http://h/i'con.png";
    a.category = 1000;
    // Quote-bearing and SQL-looking texts must come back unchanged and leave the table in place,
    // so every text value's quotes have to survive both the write and the read.
    a.appDescription = "desc '); DROP TABLE T_DB_APPS; --";
    a.version = "1.2'3";
    a.state = KZAppStateUpdatable;
    a.apphash = "d41d8cd98f00b204e9800998ecf8427e";
    a.isCollect = 1;
    a.unreadMsgNum = 12;
    a.lastNotify = "notice 'x'";
    a.lastNotifyTime = "2024-05-06 07:08:09";
    a.topState = 2;
    a.isLinkWithShake = true;
    a.isHasUpdateMsg = true;
    a.isNeedLogin = true;
    a.createTime = "2024-05-01 00:00:00";
    a.downloadUrl = "http://h/p'kg.zip";
    // Five billion is above the 32-bit maximum of 2,147,483,647, so a path that narrowed the size
    // would read back a different number; the raw query below checks how it is stored.
    a.fileSize = 5'000'000'000LL;
    a.appUserType = 3;
    a.isForceUpdate = true;
    a.isVq = 1;
    a.isDefaultApp = 2;
    a.isThirdApp = true;
    a.thirdAppLink = "https://h/dl?a='b'";
    a.appCode = "code'1";
    ASSERT_TRUE(KZAppOperations::insertAppModel(a));

    const std::optional<KZAppModel> read = KZAppOperations::queryApp("it's-1");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->appId, a.appId);
    EXPECT_EQ(read->appName, a.appName);
    EXPECT_EQ(read->appIcon, a.appIcon);
    EXPECT_EQ(read->category, 1000);
    EXPECT_EQ(read->appDescription, a.appDescription);
    EXPECT_EQ(read->version, a.version);
    EXPECT_EQ(read->state, KZAppStateUpdatable);
    EXPECT_EQ(read->apphash, a.apphash);
    EXPECT_EQ(read->isCollect, 1);
    EXPECT_EQ(read->unreadMsgNum, 12);
    EXPECT_EQ(read->lastNotify, a.lastNotify);
    EXPECT_EQ(read->lastNotifyTime, a.lastNotifyTime);
    EXPECT_EQ(read->topState, 2);
    EXPECT_TRUE(read->isLinkWithShake && read->isHasUpdateMsg && read->isNeedLogin && read->isForceUpdate);
    EXPECT_EQ(read->createTime, a.createTime);
    EXPECT_EQ(read->downloadUrl, a.downloadUrl);
    EXPECT_EQ(read->fileSize, 5'000'000'000LL);
    EXPECT_EQ(read->appUserType, 3);
    EXPECT_EQ(read->isVq, 1u);
    EXPECT_EQ(read->isDefaultApp, 2);
    EXPECT_TRUE(read->isThirdApp);
    EXPECT_EQ(read->thirdAppLink, a.thirdAppLink);
    EXPECT_EQ(read->appCode, a.appCode);
    // The by-name lookup must match a stored name that contains a quote and non-ASCII characters.
    EXPECT_EQ(KZAppOperations::queryAppByName("O'Brien 电费")->appId, a.appId);

    // The size is kept as its decimal text; absent texts as NULL.
    const auto rows = KZDBManager::query("SELECT fileSize, typeof(fileSize) AS t, userId FROM T_DB_APPS");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].text("fileSize"), "5000000000");
    EXPECT_EQ(rows[0].text("t"), "text");
    // userId is stored as an empty text, not NULL, unlike the absent texts checked next.
    EXPECT_TRUE(rows[0].text("userId").isEmpty() && !rows[0].text("userId").isNull());

    // A new record keeps its absent texts absent; older files' "(null)" reads as absent.
    ASSERT_TRUE(KZAppOperations::insertAppModel(app("bare", 0, 0)));
    // Written by raw SQL the way an older file holds it: the version column contains the literal
    // text (null).
    ASSERT_TRUE(sql("INSERT INTO T_DB_APPS (userId, appId, appName, version) VALUES ('', 'legacy', 'L', '(null)')"));
    const KZAppModel bare = *KZAppOperations::queryApp("bare");
    // Fields never set come back null, but appIcon comes back empty and non-null, so callers
    // cannot assume one convention for every text column.
    EXPECT_TRUE(bare.version.isNull() && bare.apphash.isNull() && bare.appCode.isNull());
    EXPECT_TRUE(bare.appIcon.isEmpty() && !bare.appIcon.isNull());
    EXPECT_TRUE(KZAppOperations::queryApp("legacy")->version.isNull());
    // A missing id or name gives an empty optional, not a default-filled record.
    EXPECT_FALSE(KZAppOperations::queryApp("missing").has_value());
    EXPECT_FALSE(KZAppOperations::queryAppByName("missing").has_value());
}

TEST_F(DBTest, StoredAppIdIsNotInsertedAgain)
{
    ASSERT_TRUE(KZAppOperations::insertAppModel(app("a", 0, 2)));
    // A second insert of a stored id fails and keeps the first row's values (isDefaultApp stays 0)
    // instead of overwriting them.
    EXPECT_FALSE(KZAppOperations::insertAppModel(app("a", 1, 0)));
    EXPECT_EQ(count("T_DB_APPS"), 1);
    EXPECT_EQ(KZAppOperations::queryApp("a")->isDefaultApp, 0);
    EXPECT_TRUE(KZAppOperations::queryAppIsAlreadyExist("a"));
    EXPECT_FALSE(KZAppOperations::queryAppIsAlreadyExist("b"));
}

TEST_F(DBTest, RacingInsertsOfOneIdStoreOneRow)
{
    // Both threads insert the same 40 ids; successes across the two threads add up to exactly 40,
    // as does the row count, so for each id one of the racing inserts must report failure.
    constexpr int kApps = 40;
    std::atomic<int> stored{0};
    auto writer = [&] {
        for (int i = 0; i < kApps; ++i)
            if (KZAppOperations::insertAppModel(app(QString("id%1").arg(i), 0, 0)))
                ++stored;
    };
    std::thread first(writer);
    std::thread second(writer);
    first.join();
    second.join();
    EXPECT_EQ(stored.load(), kApps);
    EXPECT_EQ(count("T_DB_APPS"), kApps);
}

TEST_F(DBTest, AppQueriesFilterAndOrder)
{
    // Each case pairs a query with the ids it must return, in order; the same list is replayed on
    // a full table, an empty table and a dropped table.
    struct Case {
        const char *name;
        std::function<QStringList()> run;
        // Ordered ids. For example, the notices run from the latest time down (webview 2030, sync3
        // 2024-02-03, own2 2024-02-01) with noname's absent time last, and the favourites list the
        // isCollect rows by topState: 2, then 1, then 0.
        QStringList expected;
    };
    // The all-apps lists keep stored order but leave out the row named webview and own rows
    // (isDefaultApp 0) in states 0 and 1. The state 0, 1 and 3 cases give that state's rows in
    // stored order. The installed case orders by createTime: sync3 01-01, own1upd 01-02, own2
    // 01-03, own3 01-04.
    const QList<Case> cases = {
        {"all apps",
         [] { return appIds(KZAppOperations::queryAllApps()); },
         {"own2", "def0", "sync3", "own3", "noname"}},
        {"all apps' tiles",
         [] { return appIds(KZAppOperations::queryAllAppTiles()); },
         {"own2", "def0", "sync3", "own3", "noname"}},
        {"all apps' versions",
         [] { return appIds(KZAppOperations::queryAllAppVersions()); },
         {"own2", "def0", "sync3", "own3", "noname"}},
        {"all apps' states",
         [] { return appIds(KZAppOperations::queryAllAppStates()); },
         {"own2", "def0", "sync3", "own3", "noname"}},
        {"present on the device, oldest first",
         [] { return appIds(KZAppOperations::queryAppsByState(KZAppStateInstalled, "u")); },
         {"sync3", "own1upd", "own2", "own3"}},
        {"not installed",
         [] { return appIds(KZAppOperations::queryAppsByState(0, QString())); },
         {"own0", "def0", "noname"}},
        {"downloading", [] { return appIds(KZAppOperations::queryAppsByState(1, QString())); }, {"own1upd", "own1new"}},
        {"updatable", [] { return appIds(KZAppOperations::queryAppsByState(3, QString())); }, {"sync3", "own3"}},
        {"shake link, first stored", [] { return appIds(KZAppOperations::queryShakeAllApps()); }, {"def0"}},
        {"notices, latest first",
         [] { return appIds(KZAppOperations::queryAppWithNoUrlMessage()); },
         {"webview", "sync3", "own2", "noname"}},
        {"favourites",
         [] { return appIds(KZAppOperations::queryCollectAllApps()); },
         {"def0", "own2", "own1new", "sync3", "own0", "own3"}},
        {"default apps", [] { return appIds(KZAppOperations::queryDefaultApps(1)); }, {"def0", "webview", "noname"}},
        {"by id", [] { return appIds(KZAppOperations::queryApp("sync3")); }, {"sync3"}},
        {"by name", [] { return appIds(KZAppOperations::queryAppByName("webview")); }, {"webview"}},
    };

    // The catalogue goes in in its listed order, since several expectations are simply stored
    // order.
    for (const KZAppModel &a : catalogue())
        ASSERT_TRUE(KZAppOperations::insertAppModel(a));
    for (const Case &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;

    // With no rows, every query must return nothing rather than stale or default entries.
    ASSERT_TRUE(sql("DELETE FROM T_DB_APPS"));
    for (const Case &c : cases)
        EXPECT_TRUE(c.run().isEmpty()) << "empty table: " << c.name;

    // With the table gone, queries are expected to give empty results and false, so the test
    // continues through every case.
    ASSERT_TRUE(sql("DROP TABLE T_DB_APPS"));
    for (const Case &c : cases)
        EXPECT_TRUE(c.run().isEmpty()) << "no table: " << c.name;
    EXPECT_FALSE(KZAppOperations::queryAppIsAlreadyExist("own2"));
    EXPECT_FALSE(KZAppOperations::queryAppIsLinkWithShake("def0"));
}

TEST_F(DBTest, AppUpdatesChangeTheirFieldsOnly)
{
    // Each case runs one update on row a, then applies a predicate to a as re-read from the table;
    // the loop separately checks that row other is untouched.
    struct Case {
        const char *name;
        std::function<bool()> run;
        std::function<bool(const KZAppModel &)> holds;
    };
    // Matches a yyyy-MM-dd HH:mm:ss time, the form the state-2 update is expected to write over
    // the old createTime; state 3 must leave old in place.
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    const QList<Case> cases = {
        {"state 3 keeps the install time", [] { return KZAppOperations::updateAppState(3, "a"); },
         [](const KZAppModel &m) { return m.state == 3 && m.createTime == "old"; }},
        {"state 2 stamps the install time", [] { return KZAppOperations::updateAppState(2, "a"); },
         [&](const KZAppModel &m) { return m.state == 2 && stamp.match(m.createTime).hasMatch(); }},
        {"shake link", [] { return KZAppOperations::updateLinkWithShakeAppId("a", 1); },
         [](const KZAppModel &m) { return m.isLinkWithShake && KZAppOperations::queryAppIsLinkWithShake("a"); }},
        {"unread count", [] { return KZAppOperations::updateAppMsgNum("a", 7); },
         [](const KZAppModel &m) { return m.unreadMsgNum == 7; }},
        {"last notice", [] { return KZAppOperations::updateAppNotifyLastTime("2024-01-01 00:00:00", "it's", "a"); },
         [](const KZAppModel &m) { return m.lastNotify == "it's" && m.lastNotifyTime == "2024-01-01 00:00:00"; }},
        {"download done", [] { return KZAppOperations::updateAPPUpdateMsg("a", 0, "http://p'", "2.0", 2, "h'", true); },
         [](const KZAppModel &m) {
             // The seven-argument form sets the update flag, URL, version, state, hash and force
             // flag together.
             return !m.isHasUpdateMsg && m.downloadUrl == "http://p'" && m.version == "2.0" && m.state == 2 &&
                    m.apphash == "h'" && m.isForceUpdate;
         }},
        {"update notice", [] { return KZAppOperations::updateAPPUpdateMsg("a", 1, "u", 3, "h", false); },
         [](const KZAppModel &m) {
             // The six-argument form takes no version, so version stays at the inserted 1.0 while
             // state and URL change.
             return m.isHasUpdateMsg && KZAppOperations::queryAppIsHasUpdateMsgFlag("a") && m.version == "1.0" &&
                    m.state == 3 && m.downloadUrl == "u";
         }},
        {"update flag", [] { return KZAppOperations::updateAPPUpdateMsg("a", 1); },
         [](const KZAppModel &m) { return m.isHasUpdateMsg && m.state == 0; }},
        {"version", [] { return KZAppOperations::updateAPPVersion("a", "3'0"); },
         [](const KZAppModel &m) { return m.version == "3'0"; }},
        {"kind", [] { return KZAppOperations::updateIsDefaultApp("a", 1, "d"); },
         [](const KZAppModel &m) { return m.isDefaultApp == 1 && m.downloadUrl == "d"; }},
        {"own app synchronised", [] { return KZAppOperations::updateSyncAppState("a"); },
         [](const KZAppModel &m) { return m.isDefaultApp == 2; }},
        {"favourite", [] { return KZAppOperations::updateCollectApp("a", 1); },
         [](const KZAppModel &m) { return m.isCollect == 1; }},
        {"pin", [] { return KZAppOperations::updateTopStateApp("a", 2); },
         [](const KZAppModel &m) { return m.topState == 2; }},
        {"hash", [] { return KZAppOperations::updateHashWithAppId("a", "abc"); },
         [](const KZAppModel &m) { return m.apphash == "abc"; }},
        {"size", [] { return KZAppOperations::updateFileSize(6'000'000'000LL, "a"); },
         [](const KZAppModel &m) { return m.fileSize == 6'000'000'000LL; }},
    };

    // Every case starts from the same two rows: a with createTime old and version 1.0, and other
    // with no version. No case can depend on an earlier case's writes.
    for (const Case &c : cases) {
        ASSERT_TRUE(sql("DELETE FROM T_DB_APPS"));
        KZAppModel a = app("a", 0, 0, "old");
        a.version = "1.0";
        ASSERT_TRUE(KZAppOperations::insertAppModel(a));
        ASSERT_TRUE(KZAppOperations::insertAppModel(app("other", 0, 0, "old")));
        EXPECT_TRUE(c.run()) << c.name;
        EXPECT_TRUE(c.holds(*KZAppOperations::queryApp("a"))) << c.name;
        const KZAppModel other = *KZAppOperations::queryApp("other");
        // These are the fields the cases above write; on other they must still hold their
        // insert-time values.
        EXPECT_TRUE(other.state == 0 && other.version.isNull() && other.createTime == "old" &&
                    other.isDefaultApp == 0 && other.apphash.isNull() && other.fileSize == 0)
            << "other row changed by " << c.name;
    }

    // On a dropped table each update, insert, delete and full update must report false.
    ASSERT_TRUE(sql("DROP TABLE T_DB_APPS"));
    for (const Case &c : cases)
        EXPECT_FALSE(c.run()) << "no table: " << c.name;
    EXPECT_FALSE(KZAppOperations::insertAppModel(app("a", 0, 0)));
    EXPECT_FALSE(KZAppOperations::deleteAppModelByAppId("a"));
    EXPECT_FALSE(KZAppOperations::updateAppModel(app("a", 0, 0)));
}

TEST_F(DBTest, ContentRewriteAndDeleteReachEveryRowOfTheId)
{
    // Arrangements can store an id twice; both rows follow.
    ASSERT_TRUE(KZAppOperations::sequenceAllApps({app("d", 1, 0), app("d", 1, 0)}));
    // Both d rows stored by the arrangement must take the new content; a rewrite reaching only one
    // row would leave the count below at 1.
    KZAppModel changed = app("d", 1, 0);
    changed.appName = "new 'name'";
    changed.appIcon = "i'";
    changed.appDescription = "x'y";
    changed.version = "9";
    changed.downloadUrl = "u'";
    KZAppOperations::updateAppAllContent(changed);
    // The doubled quotes are SQL's escape for the quotes inside new 'name'.
    const auto rows = KZDBManager::query("SELECT * FROM T_DB_APPS WHERE appName = 'new ''name''' AND version = '9'");
    EXPECT_EQ(rows.size(), 2);

    KZAppModel full = app("d", 1, 3);
    full.apphash = "h";
    // A full update also reaches both d rows; for e, which has no row, the same call is expected
    // to insert one.
    EXPECT_TRUE(KZAppOperations::updateAppModel(full));
    EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_APPS WHERE state = 3 AND hash = 'h'").size(), 2);
    EXPECT_TRUE(KZAppOperations::updateAppModel(app("e", 0, 2)));
    EXPECT_TRUE(KZAppOperations::queryAppIsAlreadyExist("e"));

    // Deleting d removes both copies, leaving only e.
    EXPECT_TRUE(KZAppOperations::deleteAppModelByAppId("d"));
    EXPECT_EQ(count("T_DB_APPS"), 1);
}

TEST_F(DBTest, SyncLeavesPlatformAppsAlone)
{
    ASSERT_TRUE(KZAppOperations::insertAppModel(app("p", 1, 0)));
    // Kind 1 survives the sync call, whereas the update cases show the same call turning kind 0
    // into 2.
    EXPECT_TRUE(KZAppOperations::updateSyncAppState("p"));
    EXPECT_EQ(KZAppOperations::queryApp("p")->isDefaultApp, 1);
}

TEST_F(DBTest, ArrangementIsStoredAllOrNothing)
{
    // own0 is left out of the arrangement below, and arranging must not delete it.
    for (const KZAppModel &a : {app("A", 1, 0), app("B", 2, 2), app("own0", 0, 0)})
        ASSERT_TRUE(KZAppOperations::insertAppModel(a));
    // Arranging B, A and then inserting C gives B, A, C: the arrangement fixes the order, and a
    // later insert goes after it.
    ASSERT_TRUE(KZAppOperations::sequenceAllApps({app("B", 2, 2), app("A", 1, 0)}));
    ASSERT_TRUE(KZAppOperations::insertAppModel(app("C", 0, 2)));
    EXPECT_EQ(appIds(KZAppOperations::queryAllApps()), (QStringList{"B", "A", "C"}));
    EXPECT_TRUE(KZAppOperations::queryAppIsAlreadyExist("own0")); // not arranged: kept

    // A failing insert half-way keeps the old arrangement.
    ASSERT_TRUE(sql("CREATE TRIGGER refuse BEFORE INSERT ON T_DB_APPS WHEN NEW.appId = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger aborts only the insert of bad, the second entry, so B, A, C surviving shows the
    // earlier step was undone too.
    EXPECT_FALSE(KZAppOperations::sequenceAllApps({app("C", 0, 2), app("bad", 1, 0)}));
    EXPECT_EQ(appIds(KZAppOperations::queryAllApps()), (QStringList{"B", "A", "C"}));

    // An empty arrangement clears the arranged apps but reports NO.
    EXPECT_FALSE(KZAppOperations::sequenceAllApps({}));
    EXPECT_TRUE(KZAppOperations::queryAllApps().isEmpty());
    // own0, outside any arrangement, is the one row left.
    EXPECT_EQ(count("T_DB_APPS"), 1);
}

TEST_F(DBTest, OrderAloneMovesRowsUnchangedAndLeavesOthers)
{
    for (const KZAppModel &a : {app("A", 1, 0), app("B", 2, 2), app("C", 0, 2)})
        ASSERT_TRUE(KZAppOperations::insertAppModel(a));
    // home carries the name webview, which the all-apps list leaves out; it must still survive the
    // reorder.
    KZAppModel home = app("home", 1, 2);
    home.appName = "webview";
    ASSERT_TRUE(KZAppOperations::insertAppModel(home));
    // The flag is set after the insert, so the reorder has to carry the row as stored, not as the
    // caller last built it.
    ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg("A", 1));

    EXPECT_TRUE(KZAppOperations::sequenceAppOrder({"C", "A", "B"}));
    EXPECT_EQ(appIds(KZAppOperations::queryAllApps()), (QStringList{"C", "A", "B"}));
    EXPECT_TRUE(KZAppOperations::queryApp("A")->isHasUpdateMsg); // the row as stored, not as the page had it
    EXPECT_TRUE(KZAppOperations::queryAppByName("webview"));
    EXPECT_EQ(count("T_DB_APPS"), 4);

    // A failure half-way keeps the old order.
    ASSERT_TRUE(sql("CREATE TRIGGER refuse BEFORE INSERT ON T_DB_APPS WHEN NEW.appId = 'B' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger refuses an insert of B, so this failure shows reordering writes rows back by
    // inserting them; the old order C, A, B must remain.
    EXPECT_FALSE(KZAppOperations::sequenceAppOrder({"A", "B", "C"}));
    EXPECT_EQ(appIds(KZAppOperations::queryAllApps()), (QStringList{"C", "A", "B"}));
}

TEST_F(DBTest, ShakeLinksOneAppAlone)
{
    KZAppModel first = app("first", 1, 2);
    first.isLinkWithShake = true;
    KZAppModel second = app("second", 0, 1); // still downloading, off the chooser's list
    second.isLinkWithShake = true;
    for (const KZAppModel &a : {first, second, app("third", 0, 2)})
        ASSERT_TRUE(KZAppOperations::insertAppModel(a));
    // Linking third clears every other link, including second's, even though second is still
    // downloading.
    EXPECT_TRUE(KZAppOperations::linkOnlyWithShake("third"));
    EXPECT_EQ(KZAppOperations::queryShakeAllApps()->appId, QStringLiteral("third"));
    EXPECT_FALSE(KZAppOperations::queryAppIsLinkWithShake("first"));
    EXPECT_FALSE(KZAppOperations::queryAppIsLinkWithShake("second"));
    // A blank id with no row is refused and links nothing.
    EXPECT_FALSE(KZAppOperations::linkOnlyWithShake(" "));
}

namespace {

// Two installed apps, each with its install folder recorded.
void installBoth()
{
    // a gets a version so its row differs from b's; the two start with distinct folders, 1:10 and
    // 1:20.
    KZAppModel a = app("a", 2, 2);
    a.version = "1.0";
    ASSERT_TRUE(KZAppOperations::insertAppModel(a));
    ASSERT_TRUE(KZAppOperations::insertAppModel(app("b", 2, 2)));
    ASSERT_TRUE(KZAppOperations::recordInstall("a", "1:10"));
    ASSERT_TRUE(KZAppOperations::recordInstall("b", "1:20"));
}

} // namespace

// Only an uninstall forgets where an app is installed: what rewrites,
// moves or marks its row keeps the record, and the other app's too.
TEST_F(DBTest, RewritingMovingOrMarkingAnAppKeepsItsInstallRecord)
{
    // run makes one kind of change to a; left is a's expected record afterwards, empty only once
    // uninstalled.
    struct Case {
        const char *name;
        std::function<void()> run;
        QString left; // a's record afterwards
    };
    const QList<Case> cases = {
        {"the row written again (the favourites' step)",
         [] {
             // Rewrites a's whole row by delete and insert, so the install record must outlive the
             // moment when a has no row at all.
             KZAppModel a = *KZAppOperations::queryApp("a");
             a.isCollect = 1;
             ASSERT_TRUE(KZAppOperations::updateCollectApp("a", 1));
             ASSERT_TRUE(KZAppOperations::deleteAppModelByAppId("a"));
             ASSERT_TRUE(KZAppOperations::insertAppModel(a));
         },
         "1:10"},
        {"the row deleted alone", [] { ASSERT_TRUE(KZAppOperations::deleteAppModelByAppId("a")); }, "1:10"},
        {"the whole record stored", [] { ASSERT_TRUE(KZAppOperations::updateAppModel(app("a", 2, 3))); }, "1:10"},
        {"arranged",
         [] {
             ASSERT_TRUE(KZAppOperations::sequenceAllApps({app("b", 2, 2), app("a", 2, 2)}));
         },
         "1:10"},
        {"moved",
         [] {
             ASSERT_TRUE(KZAppOperations::sequenceAppOrder({"b", "a"}));
         },
         "1:10"},
        {"pinned", [] { ASSERT_TRUE(KZAppOperations::updateTopStateApp("a", 2)); }, "1:10"},
        {"linked with shaking", [] { ASSERT_TRUE(KZAppOperations::linkOnlyWithShake("a")); }, "1:10"},
        {"an update told", [] { ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg("a", 1, "u", 3, "h", false)); },
         "1:10"},
        {"updated by the installer", [] { ASSERT_TRUE(KZAppOperations::recordInstall("a", "1:11")); }, "1:11"},
        {"uninstalled", [] { ASSERT_TRUE(KZAppOperations::deleteInstallRecord("a")); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sql("DELETE FROM T_DB_APPS"));
        // App rows and install records are reset before each case, so every case starts from 1:10
        // and 1:20; installBoth's recording is expected to succeed with that table dropped.
        ASSERT_TRUE(sql("DROP TABLE IF EXISTS T_DB_APP_INSTALL"));
        installBoth();
        c.run();
        EXPECT_EQ(KZAppOperations::recordedInstall("a"), c.left);
        // b's record must never change, so no case may reach beyond a.
        EXPECT_EQ(KZAppOperations::recordedInstall("b"), QStringLiteral("1:20"));
    }
}

// A folder recorded for one app is never recorded for another, neither by
// the installer nor by the start; the start records an app that has none
// only, and an uninstall frees its folder's identity.
TEST_F(DBTest, AnInstallFolderIsOneAppsAtATime)
{
    installBoth();
    // b cannot take a's folder, and neither can c through the start path; a cannot gain an earlier
    // record while it has one; an empty folder is never recorded.
    EXPECT_FALSE(KZAppOperations::recordInstall("b", "1:10"));
    EXPECT_FALSE(KZAppOperations::recordEarlierInstall("c", "1:10"));
    EXPECT_FALSE(KZAppOperations::recordEarlierInstall("a", "1:30"));
    EXPECT_FALSE(KZAppOperations::recordInstall("c", ""));
    EXPECT_EQ(KZAppOperations::recordedInstall("a"), QStringLiteral("1:10"));
    EXPECT_EQ(KZAppOperations::recordedInstall("b"), QStringLiteral("1:20"));
    EXPECT_TRUE(KZAppOperations::recordedInstall("c").isEmpty());

    // The start path succeeds for c, which has no record and asks for a free folder.
    EXPECT_TRUE(KZAppOperations::recordEarlierInstall("c", "1:30"));
    ASSERT_TRUE(KZAppOperations::deleteInstallRecord("a"));
    // With a's record deleted, folder 1:10 is free, and b's recording replaces its own 1:20.
    EXPECT_TRUE(KZAppOperations::recordInstall("b", "1:10"));
    EXPECT_EQ(KZAppOperations::recordedInstall("b"), QStringLiteral("1:10"));
    EXPECT_EQ(KZAppOperations::recordedInstall("c"), QStringLiteral("1:30"));
}
