// A hostile web app's heaviest SQL and bridge calls, through a real page:
// the window's thread is never held up for long, a 10 ms timer on it sees
// every gap. What may not run is refused with the reason; closing the page
// does not wait for the statement under way.

#include "WindowGapFixture.h"

#include "CDVDataBase.h"
#include "HybridBridge.h"
#include "HybridContainerPage.h"
#include "RecordingCommandDelegate.h"
#include "VfsStore.h"
#include "WebAppOverrides.h"

#include "KZWebView.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <malloc.h>

namespace {

const QString kHeavyAppId = QStringLiteral("heavy.app");

// The page runs its steps one after another, each when the one before has
// answered, and records for each whether it passed and, if not, why.
QByteArray pageWith(const QByteArray &steps)
{
    return R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
var steps = )JS" +
           steps + R"JS(;
function next(i) {
    if (i >= steps.length) { results.push({ name: 'end' }); return; }
    var s = steps[i];
    hybrid.exec(function (m) {
        results.push({ name: s[0], ok: true, size: JSON.stringify(m === undefined ? null : m).length });
        next(i + 1);
    }, function (m) {
        results.push({ name: s[0], ok: false, message: String(m) });
        next(i + 1);
    }, 'DataBase', s[1], s[2]);
}
next(0);
</script></head><body>heavy</body></html>)JS";
}

const char *const kRows = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) ";

struct Step {
    const char *name;
    const char *action;
    QString argument;              // the SQL, or a script giving the call's arguments
    const char *refusal = nullptr; // null: OK; else part of the reason
    bool script = false;           // the argument is the script of the call's arguments
    // Part of another reason that is as valid (which of two limits a
    // statement meets first depends on the machine's load).
    const char *orRefusal = nullptr;
};

QByteArray stepsOf(const QList<Step> &steps)
{
    QByteArray list = "[";
    for (const Step &step : steps) {
        const QByteArray arguments =
            step.script || QByteArray(step.action) == "insertFromJs"
                ? step.argument.toUtf8()
                : "['heavy.db', " +
                      QJsonDocument(QJsonArray{step.argument}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "]";
        list += "['" + QByteArray(step.name) + "', '" + step.action + "', " + arguments + "],\n";
    }
    return list + "]";
}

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

class ResponsiveWindow : public WindowGapTest {
protected:
    HybridContainerPage *openApp(const QByteArray &index, const QList<QPair<QString, QByteArray>> &more = {},
                                 const QByteArray &plugins = R"(<plugin service="DataBase" class="CDVDataBase"/>)")
    {
        return openAppPage(kHeavyAppId, QList<QPair<QString, QByteArray>>{{"index.html", index}} + more, plugins);
    }

    // The page's results once its last step has answered.
    static QJsonArray finished(KZWebView *view)
    {
        QJsonArray got;
        TestKit::waitUntil(
            [&] {
                got = results(view, 1);
                return !got.isEmpty() && got.last()[QLatin1String("name")].toString() == QLatin1String("end");
            },
            std::chrono::seconds(240));
        return got;
    }

    // The answers of the steps, run on a new page, and the longest gap on the
    // window's thread while they ran; no answers when the page did not load.
    QJsonArray runSteps(const QList<Step> &steps, qint64 *longest)
    {
        GapProbe probe;
        HybridContainerPage *page = openApp(pageWith(stepsOf(steps)));
        if (!page)
            return {};
        probe.reset();
        const QJsonArray got = finished(page->webView());
        *longest = probe.longestMs();
        return got;
    }

    // The steps on a new page: each answered as it should be, and the window
    // never held past the bound while they ran.
    void expectAnsweredWithoutHoldingTheWindow(const QList<Step> &steps);
};

// Each step answered in turn, refused where it should be and with its reason.
void expectAnswered(const QJsonArray &got, const QList<Step> &steps)
{
    const std::string all = QJsonDocument(got).toJson().toStdString();
    ASSERT_EQ(got.size(), steps.size() + 1) << all;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        const QJsonValue result = got.at(i);
        SCOPED_TRACE(step.name);
        EXPECT_EQ(result[QLatin1String("name")].toString(), QLatin1String(step.name));
        EXPECT_EQ(result[QLatin1String("ok")].toBool(), step.refusal == nullptr) << all;
        if (step.refusal) {
            const QString message = result[QLatin1String("message")].toString();
            EXPECT_TRUE(message.contains(QLatin1String(step.refusal)) ||
                        (step.orRefusal && message.contains(QLatin1String(step.orRefusal))))
                << all;
        }
    }
}

