// Closing a web app's page while its storage works for it: the window's
// thread goes on at once (a 10 ms timer on it sees every gap), and the
// storage's thread ends on its own once its work stops.

#include "WindowGapFixture.h"

#include "CDVDataBase.h"
#include "DispatchQueue.h"
#include "HybridBridge.h"
#include "OutsideFiles.h"

#include "KZWebView.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace page_closing {

const QString kClosingAppId = QStringLiteral("closing.app");

// Whether this process has a file open whose path ends so.
bool isOpenHere(const QString &ending)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(ending))
            return true;
    }
    return false;
}

class PageClosing : public WindowGapTest {
protected:
    // A page that makes the calls of its script, one after another.
    HybridContainerPage *openApp(const QByteArray &calls)
    {
        const QByteArray index = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
var calls = )" + calls + R"(;
function next(i) {
    if (i < calls.length)
        hybrid.exec(function () { next(i + 1); }, function () { next(i + 1); }, 'DataBase', calls[i][0], calls[i][1]);
}
next(0);
</script></head><body>closing</body></html>)";
        return openAppPage(kClosingAppId, {{QStringLiteral("index.html"), index}},
                           R"(<plugin service="DataBase" class="CDVDataBase"/>)");
    }

    // Closes the page once its call on `file` has reached the storage (the
    // storage's file is that one now, and open on its thread: `opened`
    // starts then), and tells the longest gap meanwhile.
    qint64 closeDuringTheCallOn(HybridContainerPage *page, const QString &file, int laterMs = 0,
                                QElapsedTimer *opened = nullptr)
    {
        EXPECT_TRUE(TestKit::waitUntil(
            [&] {
                const auto *plugin =
                    static_cast<CDVDataBase *>(page->bridge()->pluginForService(QStringLiteral("DataBase")));
                return plugin && plugin->dbPath().endsWith(u'/' + file);
            },
            std::chrono::seconds(60)));
        EXPECT_TRUE(TestKit::waitUntil([&] { return isOpenHere(u'/' + file); }, std::chrono::seconds(60)));
        if (opened)
            opened->start();
        // Later still, for a statement to be well into its row (closing
        // before would stop it at its start, as it must, whatever else).
        QElapsedTimer since;
        since.start();
        TestKit::waitUntil([&] { return since.elapsed() >= laterMs; }, std::chrono::seconds(5));
        const QPointer<HybridContainerPage> alive(page);
        GapProbe probe;
        navigation->popViewController(false);
        EXPECT_TRUE(TestKit::waitUntil([&] { return alive.isNull(); }, std::chrono::seconds(20)));
        return probe.longestMs();
    }
};

// The storage's thread takes a call of 1.4 million named values apart
// (about a second, between steps of no statement), and the page closes:
// the window does not wait for it. The thread ends by itself.
TEST_F(PageClosing, TheWindowDoesNotWaitForTheStoragesThread)
{
    HybridContainerPage *page = openApp(R"([
        ['execSQL', ['first.db', 'CREATE TABLE t(x)']],
        ['insertFromJs', ['names.db', 't(x) VALUES (:k0)', Object.fromEntries(Array.from({ length: 1376000 },
            function (v, i) { return ['k' + i, 0]; }))]],
    ])");
    ASSERT_TRUE(page);
    EXPECT_LT(closeDuringTheCallOn(page, QStringLiteral("names.db")), kLongestGapMs);
    EXPECT_TRUE(DispatchQueue::waitForQueuesGone(std::chrono::seconds(20)));
}

