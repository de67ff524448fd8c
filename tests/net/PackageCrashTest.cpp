// Updates killed at many points: a child process installs a new version over
// an installed one and is killed after a chosen number of file system
// changes; the next start's repair must leave the old version whole or the
// new one whole with its bridge script, and no scratch behind.

#include "AppPaths.h"
#include "KZDownLoadManager.h"
#include "KZFileManager.h"
#include "TestKit.h"
#include "ZipWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include <fcntl.h>

namespace {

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

QString documents(const QString &relative)
{
    return AppPaths::documents() + QLatin1Char('/') + relative;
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
        oldZip = home.path() + QStringLiteral("/old.zip");
        ASSERT_TRUE(TestKit::writeFile(oldZip, package(QStringLiteral("1.0"))));
        newBytes = package(QStringLiteral("2.0"));
        ASSERT_TRUE(QDir().mkpath(documents(QStringLiteral("LocalAppFile"))));
    }

    // The old version installed, nothing else: the state before each run.
    void reset()
    {
        QDir(documents(kAppId)).removeRecursively();
        QDir(documents("." + kAppId + ".replaced")).removeRecursively();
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
            newZip = documents(QStringLiteral("LocalAppFile/crash.zip"));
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
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
                    {AppPaths::home(), QString::fromLatin1(kind), newZip, kAppId, stop});
        EXPECT_TRUE(child.waitForStarted(10000));
        EXPECT_TRUE(
            TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        *output += child.readAllStandardOutput();
        return killed;
    }