void ResponsiveWindow::expectAnsweredWithoutHoldingTheWindow(const QList<Step> &steps)
{
    qint64 longest = 0;
    const QJsonArray got = runSteps(steps, &longest);
    ASSERT_FALSE(got.isEmpty()) << "the page did not load";
    expectAnswered(got, steps);
    EXPECT_LT(longest, kLongestGapMs);
}

TEST_F(ResponsiveWindow, TheHeaviestStatementsAndCallsNeverHoldTheWindow)
{
    const QString rows = QString::fromLatin1(kRows);
    const QString a2m = QStringLiteral("printf('%.*c', 2000000, 'a')");
    const QString a1m = QStringLiteral("printf('%.*c', 1000000, 'a')");
    const QString b1m = QStringLiteral("printf('%.*c', 1000000, 'b')");
    // Fifteen values of 2 MB: under the cap as stored, beyond it as the
    // page receives them.
    const QString answerOf = rows.arg(15) + QStringLiteral("SELECT %1 AS v FROM c");
    const QList<Step> steps = {
        {"table", "execSQL", QStringLiteral("CREATE TABLE big(v0, v1, v2, v3, v4, v5, v6, v7)")},
        {"instr", "queryByTablesFromJs", QStringLiteral("SELECT instr(%1, %2 || 'b') AS n").arg(a2m, a1m)},
        {"replace", "queryByTablesFromJs",
         QStringLiteral("SELECT length(replace(%1, %2 || 'b', 'x')) AS n").arg(a2m, a1m)},
        {"ltrim", "queryByTablesFromJs", QStringLiteral("SELECT length(ltrim(%1, %2 || 'a')) AS n").arg(a2m, b1m)},
        {"trim", "queryByTablesFromJs", QStringLiteral("SELECT length(trim(%1, %2 || 'a')) AS n").arg(a2m, b1m)},
        {"like", "queryByTablesFromJs",
         QStringLiteral("SELECT %1 LIKE '%' || printf('%.*c', 990, 'a') || 'b' AS n").arg(a2m), "pattern"},
        {"glob", "queryByTablesFromJs",
         QStringLiteral("SELECT %1 GLOB '*' || printf('%.*c', 990, 'a') || 'b' AS n").arg(a2m), "pattern"},
        {"like at the limit", "queryByTablesFromJs",
         QStringLiteral("SELECT printf('%.*c', 200000, 'a') LIKE '%' || printf('%.*c', %1, 'a') || 'b' AS n")
             .arg(SqliteDatabase::Confinement::kLikePatternBytes - 2)},
        {"sort", "queryByTablesFromJs",
         rows.arg(200) + QStringLiteral("SELECT zeroblob(2000000) AS z FROM c ORDER BY z"), "not allowed"},
        // Too large an answer, which under load may first run too long.
        {"zeroblobs", "queryByTablesFromJs", answerOf.arg(QStringLiteral("zeroblob(2000000)")), "answer this large",
         false, "runs this long"},
        {"control bytes", "queryByTablesFromJs", answerOf.arg(QStringLiteral("printf('%.*c', 2000000, char(1))")),
         "answer this large", false, "runs this long"},
        {"random bytes", "queryByTablesFromJs", answerOf.arg(QStringLiteral("randomblob(2000000)")),
         "answer this large", false, "runs this long"},
        {"default", "queryByTablesFromJs", QStringLiteral("CREATE TABLE d(a, b DEFAULT (sqlite_version()))")},
        {"default used", "queryByTablesFromJs", QStringLiteral("INSERT INTO d(a) VALUES (1) RETURNING b"),
         "sqlite_version"},
        {"temp", "execSQL", QStringLiteral("CREATE TABLE temp.t(x)"), "temp database"},
        {"temp view", "execSQL", QStringLiteral("CREATE VIEW temp.v AS SELECT 1"), "temp database"},
        {"after", "queryByTablesFromJs", QStringLiteral("SELECT count(*) AS n FROM big")},
    };
    expectAnsweredWithoutHoldingTheWindow(steps);
}

