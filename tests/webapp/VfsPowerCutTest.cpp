// A power cut at any point of a run of file-store changes. Every write and
// sync of the package is logged; the package is then rebuilt as a disk could
// hold it after a cut at each point (every write before the last sync, and
// any subset of the writes after it) and opened again. Every change answered
// before the cut must be there, and the file the change in progress touches
// must be as it was before that change or after it.

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "TestKit.h"
#include "VfsStore.h"
#include "VfsTestFiles.h"
#include "crashwriter/VfsCrashWorkload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

using vfstest::Files;

QString pathOf(int fd)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

class RecordingIo : public VfsIo {
public:
    // A write, or a sync of a file's data; or a change of the folder's names
    // (rename, link, unlink), or the sync that makes them durable.
    enum Kind { Write, Sync, Rename, Link, Unlink, FolderSync };
    struct Event {
        int step = 0;
        bool sync = false;
        qint64 offset = 0;
        QByteArray bytes;
        Kind kind = Write;
        QString path;
        QString to;
    };

    ssize_t pwrite(int fd, const char *bytes, size_t size, off_t offset) override
    {
        const ssize_t n = VfsIo::pwrite(fd, bytes, size, offset);
        if (n > 0) {
            Event &event = add(Write, pathOf(fd));
            event.offset = offset;
            event.bytes = QByteArray(bytes, n);
        }
        return n;
    }
    int fdatasync(int fd) override
    {
        add(Sync, pathOf(fd)).sync = true;
        return VfsIo::fdatasync(fd);
    }
    int fsync(int fd) override
    {
        add(FolderSync, {});
        return VfsIo::fsync(fd);
    }
    int rename(const char *from, const char *to) override
    {
        add(Rename, QFile::decodeName(from)).to = QFile::decodeName(to);
        return VfsIo::rename(from, to);
    }
    int link(const char *from, const char *to) override
    {
        add(Link, QFile::decodeName(from)).to = QFile::decodeName(to);
        return VfsIo::link(from, to);
    }
    int unlink(const char *path) override
    {
        add(Unlink, QFile::decodeName(path));
        return VfsIo::unlink(path);
    }

    int step = 0;
    std::vector<Event> events;

private:
    Event &add(Kind kind, const QString &path)
    {
        Event event;
        event.step = step;
        event.kind = kind;
        event.path = path;
        events.push_back(event);
        return events.back();
    }
};

// Syncs nothing: the states after a cut are opened many times.
class NoSyncIo : public VfsIo {
public:
    int fdatasync(int) override { return 0; }
    int fsync(int) override { return 0; }
};

// The crash writer's step data, seeded apart from its steps.
QByteArray stepData(int seed, int size)
{
    return vfscrash::dataOf(seed + 6, size);
}

struct PowerCutStep {
    char op; // W new file, O overwrite, A append, D delete
    QByteArray name;
    int size;
};

// Every path of a change: a new file into a freed block and into new space,
// an overwrite that fits, a move, an append in place and one that moves, a
// delete; files of 300 KB among them.
const PowerCutStep kPowerCutSteps[] = {
    {'W', "e", 2000}, {'W', "f", 300000}, {'O', "b", 3000},   {'O', "c", 20000}, {'A', "d", 500},
    {'A', "e", 7000}, {'D', "a", 0},      {'W', "g", 290000}, {'O', "f", 1000},  {'D', "d", 0},
    {'A', "g", 100},  {'O', "b", 9000},   {'A', "b", 10},
};

void applyWrite(QByteArray &image, const RecordingIo::Event &write)
{
    const qint64 end = write.offset + write.bytes.size();
    if (image.size() < end)
        image.append(QByteArray(end - image.size(), '\0'));
    image.replace(write.offset, write.bytes.size(), write.bytes);
}