    // What the next start finds after the repair; the package from the
    // device stays where the user put it.
    void expectNoScratch(const std::string &where)
    {
        EXPECT_TRUE(QDir(KZDownLoadManager::downloadRootPath()).isEmpty()) << where;
        EXPECT_FALSE(QFileInfo::exists(documents(QStringLiteral("LocalAppFile/LocalAppFile")))) << where;
        EXPECT_FALSE(QFileInfo::exists(documents("." + kAppId + ".replaced"))) << where;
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
    const Tree oldTree = treeOf(documents(kAppId));
    ASSERT_EQ(oldTree.at(QStringLiteral("hybrid.js")), script);
    QByteArray output;
    ASSERT_FALSE(runChild(0, &output));
    int changes = 0;
    int installed = 0;
    ASSERT_EQ(std::sscanf(output.constData(), "T %d %d", &changes, &installed), 2) << output.toStdString();
    ASSERT_EQ(installed, 1);
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree newTree = treeOf(documents(kAppId));
    ASSERT_EQ(newTree.at(QStringLiteral("hybrid.js")), script);
    ASSERT_TRUE(newTree.count(QStringLiteral("only-2.0.txt")));
    ASSERT_NE(oldTree, newTree);
    expectNoScratch("after a whole run");
    ASSERT_GT(changes, 10);

    // Every change when there are few, else a seeded sample of them.
    std::vector<int> points;
    for (int n = 1; n <= changes; ++n)
        points.push_back(n);
    const unsigned seed = std::random_device()();
    constexpr size_t kMostRuns = 45;
    if (points.size() > kMostRuns) {
        std::shuffle(points.begin(), points.end(), std::mt19937(seed));
        points.resize(kMostRuns);
        std::sort(points.begin(), points.end());
    }
    int olds = 0;
    int news = 0;
    for (const int stopAfter : points) {
        const std::string where = "killed after change " + std::to_string(stopAfter) + " of " +
                                  std::to_string(changes) + " (seed " + std::to_string(seed) + ")";
        ASSERT_NO_FATAL_FAILURE(reset()) << where;
        output.clear();
        ASSERT_TRUE(runChild(stopAfter, &output)) << where << ": " << output.toStdString();

        KZDownLoadManager::repairInterruptedInstalls();
        const Tree found = treeOf(documents(kAppId));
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

// A disk's state after a power cut, rebuilt from the child's log of writes,
// syncs and name changes. Files and folders are inodes: a write lands in an
// inode's data, a name change in a folder's entries. A write reaches the disk
// for sure once its file is synced, a name change once its folder is; any
// other change made before the cut may or may not have.
class PowerCutDisk {
public:
    struct Inode {
        bool folder = false;
        QByteArray data;
        std::map<QString, int> entries;
    };
    using State = std::map<int, Inode>;

    explicit PowerCutDisk(const QString &root) : m_root(root)
    {
        m_start[kRoot].folder = true;
        scan(root, kRoot);
        m_full = m_start;
    }

    // Reads a process's log, up to its first `most` changes, after the
    // changes read before (a later process on the same disk, whose page
    // cache holds all of them); false when it cannot be read.
    bool load(const QString &logPath, size_t most = kNever)
    {
        QFile log(logPath);
        if (!log.open(QIODevice::ReadOnly))
            return false;
        State &full = m_full;
        std::map<int, std::vector<size_t>> &pending = m_pending; // inode -> changes not yet synced
        std::map<int, int> handles;                              // the log's handle -> inode
        const size_t first = m_changes.size();
        while (!log.atEnd() && m_changes.size() - first < most) {
            const QByteArray line = log.readLine().chopped(1);
            const QList<QByteArray> f = line.split(' ');
            Change change;
            change.op = line.at(0);
            const int id = kFirstNew + int(m_changes.size());
            auto pathAt = [&](int index) { return QString::fromUtf8(f.mid(index).join(' ')); };
            switch (change.op) {
            case 'O': {
                const int flags = f.at(2).toInt();
                const QString path = pathAt(4);
                if (path.contains(QLatin1String(".sqlite")))
                    continue; // the database's own writes are not the install's
                if ((flags & O_TMPFILE) == O_TMPFILE) {
                    handles[f.at(1).toInt()] = id;
                    full[id];
                    continue;
                }
                const std::optional<int> found = resolve(full, path);
                if (found) {
                    handles[f.at(1).toInt()] = *found;
                    if (!(flags & O_TRUNC))
                        continue;
                    change.op = 'X';
                    change.inode = *found;
                    change.cover = *found;
                } else if (flags & O_CREAT) {
                    handles[f.at(1).toInt()] = id;
                    change.op = 'C';
                    change.inode = id;
                    if (!place(full, path, &change.parent, &change.name))
                        continue;
                } else {
                    continue;
                }
                break;
            }
            case 'W':
            case 'X':
            case 'S':
            case 'L': {
                const auto handle = handles.find(f.at(1).toInt());
                if (handle == handles.end())
                    continue;
                change.inode = handle->second;
                if (change.op == 'W') {
                    change.offset = f.at(2).toLongLong();
                    change.bytes = QByteArray::fromHex(f.at(3));
                    change.cover = change.inode;
                } else if (change.op == 'X') {
                    change.offset = f.at(2).toLongLong();
                    change.cover = change.inode;
                } else if (change.op == 'L' && !place(full, pathAt(2), &change.parent, &change.name)) {
                    continue;
                }
                break;
            }
            case 'F':
                break;
            case 'M':
            case 'U':
            case 'D': {
                const QString path = pathAt(1);
                if (path.contains(QLatin1String(".sqlite")) || !place(full, path, &change.parent, &change.name))
                    continue;
                change.inode = change.op == 'M' ? id : resolve(full, path).value_or(-1);
                break;
            }
            case 'R': {
                // Names hold no spaces here: the package's are plain.
                const QString from = QString::fromUtf8(f.at(1));
                if (!place(full, from, &change.parent, &change.name) ||
                    !place(full, QString::fromUtf8(f.at(2)), &change.toParent, &change.toName))
                    continue;
                change.inode = resolve(full, from).value_or(-1);
                break;
            }
            default:
                return false;
            }
            // A name change is held by its folder's sync (a rename by the
            // folder it lands in).
            if (change.parent >= 0)
                change.cover = change.op == 'R' ? change.toParent : change.parent;
            const size_t index = m_changes.size();
            m_changes.push_back(change);
            m_syncedBy.push_back(kNever);
            apply(full, change);
            if (change.op == 'S' || change.op == 'F') {
                for (auto &[inode, waiting] : pending) {
                    if (change.op == 'F' || inode == change.inode) {
                        for (const size_t earlier : waiting)
                            m_syncedBy[earlier] = index;
                        waiting.clear();
                    }
                }
            } else {
                pending[change.cover].push_back(index);
            }
        }
        return true;
    }

    size_t size() const { return m_changes.size(); }

    // The disk as the processes after the changes read so far see it.
    const State &live() const { return m_full; }

    // Whether a path below the root names something in the state.
    bool has(const State &state, const QString &relative) const
    {
        return resolve(state, m_root + QLatin1Char('/') + relative).has_value();
    }

    // The changes before the cut that no sync before it holds.
    std::vector<size_t> unsynced(size_t cut) const
    {
        std::vector<size_t> changes;
        for (size_t i = 0; i < cut; ++i) {
            if (m_changes[i].op != 'S' && m_changes[i].op != 'F' && m_syncedBy[i] >= cut)
                changes.push_back(i);
        }
        return changes;
    }

    // The disk after a cut before change `cut`, with the unsynced changes
    // `reached` on it.
    State at(size_t cut, const std::set<size_t> &reached) const
    {
        State state = m_start;
        for (size_t i = 0; i < cut; ++i) {
            if (m_syncedBy[i] < cut || reached.count(i))
                apply(state, m_changes[i]);
        }
        return state;
    }

    // The folders below the root written out as the state has them.
    void write(const State &state, const QStringList &folders) const
    {
        for (const QString &folder : folders) {
            QDir(m_root + QLatin1Char('/') + folder).removeRecursively();
            if (const std::optional<int> inode = resolve(state, m_root + QLatin1Char('/') + folder))
                writeTree(state, *inode, m_root + QLatin1Char('/') + folder);
        }
    }

    // A digest of what the folders hold.
    QByteArray digest(const State &state, const QStringList &folders) const
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const QString &folder : folders) {
            if (const std::optional<int> inode = resolve(state, m_root + QLatin1Char('/') + folder))
                hashTree(state, *inode, hash);
            hash.addData("|");
        }
        return hash.result();
    }

private:
    static constexpr int kRoot = 1;
    static constexpr int kFirstNew = 1 << 20;
    static constexpr size_t kNever = ~size_t(0);

    struct Change {
        char op = 0; // C create, X cut, W write, S sync, F sync all, M, U, D, R, L
        int inode = -1;
        int cover = -1;  // the inode whose sync holds the change
        int parent = -1; // the folder of a name change, and its name there
        QString name;
        int toParent = -1;
        QString toName;
        qint64 offset = 0;
        QByteArray bytes;
    };

    void scan(const QString &path, int inode)
    {
        const QFileInfoList items =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &item : items) {
            const int id = m_nextScanned++;
            m_start[inode].entries[item.fileName()] = id;
            if (item.isDir()) {
                m_start[id].folder = true;
                scan(item.filePath(), id);
            } else {
                m_start[id].data = TestKit::readFile(item.filePath());
            }
        }
    }

