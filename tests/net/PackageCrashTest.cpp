// Updates killed at many points: a child process installs a new version over
// an installed one and is killed after a chosen number of file system
// changes; the next start's repair must leave the old version whole or the
// new one whole with its bridge script, and no scratch behind. Uninstalls,
// and installs over a folder that is not the app's, killed the same way:
// the app is whole with its record or gone with it, and what stood at its
// path is never lost.

#include "AppPaths.h"
#include "InstallFolders.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"
#include "KZFileManager.h"
#include "PowerCutDisk.h"
#include "TestKit.h"
#include "UserEnvironment.h"
#include "ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <set>

namespace {

using TestKit::PowerCutDisk;
using TestKit::reachedSets;
using testplatform::ZipWriter;

const QString kAppId = QStringLiteral("crash.test.app");

QByteArray package(const QString &version)
{
    ZipWriter zip;
    zip.addDirectory(QStringLiteral("top/"))
        .addFile(QStringLiteral("top/config.xml"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<widget><appid>%1</appid>"
                                "<appname>崩溃%2</appname><version>%2</version></widget>")
                     .arg(kAppId, version)
                     .toUtf8())
        .addFile(QStringLiteral("top/index.html"), "<html><body>" + version.toUtf8() + "</body></html>")
        .addFile(QStringLiteral("top/js/app.js"), "var version = '" + version.toUtf8() + "';\n")
        .addFile(QStringLiteral("top/only-") + version + QStringLiteral(".txt"), QByteArray(3000, 'v'));
    return zip.bytes();
}

// Relative path to content ("/" at the end for a folder) of a whole tree.
using Tree = std::map<QString, QByteArray>;

Tree treeOf(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            tree[relative + QLatin1Char('/')] = QByteArray();
        else
            tree[relative] = TestKit::readFile(path);
    }
    return tree;
}

// Runs the child; true when it was killed at its stop (false: it ended).
bool runCrashChild(const char *kind, const QString &package, const QString &stop, QByteArray *output)
{
    QProcess child;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("PORTAL_BUNDLE"), AppPaths::bundle());
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool killed = false;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        *output += child.readAllStandardOutput();
        if (output->contains("K\n") && !killed) {
            killed = true;
            child.kill(); // SIGKILL, at the change it stopped after
        }
    });
    child.start(QStringLiteral(PKG_CRASH_INSTALLER),
                {AppPaths::home(), QString::fromLatin1(kind), package, kAppId, stop});
    EXPECT_TRUE(child.waitForStarted(10000));
    EXPECT_TRUE(TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    *output += child.readAllStandardOutput();
    return killed;
}

// Every change when there are few, else a seeded sample of them.
std::vector<int> killPoints(int changes, unsigned seed)
{
    std::vector<int> points;
    for (int n = 1; n <= changes; ++n)
        points.push_back(n);
    constexpr size_t kMostRuns = 45;
    if (points.size() > kMostRuns) {
        std::shuffle(points.begin(), points.end(), std::mt19937(seed));
        points.resize(kMostRuns);
        std::sort(points.begin(), points.end());
    }
    return points;
}

enum class Kind { Catalogue, Local };

struct CrashCase {
    const char *name;
    Kind kind;
};

void PrintTo(const CrashCase &c, std::ostream *out)
{
    *out << c.name;
}

