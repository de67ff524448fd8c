// The program started on a damaged home, as the user would start it. A store
// or a folder of its own that is damaged (a database that is no database, a
// file where its user folder or its installed apps' folder must be) is set
// aside, made anew and told once, over the first window. Scratch files that a
// killed write left are removed, and only those. What the program cannot mend
// itself (a file where a folder of the home's layout must be, the lock of an
// instance on another machine, a configuration cut short) refuses the start
// with a message that names the exact path and what to do.

#include "DamagedFiles.h"
#include "AppConfig.h"
#include "InstanceLock.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZSettingOperations.h"
#include "SqliteDatabase.h"
#include "TestKit.h"
#include "UserEnvironment.h"
#include "VfsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>

#include <functional>

namespace {

QStringList damagedAsideOf(const QString &path)
{
    const QFileInfo file(path);
    return file.dir().entryList({file.fileName() + QStringLiteral(".damaged-*")},
                                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QString damagedPortalPath()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
}

QString inDamagedHome(const QString &relative)
{
    return AppPaths::home() + QLatin1Char('/') + relative;
}

// Scratch names of the app's own making, as a kill leaves them.
const QStringList kScratchNames{
    QStringLiteral("Library/Preferences/UserDefaults.ini.Ab3dE9"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-7"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-7.lock"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-8.x1Y2z3"),
    QStringLiteral("Library/Preferences/DamagedNotices.txt.Ab3dE9"),
    QStringLiteral("Library/Keychain/") + QString(64, QLatin1Char('a')) + QStringLiteral(".item.Qw3rTy"),
    QStringLiteral("Documents/USER_ID/pkid.plist.Ab3dE9"),
    QStringLiteral("Documents/ContentCompression/.0123456789abcdef0123456789abcdef.part"),
    QStringLiteral("Documents/ContentCompression/.0123456789abcdef0123456789abcdef.part.x1Y2z3"),
    QStringLiteral("Documents/client.p12.Qw3rTy"),
    QStringLiteral("tmp/salvage-Ab3dE9.sqlite"),
    QStringLiteral("tmp/salvage-Ab3dE9.sqlite-journal"),
};
// Names that only look like them, and a link with a scratch name.
const QStringList kNotScratchNames{
    QStringLiteral("Library/Preferences/UserDefaults.ini.keep"),
    QStringLiteral("Library/Preferences/DamagedNotices.txt.keep"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-notes"),
    QStringLiteral("Library/Preferences/notes.ini.Ab3dE9"),
    QStringLiteral("Library/Keychain/notes.item.Qw3rTy"),
    QStringLiteral("Documents/UserDefaults.ini.Ab3dE9"),
    QStringLiteral("Documents/USER_ID/pkid.plist.old"),
    QStringLiteral("Documents/ContentCompression/.notes.part"),
    QStringLiteral("Documents/ContentCompression/1ContentCompression.jpeg"),
    QStringLiteral("Documents/client.p12.bak"),
    QStringLiteral("Documents/USER_ID/client.p12.Qw3rTy"),
    // One character more or less than the six of a scratch suffix.
    QStringLiteral("Library/Preferences/UserDefaults.ini.backup1"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.Ab3dE"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-8.x1Y2z3Q"),
    QStringLiteral("Library/Keychain/") + QString(64, QLatin1Char('a')) + QStringLiteral(".item.Qw3rTy12"),
    QStringLiteral("Documents/USER_ID/pkid.plist.Ab3dE9x"),
    QStringLiteral("Documents/ContentCompression/.0123456789abcdef0123456789abcdef.part.x1Y2z3Q"),
    QStringLiteral("Documents/client.p12.Qw3rTyZ"),
    QStringLiteral("tmp/salvage-Ab3dE9.sqlite-wal"),
    QStringLiteral("tmp/salvage-Ab3dE.sqlite"),
    QStringLiteral("tmp/notes.sqlite"),
    QStringLiteral("Documents/USER_ID/salvage-Ab3dE9.sqlite"),
};
const QString kScratchLink = QStringLiteral("Library/Preferences/UserDefaults.ini.Zz9Zz9");

enum class HomeOutcome {
    // Runs, with what was damaged set aside and told once.
    Told,
    // Runs; nothing to tell.
    Runs,
    // Refuses the start, with a message.
    Refused,
};

struct DamagedHomeCase {
    const char *name;
    // Damages the home (the test's own, which the program is given).
    std::function<void()> damage;
    HomeOutcome outcome;
    // Told: the item set aside. Refused: what the message names.
    std::function<QString()> item;
    // Refused: the remedy the message gives.
    const char *remedy;
    // Runs or Told: what else must hold once the program has run.
    std::function<void()> afterwards = [] {};
};

void PrintTo(const DamagedHomeCase &row, std::ostream *out)
{
    *out << row.name;
}

void putFileInPlaceOf(const QString &relative)
{
    ASSERT_TRUE(QDir(inDamagedHome(relative)).removeRecursively());
    ASSERT_TRUE(TestKit::writeFile(inDamagedHome(relative), "a file\n"));
}

void plantScratchFiles()
{
    for (const QString &name : kScratchNames + kNotScratchNames)
        ASSERT_TRUE(TestKit::writeFile(inDamagedHome(name), "left\n"));
    ASSERT_TRUE(TestKit::writeFile(inDamagedHome(QStringLiteral("outside.txt")), "kept\n"));
    ASSERT_TRUE(QFile::link(inDamagedHome(QStringLiteral("outside.txt")), inDamagedHome(kScratchLink)));
}

void scratchFilesWentAndTheRestStayed()
{
    for (const QString &name : kScratchNames)
        EXPECT_FALSE(QFileInfo::exists(inDamagedHome(name))) << name.toStdString() << " was left";
    for (const QString &name : kNotScratchNames)
        EXPECT_TRUE(QFileInfo::exists(inDamagedHome(name))) << name.toStdString() << " is not the app's to remove";
    EXPECT_TRUE(QFileInfo(inDamagedHome(kScratchLink)).isSymLink()) << "a link is never removed";
    EXPECT_EQ(TestKit::readFile(inDamagedHome(QStringLiteral("outside.txt"))), "kept\n");
}

// A link in place of a file or folder of the program's own.
void putLinkInPlaceOf(const QString &relative, const QString &target)
{
    ASSERT_TRUE(QDir(inDamagedHome(relative)).removeRecursively());
    QFile::remove(inDamagedHome(relative));
    ASSERT_TRUE(QFile::link(target, inDamagedHome(relative)));
}

// A folder beside the home, out of it.
QString outsideTheHome()
{
    return QFileInfo(AppPaths::home()).path() + QStringLiteral("/outside");
}

// The user's own folder outside Documents, with files of scratch names.
const QString kOutsideFolder = QStringLiteral("elsewhere");
const QStringList kOutsideFiles{QStringLiteral("pkid.plist.Ab3dE9"), QStringLiteral("IMDB.sqlite")};

void linkUserFolderOut()
{
    for (const QString &name : kOutsideFiles)
        ASSERT_TRUE(TestKit::writeFile(inDamagedHome(kOutsideFolder + QLatin1Char('/') + name), "theirs\n"));
    putLinkInPlaceOf(QStringLiteral("Documents/USER_ID"), inDamagedHome(kOutsideFolder));
}

// Neither removed through the link nor used: the program's files are made
// in a folder of its own.
void outsideFolderUntouched()
{
    const QStringList names = QDir(inDamagedHome(kOutsideFolder)).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), QSet<QString>(kOutsideFiles.begin(), kOutsideFiles.end()));
    for (const QString &name : kOutsideFiles)
        EXPECT_EQ(TestKit::readFile(inDamagedHome(kOutsideFolder + QLatin1Char('/') + name)), "theirs\n");
    const QFileInfo user(inDamagedHome(QStringLiteral("Documents/USER_ID")));
    EXPECT_TRUE(user.isDir() && !user.isSymLink());
}

constexpr int kSharedKeys = 400;

// A database whose list of tables lost its first leaf: the entries on its
// other pages still read, and the app's tables on it are found by their
// pages.
void damageListOfTables()
{
    KZDBManager::initDBSettings();
    ASSERT_TRUE(KZAppOperations::recordInstall(QStringLiteral("app.one"), QStringLiteral("2049:1001")));
    ASSERT_TRUE(KZDBManager::transaction([](SqliteDatabase &db) {
        bool ok = true;
        for (int n = 0; ok && n < kSharedKeys; ++n)
            ok = db.execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES (?, ?)",
                            {QStringLiteral("key%1").arg(n), QString(60, QLatin1Char('v'))});
        return ok;
    }));
    KZDBManager::closeDB();
    qint64 page = 0;
    {
        SqliteDatabase look;
        ASSERT_TRUE(look.openReadOnly(KZDBManager::databasePath()));
        const auto leaves =
            look.query("SELECT pageno FROM dbstat WHERE name = 'sqlite_schema' AND pagetype = 'leaf' ORDER BY path");
        ASSERT_TRUE(leaves && leaves->size() > 1);
        page = leaves->first().integer("pageno");
        const auto cells = look.query("SELECT ncell FROM dbstat WHERE name = 'sqlite_schema' AND pageno = ?", {page});
        const auto rank = look.query("SELECT count(*) AS n FROM sqlite_master WHERE rowid < (SELECT rowid FROM "
                                     "sqlite_master WHERE name = 'T_DB_APP_INSTALL')");
        ASSERT_TRUE(cells && cells->size() == 1 && rank && rank->size() == 1);
        ASSERT_GE(rank->first().integer("n"), cells->first().integer("ncell")) << "the install records' entry reads";
    }
    QByteArray bytes = TestKit::readFile(KZDBManager::databasePath());
    for (qint64 at = (page - 1) * 4096; at < page * 4096; ++at)
        bytes[at] = char(at * 7 + 3);
    ASSERT_TRUE(TestKit::writeFile(KZDBManager::databasePath(), bytes));
}

const DamagedHomeCase kDamagedHomeCases[] = {
    {"DatabaseListOfTablesLeaf", damageListOfTables, HomeOutcome::Told, [] { return KZDBManager::databasePath(); }, "",
     [] {
         EXPECT_EQ(KZDBManager::query("SELECT count(*) AS n FROM T_DB_SHAREKEYVALUE").value(0).integer("n"),
                   kSharedKeys);
         EXPECT_EQ(KZAppOperations::recordedInstall(QStringLiteral("app.one")), QStringLiteral("2049:1001"));
         EXPECT_TRUE(QDir(inDamagedHome(QStringLiteral("tmp"))).isEmpty()) << "the salvage's copy went";
     }},
    {"DatabaseRandomBytes",
     [] {
         KZDBManager::initDBSettings();
         KZDBManager::closeDB();
         ASSERT_TRUE(TestKit::writeFile(KZDBManager::databasePath(), QByteArray(4096, 'x')));
     },
     HomeOutcome::Told, [] { return KZDBManager::databasePath(); }, ""},
    {"UserFolderIsAFile", [] { putFileInPlaceOf(QStringLiteral("Documents/USER_ID")); }, HomeOutcome::Told,
     [] { return inDamagedHome(QStringLiteral("Documents/USER_ID")); }, ""},
    {"InstalledAppsFolderIsAFile", [] { putFileInPlaceOf(QStringLiteral("Documents/LocalAppFile")); },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/LocalAppFile")); }, ""},
    {"UserFolderLinksNowhere",
     [] { putLinkInPlaceOf(QStringLiteral("Documents/USER_ID"), inDamagedHome(QStringLiteral("gone"))); },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/USER_ID")); }, ""},
    // Refused rather than used: the user folder is the program's own.
    {"UserFolderLinksOutOfDocuments", linkUserFolderOut, HomeOutcome::Told,
     [] { return inDamagedHome(QStringLiteral("Documents/USER_ID")); }, "", outsideFolderUntouched},
    {"InstalledAppsFolderLinksNowhere",
     [] { putLinkInPlaceOf(QStringLiteral("Documents/LocalAppFile"), inDamagedHome(QStringLiteral("gone"))); },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/LocalAppFile")); }, ""},
    {"InstalledAppsFolderLinksOutOfDocuments",
     [] {
         ASSERT_TRUE(QDir().mkpath(inDamagedHome(kOutsideFolder)));
         putLinkInPlaceOf(QStringLiteral("Documents/LocalAppFile"), inDamagedHome(kOutsideFolder));
     },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/LocalAppFile")); }, ""},
    {"FileStoreLinksNowhere",
     [] { putLinkInPlaceOf(QStringLiteral("Documents/vfs"), inDamagedHome(QStringLiteral("gone"))); },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/vfs")); }, ""},
    {"FileStoreLinksOutOfDocuments",
     [] {
         ASSERT_TRUE(TestKit::writeFile(inDamagedHome(QStringLiteral("store")), "theirs\n"));
         putLinkInPlaceOf(QStringLiteral("Documents/vfs"), inDamagedHome(QStringLiteral("store")));
     },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/vfs")); }, "",
     [] { EXPECT_EQ(TestKit::readFile(inDamagedHome(QStringLiteral("store"))), "theirs\n"); }},
    // Inside Documents, to another of the program's own: the store would
    // fail every call.
    {"FileStoreLinksToTheUserFolder",
     [] {
         ASSERT_TRUE(QDir().mkpath(inDamagedHome(QStringLiteral("Documents/USER_ID"))));
         putLinkInPlaceOf(QStringLiteral("Documents/vfs"), inDamagedHome(QStringLiteral("Documents/USER_ID")));
     },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Documents/vfs")); }, "",
     [] {
         const QFileInfo user(inDamagedHome(QStringLiteral("Documents/USER_ID")));
         EXPECT_TRUE(user.isDir() && !user.isSymLink());
         EXPECT_FALSE(QFileInfo(inDamagedHome(QStringLiteral("Documents/vfs"))).isSymLink());
     }},
    // A database of the user's own elsewhere, sound: neither used nor written.
    {"DatabaseLinksOutOfDocuments",
     [] {
         KZDBManager::initDBSettings();
         KZDBManager::closeDB();
         const QString outside = inDamagedHome(kOutsideFolder + QStringLiteral("/theirs.sqlite"));
         ASSERT_TRUE(QDir().mkpath(inDamagedHome(kOutsideFolder)));
         ASSERT_TRUE(QFile::rename(KZDBManager::databasePath(), outside));
         ASSERT_TRUE(QFile::link(outside, KZDBManager::databasePath()));
     },
     HomeOutcome::Told, [] { return KZDBManager::databasePath(); }, "",
     [] { EXPECT_FALSE(QFileInfo(KZDBManager::databasePath()).isSymLink()); }},
    // The keychain's folder out of the home: no item read or written there.
    {"KeychainLinksOutOfTheHome",
     [] {
         ASSERT_TRUE(QDir().mkpath(outsideTheHome()));
         ASSERT_TRUE(QDir(inDamagedHome(QStringLiteral("Library/Keychain"))).removeRecursively());
         ASSERT_TRUE(QFile::link(outsideTheHome(), inDamagedHome(QStringLiteral("Library/Keychain"))));
     },
     HomeOutcome::Told, [] { return inDamagedHome(QStringLiteral("Library/Keychain")); }, "",
     [] {
         EXPECT_TRUE(QDir(outsideTheHome()).isEmpty()) << "nothing written out of the home";
         const QFileInfo keychain(inDamagedHome(QStringLiteral("Library/Keychain")));
         EXPECT_TRUE(keychain.isDir() && !keychain.isSymLink());
     }},
    {"ScratchFilesOfAKilledWrite", plantScratchFiles, HomeOutcome::Runs, [] { return QString(); }, "",
     scratchFilesWentAndTheRestStayed},
    {"PreferencesIsAFile", [] { putFileInPlaceOf(QStringLiteral("Library/Preferences")); }, HomeOutcome::Refused,
     [] { return inDamagedHome(QStringLiteral("Library/Preferences")); }, "move it out of the way"},
    {"KeychainIsAFile", [] { putFileInPlaceOf(QStringLiteral("Library/Keychain")); }, HomeOutcome::Refused,
     [] { return inDamagedHome(QStringLiteral("Library/Keychain")); }, "move it out of the way"},
    {"DocumentsIsAFile", [] { putFileInPlaceOf(QStringLiteral("Documents")); }, HomeOutcome::Refused,
     [] { return inDamagedHome(QStringLiteral("Documents")); }, "move it out of the way"},
    {"CachesIsAFile", [] { putFileInPlaceOf(QStringLiteral("Library/Caches")); }, HomeOutcome::Refused,
     [] { return inDamagedHome(QStringLiteral("Library/Caches")); }, "move it out of the way"},
    {"WebEngineIsAFile", [] { putFileInPlaceOf(QStringLiteral("Library/WebEngine")); }, HomeOutcome::Refused,
     [] { return inDamagedHome(QStringLiteral("Library/WebEngine")); }, "move it out of the way"},
    // Left by an instance on another machine (a home on shared storage):
    // whether it still runs cannot be told from here.
    {"LockOfAnotherMachine",
     [] {
         ASSERT_TRUE(TestKit::writeFile(inDamagedHome(QLatin1String(InstanceLock::kFileName)),
                                        "1\nportal\nfar-host\n" + QByteArray(32, 'f') + "\nboot\n"));
     },
     HomeOutcome::Refused, [] { return inDamagedHome(QLatin1String(InstanceLock::kFileName)); },
     "If no instance runs on far-host with this home, remove"},
    // A pinned-certificate path cut short.
    {"ConfigurationCutShort",
     [] { ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(), "[platform]\npinnedCertificates=/etc/portal/pi")); },
     HomeOutcome::Refused, [] { return AppConfig::defaultPath(); }, "cut short"},
};

class DamagedHomeTest : public FreshHomeTest, public ::testing::WithParamInterface<DamagedHomeCase> {
protected:
    void TearDown() override { KZDBManager::closeDB(); }

    QString trace() const { return home.path() + QStringLiteral("/launch-trace.txt"); }
    QStringList steps() const { return QString::fromUtf8(TestKit::readFile(trace())).split(u'\n', Qt::SkipEmptyParts); }

    void start(QProcess &app)
    {
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace());
        environment.remove(QStringLiteral("PORTAL_HOME"));
        app.setProcessEnvironment(environment);
        app.start(damagedPortalPath(), {QStringLiteral("--home"), home.path()});
    }
};

} // namespace

TEST_P(DamagedHomeTest, TheProgramMendsWhatIsItsOwnAndNamesTheRest)
{
    const DamagedHomeCase &row = GetParam();
    // No platform: its requests fail at once.
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    row.damage();
    if (HasFatalFailure())
        return;
    const QString item = row.item();
    const QByteArray damagedBytes = item.isEmpty() || QFileInfo(item).isDir() ? QByteArray() : TestKit::readFile(item);

    QProcess app;
    start(app);
    ASSERT_TRUE(app.waitForStarted());
    if (row.outcome == HomeOutcome::Refused) {
        ASSERT_TRUE(app.waitForFinished(15000));
        EXPECT_EQ(app.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
        EXPECT_TRUE(errors.contains(item)) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QLatin1String(row.remedy))) << errors.toStdString();
        EXPECT_EQ(TestKit::readFile(item), damagedBytes) << "left as it is";
        return;
    }
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return steps().contains(QStringLiteral("badgeCleared")); }, std::chrono::seconds(20)))
        << steps().join(u' ').toStdString();
    if (row.outcome == HomeOutcome::Told) {
        ASSERT_TRUE(TestKit::waitUntil([&] { return steps().contains(QStringLiteral("setAsideTold")); }));
    }
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitCode(), 0);

    const QStringList lines = steps();
    row.afterwards();
    if (row.outcome == HomeOutcome::Runs) {
        EXPECT_FALSE(lines.contains(QStringLiteral("setAsideTold")));
        return;
    }
    EXPECT_EQ(lines.count(QStringLiteral("setAsideTold")), 1);
    EXPECT_GT(lines.indexOf(QStringLiteral("setAsideTold")), lines.indexOf(QStringLiteral("windowShown")));
    const QStringList aside = damagedAsideOf(item);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestKit::readFile(QFileInfo(item).dir().filePath(aside.first())), damagedBytes);
    EXPECT_TRUE(QFileInfo(KZDBManager::databasePath()).isFile()) << "the program made its database";
    KZDBManager::initDBSettings();
    EXPECT_FALSE(KZSettingOperations::querySettingDBData().isEmpty()) << "with fresh tables";
    EXPECT_TRUE(damagedAsideOf(item).size() == 1 && DamagedFiles::takeNotices().isEmpty()) << "and they are sound";
}

