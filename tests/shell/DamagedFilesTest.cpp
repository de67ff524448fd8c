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
#include "KZDBManager.h"
#include "KZSettingOperations.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <functional>

namespace {

QStringList asideOf(const QString &path)
{
    const QFileInfo file(path);
    return file.dir().entryList({file.fileName() + QStringLiteral(".damaged-*")},
                                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QString portalPath()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
}

QString inHome(const QString &relative)
{
    return AppPaths::home() + QLatin1Char('/') + relative;
}

// Scratch names of the app's own making, as a kill leaves them.
const QStringList kScratch{
    QStringLiteral("Library/Preferences/UserDefaults.ini.Ab3dE9"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-7"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-7.lock"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-4242-8.x1Y2z3"),
    QStringLiteral("Library/Keychain/") + QString(64, QLatin1Char('a')) + QStringLiteral(".item.Qw3rTy"),
};
// Names that only look like them, and a link with a scratch name.
const QStringList kNotScratch{
    QStringLiteral("Library/Preferences/UserDefaults.ini.keep"),
    QStringLiteral("Library/Preferences/UserDefaults.ini.scratch-notes"),
    QStringLiteral("Library/Preferences/notes.ini.Ab3dE9"),
    QStringLiteral("Library/Keychain/notes.item.Qw3rTy"),
    QStringLiteral("Documents/UserDefaults.ini.Ab3dE9"),
};
const QString kScratchLink = QStringLiteral("Library/Preferences/UserDefaults.ini.Zz9Zz9");

enum class Outcome {
    // Runs, with what was damaged set aside and told once.
    Told,
    // Runs; nothing to tell.
    Runs,
    // Refuses the start, with a message.
    Refused,
};

struct HomeCase {
    const char *name;
    // Damages the home (the test's own, which the program is given).
    std::function<void()> damage;
    Outcome outcome;
    // Told: the item set aside. Refused: what the message names.
    std::function<QString()> item;
    // Refused: the remedy the message gives.
    const char *remedy;
};

void PrintTo(const HomeCase &row, std::ostream *out)
{
    *out << row.name;
}

void fileInPlaceOf(const QString &relative)
{
    ASSERT_TRUE(QDir(inHome(relative)).removeRecursively());
    ASSERT_TRUE(TestKit::writeFile(inHome(relative), "a file\n"));
}

void plantScratch()
{
    for (const QString &name : kScratch + kNotScratch)
        ASSERT_TRUE(TestKit::writeFile(inHome(name), "left\n"));
    ASSERT_TRUE(TestKit::writeFile(inHome(QStringLiteral("outside.txt")), "kept\n"));
    ASSERT_TRUE(QFile::link(inHome(QStringLiteral("outside.txt")), inHome(kScratchLink)));
}

const HomeCase kHomeCases[] = {
    {"DatabaseRandomBytes",
     [] {
         KZDBManager::initDBSettings();
         KZDBManager::closeDB();
         ASSERT_TRUE(TestKit::writeFile(KZDBManager::databasePath(), QByteArray(4096, 'x')));
     },
     Outcome::Told, [] { return KZDBManager::databasePath(); }, ""},
    {"UserFolderIsAFile", [] { fileInPlaceOf(QStringLiteral("Documents/USER_ID")); }, Outcome::Told,
     [] { return inHome(QStringLiteral("Documents/USER_ID")); }, ""},
    {"InstalledAppsFolderIsAFile", [] { fileInPlaceOf(QStringLiteral("Documents/LocalAppFile")); }, Outcome::Told,
     [] { return inHome(QStringLiteral("Documents/LocalAppFile")); }, ""},
    {"ScratchFilesOfAKilledWrite", plantScratch, Outcome::Runs, [] { return QString(); }, ""},
    {"PreferencesIsAFile", [] { fileInPlaceOf(QStringLiteral("Library/Preferences")); }, Outcome::Refused,
     [] { return inHome(QStringLiteral("Library/Preferences")); }, "move it out of the way"},
    {"KeychainIsAFile", [] { fileInPlaceOf(QStringLiteral("Library/Keychain")); }, Outcome::Refused,
     [] { return inHome(QStringLiteral("Library/Keychain")); }, "move it out of the way"},
    {"DocumentsIsAFile", [] { fileInPlaceOf(QStringLiteral("Documents")); }, Outcome::Refused,
     [] { return inHome(QStringLiteral("Documents")); }, "move it out of the way"},
    {"CachesIsAFile", [] { fileInPlaceOf(QStringLiteral("Library/Caches")); }, Outcome::Refused,
     [] { return inHome(QStringLiteral("Library/Caches")); }, "move it out of the way"},
    // Left by an instance on another machine (a home on shared storage):
    // whether it still runs cannot be told from here.
    {"LockOfAnotherMachine",
     [] {
         ASSERT_TRUE(TestKit::writeFile(inHome(QLatin1String(InstanceLock::kFileName)),
                                        "1\nportal\nfar-host\n" + QByteArray(32, 'f') + "\nboot\n"));
     },
     Outcome::Refused, [] { return inHome(QLatin1String(InstanceLock::kFileName)); },
     "If no instance runs on far-host with this home, remove"},
    // A pinned-certificate path cut short.
    {"ConfigurationCutShort",
     [] { ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(), "[platform]\npinnedCertificates=/etc/portal/pi")); },
     Outcome::Refused, [] { return AppConfig::defaultPath(); }, "cut short"},
};

class DamagedHomeTest : public FreshHomeTest, public ::testing::WithParamInterface<HomeCase> {
protected:
    void TearDown() override { KZDBManager::closeDB(); }