// The largest answer the page may get, and the largest calls it may make (in
// one-, three- and four-byte characters, or of millions of small values),
// each cross in pieces while the window goes on.
TEST_F(ResponsiveWindow, TheLargestAnswerCrossesWithoutHoldingTheWindow)
{
    // The statement's deadline is put out of reach: on a crowded processor
    // making the answer would reach it first.
    const TestKit::ScopedOverride deadline =
        TestKit::replace(&CDVDataBase::statementDeadlineMs, &CDVDataBase::setStatementDeadlineMs, 10 * 60 * 1000);
    // Fifteen values of 2 MB of "a": 30 MB of answer, just under the cap.
    const QList<Step> steps = {
        {"largest answer", "queryByTablesFromJs",
         QString::fromLatin1(kRows).arg(15) + QStringLiteral("SELECT printf('%.*c', 2000000, 'a') AS v FROM c")},
    };
    qint64 longest = 0;
    const QJsonArray got = runSteps(steps, &longest);
    ASSERT_FALSE(got.isEmpty()) << "the page did not load";
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got.at(0)[QLatin1String("ok")].toBool()) << QJsonDocument(got).toJson().toStdString();
    // {"rows":[{"v":"a…"},…]} as the page writes it again: all of it arrived.
    EXPECT_EQ(got.at(0)[QLatin1String("size")].toInteger(), 9 + 15 * (6 + 2000000 + 2) + 14 + 2);
    EXPECT_LT(longest, kLongestGapMs);
}

// The calls of each test below take a crowded processor up to a minute:
// together they came near the time a test may take.
TEST_F(ResponsiveWindow, TheLargestCallsOfCharactersCrossWithoutHoldingTheWindow)
{
    // ["heavy.db","…"] just under the cap in UTF-8 bytes: the statement is
    // refused for its length once it reaches the plug-in's thread.
    const qsizetype room = HybridBridge::kMaxArgumentsLength - qsizetype(sizeof R"(["heavy.db",""])");
    const auto call = [](const char *character, qsizetype count) {
        return QStringLiteral("['heavy.db', '%1'.repeat(%2)]").arg(QLatin1String(character)).arg(count);
    };
    const QList<Step> steps = {
        {"one-byte", "queryByTablesFromJs", call("a", room), "this large", true},
        {"three-byte", "queryByTablesFromJs", call("\\u4e2d", room / 3), "this large", true},
        {"four-byte", "queryByTablesFromJs", call("\\ud83d\\ude00", room / 4), "this large", true},
    };
    expectAnsweredWithoutHoldingTheWindow(steps);
}

TEST_F(ResponsiveWindow, TheLargestCallOfManyValuesCrossesWithoutHoldingTheWindow)
{
    // Eight million small values: parsing them is the long part (the
    // bridge's reader thread).
    const QList<Step> steps = {
        {"many values", "queryByTablesFromJs",
         QStringLiteral("['heavy.db', 'SELECT 1 AS n', new Array(%1).fill(0)]")
             .arg((HybridBridge::kMaxArgumentsLength - 64) / 2),
         nullptr, true},
        {"after", "execSQL", QStringLiteral("CREATE TABLE t(x)")},
    };
    expectAnsweredWithoutHoldingTheWindow(steps);
}