// The writes after the last sync that reach the disk: all subsets of a few,
// a bounded choice of many.
std::vector<std::vector<bool>> unsyncedSubsets(size_t count)
{
    std::vector<std::vector<bool>> subsets;
    if (count <= 10) {
        for (quint32 mask = 0; mask < (1u << count); ++mask) {
            std::vector<bool> subset(count);
            for (size_t i = 0; i < count; ++i)
                subset[i] = (mask >> i) & 1;
            subsets.push_back(subset);
        }
        return subsets;
    }
    for (size_t i = 0; i <= count; ++i) {
        std::vector<bool> prefix(count, false);
        std::fill(prefix.begin(), prefix.begin() + qsizetype(i), true);
        subsets.push_back(prefix);
        std::vector<bool> allBut(count, true);
        std::vector<bool> onlyOne(count, false);
        if (i < count) {
            allBut[i] = false;
            onlyOne[i] = true;
            subsets.push_back(allBut);
            subsets.push_back(onlyOne);
        }
    }
    std::mt19937 random{quint32(count)};
    for (int n = 0; n < 64; ++n) {
        std::vector<bool> subset(count);
        for (size_t i = 0; i < count; ++i)
            subset[i] = random() & 1;
        subsets.push_back(subset);
    }
    return subsets;
}

// A package made by the writes, then the deletes, before the cut steps.
struct PowerCutStart {
    std::vector<std::pair<QByteArray, QByteArray>> writes;
    std::vector<QByteArray> deletes;
    // Tighter bounds for the steps (limit, last offset), or none.
    std::optional<std::pair<qint64, qint64>> bounds;
};

class VfsPowerCutTest : public FreshHomeTest {
protected:
    void cutEverywhere(const PowerCutStart &first, const std::vector<PowerCutStep> &steps);
};

TEST_F(VfsPowerCutTest, EveryFileIsOldOrNewAtEveryCutAndEveryUnsyncedSubset)
{
    cutEverywhere({.writes = {{"a", stepData(1, 300000)},
                              {"b", stepData(2, 100)},
                              {"c", stepData(3, 5000)},
                              {"d", stepData(4, 3000)},
                              {"gone", stepData(5, 5000)}},
                   .deletes = {"gone"},
                   .bounds = std::nullopt},
                  std::vector<PowerCutStep>(std::begin(kPowerCutSteps), std::end(kPowerCutSteps)));
}

// Files moved aside so that a block can start where its record can say:
// bounds of a few blocks, with the package's end beyond the last offset and
// runs of two blocks between the files.
TEST_F(VfsPowerCutTest, FilesMovedAsideForABlockAreOldOrNewAtEveryCut)
{
    PowerCutStart first{
        .writes = {}, .deletes = {"x", "y", "z"}, .bounds = std::pair{qint64(9 * 4096), qint64(8192 + 9 * 4096 + 100)}};
    int seed = 1;
    for (const auto &[name, size] : std::initializer_list<std::pair<const char *, int>>{
             {"a", 3000}, {"x", 8000}, {"b", 200}, {"y", 8000}, {"c", 100}, {"z", 8000}, {"d", 4096}})
        first.writes.emplace_back(name, stepData(seed++, size));
    // a goes aside for w; b goes to a run of its size; a goes aside again for c's new copy.
    cutEverywhere(first, {{'W', "w", 12000}, {'O', "b", 8000}, {'A', "c", 5000}});
}

