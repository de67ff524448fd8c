// The web apps' SQL databases and shared key/value table: once through a
// real headless page, then the plug-ins' rules case by case.

#include "WebAppFixture.h"

#include "CDVDataBase.h"
#include "HybridBridge.h"
#include "HybridContainerPage.h"
#include "InstallFolders.h"
#include "KZAllAppViewController.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZCDVshareKeyValue.h"
#include "KZDBTables.h"
#include "KZDownLoadManager.h"
#include "KZWebAppOpener.h"
#include "KitTesting.h"
#include "RecordingCommandDelegate.h"
#include "ScopedOverride.h"
#include "SqliteDatabase.h"
#include "ZipWriter.h"

#include "KZWebView.h"
#include "OutsideFiles.h"
#include "UserEnvironment.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

const QString kAppId = QStringLiteral("stores.fixture");
// Set for the child that runs where that inotify limit is none.
constexpr char kInotifyLimitVariable[] = "KZ_TEST_INOTIFY_LIMIT";

const QByteArray kIndex = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function record(name) {
    return function (message) { results.push({ name: name, message: message === undefined ? null : message }); };
}
function call(name, service, action, args) { hybrid.exec(record(name), record(name + ' failed'), service, action, args); }
call('create', 'DataBase', 'execSQL', ['a.db', 'CREATE TABLE t(x, y)']);
call('create again', 'DataBase', 'execSQL', ['a.db', 'CREATE TABLE t(x, y)']);
call('insert', 'DataBase', 'insertFromJs', ['a.db', 't (x, y) VALUES (:x, :y)', { x: 1, y: "it's" }]);
call('insert more', 'DataBase', 'execSQL', ['a.db', "INSERT INTO t VALUES (2, 'two')"]);
call('query', 'DataBase', 'queryFromJs', ['a.db', 't']);
call('query x', 'DataBase', 'queryFromJs', ['a.db', 't', ['x', 'y'], 'x = ?', [1]]);
call('update', 'DataBase', 'updateFromJs', ['a.db', 't', { y: 'new' }, 'x = ?', [2]]);
call('delete without values', 'DataBase', 'deleteFromJs', ['a.db', 't', 'x = 1']);
call('delete', 'DataBase', 'deleteFromJs', ['a.db', 't', 'x = ?', [1]]);
call('switch', 'DataBase', 'execSQL', ['b.db', 'CREATE TABLE u(z)']);
call('back', 'DataBase', 'queryByTablesFromJs', ['a.db', 'SELECT x, y FROM t ORDER BY x']);
call('escape', 'DataBase', 'execSQL', ['../escape.db', 'CREATE TABLE e(x)']);
call('attach', 'DataBase', 'execSQL', ['a.db', "ATTACH DATABASE 'other.db' AS o"]);
call('save', 'ShareKeyValue', 'saveKeyValue', ["k'1", "v'1\"; DROP TABLE T_DB_SHAREKEYVALUE; --"]);
call('save again', 'ShareKeyValue', 'saveKeyValue', ["k'1", 'other']);
call('read', 'ShareKeyValue', 'readKeyValue', ["k'1"]);
call('done', 'ShareKeyValue', 'readKeyValue', ['never saved']);
</script></head><body>stores</body></html>)JS";

// A page that reaches through SQL for what its storage does not need: the
// tokenizer's function pointer (setting it and using it ended the program),
// a code address, the file's path, a statement that never ends.
const QByteArray kHostileSql = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function record(name) {
    return function (message) { results.push({ name: name, message: message === undefined ? null : message }); };
}
function sql(name, action, args) { hybrid.exec(record(name), record(name + ' failed'), 'DataBase', action, args); }
sql('table', 'execSQL', ['h.db', 'CREATE TABLE t(x)']);
sql('set tokenizer', 'execSQL', ['h.db', "SELECT fts3_tokenizer('evil', x'4141414141414141')"]);
sql('bound tokenizer', 'insertFromJs', ['h.db', "t (x) SELECT fts3_tokenizer('evil', :p)", { p: 'AAAAAAAA' }]);
sql('use tokenizer', 'execSQL', ['h.db', 'CREATE VIRTUAL TABLE f USING fts3(x, tokenize=evil)']);
sql('address', 'queryByTablesFromJs', ['h.db', "SELECT hex(fts3_tokenizer('simple')) AS p"]);
sql('path', 'queryByTablesFromJs', ['h.db', 'PRAGMA database_list']);
sql('explain', 'queryByTablesFromJs', ['h.db', "EXPLAIN SELECT * FROM json_each('[1]')"]);
sql('forever', 'queryByTablesFromJs',
    ['h.db', 'WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) AS n FROM c']);
sql('still there', 'queryByTablesFromJs', ['h.db', 'SELECT count(*) AS n FROM t']);
</script></head><body>hostile sql</body></html>)JS";

// A page that makes its table (again until it is answered OK), then writes
// a row into a.db and makes a new database, 20 times, each call after the
// last one's answer; then records the rows answered OK and the reasons of
// the refusals.
const QByteArray kWritesAndNewDatabasesPage = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
var answered = [], refused = [];
function sql(db, statement, then) {
    hybrid.exec(function () { then(true); }, function (why) { refused.push(why === undefined ? null : why); then(false); },
                'DataBase', 'execSQL', [db, statement]);
}
function round(i) {
    if (i === 20) {
        results.push({ name: 'done', message: { answered: answered, refused: refused } });
        return;
    }
    sql('a.db', 'INSERT INTO t VALUES (' + i + ')', function (ok) {
        if (ok)
            answered.push(i);
        sql('n' + i + '.db', 'CREATE TABLE u(x)', function () { round(i + 1); });
    });
}
function create() {
    sql('a.db', 'CREATE TABLE IF NOT EXISTS t(x)', function (ok) { if (ok) { refused = []; round(0); } else { create(); } });
}
create();
</script></head><body>writes</body></html>)JS";

ContainerConfig storesConfig()
{
    return ContainerConfig::fromData(R"(<container>
        <plugin service="DataBase" class="CDVDataBase"/>
        <plugin service="ShareKeyValue" class="KZCDVshareKeyValue"/>
    </container>)");
}

// The file's bytes as another program reads them: a close of any
// descriptor of a file in this process lets go of this process's locks on it.
QByteArray heldBytesElsewhere(const QString &path)
{
    QProcess cat;
    cat.start(QStringLiteral("cat"), {path});
    return cat.waitForFinished(60000) && cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0
               ? cat.readAllStandardOutput()
               : QByteArray("(missing)");
}

// A file's integrity as the next connection finds it (one that may write:
// a journal left by a refused commit is rolled back first).
QString integrityOf(const QString &path)
{
    sqlite3 *db = nullptr;
    QString result = QStringLiteral("cannot open");
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK)
        result = sqlite3_step(statement) == SQLITE_ROW
                     ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)))
                     : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return result;
}

// Another process's renames, on a thread while it lives: a file (another
// app's database, held open) swapped in turn with each journal, log and
// shared memory in a folder, and back, as fast as it can; and renamed over
// each name a file is renamed to there as that is announced (a watch on the
// folder), then renamed back: an aside name a delete would use. Counts the
// swaps, and whether the file was lost.
class SwapsWithDerivedFiles {
public:
    SwapsWithDerivedFiles(const QString &file, const QString &folder)
        : m_file(QFile::encodeName(file)), m_folder(folder), m_thread([this] { run(); })
    {}
    ~SwapsWithDerivedFiles()
    {
        m_stop = true;
        m_thread.join();
    }
    SwapsWithDerivedFiles(const SwapsWithDerivedFiles &) = delete;
    SwapsWithDerivedFiles &operator=(const SwapsWithDerivedFiles &) = delete;
    int count() const { return m_count; }
    bool lost() const { return m_lost; }

private:
    static bool isDerived(const QString &name)
    {
        return name.endsWith(QLatin1String("-journal")) || name.endsWith(QLatin1String("-wal")) ||
               name.endsWith(QLatin1String("-shm"));
    }
    void swap(const QByteArray &place)
    {
        if (::renameat2(AT_FDCWD, m_file.constData(), AT_FDCWD, place.constData(), RENAME_EXCHANGE) != 0)
            return;
        ++m_count;
        std::this_thread::yield();
        while (::renameat2(AT_FDCWD, m_file.constData(), AT_FDCWD, place.constData(), RENAME_EXCHANGE) != 0) {
            if (errno != EBUSY && errno != EINTR) {
                m_lost = true;
                return;
            }
        }
    }
    void renameOver(const QByteArray &place)
    {
        if (::rename(m_file.constData(), place.constData()) != 0)
            return;
        ++m_count;
        std::this_thread::yield();
        if (::rename(place.constData(), m_file.constData()) != 0)
            m_lost = true;
    }
    void run()
    {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0)
            ::inotify_add_watch(watch, QFile::encodeName(m_folder).constData(), IN_MOVED_TO);
        alignas(inotify_event) char events[8192];
        while (!m_stop && !m_lost) {
            // A name a file is renamed to (the swaps' own renames of the
            // derived names are not answered).
            for (ssize_t got; !m_stop && watch >= 0 && (got = ::read(watch, events, sizeof events)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                    const QString name = QFile::decodeName(event->len ? event->name : "");
                    const QByteArray place = QFile::encodeName(m_folder + QLatin1Char('/') + name);
                    if ((event->mask & IN_MOVED_TO) && !isDerived(name) && !name.endsWith(QLatin1String(".db")))
                        renameOver(place);
                }
            }
            const QStringList names = QDir(m_folder).entryList(
                {QStringLiteral("*-journal"), QStringLiteral("*-wal"), QStringLiteral("*-shm")}, QDir::Files);
            for (const QString &name : names)
                swap(QFile::encodeName(m_folder + QLatin1Char('/') + name));
            std::this_thread::yield();
        }
        if (watch >= 0)
            ::close(watch);
    }

    const QByteArray m_file;
    const QString m_folder;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

class StoresPage : public WebAppTest {
protected:
    // Opens the app folder's index page in a container with the stores
    // plug-ins; null when the page did not load.
    HybridContainerPage *openStores(const QString &folder)
    {
        GlobalData::shareInstance().openAppId = kAppId;
        auto *container = new HybridContainerPage;
        container->setContainerConfig(storesConfig());
        container->setAppFolder(folder);
        container->setHomerPage(QStringLiteral("/index.html"));
        QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
        navigation->pushViewController(container, false);
        return loaded.wait(TestKit::kFirstPageLoadMs) ? container : nullptr;
    }
};

TEST_F(StoresPage, APageCreatesQueriesChangesAndSwitchesItsDatabases)
{
    const QString folder = writeApp(kAppId, {{QStringLiteral("index.html"), kIndex}});
    HybridContainerPage *container = openStores(folder);
    ASSERT_TRUE(container);

    const QJsonArray got = results(container->webView(), 17);
    const auto one = [&](const char *name) {
        const QJsonArray messages = named(got, QLatin1String(name));
        EXPECT_EQ(messages.size(), 1) << name << "\n" << QJsonDocument(got).toJson().toStdString();
        return messages.isEmpty() ? QJsonValue() : messages.first();
    };
    const QJsonValue none(QJsonValue::Null);
    EXPECT_EQ(one("create"), none);
    EXPECT_EQ(one("create again failed"), none);
    EXPECT_EQ(one("insert"), none);
    EXPECT_EQ(one("insert more"), none);
    EXPECT_EQ(
        one("query"),
        (QJsonObject{{"rows", QJsonArray{QJsonObject{{"x", 1}, {"y", "it's"}}, QJsonObject{{"x", 2}, {"y", "two"}}}}}));
    EXPECT_EQ(one("query x"), (QJsonObject{{"rows", QJsonArray{QJsonObject{{"x", 1}, {"y", "it's"}}}}}));
    EXPECT_EQ(one("update"), none);
    EXPECT_EQ(one("delete without values failed"), none);
    EXPECT_EQ(one("delete"), none);
    EXPECT_EQ(one("switch"), none);
    EXPECT_EQ(one("back"), (QJsonObject{{"rows", QJsonArray{QJsonObject{{"x", 2}, {"y", "new"}}}}}));
    EXPECT_TRUE(one("escape failed").toString().contains(QLatin1String("database name is refused")))
        << "refused with the reason";
    EXPECT_TRUE(one("attach failed").toString().contains(QLatin1String("ATTACH"))) << "refused with the reason";
    EXPECT_EQ(one("save"), (QJsonObject{{"result", "(key:k'1,value:v'1\"; DROP TABLE T_DB_SHAREKEYVALUE; --)"}}));
    EXPECT_EQ(one("save again failed"), none);
    EXPECT_EQ(one("read"), (QJsonObject{{"value", "v'1\"; DROP TABLE T_DB_SHAREKEYVALUE; --"}}));
    EXPECT_EQ(one("done failed"), none);

    EXPECT_TRUE(QFile::exists(folder + "/a.db"));
    EXPECT_TRUE(QFile::exists(folder + "/b.db"));
    EXPECT_FALSE(QFile::exists(AppPaths::documents() + "/escape.db"));
    EXPECT_FALSE(QFile::exists(folder + "/other.db"));
}