TEST_F(ResponsiveWindow, TheLargestCallOfManyNamesCrossesWithoutHoldingTheWindow)
{
    const QList<Step> steps = {
        {"table", "execSQL", QStringLiteral("CREATE TABLE t(x)")},
        // One value to bind among 1.4 million named ones, just under the cap:
        // taking them out of the call is the long part (the plug-in's thread).
        {"many names", "insertFromJs",
         QStringLiteral("['heavy.db', 't(x) VALUES (:k0)', Object.fromEntries(Array.from({ length: %1 }, "
                        "function (v, i) { return ['k' + i, 0]; }))]")
             .arg(1376000)},
    };
    expectAnsweredWithoutHoldingTheWindow(steps);
}

// Closing the page while a statement runs: the window goes on at once, and
// the statement ends on its own and lets go of its file.
TEST_F(ResponsiveWindow, ClosingThePageDoesNotWaitForTheStatement)
{
    const QList<Step> steps = {
        {"first", "execSQL", QStringLiteral("CREATE TABLE t(x)")},
        {"forever", "queryByTablesFromJs",
         QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) AS n FROM c")},
    };
    QByteArray index = pageWith(stepsOf(steps));
    index.replace("'heavy.db', \"WITH", "'slow.db', \"WITH");
    HybridContainerPage *page = openApp(index);
    ASSERT_TRUE(page);
    // The long one has reached the plug-in's thread: its file is open there,
    // and stays open until the plug-in's connection closes.
    ASSERT_TRUE(TestKit::waitUntil([&] { return isOpenHere(QStringLiteral("/slow.db")); }, std::chrono::seconds(20)));
    const QPointer<HybridContainerPage> alive(page);
    GapProbe probe;
    navigation->popViewController(false);
    EXPECT_TRUE(TestKit::waitUntil([&] { return alive.isNull(); }, std::chrono::seconds(20)));
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
    EXPECT_TRUE(TestKit::waitUntil([&] { return !isOpenHere(QStringLiteral("/slow.db")); }, std::chrono::seconds(20)));
}

// Closing the page while a long call is still being read: the window does
// not wait for the reading, and the reading, once it ends, runs nothing.
TEST_F(ResponsiveWindow, ClosingThePageDoesNotWaitForACallBeingRead)
{
    const QList<Step> steps = {
        {"many values", "queryByTablesFromJs",
         QStringLiteral("['heavy.db', 'SELECT 1 AS n', new Array(%1).fill(0)]")
             .arg((HybridBridge::kMaxArgumentsLength - 64) / 2),
         nullptr, true},
    };
    // The reader is held, so the call stays in reading until the page is gone.
    std::shared_ptr<void> held = HybridBridge::holdReader();
    HybridContainerPage *page = openApp(pageWith(stepsOf(steps)));
    ASSERT_TRUE(page);
    HybridBridge *bridge = page->bridge();
    ASSERT_TRUE(TestKit::waitUntil([&] { return bridge->waitingCalls() == 1; }, std::chrono::seconds(60)));
    const QPointer<HybridContainerPage> alive(page);
    GapProbe probe;
    navigation->popViewController(false);
    EXPECT_TRUE(TestKit::waitUntil([&] { return alive.isNull(); }, std::chrono::seconds(20)));
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
    held.reset();
    // The reader goes on: another page's call is read and answered.
    HybridContainerPage *next = openApp(pageWith(stepsOf({{"after", "execSQL", QStringLiteral("SELECT 1")}})));
    ASSERT_TRUE(next);
    const QJsonArray got = finished(next->webView());
    ASSERT_EQ(got.size(), 2) << QJsonDocument(got).toJson().toStdString();
    EXPECT_TRUE(got.at(0)[QLatin1String("ok")].toBool());
}