void VfsPowerCutTest::cutEverywhere(const PowerCutStart &first, const std::vector<PowerCutStep> &steps)
{
    const QString path = AppPaths::documents() + QStringLiteral("/vfs");
    std::vector<Files> models(1);
    RecordingIo io;
    QByteArray start;
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        for (const auto &[name, data] : first.writes) {
            ASSERT_EQ(store.vfsWrite(name, data, 0), vfs::Done);
            models[0][name] = data;
        }
        for (const QByteArray &name : first.deletes) {
            ASSERT_EQ(store.resetFileNode(name), 1);
            models[0].erase(name);
        }
        start = TestKit::readFile(path);
        if (first.bounds)
            store.setBounds(first.bounds->first, first.bounds->second);

        store.setIo(&io);
        for (const PowerCutStep &step : steps) {
            Files next = models.back();
            const QByteArray data = stepData(100 + io.step, step.size);
            int code = vfs::Done;
            switch (step.op) {
            case 'W':
            case 'O':
                code = store.vfsWrite(step.name, data, step.op == 'O');
                next[step.name] = data;
                break;
            case 'A':
                code = store.vfsAppData2File(step.name, data);
                next[step.name] += data;
                break;
            default:
                code = store.resetFileNode(step.name) == 1 ? vfs::Done : vfs::NoSuchFile;
                next.erase(step.name);
            }
            ASSERT_EQ(code, vfs::Done) << "step " << io.step;
            models.push_back(next);
            ++io.step;
        }
    }

    const QString folder = AppPaths::documents() + QStringLiteral("/cut");
    int states = 0;
    int torn = 0;
    const auto check = [&](const QByteArray &image, int step, const std::string &where) {
        ++states;
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString statePath = folder + QStringLiteral("/vfs");
        if (!TestKit::writeFile(statePath, image)) {
            ADD_FAILURE() << "cannot write " << statePath.toStdString();
            return;
        }
        DamagedFiles::takeNotices();
        VfsStore store;
        std::string wrong;
        Files found;
        if (const int code = store.vfsInit(statePath); code != vfs::Done)
            wrong = "the store does not open: " + std::to_string(code);
        if (!DamagedFiles::takeNotices().isEmpty())
            wrong += " the store was found damaged;";
        for (int i = 0; i < store.list().count(); ++i) {
            const VfsFileNode &node = store.list().at(i);
            if (node.isFree())
                continue;
            QByteArray data;
            if (const int code = store.vfsRead(node.plainName(), &data); code != vfs::Done)
                wrong += " " + node.plainName().toStdString() + " reads " + std::to_string(code) + ";";
            found[node.plainName()] = data;
        }
        const Files &before = models[size_t(step)];
        const Files &after = models[size_t(step) + 1];
        const QByteArray &changing = steps[step].name;
        std::map<QByteArray, bool> names;
        for (const Files *files : std::initializer_list<const Files *>{&before, &after, &found})
            for (const auto &entry : *files)
                names[entry.first] = true;
        const auto value = [](const Files &files, const QByteArray &name) {
            const auto it = files.find(name);
            return it == files.end() ? std::nullopt : std::optional<QByteArray>(it->second);
        };
        for (const auto &entry : names) {
            const QByteArray &name = entry.first;
            const std::optional<QByteArray> now = value(found, name);
            const bool fine = now == value(before, name) || (name == changing && now == value(after, name));
            if (fine)
                continue;
            wrong += " " + name.toStdString();
            if (!now)
                wrong += " vanished;";
            else if (!value(before, name) && !value(after, name))
                wrong += " appeared;";
            else
                wrong += " holds " + std::to_string(now->size()) + " bytes of neither version;";
        }
        if (!wrong.empty()) {
            if (++torn <= 5)
                ADD_FAILURE() << where << " (step " << step << ", " << steps[step].op << " " << changing.toStdString()
                              << "):" << wrong;
        }
    };

    const std::vector<RecordingIo::Event> &events = io.events;
    for (size_t cut = 0; cut <= events.size(); ++cut) {
        // The cut comes after `cut` events were issued.
        const int step = cut == 0 ? 0 : events[cut - 1].step;
        size_t synced = 0; // events before and at the last sync
        for (size_t i = 0; i < cut; ++i)
            if (events[i].sync)
                synced = i + 1;
        QByteArray durable = start;
        for (size_t i = 0; i < synced; ++i)
            if (!events[i].sync)
                applyWrite(durable, events[i]);
        std::vector<size_t> unsynced;
        for (size_t i = synced; i < cut; ++i)
            unsynced.push_back(i);
        for (const std::vector<bool> &subset : unsyncedSubsets(unsynced.size())) {
            QByteArray image = durable;
            std::string kept;
            for (size_t i = 0; i < unsynced.size(); ++i)
                if (subset[i]) {
                    applyWrite(image, events[unsynced[i]]);
                    kept += " " + std::to_string(unsynced[i]);
                }
            check(image, step, "cut after event " + std::to_string(cut) + ", unsynced writes on the disk:" + kept);
        }
    }
    // The whole run on the disk.
    QByteArray end = start;
    for (const RecordingIo::Event &event : events)
        if (!event.sync)
            applyWrite(end, event);
    EXPECT_EQ(end, TestKit::readFile(path));
    EXPECT_EQ(torn, 0) << "of " << states << " states";
    EXPECT_GE(states, 10 * int(steps.size()));
    std::cout << "[          ] " << events.size() << " writes and syncs, " << states << " states after a cut, " << torn
              << " torn\n";
}