TEST_F(StoresPage, HostileSqlIsRefusedWithAReasonAndTheProgramGoesOn)
{
    const QString folder = writeApp(kAppId, {{QStringLiteral("index.html"), kHostileSql}});
    HybridContainerPage *container = openStores(folder);
    ASSERT_TRUE(container);

    const QJsonArray got = results(container->webView(), 9);
    const std::string all = QJsonDocument(got).toJson().toStdString();
    ASSERT_EQ(got.size(), 9) << all;
    EXPECT_EQ(named(got, QStringLiteral("table")).size(), 1) << all;
    const struct {
        const char *name;
        const char *reason;
    } refused[] = {
        {"set tokenizer", "fts3_tokenizer"}, {"bound tokenizer", "fts3_tokenizer"},
        {"use tokenizer", "virtual table"},  {"address", "fts3_tokenizer"},
        {"path", "database_list"},           {"explain", "EXPLAIN"},
        {"forever", "runs this long"},
    };
    for (const auto &r : refused) {
        const QJsonArray messages = named(got, QLatin1String(r.name) + QLatin1String(" failed"));
        ASSERT_EQ(messages.size(), 1) << r.name << "\n" << all;
        EXPECT_TRUE(messages.first().toString().contains(QLatin1String(r.reason))) << r.name << "\n" << all;
    }
    EXPECT_FALSE(QString::fromStdString(all).contains(folder)) << "no path reaches the page";
    EXPECT_EQ(named(got, QStringLiteral("still there")),
              (QJsonArray{QJsonObject{{"rows", QJsonArray{QJsonObject{{"n", 0}}}}}}));
}

// The embedded container of the dynamic main page sets no open app: its SQL
// store is its own folder's, never the folder of the app opened last.
TEST_F(StoresPage, TheStoreIsTheCallingAppsNotTheAppOpenedLast)
{
    const QString home = writeApp(QLatin1String(KZFileManager::kHomePageId), {{QStringLiteral("index.html"), kIndex}});
    const QString last = writeApp(kAppId, {{QStringLiteral("index.html"), "x"}});
    HybridContainerPage *container = openStores(home);
    ASSERT_TRUE(container);
    EXPECT_EQ(named(results(container->webView(), 17), QStringLiteral("create")).size(), 1);
    EXPECT_TRUE(QFile::exists(home + "/a.db"));
    EXPECT_FALSE(QFile::exists(last + "/a.db"));
}

// A page that writes its database and makes a new database after each
// write (the switch closes the first, whose last close empties its log; the
// new one's first commit is done with its journal), while another process
// swaps another app's open database with each of those files and back, and
// renames it over any name a file there is renamed to, as in the three
// writers' test below, here through the real page: every write
// answered OK is in the file, each refusal tells why, each file is whole,
// and the held file is never touched.
TEST_F(StoresPage, AHeldFileSwappedWithAPagesFilesIsNeverTouchedAndNoAnsweredWriteIsLost)
{
    const QString held = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}}) + "/b.db";
    SqliteDatabase holder;
    ASSERT_TRUE(holder.openForOutside(held) && holder.execute(QStringLiteral("CREATE TABLE o(x)")) &&
                holder.execute(QStringLiteral("INSERT INTO o VALUES ('its own')")))
        << holder.lastError().toStdString();
    const QByteArray heldBytes = heldBytesElsewhere(held);
    const QString folder = writeApp(kAppId, {{QStringLiteral("index.html"), kWritesAndNewDatabasesPage}});
    auto swaps = std::make_unique<SwapsWithDerivedFiles>(held, folder);
    HybridContainerPage *container = openStores(folder);
    ASSERT_TRUE(container);
    QJsonArray done;
    EXPECT_TRUE(TestKit::waitUntil(
        [&] {
            done = named(results(container->webView(), 1), QStringLiteral("done"));
            return !done.isEmpty();
        },
        std::chrono::seconds(100)));
    EXPECT_GT(swaps->count(), 0);
    EXPECT_FALSE(swaps->lost()) << "the held file was deleted under a name it was renamed to";
    swaps.reset();
    ASSERT_EQ(done.size(), 1);
    const QJsonArray answered = done.first()[QLatin1String("answered")].toArray();
    const QJsonArray refused = done.first()[QLatin1String("refused")].toArray();
    EXPECT_GT(answered.size(), 0);
    for (const QJsonValue &why : refused)
        EXPECT_TRUE(why.isString() && !why.toString().isEmpty()) << QJsonDocument(refused).toJson().toStdString();
    SqliteDatabase own;
    ASSERT_TRUE(own.openReadOnly(folder + "/a.db"));
    const auto rows = own.query(QStringLiteral("SELECT x FROM t"));
    ASSERT_TRUE(rows) << own.lastError().toStdString();
    QSet<qint64> written;
    for (const SqlRow &row : *rows)
        written.insert(row.integer(QStringLiteral("x")));
    for (const QJsonValue &x : answered)
        EXPECT_TRUE(written.contains(x.toInteger())) << "an answered write lost: " << x.toInteger();
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.db")}, QDir::Files))
        EXPECT_EQ(integrityOf(folder + "/" + name), QStringLiteral("ok")) << name.toStdString();
    EXPECT_EQ(heldBytesElsewhere(held), heldBytes) << "the held file was touched";
    const auto heldRows = holder.query(QStringLiteral("SELECT x FROM o"));
    ASSERT_TRUE(heldRows) << holder.lastError().toStdString();
    ASSERT_EQ(heldRows->size(), 1);
}

// A rollback journal whose trailer names `superJournal` as its
// super-journal: the library deletes that file when it rolls the journal
// back, unless the file it names is none of the database's own.
QByteArray hotJournalNaming(const QByteArray &superJournal)
{
    static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    QByteArray journal(12761, '\0');
    std::copy(magic, magic + 8, journal.begin());
    const auto length = quint32(superJournal.size());
    quint32 sum = 0;
    for (const char c : superJournal)
        sum += quint32(static_cast<signed char>(c));
    std::copy(superJournal.begin(), superJournal.end(), journal.end() - 16 - superJournal.size());
    for (int i = 0; i < 4; ++i) {
        journal[journal.size() - 16 + i] = char(length >> (24 - 8 * i));
        journal[journal.size() - 12 + i] = char(sum >> (24 - 8 * i));
    }
    std::copy(magic, magic + 8, journal.end() - 8);
    return journal;
}

const QByteArray kSuperJournalPage = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function record(name) {
    return function (message) { results.push({ name: name, message: message === undefined ? null : message }); };
}
function sql(name, action, args) { hybrid.exec(record(name), record(name + ' failed'), 'DataBase', action, args); }
sql('journal as a database', 'execSQL', ['d1.db-journal', 'CREATE TABLE j(b)']);
sql('log as a database', 'execSQL', ['d1.db-wal', 'CREATE TABLE j(b)']);
sql('program', 'queryByTablesFromJs', ['d1.db', 'SELECT count(*) AS n FROM t']);
sql('other app', 'queryByTablesFromJs', ['d2.db', 'SELECT count(*) AS n FROM t']);
</script></head><body>super-journal</body></html>)JS";

// A page's databases beside hot journals that name, as their
// super-journals, the program's own database and another app's: neither is
// touched, and the page's own files stay usable.
TEST_F(StoresPage, AHotJournalOfAPagesDatabaseDeletesNoOtherFile)
{
    const QString otherApp =
        writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}}) + "/secret.db";
    {
        SqliteDatabase other;
        ASSERT_TRUE(other.open(otherApp));
        ASSERT_TRUE(other.execute(QStringLiteral("CREATE TABLE s(v)")));
    }
    const QString program = KZDBManager::databasePath();
    ASSERT_TRUE(QFile::exists(program));
    const QByteArray programBefore = TestKit::readFile(program);
    const QByteArray otherBefore = TestKit::readFile(otherApp);
    const QString folder = writeApp(kAppId, {{QStringLiteral("index.html"), kSuperJournalPage}});
    const std::pair<const char *, QString> databases[] = {{"d1.db", program}, {"d2.db", otherApp}};
    for (const auto &[name, victim] : databases) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(folder + "/" + name).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        ASSERT_TRUE(TestKit::writeFile(folder + "/" + name + "-journal", hotJournalNaming(QFile::encodeName(victim))));
    }
    HybridContainerPage *container = openStores(folder);
    ASSERT_TRUE(container);
    const QJsonArray got = results(container->webView(), 4);
    const std::string all = QJsonDocument(got).toJson().toStdString();
    EXPECT_EQ(named(got, QStringLiteral("journal as a database failed")).size(), 1) << all;
    EXPECT_EQ(named(got, QStringLiteral("log as a database failed")).size(), 1) << all;
    EXPECT_EQ(named(got, QStringLiteral("program")),
              (QJsonArray{QJsonObject{{"rows", QJsonArray{QJsonObject{{"n", 1}}}}}}))
        << all;
    EXPECT_EQ(named(got, QStringLiteral("other app")),
              (QJsonArray{QJsonObject{{"rows", QJsonArray{QJsonObject{{"n", 1}}}}}}))
        << all;
    EXPECT_TRUE(QFile::exists(program));
    EXPECT_EQ(TestKit::readFile(program), programBefore);
    EXPECT_EQ(TestKit::readFile(otherApp), otherBefore);
}

// The database plug-in without a page: the app's folder and the recording
// stand-in for the container.
class DataBasePlugin : public WebAppTest {
protected:
    void SetUp() override
    {
        WebAppTest::SetUp();
        folder = writeApp(kAppId, {{QStringLiteral("index.html"), "x"}});
        GlobalData::shareInstance().openAppId = kAppId;
    }

    // The one answer to an action: its status and message, with the kept flag.
    struct Got {
        int status = -1;
        QJsonValue message = QJsonValue(QJsonValue::Undefined);
        bool kept = false;
    };
    Got call(const QString &action, const QJsonArray &arguments)
    {
        delegate.answers.clear();
        EXPECT_TRUE(plugin.handle(PluginCommand("cb", "DataBase", action, arguments)));
        settle();
        if (delegate.answers.size() != 1)
            return {.status = int(delegate.answers.size()) == 0 ? -1 : -2};
        const PluginResult &result = delegate.answers.first().result;
        return {.status = result.status(), .message = result.message(), .kept = result.keepCallback()};
    }
    // Answers come later, in the order of the calls: once a call made now
    // is answered, so is every one before it. That one's answer is dropped.
    void settle()
    {
        const qsizetype before = delegate.answers.size();
        EXPECT_TRUE(
            plugin.handle(PluginCommand("settle", "DataBase", "queryByTablesFromJs", {QJsonValue(), "SELECT 1"})));
        EXPECT_TRUE(TestKit::waitUntil(
            [&] {
                return std::any_of(delegate.answers.cbegin(), delegate.answers.cend(),
                                   [](const auto &answer) { return answer.callbackId == QLatin1String("settle"); });
            },
            std::chrono::seconds(30)));
        delegate.answers.removeIf([](const auto &answer) { return answer.callbackId == QLatin1String("settle"); });
        EXPECT_GE(delegate.answers.size(), before);
    }
    int status(const QString &action, const QJsonArray &arguments) { return call(action, arguments).status; }
    QJsonArray rows(const QString &db, const QString &query)
    {
        return call("queryByTablesFromJs", {db, query}).message[QLatin1String("rows")].toArray();
    }

    QString folder;
    RecordingCommandDelegate delegate;
    CDVDataBase plugin{&delegate};
};

