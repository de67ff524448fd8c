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

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

using vfstest::Files;

class RecordingIo : public VfsIo {
public:
    struct Event {
        int step = 0;
        bool sync = false;
        qint64 offset = 0;
        QByteArray bytes;
    };

    ssize_t pwrite(int fd, const char *bytes, size_t size, off_t offset) override
    {
        const ssize_t n = VfsIo::pwrite(fd, bytes, size, offset);
        if (n > 0)
            events.push_back({.step = step, .sync = false, .offset = offset, .bytes = QByteArray(bytes, n)});
        return n;
    }
    int fdatasync(int fd) override
    {
        events.push_back({.step = step, .sync = true, .offset = 0, .bytes = {}});
        return VfsIo::fdatasync(fd);
    }

    int step = 0;
    std::vector<Event> events;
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

class VfsPowerCutTest : public FreshHomeTest {};

TEST_F(VfsPowerCutTest, EveryFileIsOldOrNewAtEveryCutAndEveryUnsyncedSubset)
{
    const QString path = AppPaths::documents() + QStringLiteral("/vfs");
    std::vector<Files> models(1);
    RecordingIo io;
    QByteArray start;
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        const Files first{
            {"a", stepData(1, 300000)}, {"b", stepData(2, 100)}, {"c", stepData(3, 5000)}, {"d", stepData(4, 3000)}};
        for (const auto &[name, data] : first)
            ASSERT_EQ(store.vfsWrite(name, data, 0), vfs::Done);
        ASSERT_EQ(store.vfsWrite("gone", stepData(5, 5000), 0), vfs::Done);
        ASSERT_EQ(store.resetFileNode("gone"), 1);
        models[0] = first;
        start = TestKit::readFile(path);

        store.setIo(&io);
        for (const PowerCutStep &step : kPowerCutSteps) {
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
        const QByteArray &changing = kPowerCutSteps[step].name;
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
                ADD_FAILURE() << where << " (step " << step << ", " << kPowerCutSteps[step].op << " "
                              << changing.toStdString() << "):" << wrong;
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
    EXPECT_GE(states, 100);
    std::cout << "[          ] " << events.size() << " writes and syncs, " << states << " states after a cut, " << torn
              << " torn\n";
}

} // namespace