INSTANTIATE_TEST_SUITE_P(Homes, DamagedHomeTest, ::testing::ValuesIn(kDamagedHomeCases), TestKit::RowName());

// Scratch files are removed only by the instance that holds the home: a
// second start, refused, leaves those of the running one alone.
TEST_F(FreshHomeTest, ScratchFilesOfARunningInstanceAreLeftAlone)
{
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    InstanceLock running(home.path());
    ASSERT_TRUE(running.tryLock());
    plantScratchFiles();

    QProcess second;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.remove(QStringLiteral("PORTAL_HOME"));
    second.setProcessEnvironment(environment);
    second.start(damagedPortalPath(), {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(
        errors.contains(QStringLiteral("another instance (process %1)").arg(QCoreApplication::applicationPid())))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(running.fileName())) << errors.toStdString();
    for (const QString &name : kScratchNames)
        EXPECT_TRUE(QFileInfo::exists(inDamagedHome(name))) << name.toStdString();
}

// A start killed right after it set a damaged link aside, before it could
// tell: the next start tells it.
TEST_F(FreshHomeTest, ANoticeOutlivesAKillRightAfterItsSetAside)
{
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    const QString item = inDamagedHome(QStringLiteral("Documents/USER_ID"));
    auto start = [&](QProcess &app, const QString &trace) {
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace);
        environment.remove(QStringLiteral("PORTAL_HOME"));
        app.setProcessEnvironment(environment);
        app.start(damagedPortalPath(), {QStringLiteral("--home"), home.path()});
        return app.waitForStarted();
    };
    auto steps = [](const QString &trace) {
        return QString::fromUtf8(TestKit::readFile(trace)).split(u'\n', Qt::SkipEmptyParts);
    };
    // Killed as soon as the link is aside; again when it was told first.
    bool killedUntold = false;
    for (int attempt = 0; attempt < 5 && !killedUntold; ++attempt) {
        for (const QString &aside : damagedAsideOf(item))
            QFile::remove(QFileInfo(item).dir().filePath(aside));
        putLinkInPlaceOf(QStringLiteral("Documents/USER_ID"), inDamagedHome(QStringLiteral("gone")));
        const QString trace = home.path() + QStringLiteral("/killed-trace-%1.txt").arg(attempt);
        QProcess app;
        ASSERT_TRUE(start(app, trace));
        ASSERT_TRUE(TestKit::waitUntil([&] { return !damagedAsideOf(item).isEmpty(); }, std::chrono::seconds(20)));
        app.kill();
        ASSERT_TRUE(app.waitForFinished(15000));
        killedUntold = !steps(trace).contains(QStringLiteral("setAsideTold"));
    }
    ASSERT_TRUE(killedUntold) << "every start told before it was killed";

    const QString trace = home.path() + QStringLiteral("/next-trace.txt");
    QProcess next;
    ASSERT_TRUE(start(next, trace));
    EXPECT_TRUE(TestKit::waitUntil([&] { return steps(trace).contains(QStringLiteral("setAsideTold")); },
                                   std::chrono::seconds(20)))
        << steps(trace).join(u' ').toStdString();
    next.terminate();
    ASSERT_TRUE(next.waitForFinished(15000));
    EXPECT_EQ(steps(trace).count(QStringLiteral("setAsideTold")), 1);
}