class PackageCrash : public FreshHomeTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    void SetUp() override
    {
        // As a start does before its repair: the children find the program's
        // database as this process reads it (and so the install records).
        KZDBManager::initDBSettings();
        oldZip = home.path() + QStringLiteral("/old.zip");
        ASSERT_TRUE(TestKit::writeFile(oldZip, package(QStringLiteral("1.0"))));
        newBytes = package(QStringLiteral("2.0"));
        ASSERT_TRUE(QDir().mkpath(TestKit::inDocuments(QStringLiteral("LocalAppFile"))));
    }

    // The old version installed, nothing else: the state before each run.
    void reset()
    {
        QDir(TestKit::inDocuments(kAppId)).removeRecursively();
        QDir(TestKit::inDocuments("." + kAppId + ".replaced")).removeRecursively();
        QDir(KZDownLoadManager::downloadRootPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(KZDownLoadManager::downloadRootPath()));
        const std::optional<QString> unzipPath = KZDownLoadManager::createUnZipPathWithAppId(kAppId);
        ASSERT_TRUE(unzipPath);
        ASSERT_TRUE(KZDownLoadManager::unZipFileWithPath(oldZip, *unzipPath, kAppId));
        ASSERT_TRUE(KZFileManager::removeDownloadFile(kAppId));
        // Where the update's package lies when its installation starts.
        if (GetParam().kind == Kind::Catalogue) {
            const std::optional<QString> target = KZDownLoadManager::getDownLoadPathWithAppId(kAppId);
            ASSERT_TRUE(target);
            newZip = *target;
        } else {
            newZip = TestKit::inDocuments(QStringLiteral("LocalAppFile/crash.zip"));
        }
        ASSERT_TRUE(TestKit::writeFile(newZip, newBytes));
    }

    // Runs the child; true when it was killed at its stop (false: it ended).
    bool runChild(int stopAfter, QByteArray *output) { return runChild(QString::number(stopAfter), output); }
    bool runChild(const QString &stop, QByteArray *output)
    {
        return runChild(GetParam().kind == Kind::Catalogue ? "catalogue" : "local", stop, output);
    }
    bool runChild(const char *kind, const QString &stop, QByteArray *output)
    {
        return runCrashChild(kind, newZip, stop, output);
    }

    // What the next start finds after the repair; the package from the
    // device stays where the user put it.
    void expectNoScratch(const std::string &where)
    {
        EXPECT_TRUE(QDir(KZDownLoadManager::downloadRootPath()).isEmpty()) << where;
        EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments(QStringLiteral("LocalAppFile/LocalAppFile")))) << where;
        EXPECT_FALSE(QFileInfo::exists(TestKit::inDocuments("." + kAppId + ".replaced"))) << where;
        EXPECT_TRUE(QDir(AppPaths::documents())
                        .entryList({QLatin1String(InstallFolders::kKeptPrefix) + QLatin1Char('*')},
                                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                        .isEmpty())
            << where << ": a piece of the old version kept";
        if (GetParam().kind == Kind::Local) {
            EXPECT_EQ(TestKit::readFile(newZip), newBytes) << where;
        }
    }

    QString oldZip;
    QString newZip;
    QByteArray newBytes;
};