TEST_F(DataBasePlugin, QueriesAreBuiltFromTheirArguments)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x, y)"}), PluginResult::OK);
    ASSERT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (1, 'one'), (2, 'two')"}), PluginResult::OK);
    struct Case {
        const char *name;
        QJsonArray arguments;
        QJsonValue rows; // undefined: ERROR
    };
    const QJsonObject one{{"x", 1}, {"y", "one"}};
    const QJsonObject two{{"x", 2}, {"y", "two"}};
    const Case cases[] = {
        {.name = "every column", .arguments = {"a.db", "t"}, .rows = QJsonArray{one, two}},
        {.name = "null columns", .arguments = {"a.db", "t", QJsonValue::Null}, .rows = QJsonArray{one, two}},
        {.name = "columns, condition and values",
         .arguments = {"a.db", "t", QJsonArray{"y"}, "x = ?", QJsonArray{2}},
         .rows = QJsonArray{QJsonObject{{"y", "two"}}}},
        {.name = "condition without values is left out",
         .arguments = {"a.db", "t", QJsonValue::Null, "x = 1"},
         .rows = QJsonArray{one, two}},
        {.name = "a table name is one identifier",
         .arguments = {"a.db", "t WHERE 0; DROP TABLE t"},
         .rows = QJsonValue::Undefined},
        // SQLite reads a quoted name that is no column as a text.
        {.name = "a column name is one identifier",
         .arguments = {"a.db", "t", QJsonArray{"x FROM t; --"}},
         .rows = QJsonArray{QJsonObject{{"\"x FROM t; --\"", "x FROM t; --"}},
                            QJsonObject{{"\"x FROM t; --\"", "x FROM t; --"}}}},
        {.name = "a column that is no text", .arguments = {"a.db", "t", QJsonArray{1}}, .rows = QJsonValue::Undefined},
        {.name = "missing table", .arguments = {"a.db", "nothing"}, .rows = QJsonValue::Undefined},
        {.name = "values of the wrong kind",
         .arguments = {"a.db", "t", QJsonValue::Null, "x = ?", "1"},
         .rows = QJsonValue::Undefined},
        {.name = "no table", .arguments = {"a.db"}, .rows = QJsonValue::Undefined},
        {.name = "no arguments", .arguments = {}, .rows = QJsonValue::Undefined},
    };
    for (const Case &c : cases) {
        const Got got = call("queryFromJs", c.arguments);
        if (c.rows.isUndefined()) {
            EXPECT_EQ(got.status, PluginResult::Error) << c.name;
            EXPECT_TRUE(got.message.isUndefined()) << c.name;
            continue;
        }
        EXPECT_EQ(got.status, PluginResult::OK) << c.name;
        EXPECT_TRUE(got.kept) << c.name;
        EXPECT_EQ(got.message, (QJsonObject{{"rows", c.rows}}))
            << c.name << QJsonDocument(got.message.toObject()).toJson().toStdString();
    }
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 2}}})) << "nothing dropped";
}

TEST_F(DataBasePlugin, UpdatesAndDeletesBindTheirValues)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x, y)"}), PluginResult::OK);
    ASSERT_EQ(status("insertFromJs", {"a.db", "t (x, y) VALUES (:x, @y)", QJsonObject{{"x", 1}, {"y", "a"}}}),
              PluginResult::OK);
    ASSERT_EQ(status("insertFromJs", {"a.db", "t (x, y) VALUES (:x, :y)", QJsonObject{{"x", 2}, {"y", "b"}}}),
              PluginResult::OK);
    EXPECT_EQ(status("insertFromJs", {"a.db", "t (x, y) VALUES (:x, :y)", QJsonObject{}}), PluginResult::Error);
    EXPECT_EQ(status("insertFromJs", {"a.db", "t (x, y) VALUES (:x, :y)", QJsonObject{{"x", 3}}}), PluginResult::Error)
        << "every parameter needs a value";
    EXPECT_EQ(status("insertFromJs", {"a.db", "t (x, y) VALUES (?, ?)", QJsonObject{{"x", 3}}}), PluginResult::Error);

    // Every row, the value stored as text as pages always had it.
    ASSERT_EQ(status("updateFromJs", {"a.db", "t", QJsonObject{{"x", 1}}}), PluginResult::OK);
    EXPECT_EQ(rows("a.db", "SELECT x, typeof(x) AS k FROM t"),
              (QJsonArray{QJsonObject{{"x", "1"}, {"k", "text"}}, QJsonObject{{"x", "1"}, {"k", "text"}}}));
    ASSERT_EQ(status("updateFromJs", {"a.db", "t", QJsonObject{{"x", "it's"}}, "y = ?", QJsonArray{"b"}}),
              PluginResult::OK);
    ASSERT_EQ(status("updateFromJs", {"a.db", "t", QJsonObject{{"y", "z"}}, "  ", QJsonArray{"b"}}), PluginResult::OK)
        << "a blank condition means every row";
    EXPECT_EQ(rows("a.db", "SELECT x, y FROM t ORDER BY rowid"),
              (QJsonArray{QJsonObject{{"x", "1"}, {"y", "z"}}, QJsonObject{{"x", "it's"}, {"y", "z"}}}));
    EXPECT_EQ(status("updateFromJs", {"a.db", "t", QJsonObject{}}), PluginResult::Error);
    EXPECT_EQ(status("updateFromJs", {"a.db", "t", "x = 1"}), PluginResult::Error);
    EXPECT_EQ(status("updateFromJs", {"a.db", "t\" SET x = 0; --", QJsonObject{{"x", 2}}}), PluginResult::Error);

    EXPECT_EQ(status("deleteFromJs", {"a.db", "t", "x = ?"}), PluginResult::Error);
    EXPECT_EQ(status("deleteFromJs", {"a.db", "t", "x = ?", QJsonArray{}}), PluginResult::Error);
    EXPECT_EQ(status("deleteFromJs", {"a.db", "t", "x = ?", "it's"}), PluginResult::Error);
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 2}}}));
    ASSERT_EQ(status("deleteFromJs", {"a.db", "t", "x = ?", QJsonArray{"it's"}}), PluginResult::OK);
    EXPECT_EQ(rows("a.db", "SELECT x FROM t"), (QJsonArray{QJsonObject{{"x", "1"}}}));

    EXPECT_EQ(call("rowQueryFromJs", {"a.db"}).status, -1) << "no answer";
    EXPECT_EQ(call("executeSQLFromJs", {"a.db", "DROP TABLE t"}).status, -1) << "no answer";
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 1}}}));
}

TEST_F(DataBasePlugin, EachNameIsAFileOfItsOwnAndSwitchingReopens)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    EXPECT_EQ(plugin.dbPath(), folder + "/a.db");
    ASSERT_EQ(status("execSQL", {"b.db", "CREATE TABLE t(x)"}), PluginResult::OK) << "another file";
    EXPECT_EQ(plugin.dbPath(), folder + "/b.db");
    ASSERT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (1)"}), PluginResult::OK);
    EXPECT_EQ(plugin.dbPath(), folder + "/a.db");
    EXPECT_EQ(rows("a.db", "SELECT x FROM t"), (QJsonArray{QJsonObject{{"x", 1}}}));
    EXPECT_EQ(rows("b.db", "SELECT x FROM t"), QJsonArray());
    // A bad statement after a good one leaves the file as it was.
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO nowhere VALUES (1)"}), PluginResult::Error);
    EXPECT_EQ(status("execSQL", {"a.db", 5}), PluginResult::Error);
    EXPECT_EQ(rows("a.db", "SELECT x FROM t"), (QJsonArray{QJsonObject{{"x", 1}}}));
}

TEST_F(DataBasePlugin, NamesMustBePlainFilesOfTheOpenApp)
{
    // A link that would lead to the program's own database.
    ASSERT_TRUE(QFile::link(KZDBManager::databasePath(), folder + "/link.db"));
    const QByteArray programBefore = TestKit::readFile(KZDBManager::databasePath());
    struct Case {
        const char *name;
        QJsonValue database;
        QString appId = kAppId;
    };
    const Case cases[] = {
        {.name = "parent folder", .database = "../x.db"},
        {.name = "sub folder", .database = "sub/x.db"},
        {.name = "absolute", .database = QString(AppPaths::documents() + "/x.db")},
        {.name = "backslash", .database = "x\\y.db"},
        {.name = "dot dot", .database = ".."},
        {.name = "dot", .database = "."},
        {.name = "zero character", .database = QString::fromUtf8("x\0y", 3)},
        {.name = "empty", .database = ""},
        {.name = "not a text", .database = 7},
        {.name = "a link", .database = "link.db"},
        {.name = "a rollback journal's name", .database = "a.db-journal"},
        {.name = "a log's name", .database = "a.db-wal"},
        {.name = "a shared memory's name", .database = "a.db-shm"},
        {.name = "a super-journal's name", .database = "a.db-mj0A1B2C9FF"},
        {.name = "a name an earlier delete set a log aside under", .database = "a.db-wal.deleting-4242-7"},
        {.name = "a name an earlier delete kept a file under", .database = "a.db-shm.kept-4242-1"},
        {.name = "the program's own folder", .database = "IMDB.sqlite", .appId = KZFileManager::kUserFolderName},
        {.name = "no app open", .database = "a.db", .appId = QString()},
        {.name = "an app without a folder", .database = "a.db", .appId = "not.installed"},
    };
    for (const Case &c : cases) {
        GlobalData::shareInstance().openAppId = c.appId;
        EXPECT_EQ(CDVDataBase::databasePath(c.appId, c.database.toString()), std::nullopt) << c.name;
        EXPECT_EQ(status("execSQL", {c.database, "CREATE TABLE evil(x)"}), PluginResult::Error) << c.name;
        EXPECT_EQ(status("queryByTablesFromJs", {c.database, "SELECT 1"}), PluginResult::Error) << c.name;
    }
    EXPECT_EQ(TestKit::readFile(KZDBManager::databasePath()), programBefore);
    EXPECT_FALSE(QFile::exists(AppPaths::documents() + "/x.db"));
    EXPECT_FALSE(QFile::exists(folder + "/sub"));
}

// Another app's database under a second name in this app's folder (a hard
// link, which no check of the path tells apart): refused when the name is
// checked, and again when the file is opened, should the link appear after
// the name passed.
TEST_F(DataBasePlugin, AHardLinkToAnotherAppsDatabaseIsNeverOpened)
{
    const QString secret = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}}) + "/secret.db";
    {
        SqliteDatabase other;
        ASSERT_TRUE(other.open(secret));
        ASSERT_TRUE(other.execute(QStringLiteral("CREATE TABLE s(v)")));
        ASSERT_TRUE(other.execute(QStringLiteral("INSERT INTO s VALUES ('other app')")));
    }
    const auto link = [&](const char *name) {
        return ::link(QFile::encodeName(secret).constData(), QFile::encodeName(folder + "/" + name).constData()) == 0;
    };
    ASSERT_TRUE(link("hard.db"));
    EXPECT_EQ(CDVDataBase::databasePath(kAppId, "hard.db"), std::nullopt);
    EXPECT_EQ(status("queryByTablesFromJs", {"hard.db", "SELECT v FROM s"}), PluginResult::Error);

    // The name passes while the file is not there yet; a statement running
    // until its deadline holds the plug-in's thread while the link is made.
    ASSERT_TRUE(CDVDataBase::databasePath(kAppId, "late.db"));
    delegate.answers.clear();
    ASSERT_TRUE(plugin.handle(PluginCommand(
        "slow", "DataBase", "queryByTablesFromJs",
        {"a.db", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) AS n FROM c"})));
    ASSERT_TRUE(
        plugin.handle(PluginCommand("late", "DataBase", "queryByTablesFromJs", {"late.db", "SELECT v FROM s"})));
    ASSERT_TRUE(link("late.db"));
    settle();
    ASSERT_EQ(delegate.answers.size(), 2);
    EXPECT_EQ(delegate.answers.last().callbackId, QLatin1String("late"));
    EXPECT_EQ(delegate.answers.last().result.status(), PluginResult::Error);
    EXPECT_FALSE(delegate.answers.last().result.toJsonText().contains(QLatin1String("other app")));
}

// The file swapped for a link to another app's database, a symbolic and a
// hard one in turn, every 0.2 ms while the page writes 300 rows into it;
// each call opens the file again (the page switches between two files), so
// every write meets an open. No row lands in the other app's file.
TEST_F(DataBasePlugin, AFileSwappedForALinkIsNeverOpenedThroughIt)
{
    const QString secret = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}}) + "/secret.db";
    {
        SqliteDatabase other;
        ASSERT_TRUE(other.open(secret));
        ASSERT_TRUE(other.execute(QStringLiteral("CREATE TABLE t(x)")));
    }
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    ASSERT_EQ(status("execSQL", {"b.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    const QByteArray file = QFile::encodeName(folder + "/a.db");
    const QByteArray aside = QFile::encodeName(folder + "/aside.db");
    const QByteArray next = QFile::encodeName(folder + "/next.db");
    const QByteArray target = QFile::encodeName(secret);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (bool symbolic = true; !stop; symbolic = !symbolic) {
            // The file aside, the link in its place, then the file back.
            ::rename(file.constData(), aside.constData());
            if (symbolic ? ::symlink(target.constData(), next.constData()) == 0
                         : ::link(target.constData(), next.constData()) == 0)
                ::rename(next.constData(), file.constData());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ::rename(aside.constData(), file.constData());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++swaps;
        }
    });
    delegate.answers.clear();
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(plugin.handle(
            PluginCommand("a", "DataBase", "execSQL", {"a.db", QStringLiteral("INSERT INTO t VALUES (%1)").arg(i)})));
        ASSERT_TRUE(plugin.handle(PluginCommand("b", "DataBase", "execSQL", {"b.db", "INSERT INTO t VALUES (0)"})));
    }
    settle();
    stop = true;
    swapper.join();
    EXPECT_EQ(delegate.answers.size(), 600);
    EXPECT_GT(swaps.load(), 100);
    SqliteDatabase other;
    ASSERT_TRUE(other.open(secret));
    EXPECT_EQ(other.query(QStringLiteral("SELECT x FROM t"))->size(), 0) << "rows in the other app's file";
    // The page's own file is whole, with what reached it.
    SqliteDatabase own;
    ASSERT_TRUE(own.open(folder + "/a.db"));
    const auto integrity = own.query(QStringLiteral("PRAGMA integrity_check"));
    ASSERT_TRUE(integrity);
    EXPECT_EQ(integrity->first().text(QStringLiteral("integrity_check")), QStringLiteral("ok"));
}