// A long call that comes whole, not in pieces (the page's connector never
// sends one, the channel takes it): read off the window's thread all the
// same, and answered.
TEST_F(ResponsiveWindow, ALongCallSentWholeIsReadOffTheWindowsThread)
{
    HybridContainerPage *page = openApp(pageWith("[]"));
    ASSERT_TRUE(page);
    HybridBridge *bridge = page->bridge();
    const QString href = page->webView()->url().toString();
    const qsizetype count = (HybridBridge::kMaxArgumentsLength - 64) / 2;
    QString call = QStringLiteral("[\"heavy.db\",\"SELECT 1 AS n\",[");
    call += QStringLiteral("0,").repeated(count - 1);
    call += QStringLiteral("0]]");
    QSignalSpy answers(bridge, &HybridBridge::pluginResult);
    std::shared_ptr<void> held = HybridBridge::holdReader();
    GapProbe probe;
    bridge->execText(href, QStringLiteral("whole"), QStringLiteral("DataBase"), QStringLiteral("queryByTablesFromJs"),
                     call);
    // Not read yet: the reader is held.
    EXPECT_EQ(bridge->waitingCalls(), 1);
    held.reset();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !answers.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
    EXPECT_EQ(answers.first().at(0).toString(), QStringLiteral("whole"));
    EXPECT_EQ(QJsonDocument::fromJson(answers.first().at(1).toString().toUtf8())["status"].toInt(), PluginResult::OK)
        << answers.first().at(1).toString().left(200).toStdString();
}

// The resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// A page that sends a 15 MiB call every 20 ms while none of its calls can
// get on (the reader is held, as a busy plug-in's thread would): what the
// program holds of them stays within the bound, the calls past it are
// refused with the reason, and the window goes on.
TEST_F(ResponsiveWindow, AFloodOfLargeCallsHoldsNoMoreThanTheBound)
{
    // 150 MiB of calls: past the bound, and all of them held (two bytes a
    // character, 300 MiB) would be nearly twice the bound and its margin. 20
    // calls took a crowded processor up to the time a test may take, 14 up
    // to 100 s.
    constexpr int kCalls = 10;
    const QByteArray index = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
var big = 'x'.repeat(15 * 1024 * 1024);
var calls = )JS" + QByteArray::number(kCalls) +
                             R"JS(, sent = 0, answered = 0;
function done(ok) {
    return function (m) {
        results.push({ name: 'call', ok: ok, message: ok ? '' : String(m) });
        if (++answered === calls) { results.push({ name: 'end' }); }
    };
}
function go() {
    var timer = setInterval(function () {
        if (sent === calls) { clearInterval(timer); return; }
        sent++;
        hybrid.exec(done(true), done(false), 'DataBase', 'queryByTablesFromJs', ['heavy.db', 'SELECT 1 AS n', big]);
    }, 20);
    return 1;
}
</script></head><body>flood</body></html>)JS";
    HybridContainerPage *page = openApp(index);
    ASSERT_TRUE(page);
    HybridBridge *bridge = page->bridge();
    // What earlier tests freed goes back to the system, so that it cannot
    // hide what the flood takes.
    malloc_trim(0);
    const qint64 before = residentBytes();
    qint64 most = before;
    GapProbe probe;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, residentBytes()); });
    sampler.start();
    std::shared_ptr<void> held = HybridBridge::holdReader();
    page->webView()->runJavaScript(QStringLiteral("go()"));
    // Every call has come: the first ones in reading, the rest refused and
    // waiting behind them.
    ASSERT_TRUE(TestKit::waitUntil([&] { return bridge->waitingCalls() == kCalls; }, std::chrono::seconds(120)));
    held.reset();
    const QJsonArray got = finished(page->webView());
    sampler.stop();
    const std::string all = QJsonDocument(got).toJson().toStdString();
    ASSERT_EQ(got.size(), kCalls + 1) << all;
    std::fprintf(stderr, "flood: resident %lld MiB before, %lld MiB at most; longest gap %lld ms\n", before >> 20,
                 most >> 20, probe.longestMs());
    // Those within the bound answered, those past it refused with the reason.
    int refused = 0;
    for (qsizetype i = 0; i < kCalls; ++i) {
        const QJsonValue result = got.at(i);
        if (!result[QLatin1String("ok")].toBool()) {
            EXPECT_EQ(result[QLatin1String("message")].toString(), QLatin1String("calls waiting too large")) << all;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0) << all;
    EXPECT_LT(refused, kCalls) << all;
    // What the calls held, and a margin for the one being gathered and read.
    EXPECT_LT(most - before, HybridBridge::kMaxHeldBytes + 64 * 1024 * 1024);
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
    // Every call let go of.
    EXPECT_TRUE(TestKit::waitUntil([&] { return page->bridge()->heldCalls() == 0; }));
    EXPECT_EQ(page->bridge()->heldBytes(), 0);
}