// A folder as a disk could hold it after a cut: names (each made durable by
// the folder's sync, else kept in the order they were changed, as a journal
// does) and files (the writes before each file's last sync, and any subset
// of those after it).
struct FolderImage {
    std::map<QString, int> names; // file name -> file
    std::vector<QByteArray> files;
};

// The folder after the first `cut` events, keeping `names` of the name
// changes after the folder's last sync and the chosen unsynced writes.
struct CutPlan {
    size_t cut = 0;
    size_t names = 0;
    std::vector<bool> writes; // of the unsynced writes, in order
};

FolderImage replayFolder(const FolderImage &start, const std::vector<RecordingIo::Event> &events, const CutPlan &plan,
                         const std::vector<size_t> &unsyncedNames, const std::vector<size_t> &unsyncedWrites)
{
    // Which file each event touches, by the names as they were when it ran.
    FolderImage now = start;
    FolderImage disk = start;
    std::vector<int> fileOf(plan.cut, -1);
    std::vector<bool> namesKept(plan.cut, true);
    for (size_t i = 0; i < unsyncedNames.size(); ++i)
        namesKept[unsyncedNames[i]] = i < plan.names;
    std::vector<bool> writeKept(plan.cut, true);
    for (size_t i = 0; i < unsyncedWrites.size(); ++i)
        writeKept[unsyncedWrites[i]] = plan.writes[i];
    const auto name = [](const QString &path) { return QFileInfo(path).fileName(); };
    for (size_t i = 0; i < plan.cut; ++i) {
        const RecordingIo::Event &event = events[i];
        switch (event.kind) {
        case RecordingIo::Write:
        case RecordingIo::Sync: {
            const QString file = name(event.path);
            if (!now.names.count(file)) { // made by this write
                now.names[file] = int(now.files.size());
                now.files.emplace_back();
                disk.files.emplace_back();
                if (namesKept[i])
                    disk.names[file] = now.names[file];
            }
            fileOf[i] = now.names[file];
            if (event.kind == RecordingIo::Write && writeKept[i])
                applyWrite(disk.files[size_t(fileOf[i])], event);
            break;
        }
        case RecordingIo::Rename:
        case RecordingIo::Link:
        case RecordingIo::Unlink:
            for (FolderImage *image : {&now, &disk}) {
                if (image == &disk && !namesKept[i])
                    continue;
                const auto from = image->names.find(name(event.path));
                if (from == image->names.end())
                    continue;
                const int file = from->second;
                if (event.kind != RecordingIo::Link)
                    image->names.erase(from);
                if (event.kind != RecordingIo::Unlink)
                    image->names[name(event.to)] = file;
            }
            break;
        case RecordingIo::FolderSync:
            break;
        }
    }
    return disk;
}