TEST_P(PackageCrash, KilledAnywhereTheAppIsOldOrNewWholeWithItsScript)
{
    const QByteArray script =
        TestKit::readFile(AppPaths::bundleFile(QLatin1String(KZFileManager::kBridgeScriptBundlePath)));
    ASSERT_FALSE(script.isEmpty());

    // A run to the end: the new version and the number of changes it makes.
    ASSERT_NO_FATAL_FAILURE(reset());
    const Tree oldTree = treeOf(TestKit::inDocuments(kAppId));
    ASSERT_EQ(oldTree.at(QStringLiteral("hybrid.js")), script);
    QByteArray output;
    ASSERT_FALSE(runChild(0, &output));
    int changes = 0;
    int installed = 0;
    ASSERT_EQ(std::sscanf(output.constData(), "T %d %d", &changes, &installed), 2) << output.toStdString();
    ASSERT_EQ(installed, 1);
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree newTree = treeOf(TestKit::inDocuments(kAppId));
    ASSERT_EQ(newTree.at(QStringLiteral("hybrid.js")), script);
    ASSERT_TRUE(newTree.count(QStringLiteral("only-2.0.txt")));
    ASSERT_NE(oldTree, newTree);
    expectNoScratch("after a whole run");
    ASSERT_GT(changes, 10);

    const unsigned seed = std::random_device()();
    const std::vector<int> points = killPoints(changes, seed);
    int olds = 0;
    int news = 0;
    for (const int stopAfter : points) {
        const std::string where = "killed after change " + std::to_string(stopAfter) + " of " +
                                  std::to_string(changes) + " (seed " + std::to_string(seed) + ")";
        ASSERT_NO_FATAL_FAILURE(reset()) << where;
        output.clear();
        ASSERT_TRUE(runChild(stopAfter, &output)) << where << ": " << output.toStdString();

        KZDownLoadManager::repairInterruptedInstalls();
        const Tree found = treeOf(TestKit::inDocuments(kAppId));
        olds += found == oldTree;
        news += found == newTree;
        EXPECT_TRUE(found == oldTree || found == newTree) << where << ": neither the old nor the new version whole";
        expectNoScratch(where);
    }
    std::cout << "[          ] " << points.size() << " kills of " << changes << " changes: " << olds << " old, " << news
              << " new\n";
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

TEST_P(PackageCrash, PowerCutAnywhereTheAppIsOldOrNewWhole)
{
    ASSERT_NO_FATAL_FAILURE(reset());
    const Tree oldTree = treeOf(TestKit::inDocuments(kAppId));
    PowerCutDisk disk(AppPaths::home());
    const QString log = home.path() + QStringLiteral("/changes.log");
    QByteArray output;
    ASSERT_FALSE(runChild(QStringLiteral("record=") + log, &output));
    ASSERT_TRUE(output.contains(" 1\n")) << output.toStdString();
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree newTree = treeOf(TestKit::inDocuments(kAppId));
    ASSERT_NE(oldTree, newTree);
    ASSERT_TRUE(disk.load(log));
    ASSERT_GT(disk.size(), 20u);

    const QStringList folders{QStringLiteral("Documents"), QStringLiteral("Library/Caches")};
    const unsigned seed = std::random_device()();
    std::set<QByteArray> seen;
    int olds = 0;
    int news = 0;
    int torn = 0;
    for (size_t cut = 0; cut <= disk.size() && torn < 3; ++cut) {
        const std::vector<size_t> unsynced = disk.unsynced(cut);
        for (const std::set<size_t> &reached : reachedSets(unsynced, seed + unsigned(cut))) {
            const PowerCutDisk::State state = disk.at(cut, reached);
            if (!seen.insert(disk.digest(state, folders)).second)
                continue;
            disk.write(state, folders);
            KZDownLoadManager::repairInterruptedInstalls();
            const Tree found = treeOf(TestKit::inDocuments(kAppId));
            olds += found == oldTree;
            news += found == newTree;
            if (found != oldTree && found != newTree) {
                ++torn;
                ADD_FAILURE() << "cut before change " << cut << " of " << disk.size() << " with " << reached.size()
                              << " of its " << unsynced.size()
                              << " unsynced changes on the disk: neither the old nor the new version whole (seed "
                              << seed << ")";
                break;
            }
        }
    }
    std::cout << "[          ] " << seen.size() << " disk states after " << disk.size() << " changes: " << olds
              << " old, " << news << " new\n";
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

// A power cut during the next start's repair of an update that was killed
// while the old version was set aside: the repair's changes are replayed
// after the update's, which the disk may not hold yet either. At every cut
// the start after it finds the old version whole or the new one.
TEST_P(PackageCrash, PowerCutInTheNextStartsRepairLeavesTheAppOldOrNewWhole)
{
    ASSERT_NO_FATAL_FAILURE(reset());
    const Tree oldTree = treeOf(TestKit::inDocuments(kAppId));
    const PowerCutDisk before(AppPaths::home());
    const QString installLog = home.path() + QStringLiteral("/install.log");
    const QString repairLog = home.path() + QStringLiteral("/repair.log");
    QByteArray output;
    ASSERT_FALSE(runChild(QStringLiteral("record=") + installLog, &output));
    ASSERT_TRUE(output.contains(" 1\n")) << output.toStdString();
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree newTree = treeOf(TestKit::inDocuments(kAppId));
    ASSERT_NE(oldTree, newTree);
    PowerCutDisk whole = before;
    ASSERT_TRUE(whole.load(installLog));

    const QString aside = QStringLiteral("Documents/.") + kAppId + QStringLiteral(".replaced");
    const QStringList folders{QStringLiteral("Documents"), QStringLiteral("Library/Caches")};
    const unsigned seed = std::random_device()();
    int kills = 0;
    int states = 0;
    int olds = 0;
    int news = 0;
    int torn = 0;
    for (size_t killed = 0; killed <= whole.size() && torn < 3; ++killed) {
        // Killed after `killed` changes, with the old version set aside.
        PowerCutDisk disk = before;
        ASSERT_TRUE(disk.load(installLog, killed));
        if (!disk.has(disk.live(), aside))
            continue;
        ++kills;
        disk.write(disk.live(), folders);
        output.clear();
        ASSERT_FALSE(runChild("repair", QStringLiteral("record=") + repairLog, &output)) << output.toStdString();
        ASSERT_TRUE(disk.load(repairLog));
        std::set<QByteArray> seen;
        for (size_t cut = killed; cut <= disk.size() && torn < 3; ++cut) {
            const std::vector<size_t> unsynced = disk.unsynced(cut);
            for (const std::set<size_t> &reached : reachedSets(unsynced, seed + unsigned(cut))) {
                const PowerCutDisk::State state = disk.at(cut, reached);
                if (!seen.insert(disk.digest(state, folders)).second)
                    continue;
                ++states;
                disk.write(state, folders);
                KZDownLoadManager::repairInterruptedInstalls();
                const Tree found = treeOf(TestKit::inDocuments(kAppId));
                olds += found == oldTree;
                news += found == newTree;
                if (found != oldTree && found != newTree) {
                    ++torn;
                    ADD_FAILURE() << "killed after change " << killed << ", cut before change " << cut << " of "
                                  << disk.size() << " with " << reached.size() << " of its " << unsynced.size()
                                  << " unsynced changes on the disk: neither the old nor the new version whole (seed "
                                  << seed << ")";
                    break;
                }
            }
        }
    }
    std::cout << "[          ] " << kills << " kills with the old version aside, " << states
              << " disk states in the repair after them: " << olds << " old, " << news << " new\n";
    EXPECT_GT(kills, 1);
    EXPECT_GT(news, 0);
}

INSTANTIATE_TEST_SUITE_P(Updates, PackageCrash,
                         ::testing::Values(CrashCase{.name = "catalogue", .kind = Kind::Catalogue},
                                           CrashCase{.name = "local", .kind = Kind::Local}),
                         [](const ::testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

// What an uninstall or an install finds at the app's path.
enum class Standing { TheApp, OtherApp, NoAppId, NoDescription };
enum class Operation { Uninstall, Install };

struct AtPathCase {
    const char *name;
    Operation operation;
    Standing standing;
};

void PrintTo(const AtPathCase &c, std::ostream *out)
{
    *out << c.name;
}

// The identity of the folder at a path, as install records give it; empty
// when no folder stands there.
QString identityAt(const QString &path)
{
    const int held = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0)
        return {};
    const QString identity = KZFileManager::folderIdentity(held);
    ::close(held);
    return identity;
}

class PackageCrashAtPath : public FreshHomeTest, public ::testing::WithParamInterface<AtPathCase> {
protected:
    void SetUp() override
    {
        KZDBManager::initDBSettings();
        oldZip = home.path() + QStringLiteral("/old.zip");
        ASSERT_TRUE(TestKit::writeFile(oldZip, package(QStringLiteral("1.0"))));
    }

    // Documents holds only what stands at the app's path; the package of an
    // install lies where a catalogue install finds it.
    void reset()
    {
        for (const QString &name : setAside())
            ASSERT_TRUE(QDir(TestKit::inDocuments(name)).removeRecursively());
        ASSERT_TRUE(QDir(TestKit::inDocuments(kAppId)).removeRecursively());
        QDir(KZDownLoadManager::downloadRootPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(KZDownLoadManager::downloadRootPath()));
        KZAppOperations::deleteInstallRecord(kAppId);
        const QString path = TestKit::inDocuments(kAppId);
        switch (GetParam().standing) {
        case Standing::TheApp: {
            const std::optional<QString> unzipPath = KZDownLoadManager::createUnZipPathWithAppId(kAppId);
            ASSERT_TRUE(unzipPath);
            ASSERT_TRUE(KZDownLoadManager::unZipFileWithPath(oldZip, *unzipPath, kAppId));
            ASSERT_TRUE(KZFileManager::removeDownloadFile(kAppId));
            break;
        }
        case Standing::OtherApp:
            ASSERT_TRUE(TestKit::writeFile(path + QStringLiteral("/config.xml"),
                                           "<widget><appid>crash.other.app</appid><version>7</version></widget>"));
            break;
        case Standing::NoAppId:
            ASSERT_TRUE(
                TestKit::writeFile(path + QStringLiteral("/config.xml"), "<widget><version>7</version></widget>"));
            break;
        case Standing::NoDescription:
            break;
        }
        if (GetParam().standing != Standing::TheApp) {
            ASSERT_TRUE(TestKit::writeFile(path + QStringLiteral("/notes.txt"), "the user's own notes\n"));
            ASSERT_TRUE(TestKit::writeFile(path + QStringLiteral("/data/saved.bin"), QByteArray(5000, 's')));
        }
        // As a start left it: one puts the bridge script into a described
        // folder at a valid app id's path.
        KZDownLoadManager::repairInterruptedInstalls();
        if (GetParam().operation == Operation::Install) {
            const std::optional<QString> target = KZDownLoadManager::getDownLoadPathWithAppId(kAppId);
            ASSERT_TRUE(target);
            newZip = *target;
            ASSERT_TRUE(TestKit::writeFile(newZip, package(QStringLiteral("2.0"))));
        }
    }

    // The names beside the apps' folders in Documents (no app id starts
    // with "."): what an install or an uninstall set aside or kept.
    static QStringList setAside()
    {
        return QDir(AppPaths::documents())
            .entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    bool runChild(const QString &stop, QByteArray *output)
    {
        return runCrashChild(GetParam().operation == Operation::Install ? "catalogue" : "uninstall", newZip, stop,
                             output);
    }

    // What the next start finds after the repair: the app whole at its path
    // with its record (true), or nothing of it at its path nor a record of
    // it (false); what stood there, when it was not the app, whole at the
    // path or kept; no name an install or an uninstall sets aside.
    bool settled(const Tree &appTree, const Tree &standing, const std::string &where)
    {
        const QString path = TestKit::inDocuments(kAppId);
        const Tree found = treeOf(path);
        const QString recorded = KZAppOperations::recordedInstall(kAppId);
        const bool whole = !found.empty() && found == appTree && recorded == identityAt(path);
        const bool theApp = GetParam().standing == Standing::TheApp;
        const bool gone = recorded.isEmpty() && (found.empty() || (!theApp && found == standing)) &&
                          (found.empty() == !QFileInfo::exists(path));
        EXPECT_TRUE(whole || gone) << where << ": the app neither whole with its record nor gone with it";
        int standings = !theApp && found == standing;
        for (const QString &name : setAside()) {
            if (!name.startsWith(QLatin1String(InstallFolders::kKeptPrefix))) {
                ADD_FAILURE() << where << ": " << name.toStdString() << " left in Documents";
                continue;
            }
            const bool itsTree = !theApp && treeOf(TestKit::inDocuments(name)) == standing;
            EXPECT_TRUE(itsTree) << where << ": " << name.toStdString() << " kept is not what stood at the path";
            standings += itsTree;
        }
        if (!theApp) {
            EXPECT_EQ(standings, 1) << where << ": what stood at the path is not whole once";
        }
        EXPECT_TRUE(QDir(KZDownLoadManager::downloadRootPath()).isEmpty()) << where;
        return whole;
    }

    QString oldZip;
    QString newZip;
};

TEST_P(PackageCrashAtPath, KilledAnywhereTheAppIsWholeOrGoneAndNothingElseIsLost)
{
    ASSERT_NO_FATAL_FAILURE(reset());
    const bool installing = GetParam().operation == Operation::Install;
    const Tree before = treeOf(TestKit::inDocuments(kAppId));
    ASSERT_FALSE(before.empty());
    const Tree standing = GetParam().standing == Standing::TheApp ? Tree() : before;

    // A run to the end: what the app is once installed, and the number of
    // changes.
    QByteArray output;
    ASSERT_FALSE(runChild(QStringLiteral("0"), &output));
    int changes = 0;
    int done = 0;
    ASSERT_EQ(std::sscanf(output.constData(), "T %d %d", &changes, &done), 2) << output.toStdString();
    ASSERT_EQ(done, 1);
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree appTree = installing ? treeOf(TestKit::inDocuments(kAppId)) : before;
    ASSERT_EQ(settled(appTree, standing, "after a whole run"), installing);
    ASSERT_GT(changes, 1);

    const unsigned seed = std::random_device()();
    const std::vector<int> points = killPoints(changes, seed);
    int wholes = 0;
    int gones = 0;
    for (const int stopAfter : points) {
        const std::string where = "killed after change " + std::to_string(stopAfter) + " of " +
                                  std::to_string(changes) + " (seed " + std::to_string(seed) + ")";
        ASSERT_NO_FATAL_FAILURE(reset()) << where;
        output.clear();
        ASSERT_TRUE(runChild(QString::number(stopAfter), &output)) << where << ": " << output.toStdString();
        KZDownLoadManager::repairInterruptedInstalls();
        if (settled(appTree, standing, where))
            ++wholes;
        else
            ++gones;
    }
    std::cout << "[          ] " << points.size() << " kills of " << changes << " changes: " << wholes
              << " with the app whole, " << gones << " without it\n";
    EXPECT_GT(gones, 0);
    if (installing) {
        EXPECT_GT(wholes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PackageCrashAtPath,
    ::testing::Values(
        AtPathCase{.name = "uninstall", .operation = Operation::Uninstall, .standing = Standing::TheApp},
        AtPathCase{.name = "uninstall_other_apps", .operation = Operation::Uninstall, .standing = Standing::OtherApp},
        AtPathCase{.name = "install_over_other_apps", .operation = Operation::Install, .standing = Standing::OtherApp},
        AtPathCase{.name = "install_over_no_app_id", .operation = Operation::Install, .standing = Standing::NoAppId},
        AtPathCase{.name = "install_over_no_description",
                   .operation = Operation::Install,
                   .standing = Standing::NoDescription}),
    TestKit::RowName());

} // namespace