// A statement of three instr() calls on 2 MB, each once minutes long, a
// hundred columns of 64 upper() calls on 2 MB in one row, and ten columns of
// 64 LIKE and GLOB calls of some tens of milliseconds each on a text made
// once for the row: closing the page mid-call, the window goes on and the
// statement stops. The pattern searches' page is opened and closed three times: each
// time its thread is gone long before the deadline, so none outlives its
// page. A window that waited for the statement would wait at least until
// its deadline: the gap's bound is half of it, some four times what the
// close takes on a loaded machine (tearing the page down included).
constexpr qint64 kClosingMidCallGapMs = SqliteDatabase::Confinement::kDeadlineMs / 2;
TEST_F(PageClosing, ClosingMidCallEndsTheStatementWithoutWaitingForIt)
{
    const char *statements[] = {
        "SELECT instr(e, n) + instr(e, n || 'x') + instr(e, n || 'y') AS v FROM (SELECT replace(printf('%.*c', "
        "999999, 'e'), 'e', char(233)) AS e, CAST(x'a9' AS TEXT) || replace(printf('%.*c', 3000, 'e'), 'e', "
        "char(233)) AS n)",
        nullptr,
    };
    QStringList calls;
    for (int i = 0; i < 64; ++i)
        calls << QStringLiteral("length(upper(a))");
    QStringList columns;
    for (int i = 0; i < 100; ++i)
        columns << QStringLiteral("max(%1)").arg(calls.join(u','));
    const QString wide =
        QStringLiteral("SELECT %1 FROM (SELECT printf('%.*c', 1999999, 'a') AS a)").arg(columns.join(u','));
    QStringList searches;
    for (int i = 0; i < 32; ++i)
        searches << QStringLiteral("t LIKE p") << QStringLiteral("t GLOB g");
    const QString patterns =
        QStringLiteral("SELECT %1 FROM (SELECT printf('%.*c', 262144, 'a') AS t, '%' || printf('%.*c', 98, 'a') || "
                       "'b' AS p, '*' || printf('%.*c', 98, 'a') || 'b' AS g)")
            .arg(QStringList(10, QStringLiteral("max(%1)").arg(searches.join(u','))).join(u','));
    for (const QString &statement : {QString::fromLatin1(statements[0]), wide, patterns, patterns, patterns}) {
        const QByteArray call =
            QJsonDocument(QJsonArray{QStringLiteral("long.db"), statement}).toJson(QJsonDocument::Compact);
        HybridContainerPage *page =
            openApp("[['execSQL', ['first.db', 'CREATE TABLE t(x)']], ['queryByTablesFromJs', " + call + "]]");
        ASSERT_TRUE(page);
        QElapsedTimer clock;
        EXPECT_LT(closeDuringTheCallOn(page, QStringLiteral("long.db"), 300, &clock), kClosingMidCallGapMs);
        EXPECT_TRUE(DispatchQueue::waitForQueuesGone(std::chrono::seconds(20)));
        // Ended when the page went, not at its deadline (the file opened
        // just before the statement started).
        EXPECT_LT(clock.elapsed(), SqliteDatabase::Confinement::kDeadlineMs / 2);
    }
}

// The open of the page's file takes long (hooked here to wait until the
// test lets it go, as a slow disk or a file that blocks would): closing the
// page does not wait for it, and the storage's thread ends once it is done.
TEST_F(PageClosing, ClosingDuringAnOpenDoesNotWaitForIt)
{
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool entered = false;
    static bool released = false;
    entered = released = false;
    OutsideFiles::setOpenedHook([](const char *path) {
        if (!QByteArray(path).endsWith("/held.db"))
            return;
        std::unique_lock<std::mutex> hold(mutex);
        if (entered)
            return;
        entered = true;
        // Let go by the test, or at last by this bound if the window is
        // stuck (which the test then finds let go already).
        changed.wait_for(hold, std::chrono::seconds(20), [] { return released; });
        released = true;
    });
    HybridContainerPage *page = openApp("[['execSQL', ['held.db', 'CREATE TABLE t(x)']]]");
    ASSERT_TRUE(page);
    EXPECT_TRUE(TestKit::waitUntil(
        [] {
            const std::lock_guard<std::mutex> hold(mutex);
            return entered;
        },
        std::chrono::seconds(20)));
    const QPointer<HybridContainerPage> alive(page);
    GapProbe probe;
    navigation->popViewController(false);
    EXPECT_TRUE(TestKit::waitUntil([&] { return alive.isNull(); }, std::chrono::seconds(30)));
    bool releasedByTheTest = false;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        releasedByTheTest = !released;
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(releasedByTheTest) << "closing the page waited for the open";
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
    EXPECT_TRUE(DispatchQueue::waitForQueuesGone(std::chrono::seconds(20)));
    OutsideFiles::setOpenedHook(nullptr);
}

// A FIFO in place of a database, and one in place of another's journal:
// the page's calls fail without waiting on them, its next call is answered,
// and the page closes at once.
TEST_F(PageClosing, AFifoInPlaceOfAFileFailsTheCallAndTheCloseIsImmediate)
{
    const QString folder = AppPaths::documents() + QLatin1Char('/') + kClosingAppId;
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(folder + "/j.db").constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray fifos[] = {QFile::encodeName(folder + "/fifo.db"), QFile::encodeName(folder + "/j.db-journal")};
    for (const QByteArray &fifo : fifos)
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    HybridContainerPage *page = openApp(R"([
        ['queryByTablesFromJs', ['fifo.db', 'SELECT 1']],
        ['queryByTablesFromJs', ['j.db', 'SELECT count(*) FROM t']],
        ['execSQL', ['after.db', 'CREATE TABLE t(x)']],
    ])");
    ASSERT_TRUE(page);
    EXPECT_TRUE(TestKit::waitUntil([&] { return QFile::exists(folder + "/after.db"); }, std::chrono::seconds(20)))
        << "a call waited on a FIFO";
    const QPointer<HybridContainerPage> alive(page);
    GapProbe probe;
    navigation->popViewController(false);
    EXPECT_TRUE(TestKit::waitUntil([&] { return alive.isNull(); }, std::chrono::seconds(30)));
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
    for (const QByteArray &fifo : fifos) {
        // A writer lets go of a thread that waits on it.
        ::close(::open(fifo.constData(), O_RDWR | O_NONBLOCK));
        ::unlink(fifo.constData());
    }
    EXPECT_TRUE(DispatchQueue::waitForQueuesGone(std::chrono::seconds(20)));
}

} // namespace page_closing