TEST_F(VfsPowerCutTest, ASalvageCutAtAnyPointLosesNoFileAndTellsTheUser)
{
    const QString folder = AppPaths::documents() + QStringLiteral("/salvage");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/vfs");
    const Files kept{{"a", stepData(1, 5000)}, {"b", stepData(2, 100)}, {"log", stepData(3, 9000)}};
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        for (const auto &[name, data] : kept)
            ASSERT_EQ(store.vfsWrite(name, data, 0), vfs::Done);
        ASSERT_EQ(store.vfsWrite("bad", stepData(4, 10), 0), vfs::Done);
    }
    // The last record no longer parses.
    QByteArray damaged = TestKit::readFile(path);
    damaged[3 * 128 + 127] = '\0';
    ASSERT_TRUE(TestKit::writeFile(path, damaged));
    FolderImage start;
    start.names[QStringLiteral("vfs")] = 0;
    start.files.push_back(damaged);

    RecordingIo io;
    DamagedFiles::takeNotices();
    {
        VfsStore store;
        store.setIo(&io);
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        EXPECT_EQ(vfstest::filesOf(store), kept);
    }
    EXPECT_EQ(DamagedFiles::takeNotices().size(), 1);
    const std::vector<RecordingIo::Event> &events = io.events;

    const QString cutFolder = AppPaths::documents() + QStringLiteral("/cut");
    int states = 0;
    int wrong = 0;
    for (size_t cut = 0; cut <= events.size(); ++cut) {
        // Name changes since the folder's last sync; writes since each file's.
        // A file's first write stands for its making, a name change too.
        std::vector<size_t> unsyncedNames;
        std::map<QString, size_t> lastSync;
        std::set<QString> made{path};
        for (size_t i = 0; i < cut; ++i) {
            const RecordingIo::Kind kind = events[i].kind;
            if (kind == RecordingIo::FolderSync)
                unsyncedNames.clear();
            else if (kind == RecordingIo::Rename || kind == RecordingIo::Link || kind == RecordingIo::Unlink)
                unsyncedNames.push_back(i);
            else if (made.insert(events[i].path).second)
                unsyncedNames.push_back(i);
            if (kind == RecordingIo::Sync)
                lastSync[events[i].path] = i;
        }
        std::vector<size_t> unsyncedWrites;
        for (size_t i = 0; i < cut; ++i)
            if (events[i].kind == RecordingIo::Write &&
                (!lastSync.count(events[i].path) || lastSync[events[i].path] < i))
                unsyncedWrites.push_back(i);
        for (size_t keptNames = 0; keptNames <= unsyncedNames.size(); ++keptNames)
            for (const std::vector<bool> &subset : unsyncedSubsets(std::min<size_t>(unsyncedWrites.size(), 4))) {
                CutPlan plan{.cut = cut, .names = keptNames, .writes = std::vector<bool>(unsyncedWrites.size(), true)};
                // Of many unsynced writes, the last few are chosen among.
                std::copy(subset.begin(), subset.end(), plan.writes.end() - qsizetype(subset.size()));
                const FolderImage disk = replayFolder(start, events, plan, unsyncedNames, unsyncedWrites);
                ++states;
                QDir(cutFolder).removeRecursively();
                ASSERT_TRUE(QDir().mkpath(cutFolder));
                std::map<int, QString> written;
                for (const auto &[name, file] : disk.names) {
                    const QString at = cutFolder + QLatin1Char('/') + name;
                    if (written.count(file))
                        ASSERT_EQ(
                            ::link(QFile::encodeName(written[file]).constData(), QFile::encodeName(at).constData()), 0);
                    else
                        ASSERT_TRUE(TestKit::writeFile(at, disk.files[size_t(file)]));
                    written.emplace(file, at);
                }
                std::string where = "cut after event " + std::to_string(cut) + ", " + std::to_string(keptNames) +
                                    " of " + std::to_string(unsyncedNames.size()) + " name changes:";
                for (const auto &[name, file] : disk.names)
                    where += " " + name.toStdString();
                DamagedFiles::takeNotices();
                NoSyncIo noSync;
                std::string failure;
                for (int start = 0; start < 2; ++start) {
                    VfsStore store;
                    store.setIo(&noSync);
                    if (store.vfsInit(cutFolder + QStringLiteral("/vfs")) != vfs::Done)
                        failure += " does not open;";
                    else if (vfstest::filesOf(store) != kept)
                        failure += " files lost;";
                    const qsizetype told = DamagedFiles::takeNotices().size();
                    // The open's notice is told when it is taken, after the
                    // open: at the next start, whatever the cut; never again.
                    if (told != (start == 0 ? 1 : 0))
                        failure += " told " + std::to_string(told) + " times at start " + std::to_string(start) + ";";
                }
                const QStringList copies = QDir(cutFolder).entryList({QStringLiteral("vfs.damaged-*")}, QDir::Files);
                if (copies.size() != 1 || TestKit::readFile(cutFolder + QLatin1Char('/') + copies.first()) != damaged)
                    failure += " " + std::to_string(copies.size()) + " copies aside;";
                for (const char *left : {"/vfs.new", "/vfs.notice"})
                    if (QFileInfo::exists(cutFolder + QLatin1String(left)))
                        failure += std::string(" ") + left + " left;";
                if (!failure.empty() && ++wrong <= 5)
                    ADD_FAILURE() << where << failure;
            }
    }
    EXPECT_EQ(wrong, 0) << "of " << states << " states";
    std::cout << "[          ] salvage: " << events.size() << " events, " << states << " states after a cut, " << wrong
              << " wrong\n";
}

} // namespace