// The page's file renamed aside by another process, and back: the call in
// between makes a new file at the name, and the library deletes a log it
// finds beside a new file. Every write answered OK before is in the file
// when it is back (its connection, closed with the file aside, wrote its
// log into it), and the call in between fails.
TEST_F(DataBasePlugin, WritesAnsweredBeforeTheFileWasSetAsideAreKept)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    int answered = 0;
    for (int i = 0; i < 20; ++i)
        answered += status("execSQL", {"a.db", QStringLiteral("INSERT INTO t VALUES (%1)").arg(i)}) == PluginResult::OK;
    ASSERT_EQ(answered, 20);
    ASSERT_TRUE(QFileInfo(folder + "/a.db-wal").size() > 0) << "the rows are in the log";
    const QByteArray file = QFile::encodeName(folder + "/a.db");
    const QByteArray aside = QFile::encodeName(folder + "/aside.db");
    ASSERT_EQ(::rename(file.constData(), aside.constData()), 0);
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (20)"}), PluginResult::Error);
    ASSERT_EQ(::rename(aside.constData(), file.constData()), 0);
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 20}}}));
}

// Three pages of one app writing one database, each switching to a new
// database of its own after each write (the switch closes its connection,
// the last close writes the log into the database and empties it; the new
// database's first commit is done with its journal, which is emptied), while
// another process swaps another app's open database with each of the files
// those names give, and back, and renames it over any name a file there is
// renamed to. The held file is never touched, every write answered OK is in
// the file, and each file is whole.
TEST_F(DataBasePlugin, ThreeWritersLoseNoAnsweredWriteWhileAHeldFileIsSwappedWithTheirFiles)
{
    const QString held = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}}) + "/b.db";
    SqliteDatabase holder;
    ASSERT_TRUE(holder.openForOutside(held) && holder.execute(QStringLiteral("CREATE TABLE o(x)")) &&
                holder.execute(QStringLiteral("INSERT INTO o VALUES ('its own')")))
        << holder.lastError().toStdString();
    const QByteArray heldBytes = heldBytesElsewhere(held);
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(w, i)"}), PluginResult::OK);
    RecordingCommandDelegate delegates[2];
    CDVDataBase second{&delegates[0]};
    CDVDataBase third{&delegates[1]};
    struct Writer {
        CDVDataBase *plugin;
        RecordingCommandDelegate *delegate;
    };
    const Writer writers[] = {{&plugin, &delegate}, {&second, &delegates[0]}, {&third, &delegates[1]}};
    constexpr int kRounds = 20;
    delegate.answers.clear();
    {
        const SwapsWithDerivedFiles swaps(held, folder);
        for (int i = 0; i < kRounds; ++i) {
            for (int w = 0; w < 3; ++w) {
                const QString row = QStringLiteral("%1 %2").arg(w).arg(i);
                ASSERT_TRUE(writers[w].plugin->handle(
                    PluginCommand(row, "DataBase", "execSQL",
                                  {"a.db", QStringLiteral("INSERT INTO t VALUES (%1, %2)").arg(w).arg(i)})));
                ASSERT_TRUE(writers[w].plugin->handle(PluginCommand(
                    "new", "DataBase", "execSQL", {QStringLiteral("n%1-%2.db").arg(w).arg(i), "CREATE TABLE u(x)"})));
            }
        }
        for (const Writer &writer : writers) {
            ASSERT_TRUE(
                writer.plugin->handle(PluginCommand("end", "DataBase", "queryByTablesFromJs", {"a.db", "SELECT 1"})));
            EXPECT_TRUE(TestKit::waitUntil(
                [&] {
                    return std::any_of(writer.delegate->answers.cbegin(), writer.delegate->answers.cend(),
                                       [](const auto &answer) { return answer.callbackId == QLatin1String("end"); });
                },
                std::chrono::seconds(120)));
        }
        EXPECT_GT(swaps.count(), 0);
        EXPECT_FALSE(swaps.lost()) << "the held file was deleted under a name it was renamed to";
    }
    QSet<QString> answered;
    for (const Writer &writer : writers) {
        EXPECT_EQ(writer.delegate->answers.size(), 2 * kRounds + 1);
        for (const auto &answer : writer.delegate->answers)
            if (answer.callbackId.contains(u' ') && answer.result.status() == PluginResult::OK)
                answered.insert(answer.callbackId);
    }
    EXPECT_GT(answered.size(), 0);
    SqliteDatabase own;
    ASSERT_TRUE(own.openReadOnly(folder + "/a.db"));
    const auto rows = own.query(QStringLiteral("SELECT w || ' ' || i AS row FROM t"));
    ASSERT_TRUE(rows) << own.lastError().toStdString();
    QSet<QString> written;
    for (const SqlRow &row : *rows)
        written.insert(row.text(QStringLiteral("row")));
    EXPECT_TRUE(written.contains(answered)) << answered.size() << " answered, " << written.size() << " written";
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.db")}, QDir::Files))
        EXPECT_EQ(integrityOf(folder + "/" + name), QStringLiteral("ok")) << name.toStdString();
    EXPECT_EQ(heldBytesElsewhere(held), heldBytes) << "the held file was touched";
    const auto heldRows = holder.query(QStringLiteral("SELECT x FROM o"));
    ASSERT_TRUE(heldRows) << holder.lastError().toStdString();
    ASSERT_EQ(heldRows->size(), 1);
    EXPECT_EQ(heldRows->first().text(QStringLiteral("x")), QStringLiteral("its own"));
}

// The child's side of AUsedUpInotifyLimitIsToldToThePageAndInTheLog, in a
// user namespace of its own where that limit is none: the call on an
// existing database (its open looks at the file under a watch) and on a new
// one (its first commit empties its journal after such a look) are refused
// naming the limit, and the log names it once.
TEST_F(DataBasePlugin, ChildWithoutInotifyRoom)
{
    const QByteArray limit = qgetenv(kInotifyLimitVariable);
    if (limit.isEmpty())
        GTEST_SKIP() << "runs only as the child of AUsedUpInotifyLimitIsToldToThePageAndInTheLog";
    sqlite3 *made = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(folder + "/a.db").constData(), &made), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(made, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(made);
    const TestKit::LogCapture log;
    for (const char *database : {"a.db", "n.db"}) {
        const Got got = call("execSQL", {database, "CREATE TABLE IF NOT EXISTS t(x)"});
        EXPECT_EQ(got.status, PluginResult::Error) << database;
        EXPECT_EQ(got.message.toString(),
                  QStringLiteral("The database's files cannot be watched while they are checked: the inotify limit "
                                 "%1 is used up.")
                      .arg(QString::fromUtf8(limit)))
            << database;
    }
    const std::string logged = log.text();
    const std::string line = "the inotify limit " + limit.toStdString() + " is used up";
    const size_t at = logged.find(line);
    EXPECT_NE(at, std::string::npos) << logged;
    EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << "told once\n" << logged;
}

// A limit of the system's that the files' checks need for their watch, used
// up: the instances a user may have, or their watches. Each is lowered to
// none in a user namespace of the test's own (the machine's own limits, and
// other programs, are untouched), where the child above runs.
TEST_F(DataBasePlugin, AUsedUpInotifyLimitIsToldToThePageAndInTheLog)
{
    const std::pair<const char *, const char *> limits[] = {
        {"fs.inotify.max_user_instances", "/proc/sys/user/max_inotify_instances"},
        {"fs.inotify.max_user_watches", "/proc/sys/user/max_inotify_watches"},
    };
    for (const auto &[limit, setting] : limits) {
        SCOPED_TRACE(limit);
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.insert(QLatin1String(kInotifyLimitVariable), QLatin1String(limit));
        // Written by the child between its fork and its exec: prepared here.
        const QByteArray users = "0 " + QByteArray::number(::getuid()) + " 1";
        const QByteArray groups = "0 " + QByteArray::number(::getgid()) + " 1";
        const QByteArray limitFile(setting);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setChildProcessModifier([users, groups, limitFile] {
            // Nothing allocated here, between the fork and the exec.
            const auto put = [](const char *path, const char *text) {
                const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
                const auto size = ssize_t(std::strlen(text));
                const bool written = fd >= 0 && ::write(fd, text, size_t(size)) == size;
                if (fd >= 0)
                    ::close(fd);
                return written;
            };
            if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
                !put("/proc/self/uid_map", users.constData()) || !put("/proc/self/gid_map", groups.constData()) ||
                !put(limitFile.constData(), "0"))
                ::_exit(97);
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DataBasePlugin.ChildWithoutInotifyRoom")});
        ASSERT_TRUE(child.waitForFinished(120000)) << child.readAll().toStdString();
        const QByteArray output = child.readAll();
        EXPECT_NE(child.exitCode(), 97) << "no user namespace of the test's own";
        EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    output.contains("[  PASSED  ] 1 test") && !output.contains("[  SKIPPED ]"))
            << output.toStdString();
    }
}

TEST_F(DataBasePlugin, StatementsCannotReachOtherFiles)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    const QString other = folder + "/other.db";
    const QString program = KZDBManager::databasePath();
    struct Case {
        const char *name;
        QString sql;
    };
    const Case cases[] = {
        {.name = "attach a new file", .sql = QStringLiteral("ATTACH DATABASE '%1' AS o").arg(other)},
        {.name = "attach the program's database", .sql = QStringLiteral("ATTACH '%1' AS p").arg(program)},
        {.name = "attach in memory", .sql = QStringLiteral("ATTACH ':memory:' AS m")},
        {.name = "detach", .sql = QStringLiteral("DETACH DATABASE main")},
        {.name = "vacuum into a file", .sql = QStringLiteral("VACUUM INTO '%1'").arg(other)},
        {.name = "load an extension",
         .sql = QStringLiteral("SELECT load_extension('/usr/lib/x86_64-linux-gnu/libm.so.6')")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(status("execSQL", {"a.db", c.sql}), PluginResult::Error) << c.name;
        EXPECT_EQ(status("queryByTablesFromJs", {"a.db", c.sql}), PluginResult::Error) << c.name;
    }
    EXPECT_FALSE(QFile::exists(other));
}