    static QString parentOf(const QString &path) { return QFileInfo(path).path(); }

    // The folder inode and the name of a path.
    bool place(const State &state, const QString &path, int *parent, QString *name) const
    {
        const std::optional<int> folder = resolve(state, parentOf(path));
        if (!folder)
            return false;
        *parent = *folder;
        *name = QFileInfo(path).fileName();
        return true;
    }

    std::optional<int> resolve(const State &state, const QString &path) const
    {
        if (path == m_root)
            return kRoot;
        if (!path.startsWith(m_root + QLatin1Char('/')))
            return std::nullopt;
        int inode = kRoot;
        for (const QString &name : path.mid(m_root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            const auto found = state.find(inode);
            if (found == state.end() || !found->second.folder)
                return std::nullopt;
            const auto entry = found->second.entries.find(name);
            if (entry == found->second.entries.end())
                return std::nullopt;
            inode = entry->second;
        }
        return inode;
    }

    // One change, made on the inodes the run made it on: a name change
    // lands in its folder whether or not that folder can be reached.
    static void apply(State &state, const Change &change)
    {
        switch (change.op) {
        case 'C':
        case 'M':
        case 'L': {
            Inode &folder = state[change.parent];
            folder.folder = true;
            if (!folder.entries.count(change.name)) {
                folder.entries[change.name] = change.inode;
                state[change.inode].folder = change.op == 'M';
            }
            break;
        }
        case 'X':
            state[change.inode].data.resize(change.offset);
            break;
        case 'W': {
            QByteArray &data = state[change.inode].data;
            if (data.size() < change.offset + change.bytes.size())
                data.resize(change.offset + change.bytes.size(), '\0');
            data.replace(change.offset, change.bytes.size(), change.bytes);
            break;
        }
        case 'U':
        case 'D':
        case 'R': {
            Inode &folder = state[change.parent];
            const auto entry = folder.entries.find(change.name);
            if (entry == folder.entries.end() || entry->second != change.inode)
                break;
            folder.entries.erase(entry);
            if (change.op == 'R')
                state[change.toParent].entries[change.toName] = change.inode;
            break;
        }
        default:
            break;
        }
    }

    void writeTree(const State &state, int inode, const QString &path) const
    {
        const auto found = state.find(inode);
        const Inode item = found == state.end() ? Inode() : found->second;
        if (!item.folder) {
            TestKit::writeFile(path, item.data);
            return;
        }
        QDir().mkpath(path);
        for (const auto &[name, child] : item.entries)
            writeTree(state, child, path + QLatin1Char('/') + name);
    }

    void hashTree(const State &state, int inode, QCryptographicHash &hash) const
    {
        const auto found = state.find(inode);
        const Inode item = found == state.end() ? Inode() : found->second;
        if (!item.folder) {
            hash.addData(QByteArray::number(item.data.size()) + ':');
            hash.addData(item.data);
            return;
        }
        for (const auto &[name, child] : item.entries) {
            hash.addData(name.toUtf8() + "{");
            hashTree(state, child, hash);
            hash.addData("}");
        }
    }

    QString m_root;
    State m_start;
    State m_full; // after every change read
    std::map<int, std::vector<size_t>> m_pending;
    int m_nextScanned = kRoot + 1;
    std::vector<Change> m_changes;
    std::vector<size_t> m_syncedBy; // the sync that holds each change
};

// The unsynced changes that reach the disk: every subset of a few, a
// seeded choice of many.
std::vector<std::set<size_t>> reachedSets(const std::vector<size_t> &unsynced, unsigned seed)
{
    std::vector<std::set<size_t>> sets;
    const size_t n = unsynced.size();
    if (n <= 8) {
        for (quint32 mask = 0; mask < (1u << n); ++mask) {
            std::set<size_t> reached;
            for (size_t i = 0; i < n; ++i) {
                if ((mask >> i) & 1)
                    reached.insert(unsynced[i]);
            }
            sets.push_back(reached);
        }
        return sets;
    }
    for (size_t i = 0; i <= n; ++i) {
        sets.emplace_back(unsynced.begin(), unsynced.begin() + qsizetype(i));
        if (i < n) {
            std::set<size_t> allBut(unsynced.begin(), unsynced.end());
            allBut.erase(unsynced[i]);
            sets.push_back(allBut);
            sets.push_back({unsynced[i]});
        }
    }
    std::mt19937 random(seed);
    for (int k = 0; k < 24; ++k) {
        std::set<size_t> reached;
        for (const size_t change : unsynced) {
            if (random() & 1)
                reached.insert(change);
        }
        sets.push_back(reached);
    }
    return sets;
}

TEST_P(PackageCrash, PowerCutAnywhereTheAppIsOldOrNewWhole)
{
    ASSERT_NO_FATAL_FAILURE(reset());
    const Tree oldTree = treeOf(documents(kAppId));
    PowerCutDisk disk(AppPaths::home());
    const QString log = home.path() + QStringLiteral("/changes.log");
    QByteArray output;
    ASSERT_FALSE(runChild(QStringLiteral("record=") + log, &output));
    ASSERT_TRUE(output.contains(" 1\n")) << output.toStdString();
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree newTree = treeOf(documents(kAppId));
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
            const Tree found = treeOf(documents(kAppId));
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
    const Tree oldTree = treeOf(documents(kAppId));
    const PowerCutDisk before(AppPaths::home());
    const QString installLog = home.path() + QStringLiteral("/install.log");
    const QString repairLog = home.path() + QStringLiteral("/repair.log");
    QByteArray output;
    ASSERT_FALSE(runChild(QStringLiteral("record=") + installLog, &output));
    ASSERT_TRUE(output.contains(" 1\n")) << output.toStdString();
    KZDownLoadManager::repairInterruptedInstalls();
    const Tree newTree = treeOf(documents(kAppId));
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
                const Tree found = treeOf(documents(kAppId));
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

} // namespace