// A document calls, its answer is under way in pieces, and the page moves on
// to another document of the app, which numbers its calls from the start
// again: neither the rest of that answer nor a later one on the old call
// reaches the new document, which gets its own answer; the window goes on.
TEST_F(ResponsiveWindow, AnAnswerNeverReachesADocumentLoadedAfterItsCall)
{
    const QByteArray old = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
hybrid.exec(function (m) { results.push({ name: 'old', size: String(m).length }); }, null, 'Echo', 'later', ['old']);
</script></head><body>old</body></html>)JS";
    const QByteArray next = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function record(m) {
    results.push({ name: 'answer', message: String(m).slice(0, 20), size: String(m).length });
}
hybrid.exec(function (m) {
    record(m);
    hybrid.exec(function () { results.push({ name: 'end' }); }, null, 'Echo', 'echo', ['end']);
}, record, 'Echo', 'later', ['mine']);
</script></head><body>next</body></html>)JS";
    HybridContainerPage *page =
        openApp(old, {{QStringLiteral("next.html"), next}}, R"(<plugin service="Echo" class="EchoPlugin"/>)");
    ASSERT_TRUE(page);
    const auto echo = [&] { return static_cast<EchoPlugin *>(page->bridge()->pluginForService("Echo")); };
    ASSERT_TRUE(TestKit::waitUntil([&] { return echo() && echo()->held.size() == 1; }, std::chrono::seconds(20)));
    // The long answers written as text before the window is timed, as a
    // plug-in writes a long answer off the window's thread: made from a JSON
    // value on it, this one's text alone took a crowded processor's share a
    // quarter of a second and more.
    const QString longText(3 * HybridBridge::kAnswerPieceLength, QLatin1Char('o'));
    const auto quoted = [&](QString &out) {
        out += u'"';
        out += longText;
        out += u'"';
    };
    const PluginResult progress = PluginResult::okWithMessageWrittenBy(quoted, true);
    const PluginResult late = PluginResult::okWithMessageWrittenBy(quoted);
    GapProbe probe;
    // Mid-answer: a long answer has begun to cross when the next page loads.
    echo()->answer(echo()->held.at(0), progress);
    page->webView()->load(page->webView()->url().resolved(QUrl(QStringLiteral("next.html"))));
    ASSERT_TRUE(TestKit::waitUntil([&] { return echo()->held.size() == 2; }, std::chrono::seconds(20)));
    // An answer of the old document (its number is 1) crossing now: the new
    // one's side of the channel leaves it.
    emit page->bridge()->pluginResult(QStringLiteral("1.cb1"),
                                      QStringLiteral(R"({"keepCallback":false,"message":"stray","status":1})"));
    // Late: the old call answered again after the new document made its own
    // first call.
    echo()->answer(echo()->held.at(0), late);
    echo()->answer(echo()->held.at(1), PluginResult::ok(QStringLiteral("mine")));
    QJsonArray got;
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            got = results(page->webView(), 1);
            return !got.isEmpty() && got.last()[QLatin1String("name")].toString() == QLatin1String("end");
        },
        std::chrono::seconds(20)))
        << QJsonDocument(got).toJson().toStdString();
    ASSERT_EQ(got.size(), 2) << QJsonDocument(got).toJson().toStdString();
    EXPECT_EQ(got.at(0)[QLatin1String("name")].toString(), QLatin1String("answer"));
    EXPECT_EQ(got.at(0)[QLatin1String("message")].toString(), QLatin1String("mine"));
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
}