// A name is resolved once, its file checked again on every call: a second
// name made for it, or a link put in its place, is refused even while the
// connection to it is open.
TEST_F(DataBasePlugin, AResolvedNamesFileIsCheckedOnEveryCall)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    const QByteArray file = QFile::encodeName(folder + "/a.db");
    const QByteArray second = QFile::encodeName(folder + "/second");
    ASSERT_EQ(::link(file.constData(), second.constData()), 0);
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (1)"}), PluginResult::Error) << "a second name";
    ASSERT_EQ(::unlink(second.constData()), 0);
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (2)"}), PluginResult::OK);

    // A link to the program's database in its place.
    const QByteArray aside = QFile::encodeName(folder + "/aside.db");
    ASSERT_EQ(::rename(file.constData(), aside.constData()), 0);
    ASSERT_TRUE(QFile::link(KZDBManager::databasePath(), folder + "/a.db"));
    EXPECT_EQ(status("queryByTablesFromJs", {"a.db", "SELECT count(*) AS n FROM sqlite_master"}), PluginResult::Error)
        << "a link";
    ASSERT_EQ(::unlink(file.constData()), 0);
    ASSERT_EQ(::rename(aside.constData(), file.constData()), 0);
    EXPECT_EQ(rows("a.db", "SELECT x FROM t"), (QJsonArray{QJsonObject{{"x", 2}}}));
}

// The database, its log, its shared memory or its journal with a second
// name: a hard link to another app's database at its name before the page's
// first call for it, or a second name made for the page's own file while
// its connection has it open. The call is refused, and the page is told
// that cause, not that its name is refused; once the second name goes, the
// next call runs.
TEST_F(DataBasePlugin, AFileWithASecondNameIsToldAsThat)
{
    const QString secret = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}}) + "/secret.db";
    {
        SqliteDatabase other;
        ASSERT_TRUE(other.open(secret));
        ASSERT_TRUE(other.execute(QStringLiteral("CREATE TABLE s(v)")));
    }
    const QString told = QStringLiteral("A file of this database has a second name, which could be another file's.");
    const QByteArray second = QFile::encodeName(folder + "/second");
    int database = 0;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        // A page's statements run in the log's mode: it has no journal open.
        for (const bool open : {false, true}) {
            if (open && QLatin1String(suffix) == QLatin1String("-journal"))
                continue;
            SCOPED_TRACE(std::string(suffix) + (open ? ", its own, open" : ", another app's, at the first call"));
            const QString name = QStringLiteral("d%1.db").arg(++database);
            const QByteArray file = QFile::encodeName(folder + "/" + name + suffix);
            if (open) {
                ASSERT_EQ(status("execSQL", {name, "CREATE TABLE t(x)"}), PluginResult::OK);
                ASSERT_EQ(::link(file.constData(), second.constData()), 0);
            } else {
                ASSERT_EQ(::link(QFile::encodeName(secret).constData(), file.constData()), 0);
            }
            const Got got = call("execSQL", {name, "CREATE TABLE IF NOT EXISTS t(x)"});
            EXPECT_EQ(got.status, PluginResult::Error);
            EXPECT_EQ(got.message.toString(), told);
            ASSERT_EQ(::unlink(open ? second.constData() : file.constData()), 0);
            EXPECT_EQ(status("execSQL", {name, "CREATE TABLE IF NOT EXISTS t(x)"}), PluginResult::OK);
        }
    }
}

// The plug-in's statement deadline is the one its connections are
// confined with: past it at the statement's start (none left), a statement
// of a hundred thousand rows is refused with the reason; at the default of
// two seconds the same statement, which takes milliseconds, runs.
TEST_F(DataBasePlugin, TheDeadlineSettingIsTheStatementsDeadline)
{
    const QJsonArray count = {"none.db", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
                                         "100000) SELECT count(*) AS n FROM c"};
    {
        const TestKit::ScopedOverride none =
            TestKit::replace(&CDVDataBase::statementDeadlineMs, &CDVDataBase::setStatementDeadlineMs, 0);
        const Got got = call("queryByTablesFromJs", count);
        EXPECT_EQ(got.status, PluginResult::Error);
        EXPECT_TRUE(got.message.toString().contains(QLatin1String("runs this long")))
            << got.message.toString().toStdString();
    }
    // The next name opens a connection of its own, with the default.
    QJsonArray again = count;
    again[0] = "default.db";
    EXPECT_EQ(call("queryByTablesFromJs", again).message[QLatin1String("rows")].toArray(),
              (QJsonArray{QJsonObject{{"n", 100000}}}));
}

// The answer's cap counts what crosses to the page, in UTF-8: bytes that
// are no text grow threefold (each becomes U+FFFD), so 6 values of 2 MB,
// 12 MB as stored, are 36 MB to the page, beyond the cap. The statement's
// deadline is put out of reach: on a crowded processor it would come first.
TEST_F(DataBasePlugin, TheAnswersCapCountsItsUtf8Bytes)
{
    const TestKit::ScopedOverride deadline =
        TestKit::replace(&CDVDataBase::statementDeadlineMs, &CDVDataBase::setStatementDeadlineMs, 10 * 60 * 1000);
    const Got got =
        call("queryByTablesFromJs",
             {"a.db", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 6) "
                      "SELECT replace(printf('%.*c', 2000000, 'a'), 'a', CAST(x'ff' AS TEXT)) AS v FROM c"});
    EXPECT_EQ(got.status, PluginResult::Error);
    EXPECT_TRUE(got.message.toString().contains(QLatin1String("answer this large")))
        << got.message.toString().left(200).toStdString();
}

// Refused statements and names answer ERROR with the reason, through every
// action that takes SQL from the page; other failures still answer without
// one.
TEST_F(DataBasePlugin, RefusedStatementsSayWhy)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x, y)"}), PluginResult::OK);
    struct Case {
        const char *name;
        const char *action;
        QJsonArray arguments;
        const char *reason; // null: ERROR without a message
    };
    const Case cases[] = {
        {.name = "a function",
         .action = "execSQL",
         .arguments = {"a.db", "SELECT fts3_tokenizer('simple')"},
         .reason = "fts3_tokenizer"},
        {.name = "a pragma",
         .action = "queryByTablesFromJs",
         .arguments = {"a.db", "PRAGMA database_list"},
         .reason = "database_list"},
        {.name = "in an insert",
         .action = "insertFromJs",
         .arguments = {"a.db", "t (x) SELECT load_extension(:p)", QJsonObject{{"p", "libm.so.6"}}},
         .reason = "load_extension"},
        {.name = "in a condition",
         .action = "queryFromJs",
         .arguments = {"a.db", "t", QJsonValue::Null, "x = sqlite_version() AND ? = 1", QJsonArray{1}},
         .reason = "sqlite_version"},
        {.name = "in an update",
         .action = "updateFromJs",
         .arguments = {"a.db", "t", QJsonObject{{"x", 1}}, "fts3_tokenizer('simple') IS NULL", QJsonArray{}},
         .reason = "fts3_tokenizer"},
        {.name = "in a delete",
         .action = "deleteFromJs",
         .arguments = {"a.db", "t", "x = ? OR sqlite_source_id() = ''", QJsonArray{1}},
         .reason = "sqlite_source_id"},
        {.name = "a missing table",
         .action = "queryByTablesFromJs",
         .arguments = {"a.db", "SELECT * FROM nothing"},
         .reason = nullptr},
        {.name = "a bad name",
         .action = "execSQL",
         .arguments = {"../a.db", "SELECT fts3_tokenizer('simple')"},
         .reason = "database name is refused"},
    };
    for (const Case &c : cases) {
        const Got got = call(QString::fromUtf8(c.action), c.arguments);
        EXPECT_EQ(got.status, PluginResult::Error) << c.name;
        if (c.reason)
            EXPECT_TRUE(got.message.toString().contains(QLatin1String(c.reason)))
                << c.name << ": " << got.message.toString().toStdString();
        else
            EXPECT_TRUE(got.message.isUndefined()) << c.name;
    }
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 0}}}));
}

// Two pages of one app on one database, in every order of open and close:
// the file system hands the next open a descriptor it kept from a closed
// one while the other page's connection holds the file's locks.
TEST_F(DataBasePlugin, TwoPagesShareADatabaseInAnyOrder)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    RecordingCommandDelegate secondDelegate;
    auto second = std::make_unique<CDVDataBase>(&secondDelegate);
    const auto secondCall = [&](const QString &db, const QString &sql) {
        secondDelegate.answers.clear();
        EXPECT_TRUE(second->handle(PluginCommand("cb", "DataBase", "execSQL", {db, sql})));
        EXPECT_TRUE(TestKit::waitUntil([&] { return !secondDelegate.answers.isEmpty(); }, std::chrono::seconds(30)));
        return secondDelegate.answers.isEmpty() ? -1 : secondDelegate.answers.first().result.status();
    };
    // Each switch to b.db closes a.db, and each switch back opens it again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(secondCall("a.db", "INSERT INTO t VALUES (2)"), PluginResult::OK);
        EXPECT_EQ(secondCall("b.db", "SELECT 1"), PluginResult::OK);
        EXPECT_EQ(secondCall("a.db", "INSERT INTO t VALUES (2)"), PluginResult::OK);
        EXPECT_EQ(status("execSQL", {"b.db", "SELECT 1"}), PluginResult::OK);
        EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (1)"}), PluginResult::OK);
    }
    second.reset();
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (1)"}), PluginResult::OK);
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 10}}}));
}

// A FIFO in place of a database or of its journal: the call fails, and
// the plug-in's thread goes on with the next (the settling call's answer
// comes).
TEST_F(DataBasePlugin, AFifoInPlaceOfAFileFailsTheCall)
{
    ASSERT_EQ(status("execSQL", {"j.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    ASSERT_EQ(status("execSQL", {"other.db", "SELECT 1"}), PluginResult::OK) << "j.db closed";
    {
        SqliteDatabase plain;
        ASSERT_TRUE(plain.open(folder + "/j.db"));
        ASSERT_TRUE(plain.execute(QStringLiteral("PRAGMA journal_mode=DELETE")));
    }
    const QByteArray fifos[] = {QFile::encodeName(folder + "/fifo.db"), QFile::encodeName(folder + "/j.db-journal")};
    for (const QByteArray &fifo : fifos)
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_EQ(status("queryByTablesFromJs", {"fifo.db", "SELECT 1"}), PluginResult::Error);
    EXPECT_EQ(status("queryByTablesFromJs", {"j.db", "SELECT count(*) FROM t"}), PluginResult::Error);
    for (const QByteArray &fifo : fifos) {
        // A writer lets go of a thread that waits on it.
        const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        ::close(writer);
        ::unlink(fifo.constData());
    }
}

// The app's folder is held once its name is resolved: another app's folder
// renamed into its place, or a link to it, is not where its files are
// opened (each call here opens its file again).
TEST_F(DataBasePlugin, AFolderPutInTheAppsPlaceIsNotOpenedThrough)
{
    const QString other = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}});
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(other + "/a.db"));
        ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)")));
    }
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    ASSERT_EQ(status("execSQL", {"b.db", "SELECT 1"}), PluginResult::OK);
    const QByteArray app = QFile::encodeName(folder);
    const QByteArray aside = QFile::encodeName(folder + ".aside");
    const QByteArray otherName = QFile::encodeName(other);
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "a link" : "renamed");
        ASSERT_EQ(::rename(app.constData(), aside.constData()), 0);
        ASSERT_EQ(symbolic ? ::symlink(otherName.constData(), app.constData())
                           : ::rename(otherName.constData(), app.constData()),
                  0);
        status("execSQL", {"a.db", "INSERT INTO t VALUES (1)"});
        status("execSQL", {"b.db", "SELECT 1"});
        ASSERT_EQ(symbolic ? ::unlink(app.constData()) : ::rename(app.constData(), otherName.constData()), 0);
        ASSERT_EQ(::rename(aside.constData(), app.constData()), 0);
    }
    SqliteDatabase db;
    ASSERT_TRUE(db.open(other + "/a.db"));
    EXPECT_EQ(db.query(QStringLiteral("SELECT x FROM t"))->size(), 0) << "rows in the other app's file";
}