    QString trace() const { return home.path() + QStringLiteral("/launch-trace.txt"); }
    QStringList steps() const { return QString::fromUtf8(TestKit::readFile(trace())).split(u'\n', Qt::SkipEmptyParts); }

    void start(QProcess &app)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace());
        environment.remove(QStringLiteral("PORTAL_HOME"));
        app.setProcessEnvironment(environment);
        app.start(portalPath(), {QStringLiteral("--home"), home.path()});
    }
};

} // namespace

TEST_P(DamagedHomeTest, TheProgramMendsWhatIsItsOwnAndNamesTheRest)
{
    const HomeCase &row = GetParam();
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
    if (row.outcome == Outcome::Refused) {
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
    if (row.outcome == Outcome::Told) {
        ASSERT_TRUE(TestKit::waitUntil([&] { return steps().contains(QStringLiteral("setAsideTold")); }));
    }
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitCode(), 0);

    const QStringList lines = steps();
    if (row.outcome == Outcome::Runs) {
        EXPECT_FALSE(lines.contains(QStringLiteral("setAsideTold")));
        for (const QString &name : kScratch)
            EXPECT_FALSE(QFileInfo::exists(inHome(name))) << name.toStdString() << " was left";
        for (const QString &name : kNotScratch)
            EXPECT_TRUE(QFileInfo::exists(inHome(name))) << name.toStdString() << " is not the app's to remove";
        EXPECT_TRUE(QFileInfo(inHome(kScratchLink)).isSymLink()) << "a link is never removed";
        EXPECT_EQ(TestKit::readFile(inHome(QStringLiteral("outside.txt"))), "kept\n");
        return;
    }
    EXPECT_EQ(lines.count(QStringLiteral("setAsideTold")), 1);
    EXPECT_GT(lines.indexOf(QStringLiteral("setAsideTold")), lines.indexOf(QStringLiteral("windowShown")));
    const QStringList aside = asideOf(item);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestKit::readFile(QFileInfo(item).dir().filePath(aside.first())), damagedBytes);
    EXPECT_TRUE(QFileInfo(KZDBManager::databasePath()).isFile()) << "the program made its database";
    KZDBManager::initDBSettings();
    EXPECT_FALSE(KZSettingOperations::querySettingDBData().isEmpty()) << "with fresh tables";
    EXPECT_TRUE(asideOf(item).size() == 1 && DamagedFiles::takeNotices().isEmpty()) << "and they are sound";
}

INSTANTIATE_TEST_SUITE_P(Homes, DamagedHomeTest, ::testing::ValuesIn(kHomeCases), TestKit::RowName());

// Scratch files are removed only by the instance that holds the home: a
// second start, refused, leaves those of the running one alone.
TEST_F(FreshHomeTest, ScratchFilesOfARunningInstanceAreLeftAlone)
{
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    InstanceLock running(home.path());
    ASSERT_TRUE(running.tryLock());
    plantScratch();

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.remove(QStringLiteral("PORTAL_HOME"));
    second.setProcessEnvironment(environment);
    second.start(portalPath(), {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(
        errors.contains(QStringLiteral("another instance (process %1)").arg(QCoreApplication::applicationPid())))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(running.fileName())) << errors.toStdString();
    for (const QString &name : kScratch)
        EXPECT_TRUE(QFileInfo::exists(inHome(name))) << name.toStdString();
}