// The home a start of an earlier tree left, killed between the last two
// steps of the file store's open: the store's notice noted in the home's
// list, and still kept beside the store, which that start was to remove.
// The next start tells it once, over the first window, and lets the file
// beside the store go first, so that no later open of the store tells it
// again.
TEST_F(FreshHomeTest, AStoreNoticeAnEarlierTreeLeftInTwoPlacesIsToldOnce)
{
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    const QString store = inDamagedHome(QStringLiteral("Documents/vfs"));
    const QString kept = store + QStringLiteral(".notice");
    {
        VfsStore replaced;
        ASSERT_EQ(replaced.vfsInit(store), vfs::Done);
        ASSERT_EQ(replaced.vfsWrite("a", "before", 0), vfs::Done);
    }
    ASSERT_TRUE(TestKit::writeFile(kept, "it is cut short"));
    DamagedFiles::tell(QStringLiteral("应用共享的文件存储已损坏并已重建，应用保存的文件可能已丢失。"));
    const QString notices =
        inDamagedHome(QStringLiteral("Library/Preferences/") + QLatin1String(DamagedFiles::kNoticesFileName));
    ASSERT_TRUE(QFileInfo::exists(notices));

    const QString trace = home.path() + QStringLiteral("/launch-trace.txt");
    const auto steps = [&] { return QString::fromUtf8(TestKit::readFile(trace)).split(u'\n', Qt::SkipEmptyParts); };
    QProcess app;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace);
    environment.remove(QStringLiteral("PORTAL_HOME"));
    app.setProcessEnvironment(environment);
    app.start(damagedPortalPath(), {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(app.waitForStarted());
    EXPECT_TRUE(
        TestKit::waitUntil([&] { return steps().contains(QStringLiteral("setAsideTold")); }, std::chrono::seconds(20)))
        << steps().join(u' ').toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(steps().count(QStringLiteral("setAsideTold")), 1);
    EXPECT_FALSE(QFileInfo::exists(notices)) << "taken";
    EXPECT_FALSE(QFileInfo::exists(kept) || QFileInfo(kept).isSymLink()) << "gone with it";

    // The store's first use, in a later run: its files, and nothing to tell.
    VfsStore next;
    ASSERT_EQ(next.vfsInit(store), vfs::Done);
    QByteArray data;
    EXPECT_EQ(next.vfsRead("a", &data), vfs::Done);
    EXPECT_EQ(data, "before");
    EXPECT_TRUE(DamagedFiles::takeNotices().isEmpty());
}