// The same as a race: the app's folder and another app's trade places
// (renamed into each other's, or the folder swapped for a link to the
// other's) every 0.2 ms while the page writes rows, each call opening its
// file again. No row lands in the other app's file.
TEST_F(DataBasePlugin, AFolderSwappedWhileThePageWritesIsNeverWrittenThrough)
{
    const QString other = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}});
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(other + "/a.db"));
        ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)")));
    }
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    ASSERT_EQ(status("execSQL", {"b.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    const QByteArray app = QFile::encodeName(folder);
    const QByteArray aside = QFile::encodeName(folder + ".aside");
    const QByteArray otherName = QFile::encodeName(other);
    const QByteArray otherAside = QFile::encodeName(other + ".aside");
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (bool symbolic = true; !stop; symbolic = !symbolic) {
            ::rename(app.constData(), aside.constData());
            if (symbolic) {
                ::symlink(otherName.constData(), app.constData());
            } else {
                ::rename(otherName.constData(), app.constData());
                ::rename(aside.constData(), otherName.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (symbolic) {
                ::unlink(app.constData());
                ::rename(aside.constData(), app.constData());
            } else {
                ::rename(otherName.constData(), otherAside.constData());
                ::rename(app.constData(), otherName.constData());
                ::rename(otherAside.constData(), app.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++swaps;
        }
    });
    delegate.answers.clear();
    // Rounds of 300 rows until the folders have traded places often enough,
    // however the machine shares its time between the two threads.
    int calls = 0;
    for (int round = 0; round < 100 && (round == 0 || swaps.load() < 100); ++round) {
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(plugin.handle(PluginCommand("a", "DataBase", "execSQL",
                                                    {"a.db", QStringLiteral("INSERT INTO t VALUES (%1)").arg(i)})));
            ASSERT_TRUE(plugin.handle(PluginCommand("b", "DataBase", "execSQL", {"b.db", "INSERT INTO t VALUES (0)"})));
            calls += 2;
        }
        settle();
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(delegate.answers.size(), calls);
    EXPECT_GE(swaps.load(), 100);
    ASSERT_TRUE(QFileInfo(folder + "/index.html").isFile() && QFileInfo(other + "/a.db").isFile());
    SqliteDatabase db;
    ASSERT_TRUE(db.open(other + "/a.db"));
    EXPECT_EQ(db.query(QStringLiteral("SELECT x FROM t"))->size(), 0) << "rows in the other app's file";
}

// The app is updated while its pages are open: its folder set aside, the
// new one moved in (and noted as the installation), the old one deleted
// (before the pages' next calls, or after). A
// page that held the old folder fails its next call with the reason and
// takes the new folder at the call after; a page whose first call comes
// after the update uses the new folder at once, 50 calls of 50, its
// database's log and shared memory its own. No row lands in the other
// folder's file.
TEST_F(DataBasePlugin, AnUpdateOfTheAppLeavesEveryPageOnItsInstalledFolder)
{
    for (const bool secondBefore : {false, true}) {
        SCOPED_TRACE(secondBefore ? "the second page's first call before the update" : "after the update");
        ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE IF NOT EXISTS t(x)"}), PluginResult::OK);
        ASSERT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (0)"}), PluginResult::OK);
        RecordingCommandDelegate secondDelegate;
        auto second = std::make_unique<CDVDataBase>(&secondDelegate);
        const auto secondCall = [&](const QString &db, const QString &sql) {
            secondDelegate.answers.clear();
            EXPECT_TRUE(second->handle(PluginCommand("cb", "DataBase", "execSQL", {db, sql})));
            EXPECT_TRUE(
                TestKit::waitUntil([&] { return !secondDelegate.answers.isEmpty(); }, std::chrono::seconds(30)));
            return secondDelegate.answers.isEmpty() ? PluginResult() : secondDelegate.answers.first().result;
        };
        if (secondBefore) {
            ASSERT_EQ(secondCall("a.db", "SELECT count(*) FROM t").status(), PluginResult::OK);
        }
        // The update.
        const QString aside = folder + ".replaced";
        ASSERT_TRUE(QDir().rename(folder, aside));
        ASSERT_TRUE(TestKit::writeFile(folder + "/index.html", "new"));
        {
            const int placed = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            KZFileManager::noteInstall(kAppId, placed);
            ::close(placed);
        }
        // Deleted before the pages' next calls, or after them (the old
        // folder still there, its file still passing the checks).
        if (!secondBefore) {
            ASSERT_TRUE(QDir(aside).removeRecursively());
        }
        // A page that held the old folder is told, then takes the new one.
        const auto expectUpdated = [](int status, const QJsonValue &message) {
            EXPECT_EQ(status, PluginResult::Error);
            EXPECT_TRUE(message.toString().contains(QLatin1String("folder has changed")))
                << message.toString().toStdString();
        };
        const Got told = call("execSQL", {"a.db", "CREATE TABLE IF NOT EXISTS t(x)"});
        expectUpdated(told.status, told.message);
        if (secondBefore) {
            const PluginResult result = secondCall("a.db", "CREATE TABLE IF NOT EXISTS u(x)");
            expectUpdated(result.status(), result.message());
        }
        EXPECT_EQ(secondCall("a.db", "CREATE TABLE IF NOT EXISTS u(x)").status(), PluginResult::OK);
        ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE IF NOT EXISTS t(x)"}), PluginResult::OK);
        int done = 0;
        for (int i = 0; i < 50; ++i) {
            done += secondCall("a.db", QStringLiteral("INSERT INTO u VALUES (%1)").arg(i)).status() == PluginResult::OK;
            EXPECT_EQ(status("execSQL", {"a.db", QStringLiteral("INSERT INTO t VALUES (%1)").arg(i)}),
                      PluginResult::OK);
        }
        EXPECT_EQ(done, 50);
        second.reset();
        if (secondBefore) {
            ASSERT_TRUE(QDir(aside).removeRecursively());
        }
        EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM u"), (QJsonArray{QJsonObject{{"n", 50}}}));
        EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 50}}}));
        // The next round's old folder.
        ASSERT_EQ(status("execSQL", {"a.db", "DROP TABLE u"}), PluginResult::OK);
        ASSERT_EQ(status("execSQL", {"a.db", "DROP TABLE t"}), PluginResult::OK);
    }
}

// A package of the app for the real installer: its manifest and a page.
QString writePackage(const QString &appId, const QString &version)
{
    const QString path = AppPaths::documents() + QStringLiteral("/%1-%2.zip").arg(appId, version);
    const QByteArray manifest = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<widget><appid>%1</appid>"
                                               "<appname>%1</appname><version>%2</version></widget>")
                                    .arg(appId, version)
                                    .toUtf8();
    testplatform::ZipWriter zip;
    zip.addDirectory(QStringLiteral("top/"))
        .addFile(QStringLiteral("top/config.xml"), manifest)
        .addFile(QStringLiteral("top/index.html"), "<html><body>" + version.toUtf8() + "</body></html>");
    EXPECT_TRUE(zip.write(path));
    return path;
}

// The app updated through the real installer while a page holds its
// database: the page is told once, then goes on in the new folder.
TEST_F(DataBasePlugin, AnUpdateThroughTheInstallerIsToldOnceThenWorks)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    ASSERT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES (1)"}), PluginResult::OK);
    ASSERT_TRUE(KZDownLoadManager::installLocationFile(writePackage(kAppId, QStringLiteral("2"))));
    ASSERT_TRUE(QFileInfo(folder + "/index.html").isFile());
    ASSERT_FALSE(QFileInfo::exists(folder + "/a.db")) << "the new folder is the package's";
    const Got told = call("execSQL", {"a.db", "CREATE TABLE IF NOT EXISTS t(x)"});
    EXPECT_EQ(told.status, PluginResult::Error);
    EXPECT_TRUE(told.message.toString().contains(QLatin1String("folder has changed")))
        << told.message.toString().toStdString();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(status("execSQL", {"a.db", "CREATE TABLE IF NOT EXISTS t(x)"}), PluginResult::OK) << i;
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 0}}}));
}

// Another run of the program on this home (another process): "local"
// installs the package, "repair" is a start's repair and recording of
// installs.
void runAnotherRun(const char *kind, const QString &package = QStringLiteral("-"),
                   const QString &appId = QStringLiteral("-"))
{
    QProcess child;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("PORTAL_BUNDLE"), AppPaths::bundle());
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(PKG_CRASH_INSTALLER), {AppPaths::home(), QLatin1String(kind), package, appId, "0"});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_TRUE(child.readAllStandardOutput().trimmed().endsWith(" 1")) << "the other run failed: " << kind;
}

// An app installed by another run of the program (another process) is
// known by what its installer recorded: a folder put at its path at this
// run's first call (another app's) is not taken and never written, and the
// app's own folder, put back, is used.
TEST_F(DataBasePlugin, AnAppInstalledInAnEarlierRunIsKnownByItsRecord)
{
    const QString appId = QStringLiteral("earlier.run");
    ASSERT_NO_FATAL_FAILURE(runAnotherRun("local", writePackage(appId, QStringLiteral("1")), appId));
    ASSERT_FALSE(KZAppOperations::recordedInstall(appId).isEmpty());
    const QString installed = AppPaths::documents() + QLatin1Char('/') + appId;
    const QString other = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}});
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(other + "/a.db"));
        ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)")));
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO t VALUES ('its own')")));
    }
    GlobalData::shareInstance().openAppId = appId;
    const QByteArray app = QFile::encodeName(installed);
    const QByteArray aside = QFile::encodeName(installed + ".aside");
    const QByteArray otherName = QFile::encodeName(other);
    ASSERT_EQ(::rename(app.constData(), aside.constData()), 0);
    ASSERT_EQ(::rename(otherName.constData(), app.constData()), 0);
    for (int i = 0; i < 5; ++i) {
        const Got got = call("execSQL", {"a.db", "INSERT INTO t VALUES ('intruder')"});
        EXPECT_EQ(got.status, PluginResult::Error) << i;
        EXPECT_FALSE(got.message.toString().isEmpty()) << i;
    }
    ASSERT_EQ(::rename(app.constData(), otherName.constData()), 0);
    ASSERT_EQ(::rename(aside.constData(), app.constData()), 0);
    EXPECT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES ('its own')"}), PluginResult::OK);
    EXPECT_EQ(rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", 1}}}));
    SqliteDatabase db;
    ASSERT_TRUE(db.open(other + "/a.db"));
    const auto rows = db.query(QStringLiteral("SELECT x FROM t"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1) << "rows in the other app's file";
}

const QString kNotItsInstallation = QStringLiteral("The web app's folder is not its installation.");

// Two folders trade places, as another process of the user's can make them.
void swapFolders(const QString &one, const QString &other)
{
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(one).constData(), AT_FDCWD, QFile::encodeName(other).constData(),
                          RENAME_EXCHANGE),
              0);
}

// An app's database file with one row of its own.
void writeItsOwnRow(const QString &path)
{
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)")));
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO t VALUES ('its own')")));
}

QStringList rowsIn(const QString &path)
{
    SqliteDatabase db;
    EXPECT_TRUE(db.open(path));
    const auto rows = db.query(QStringLiteral("SELECT x FROM t"));
    QStringList values;
    for (const SqlRow &row : rows.value_or(QList<SqlRow>{}))
        values << row.text(QStringLiteral("x"));
    return values;
}

// Marking an installed app as a favourite writes its row again; its
// install record stays. So a start with two apps' folders swapped by
// another process takes neither for the other's: the app's page is
// refused, with the reason, and writes nothing into the other app's file,
// and works with its own once the folders are back.
TEST_F(DataBasePlugin, AFavouriteKeepsItsInstallAcrossAStartWithSwappedFolders)
{
    const QString mine = QStringLiteral("favourite.mine");
    const QString theirs = QStringLiteral("favourite.theirs");
    for (const QString &appId : {mine, theirs})
        ASSERT_NO_FATAL_FAILURE(runAnotherRun("local", writePackage(appId, QStringLiteral("1")), appId));
    const QString mineFolder = AppPaths::documents() + QLatin1Char('/') + mine;
    const QString theirsFolder = AppPaths::documents() + QLatin1Char('/') + theirs;
    ASSERT_NO_FATAL_FAILURE(writeItsOwnRow(theirsFolder + "/a.db"));

    auto *favourites = new KZAllAppViewController;
    navigation->pushViewController(favourites, false);
    TestKit::processEvents();
    const QList<KZAppModel> listed = favourites->dataArray();
    const auto row =
        std::find_if(listed.cbegin(), listed.cend(), [&](const KZAppModel &app) { return app.appId == mine; });
    ASSERT_NE(row, listed.cend());
    favourites->selectRow(int(row - listed.cbegin()));
    favourites->collectBtnClip();
    ASSERT_EQ(KZAppOperations::queryApp(mine)->isCollect, 1);

    ASSERT_NO_FATAL_FAILURE(swapFolders(mineFolder, theirsFolder));
    ASSERT_NO_FATAL_FAILURE(runAnotherRun("repair"));
    GlobalData::shareInstance().openAppId = mine;
    for (int i = 0; i < 3; ++i) {
        const Got got = call("execSQL", {"a.db", "INSERT INTO t VALUES ('intruder')"});
        EXPECT_EQ(got.status, PluginResult::Error) << i;
        EXPECT_EQ(got.message.toString(), kNotItsInstallation) << i;
    }
    ASSERT_NO_FATAL_FAILURE(swapFolders(mineFolder, theirsFolder));
    EXPECT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    int done = 0;
    for (int i = 0; i < 20; ++i)
        done += status("execSQL", {"a.db", "INSERT INTO t VALUES ('mine')"}) == PluginResult::OK;
    EXPECT_EQ(done, 20);
    EXPECT_EQ(rowsIn(mineFolder + "/a.db").size(), 20);
    EXPECT_EQ(rowsIn(theirsFolder + "/a.db"), QStringList{"its own"});
}