// The file store at its limits, through a real page: 15 MiB written, 15 MiB
// appended to it, and the 30 MiB read back; the window goes on meanwhile.
TEST_F(ResponsiveWindow, TheFileStoreAtItsLimitsDoesNotHoldTheWindow)
{
    VfsStore store;
    const TestKit::ScopedOverride storeInUse = TestKit::overrideVfsStore(&store);
    const QByteArray index = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
var half = 'x'.repeat(15 * 1024 * 1024 - 64);
var steps = [['write', 'vfsWrite', ['big', half, true]], ['append', 'vfsAppend', ['big', half]],
             ['read', 'vfsRead', ['big']]];
function next(i) {
    if (i >= steps.length) { results.push({ name: 'end' }); return; }
    var s = steps[i];
    hybrid.exec(function (m) {
        results.push({ name: s[0], ok: true, value: typeof m === 'string' ? m.length : m });
        next(i + 1);
    }, function (m) {
        results.push({ name: s[0], ok: false, message: String(m) });
        next(i + 1);
    }, 'VFS', s[1], s[2]);
}
function go() { next(0); return 1; }
</script></head><body>files</body></html>)JS";
    HybridContainerPage *page = openApp(index, {}, R"(<plugin service="VFS" class="CDVVFSPlugin"/>)");
    ASSERT_TRUE(page);
    GapProbe probe;
    page->webView()->runJavaScript(QStringLiteral("go()"));
    const QJsonArray got = finished(page->webView());
    const qint64 longest = probe.longestMs();
    const QJsonArray expected = {
        QJsonObject{{"name", "write"}, {"ok", true}, {"value", false}},
        QJsonObject{{"name", "append"}, {"ok", true}, {"value", false}},
        QJsonObject{{"name", "read"}, {"ok", true}, {"value", 2 * (15 * 1024 * 1024 - 64)}},
        QJsonObject{{"name", "end"}},
    };
    EXPECT_EQ(got, expected) << QJsonDocument(got).toJson().toStdString();
    EXPECT_LT(longest, kLongestGapMs);
}

// A call whose pieces keep coming and that is never ended, through the
// entry points the page's channel calls (a page's own script reaches them
// only through the connector, which ends every call it starts): the
// program holds no more than the cap of it, drops it in time, and the
// window goes on.
TEST_F(ResponsiveWindow, ACallThatNeverEndsHoldsNoMoreThanTheCapAndNotForLong)
{
    HybridContainerPage *page = openApp(pageWith("[]"));
    ASSERT_TRUE(page);
    HybridBridge *bridge = page->bridge();
    const QString href = page->webView()->url().toString();
    const QString piece(HybridBridge::kArgumentsPieceLength, QLatin1Char('x'));
    GapProbe probe;
    // Three times the cap in pieces, one per turn of the event loop.
    qsizetype most = 0;
    const qsizetype pieces = 3 * HybridBridge::kMaxArgumentsLength / piece.size();
    for (qsizetype i = 0; i < pieces; ++i) {
        bridge->appendArguments(href, QStringLiteral("never"), piece);
        most = std::max(most, bridge->gatheredBytes());
        QCoreApplication::processEvents();
    }
    EXPECT_LE(most, HybridBridge::kMaxArgumentsLength);
    EXPECT_GT(most, HybridBridge::kMaxArgumentsLength / 2);
    // A few pieces of another call, then nothing: dropped when its time is up.
    bridge->setGatheringMs(500);
    for (int i = 0; i < 4; ++i)
        bridge->appendArguments(href, QStringLiteral("stalled"), piece);
    EXPECT_GT(bridge->gatheredBytes(), 0);
    EXPECT_TRUE(TestKit::waitUntil([&] { return bridge->gatheredBytes() == 0; }, std::chrono::seconds(20)));
    // Ended after that, it is refused and runs nothing.
    QSignalSpy answers(bridge, &HybridBridge::pluginResult);
    bridge->execText(href, QStringLiteral("stalled"), QStringLiteral("DataBase"), QStringLiteral("execSQL"),
                     QStringLiteral("\"]"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers.first().at(1).toString().contains(QLatin1String("not ended in time")));
    EXPECT_LT(probe.longestMs(), kLongestGapMs);
}

} // namespace