struct Unrecorded {
    const char *name;
    bool swappedAtTheStart; // else only at the page's first call
};

void PrintTo(const Unrecorded &c, std::ostream *out)
{
    *out << c.name;
}

class UnrecordedApp : public DataBasePlugin, public testing::WithParamInterface<Unrecorded> {};

// An app with no install record (an earlier version installed it) finds
// another app's folder at its path: at the start, which records no other
// app's folder for it, or at its page's first call. The page is refused,
// with the reason, and writes nothing there; with the folders back the
// next start records its own, and the page works; a swap while the page
// holds its folder is refused with the same reason.
TEST_P(UnrecordedApp, AnotherAppsFolderAtItsPathIsNeverItsInstallation)
{
    const QString mine = QStringLiteral("unrecorded.") + QLatin1String(GetParam().name);
    const QString theirs = QStringLiteral("recorded.theirs");
    const QString mineFolder = AppPaths::documents() + QLatin1Char('/') + mine;
    const QString theirsFolder = AppPaths::documents() + QLatin1Char('/') + theirs;
    ASSERT_TRUE(
        TestKit::writeFile(mineFolder + "/config.xml", "<widget><appid>" + mine.toUtf8() + "</appid></widget>"));
    ASSERT_NO_FATAL_FAILURE(runAnotherRun("local", writePackage(theirs, QStringLiteral("1")), theirs));
    ASSERT_NO_FATAL_FAILURE(writeItsOwnRow(theirsFolder + "/a.db"));

    ASSERT_NO_FATAL_FAILURE(swapFolders(mineFolder, theirsFolder));
    if (GetParam().swappedAtTheStart) {
        ASSERT_NO_FATAL_FAILURE(runAnotherRun("repair"));
    }
    GlobalData::shareInstance().openAppId = mine;
    for (int i = 0; i < 3; ++i) {
        const Got got = call("execSQL", {"a.db", "INSERT INTO t VALUES ('intruder')"});
        EXPECT_EQ(got.status, PluginResult::Error) << i;
        EXPECT_EQ(got.message.toString(), kNotItsInstallation) << i;
    }
    ASSERT_NO_FATAL_FAILURE(swapFolders(mineFolder, theirsFolder));
    ASSERT_NO_FATAL_FAILURE(runAnotherRun("repair"));
    EXPECT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES ('mine')"}), PluginResult::OK);

    ASSERT_NO_FATAL_FAILURE(swapFolders(mineFolder, theirsFolder));
    const Got held = call("execSQL", {"a.db", "INSERT INTO t VALUES ('intruder')"});
    EXPECT_EQ(held.status, PluginResult::Error);
    EXPECT_EQ(held.message.toString(), kNotItsInstallation);
    ASSERT_NO_FATAL_FAILURE(swapFolders(mineFolder, theirsFolder));
    EXPECT_EQ(status("execSQL", {"a.db", "INSERT INTO t VALUES ('mine')"}), PluginResult::OK);
    EXPECT_EQ(rowsIn(mineFolder + "/a.db"), (QStringList{"mine", "mine"}));
    EXPECT_EQ(rowsIn(theirsFolder + "/a.db"), QStringList{"its own"});
}

INSTANTIATE_TEST_SUITE_P(Swaps, UnrecordedApp,
                         testing::Values(Unrecorded{.name = "atTheStart", .swappedAtTheStart = true},
                                         Unrecorded{.name = "atTheFirstCall", .swappedAtTheStart = false}),
                         [](const testing::TestParamInfo<Unrecorded> &info) { return info.param.name; });

// What stands at the first app's path at the start after the two apps'
// install records were lost.
enum class AtItsPath {
    ItsFolder,
    SwappedWithTheOthers,
    ACopyOfTheOthers,
    ItsFolderNamingNoApp,
    ALinkToTheOthers,
};

// What then becomes of the first app, before the next start.
enum class Afterwards {
    ItsFolderPutBack,
    InstalledAnew,
    Uninstalled,
};

struct LostRecord {
    const char *name;
    AtItsPath atItsPath;
    bool recorded[2]; // each app recorded again, with its own folder
    const char *told; // the launcher's notice; nullptr: the app opens
    Afterwards afterwards;
};

void PrintTo(const LostRecord &c, std::ostream *out)
{
    *out << c.name;
}

class LostInstallRecords : public DataBasePlugin, public testing::WithParamInterface<LostRecord> {
protected:
    // The app opened as the user opens it, on a page named (which sends no
    // behaviour event): its page pushed, or the notice shown (and closed)
    // and nothing pushed.
    void expectOpening(const QString &appId, const char *told)
    {
        KZWebAppOpener::goAppWebViewByAppId(appId, navigation, QStringLiteral("index.html"));
        auto *page = qobject_cast<KZAppWebViewController *>(navigation->topViewController());
        const std::optional<KitTesting::AlertContent> alert = KitTesting::visibleAlert();
        EXPECT_EQ(page != nullptr, told == nullptr);
        EXPECT_EQ(alert ? alert->message : QString(), told ? QString::fromUtf8(told) : QString());
        if (alert) {
            EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
        }
        if (page) {
            QSignalSpy loaded(page, &HybridContainerPage::startPageLoaded);
            EXPECT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
            TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
            navigation->popViewController(false);
        }
        TestKit::processEvents();
    }
};

// Two apps installed by the installer lose their install records (as a
// salvage of a damaged database can), and the next start finds each path
// as the row says. An app is recorded again only with a folder whose own
// description names it: never with the other's folder, so its page writes
// nothing into the other app's database, and an app whose path holds no
// folder of its own is told that it needs a new install and opens nothing.
// Then its folder is put back (the next start records each its own), or
// the app is installed anew (recorded afresh) or uninstalled: that deletes
// no folder of the other app's found at its path, which the next start
// gives back; each app left works with its own folder.
TEST_P(LostInstallRecords, AnAppIsRecordedAgainOnlyWithAFolderNamingIt)
{
    const LostRecord &c = GetParam();
    // Ids of the row's own: this process knows the installations it saw.
    const QString apps[] = {QStringLiteral("first.") + QLatin1String(c.name),
                            QStringLiteral("second.") + QLatin1String(c.name)};
    QString paths[2];
    QString identities[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(runAnotherRun("local", writePackage(apps[i], QStringLiteral("1")), apps[i]));
        paths[i] = AppPaths::documents() + QLatin1Char('/') + apps[i];
        identities[i] = KZAppOperations::recordedInstall(apps[i]);
        ASSERT_FALSE(identities[i].isEmpty());
        ASSERT_NO_FATAL_FAILURE(writeItsOwnRow(paths[i] + "/a.db"));
    }
    ASSERT_TRUE(
        KZDBManager::execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(KZDBTables::T_DB_APP_INSTALL))));

    // Where each app's own folder is now, and a copy of the second's.
    QString folders[] = {paths[0], paths[1]};
    const QString aside = AppPaths::home() + QStringLiteral("/first-aside");
    QString copy;
    switch (c.atItsPath) {
    case AtItsPath::ItsFolder:
        break;
    case AtItsPath::SwappedWithTheOthers:
        ASSERT_NO_FATAL_FAILURE(swapFolders(paths[0], paths[1]));
        std::swap(folders[0], folders[1]);
        break;
    case AtItsPath::ACopyOfTheOthers:
        ASSERT_TRUE(QDir().rename(paths[0], aside));
        folders[0] = aside;
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {"-a", paths[1], paths[0]}), 0);
        copy = paths[0];
        break;
    case AtItsPath::ItsFolderNamingNoApp:
        ASSERT_TRUE(TestKit::writeFile(paths[0] + "/config.xml", "<widget><appname>first</appname></widget>"));
        break;
    case AtItsPath::ALinkToTheOthers:
        ASSERT_TRUE(QDir().rename(paths[0], aside));
        folders[0] = aside;
        ASSERT_TRUE(QFile::link(paths[1], paths[0]));
        break;
    }
    ASSERT_NO_FATAL_FAILURE(runAnotherRun("repair"));

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(apps[i].toStdString());
        const QString recorded = KZAppOperations::recordedInstall(apps[i]);
        EXPECT_NE(recorded, identities[1 - i]) << "recorded with the other app's folder";
        EXPECT_EQ(recorded, c.recorded[i] ? identities[i] : QString());
        GlobalData::shareInstance().openAppId = apps[i];
        for (int n = 0; n < 3; ++n) {
            const Got got = call("execSQL", {"a.db", QStringLiteral("INSERT INTO t VALUES ('%1')").arg(apps[i])});
            EXPECT_EQ(got.status, c.recorded[i] ? PluginResult::OK : PluginResult::Error) << n;
            if (!c.recorded[i]) {
                EXPECT_EQ(got.message.toString(), kNotItsInstallation) << n;
            }
        }
    }
    // No row of one app in the other's file (nor in the copy).
    for (int i = 0; i < 2; ++i) {
        QStringList expected{QStringLiteral("its own")};
        for (int n = 0; c.recorded[i] && n < 3; ++n)
            expected << apps[i];
        EXPECT_EQ(rowsIn(folders[i] + "/a.db"), expected) << apps[i].toStdString();
    }
    if (!copy.isEmpty()) {
        EXPECT_EQ(rowsIn(copy + "/a.db"), QStringList{"its own"});
    }
    ASSERT_NO_FATAL_FAILURE(expectOpening(apps[0], c.told));

    switch (c.afterwards) {
    case Afterwards::ItsFolderPutBack:
        if (c.atItsPath == AtItsPath::SwappedWithTheOthers) {
            ASSERT_NO_FATAL_FAILURE(swapFolders(paths[0], paths[1]));
        } else {
            ASSERT_TRUE(QFile::remove(paths[0]));
            ASSERT_TRUE(QDir().rename(aside, paths[0]));
        }
        break;
    case Afterwards::InstalledAnew: {
        // Through the installer, which records its new folder.
        ASSERT_TRUE(KZDownLoadManager::installLocationFile(writePackage(apps[0], QStringLiteral("2"))));
        const int placed = ::open(QFile::encodeName(paths[0]).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(KZAppOperations::recordedInstall(apps[0]), KZFileManager::folderIdentity(placed));
        ::close(placed);
        break;
    }
    case Afterwards::Uninstalled:
        // As the app centre removes it.
        EXPECT_TRUE(InstallFolders::uninstall(apps[0]));
        ASSERT_TRUE(KZAppOperations::deleteAppModelByAppId(apps[0]));
        EXPECT_FALSE(QFileInfo::exists(paths[0]));
        EXPECT_TRUE(KZAppOperations::recordedInstall(apps[0]).isEmpty());
        break;
    }
    // No folder of the second app's went with the first's install or
    // uninstall: after the next start it is at its path, its own, with its
    // rows.
    ASSERT_NO_FATAL_FAILURE(runAnotherRun("repair"));
    for (int i = 0; i < 2; ++i) {
        if (i == 0 && c.afterwards != Afterwards::ItsFolderPutBack)
            continue;
        EXPECT_EQ(KZAppOperations::recordedInstall(apps[i]), identities[i]) << apps[i].toStdString();
    }
    EXPECT_EQ(rowsIn(paths[1] + "/a.db").value(0), QStringLiteral("its own"));
    const int liveApps = c.afterwards == Afterwards::Uninstalled ? 1 : 2;
    for (int i = 2 - liveApps; i < 2; ++i) {
        GlobalData::shareInstance().openAppId = apps[i];
        EXPECT_EQ(status("execSQL", {"a.db", "CREATE TABLE IF NOT EXISTS t(x)"}), PluginResult::OK) << i;
        EXPECT_EQ(status("execSQL", {"a.db", QStringLiteral("INSERT INTO t VALUES ('%1')").arg(apps[i])}),
                  PluginResult::OK)
            << i;
    }
    EXPECT_EQ(rowsIn(paths[1] + "/a.db").count(apps[0]), 0) << "rows of the first app in the second's file";
    EXPECT_EQ(rowsIn(paths[1] + "/a.db").count(apps[1]), c.recorded[1] ? 4 : 1);
    if (c.afterwards != Afterwards::Uninstalled) {
        ASSERT_NO_FATAL_FAILURE(expectOpening(apps[0], nullptr));
    }
    ASSERT_NO_FATAL_FAILURE(expectOpening(apps[1], nullptr));
}

const char *const kNeedsANewInstall = "应用未正确安装，请重新下载安装";

INSTANTIATE_TEST_SUITE_P(Starts, LostInstallRecords,
                         testing::Values(LostRecord{.name = "unchanged",
                                                    .atItsPath = AtItsPath::ItsFolder,
                                                    .recorded = {true, true},
                                                    .told = nullptr,
                                                    .afterwards = Afterwards::InstalledAnew},
                                         LostRecord{.name = "swapped",
                                                    .atItsPath = AtItsPath::SwappedWithTheOthers,
                                                    .recorded = {false, false},
                                                    .told = kNeedsANewInstall,
                                                    .afterwards = Afterwards::ItsFolderPutBack},
                                         LostRecord{.name = "anotherAppsCopy",
                                                    .atItsPath = AtItsPath::ACopyOfTheOthers,
                                                    .recorded = {false, true},
                                                    .told = kNeedsANewInstall,
                                                    .afterwards = Afterwards::InstalledAnew},
                                         LostRecord{.name = "namingNoApp",
                                                    .atItsPath = AtItsPath::ItsFolderNamingNoApp,
                                                    .recorded = {false, true},
                                                    .told = kNeedsANewInstall,
                                                    .afterwards = Afterwards::InstalledAnew},
                                         LostRecord{.name = "aLinkToTheOthers",
                                                    .atItsPath = AtItsPath::ALinkToTheOthers,
                                                    .recorded = {false, true},
                                                    .told = "无法找到文件",
                                                    .afterwards = Afterwards::ItsFolderPutBack},
                                         LostRecord{.name = "swappedThenInstalledAnew",
                                                    .atItsPath = AtItsPath::SwappedWithTheOthers,
                                                    .recorded = {false, false},
                                                    .told = kNeedsANewInstall,
                                                    .afterwards = Afterwards::InstalledAnew},
                                         LostRecord{.name = "swappedThenUninstalled",
                                                    .atItsPath = AtItsPath::SwappedWithTheOthers,
                                                    .recorded = {false, false},
                                                    .told = kNeedsANewInstall,
                                                    .afterwards = Afterwards::Uninstalled}),
                         [](const testing::TestParamInfo<LostRecord> &info) { return info.param.name; });

// A page of an app that was removed is told so at every call, and so is a
// new page of it; every refused call carries its reason.
TEST_F(DataBasePlugin, APageOfARemovedAppIsToldSo)
{
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    ASSERT_TRUE(KZFileManager::removeAppInPathWithAppId(kAppId));
    for (int i = 0; i < 4; ++i) {
        const Got got = call("execSQL", {"a.db", "SELECT 1"});
        EXPECT_EQ(got.status, PluginResult::Error) << i;
        EXPECT_TRUE(got.message.toString().contains(QLatin1String("removed")))
            << i << ": " << got.message.toString().toStdString();
    }
    RecordingCommandDelegate newDelegate;
    CDVDataBase newPage(&newDelegate);
    EXPECT_TRUE(newPage.handle(PluginCommand("cb", "DataBase", "execSQL", {"a.db", "SELECT 1"})));
    EXPECT_TRUE(TestKit::waitUntil([&] { return !newDelegate.answers.isEmpty(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(newDelegate.answers.isEmpty());
    EXPECT_TRUE(newDelegate.answers.first().result.message().toString().contains(QLatin1String("removed")));
}

// Two apps' folders trade places at a page's first call (another process
// of the user's), and a second page of the app makes its calls meanwhile;
// then they are put back. No row lands in the other app's file, whose own
// rows stay, and the pages go on with their own file.
TEST_F(DataBasePlugin, TwoAppsFoldersSwappedAtAPagesFirstCallAreNeverWrittenThrough)
{
    const QString other = writeApp(QStringLiteral("other.app"), {{QStringLiteral("index.html"), "x"}});
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(other + "/a.db"));
        ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)")));
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO t VALUES ('its own')")));
    }
    ASSERT_EQ(status("execSQL", {"a.db", "CREATE TABLE t(x)"}), PluginResult::OK);
    const QByteArray app = QFile::encodeName(folder);
    const QByteArray aside = QFile::encodeName(folder + ".aside");
    const QByteArray otherName = QFile::encodeName(other);
    int own = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        RecordingCommandDelegate firstDelegate;
        RecordingCommandDelegate secondDelegate;
        auto first = std::make_unique<CDVDataBase>(&firstDelegate);
        auto second = std::make_unique<CDVDataBase>(&secondDelegate);
        const auto send = [](CDVDataBase &page, const QString &sql) {
            EXPECT_TRUE(page.handle(PluginCommand("cb", "DataBase", "execSQL", {"a.db", sql})));
        };
        const auto settled = [](RecordingCommandDelegate &delegate, qsizetype count) {
            EXPECT_TRUE(TestKit::waitUntil([&] { return delegate.answers.size() >= count; }, std::chrono::seconds(30)));
        };
        ASSERT_EQ(::rename(app.constData(), aside.constData()), 0);
        ASSERT_EQ(::rename(otherName.constData(), app.constData()), 0);
        send(*first, QStringLiteral("INSERT INTO t VALUES (%1)").arg(run));
        for (int i = 0; i < 5; ++i)
            send(*second, QStringLiteral("INSERT INTO t VALUES (%1)").arg(run));
        settled(firstDelegate, 1);
        settled(secondDelegate, 5);
        ASSERT_EQ(::rename(app.constData(), otherName.constData()), 0);
        ASSERT_EQ(::rename(aside.constData(), app.constData()), 0);
        for (int i = 0; i < 5; ++i) {
            send(*first, QStringLiteral("INSERT INTO t VALUES (%1)").arg(run));
            send(*second, QStringLiteral("INSERT INTO t VALUES (%1)").arg(run));
        }
        settled(firstDelegate, 6);
        settled(secondDelegate, 10);
        for (const auto &answer : std::as_const(firstDelegate.answers))
            own += answer.result.status() == PluginResult::OK;
        for (const auto &answer : std::as_const(secondDelegate.answers))
            own += answer.result.status() == PluginResult::OK;
    }
    SqliteDatabase db;
    ASSERT_TRUE(db.open(other + "/a.db"));
    const auto rows = db.query(QStringLiteral("SELECT x FROM t"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1) << "rows in the other app's file";
    EXPECT_EQ(rows->first().text(QStringLiteral("x")), QStringLiteral("its own"));
    EXPECT_EQ(this->rows("a.db", "SELECT count(*) AS n FROM t"), (QJsonArray{QJsonObject{{"n", own}}}));
    EXPECT_GE(own, 20 * 10);
}

// The app's folder's path made a FIFO (the folder held, set aside) while
// the page's database is open, new: the calls fail at once, the one that
// would make its log and the one that switches files (closing it, which
// syncs the folder), and nothing waits on the FIFO.
TEST_F(DataBasePlugin, AFifoAtTheAppsFolderFailsTheCallsAtOnce)
{
    ASSERT_EQ(status("execSQL", {"fifo-folder.db", "SELECT 1"}), PluginResult::OK);
    const QByteArray app = QFile::encodeName(folder);
    const QByteArray aside = QFile::encodeName(folder + ".aside");
    ASSERT_EQ(::rename(app.constData(), aside.constData()), 0);
    ASSERT_EQ(::mkfifo(app.constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    const int made = status("execSQL", {"fifo-folder.db", "CREATE TABLE t(x)"});
    const int switched = status("execSQL", {"other.db", "SELECT 1"});
    const qint64 took = clock.elapsed();
    // A writer lets go of a thread that waits on it.
    ::close(::open(app.constData(), O_RDWR | O_NONBLOCK));
    ASSERT_EQ(::unlink(app.constData()), 0);
    ASSERT_EQ(::rename(aside.constData(), app.constData()), 0);
    EXPECT_EQ(made, PluginResult::Error);
    EXPECT_EQ(switched, PluginResult::Error);
    EXPECT_LT(took, 10000) << "a call waited on the FIFO";
    EXPECT_EQ(status("execSQL", {"fifo-folder.db", "CREATE TABLE IF NOT EXISTS t(x)"}), PluginResult::OK);
}

// The program's own database renamed into the app's folder before the
// page's first call, while the program has it closed: the program has
// opened it before, and no page opens it under its new name.
TEST_F(DataBasePlugin, TheProgramsDatabaseRenamedIntoTheAppsFolderIsNotOpened)
{
    const QString program = KZDBManager::databasePath();
    ASSERT_FALSE(KZDBManager::query(QStringLiteral("SELECT count(*) AS n FROM sqlite_master")).isEmpty());
    KZDBManager::closeDB();
    const QByteArray from = QFile::encodeName(program);
    const QByteArray to = QFile::encodeName(folder + "/p.db");
    ASSERT_EQ(::rename(from.constData(), to.constData()), 0);
    const Got got = call("queryByTablesFromJs", {"p.db", "SELECT count(*) AS n FROM sqlite_master"});
    ASSERT_EQ(::rename(to.constData(), from.constData()), 0);
    EXPECT_EQ(got.status, PluginResult::Error) << QJsonDocument(QJsonObject{{"m", got.message}}).toJson().toStdString();
}

class KeyValuePlugin : public WebAppTest {
protected:
    RecordingCommandDelegate delegate;
    KZCDVshareKeyValue plugin{&delegate};

    std::pair<int, QJsonValue> call(const QString &action, const QJsonArray &arguments)
    {
        delegate.answers.clear();
        plugin.handle(PluginCommand("cb", "ShareKeyValue", action, arguments));
        if (delegate.answers.size() != 1)
            return {-1, {}};
        return {delegate.answers.first().result.status(), delegate.answers.first().result.message()};
    }
};

TEST_F(KeyValuePlugin, AKeyIsSavedOnceAndReadByAnyApp)
{
    using Got = std::pair<int, QJsonValue>;
    const QJsonValue none(QJsonValue::Undefined);
    EXPECT_EQ(call("saveKeyValue", {"k", "v"}), Got(PluginResult::OK, QJsonObject{{"result", "(key:k,value:v)"}}));
    EXPECT_EQ(call("saveKeyValue", {"k", "w"}), Got(PluginResult::Error, none));
    EXPECT_EQ(call("readKeyValue", {"k"}), Got(PluginResult::OK, QJsonObject{{"value", "v"}}));
    EXPECT_EQ(call("readKeyValue", {"never"}), Got(PluginResult::Error, none));
    EXPECT_EQ(call("saveKeyValue", {"%1 '", "%2 ''"}),
              Got(PluginResult::OK, QJsonObject{{"result", "(key:%1 ',value:%2 '')"}}));
    EXPECT_EQ(call("readKeyValue", {"%1 '"}), Got(PluginResult::OK, QJsonObject{{"value", "%2 ''"}}));
    GlobalData::shareInstance().openAppId = QStringLiteral("another.app");
    EXPECT_EQ(call("readKeyValue", {"k"}), Got(PluginResult::OK, QJsonObject{{"value", "v"}}));

    for (const QJsonArray &odd : {QJsonArray{}, QJsonArray{"k"}, QJsonArray{1, "v"}, QJsonArray{"k", QJsonObject{}}})
        EXPECT_EQ(call("saveKeyValue", odd), Got(PluginResult::Error, none));
    for (const QJsonArray &odd : {QJsonArray{}, QJsonArray{QJsonValue::Null}})
        EXPECT_EQ(call("readKeyValue", odd), Got(PluginResult::Error, none));
    EXPECT_EQ(KZDBManager::query(QStringLiteral("SELECT * FROM %1").arg(KZDBTables::T_DB_SHAREKEYVALUE)).size(), 2);
}

} // namespace
