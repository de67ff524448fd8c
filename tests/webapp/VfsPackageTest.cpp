// The file store's package seen from outside: a decoder written in Python
// reads what the store wrote, and a child process killed while it changes the
// package (at random points, and before every write to the package in turn)
// leaves every file with its old or its new content.

#include "AppPaths.h"
#include "TestKit.h"
#include "VfsStore.h"
#include "crashwriter/VfsCrashWorkload.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>

namespace {

// Reads every record by the layout alone: the exclusive-or rule and the
// right-aligned fields. Prints one JSON array.
const char *const kDecoder = R"PY(
import json, re, sys
path, key = sys.argv[1], int(sys.argv[2])
def flip(data):
    return bytes(b if b == 0 or b == key else b ^ key for b in data)
package = open(path, 'rb').read()
records = []
for i in range(64):
    record = flip(package[i * 128:(i + 1) * 128])
    fields = [record[104:112], record[112:120], record[120:128]]
    assert all(re.fullmatch(rb' *[0-9]+', f) for f in fields), (i, record)
    offset, capacity, length = (int(f) for f in fields)
    name = record[:104].lstrip(b' ')
    entry = {'name': name.decode('utf-8'), 'offset': offset, 'capacity': capacity, 'length': length}
    if name != b'?':
        block = package[offset:offset + capacity]
        entry['data'] = flip(block[:length]).hex()
        entry['padded'] = block[length:] == b' ' * (capacity - length)
    records.append(entry)
print(json.dumps(records))
)PY";

// Each test opens, writes and checks the one package at this path; the Python decoder, the child
// writer and the parent's own stores all work on this same file.
class VfsPackageTest : public FreshHomeTest {
protected:
    QString path = AppPaths::documents() + QStringLiteral("/vfs");
};

// Stores files chosen for their edge cases, has the Python decoder read the package, and compares
// each of the 64 records, in order, with the store's list of nodes, then each live file's data
// with what was written.
TEST_F(VfsPackageTest, AnIndependentDecoderReadsEveryRecord)
{
    // The system's own first: wrappers on the path can take seconds to start.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // Falls back to a search of the whole path only when /usr/bin has no python3.
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty()) << "python3 is installed by scripts/install-deps.sh";
    VfsStore store;
    ASSERT_EQ(store.vfsInit(path), vfs::Done);
    // Cases: a 100-byte file, one rewritten larger, a UTF-8 name and content, empty content, a
    // name of 104 bytes that fills the whole name field, and one built by an append; std::map
    // keeps them in byte order, so they are compared as sets.
    std::map<QByteArray, QByteArray> files{
        {"a", vfscrash::dataOf(1, 100)},
        {"moved", vfscrash::dataOf(2, 9000)},
        {"电费", QByteArray("账单")},
        {"empty", QByteArray("")},
        {QByteArray(104, 'n'), QByteArray("long")},
        {"grown", vfscrash::dataOf(3, 5000)},
    };
    // Written small first so that the later 9000-byte write to the same name must replace an
    // existing file; the message at the end expects its freed block to have been reused.
    ASSERT_EQ(store.vfsWrite("moved", "small", 0), vfs::Done);
    // Deleted again once the other files are in, to leave a freed record that still holds a block.
    ASSERT_EQ(store.vfsWrite("gone", "x", 0), vfs::Done);
    for (const auto &[name, data] : files)
        ASSERT_EQ(store.vfsWrite(name, name == "grown" ? data.left(10) : data, 1), vfs::Done);
    ASSERT_EQ(store.vfsAppData2File("grown", files.at("grown").mid(10)), vfs::Done);
    ASSERT_EQ(store.resetFileNode("gone"), 1);

    QProcess decoder;
    // The key is passed in decimal; the decoder flips every byte except 0 and the key itself with
    // it.
    decoder.start(python, {QStringLiteral("-c"), QString::fromLatin1(kDecoder), path, QString::number(store.key())});
    ASSERT_TRUE(decoder.waitForFinished(30000));
    ASSERT_EQ(decoder.exitCode(), 0) << decoder.readAllStandardError().toStdString();
    // An unparsable output gives an empty array, which the size check then reports.
    const QJsonArray records = QJsonDocument::fromJson(decoder.readAllStandardOutput()).array();
    ASSERT_EQ(records.size(), 64);
    std::map<QByteArray, QByteArray> decoded;
    int freed = 0;
    for (int i = 0; i < 64; ++i) {
        const QJsonObject r = records[i].toObject();
        const VfsFileNode &node = store.list().at(i);
        EXPECT_EQ(r["name"].toString().toUtf8(), node.plainName()) << i;
        EXPECT_EQ(r["offset"].toInt(), node.offset) << i;
        EXPECT_EQ(r["capacity"].toInt(), node.capacity) << i;
        EXPECT_EQ(r["length"].toInt(), node.length) << i;
        // Free records with capacity 0 are unused slots; only those still holding a block are
        // counted as freed.
        if (node.isFree()) {
            freed += node.capacity > 0;
            continue;
        }
        // Bytes from length up to capacity must be unflipped spaces.
        EXPECT_TRUE(r["padded"].toBool()) << i;
        decoded[node.plainName()] = QByteArray::fromHex(r["data"].toString().toLatin1());
    }
    EXPECT_EQ(decoded, files);
    EXPECT_EQ(freed, 2) << "grown's first block and gone's (moved's was taken again)";
}

// Lines a killed child printed, turned back into file contents.
struct Replay {
    // Contents every completed step has left, keyed by name.
    std::map<QByteArray, QByteArray> files;
    // One past the last step a child began, so the next child never repeats a step, even one cut
    // short.
    int nextStep = 0;
    struct Open {
        QByteArray name;
        std::optional<QByteArray> before; // none: the file was not there
        std::optional<QByteArray> after;
    };
    std::optional<Open> open; // a step that began and never ended

    // Returns a copy of the value, or nullopt when the key is absent, so that "absent" and "empty"
    // stay distinct.
    static std::optional<QByteArray> value(const std::map<QByteArray, QByteArray> &map, const QByteArray &key)
    {
        const auto it = map.find(key);
        return it == map.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }

    // Parses "B step op name size" as a step begun and "E step code" as one ended; only an ended
    // step with code 0 changes files. For an append the new content is the old (empty if absent)
    // plus the data, for a delete it is nullopt, otherwise just the data.
    void take(const QByteArray &output)
    {
        std::optional<Open> pending;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            // Lines of any other shape are skipped.
            if (parts.value(0) == "B" && parts.size() == 5) {
                const int step = parts[1].toInt();
                const char op = parts[2].at(0);
                const QByteArray name = parts[3];
                const QByteArray data = vfscrash::dataOf(step, parts[4].toInt());
                const std::optional<QByteArray> before = value(files, name);
                std::optional<QByteArray> after = data;
                if (op == vfscrash::Append)
                    after = before.value_or(QByteArray()) + data;
                else if (op == vfscrash::Delete)
                    after = std::nullopt;
                pending = Open{.name = name, .before = before, .after = after};
                // Advanced at the begin line, so a step the kill cut off still counts as used.
                nextStep = step + 1;
            } else if (parts.value(0) == "E" && parts.size() == 3 && pending) {
                if (parts[2].toInt() == 0) {
                    if (pending->after)
                        files[pending->name] = *pending->after;
                    else
                        files.erase(pending->name);
                }
                pending.reset();
            }
        }
        // A begun step with no end line is the one the kill interrupted: its file may show either
        // content.
        open = pending;
    }
};

TEST_F(VfsPackageTest, AKilledWriterLeavesEveryFileOldOrNew)
{
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
    }
    // A fixed seed makes run lengths and kill points the same on every run.
    std::mt19937 random(20261212);
    Replay replay;
    int runs = 0;
    int cut = 0;
    while (replay.nextStep < 1000) {
        // From 1 to 60 steps per child, clipped so the total stops at 1000; at nextStep 980, at
        // most 20.
        const int count = std::min(1000 - replay.nextStep, std::uniform_int_distribution<int>(1, 60)(random));
        // Each step prints at most two lines, so a kill point from 1 to 2*count can land after any
        // begin or end line; at the top of the range the child may finish first.
        const int killAfterLines = std::uniform_int_distribution<int>(1, 2 * count)(random);
        QProcess child;
        QByteArray output;
        int lines = 0;
        // Lines are counted per chunk read, so the kill can come a few lines after the chosen
        // point when several arrive together.
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
            const QByteArray more = child.readAllStandardOutput();
            output += more;
            lines += int(more.count('\n'));
            // The state check avoids killing a child that has already exited.
            if (lines >= killAfterLines && child.state() == QProcess::Running)
                child.kill(); // SIGKILL, wherever the child is
        });
        child.start(QStringLiteral(VFS_CRASH_WRITER), {path, QString::number(replay.nextStep), QString::number(count)});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(
            TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        // Picks up output that arrived after the last signal.
        output += child.readAllStandardOutput();
        // A line starting "F " is the child reporting its own failure, not a kill.
        ASSERT_FALSE(output.startsWith("F ")) << output.toStdString();
        const int before = replay.nextStep;
        replay.take(output);
        // A run that begins no step would make the loop repeat forever.
        ASSERT_GT(replay.nextStep, before) << "run " << runs << " made no step";
        ++runs;

        VfsStore check;
        ASSERT_EQ(check.vfsInit(path), vfs::Done) << "run " << runs;
        std::map<QByteArray, QByteArray> found;
        for (int i = 0; i < check.list().count(); ++i) {
            const VfsFileNode &node = check.list().at(i);
            if (node.isFree())
                continue;
            QByteArray data;
            ASSERT_EQ(check.vfsRead(node.plainName(), &data), vfs::Done);
            // A name on two live records would hide one of them in the map.
            ASSERT_EQ(found.count(node.plainName()), 0u) << "named twice: " << node.plainName().toStdString();
            found[node.plainName()] = data;
        }
        if (replay.open) {
            const Replay::Open &open = *replay.open;
            // Read from what the reopened store holds, not from the model.
            const std::optional<QByteArray> now = Replay::value(found, open.name);
            EXPECT_TRUE(now == open.before || now == open.after)
                << "run " << runs << ": " << open.name.toStdString() << " is neither old nor new";
            // Counts kills that came after the change had already taken, when old and new differ.
            cut += open.before != open.after && now == open.after;
            // Whatever it became is what the next run starts from.
            if (now)
                replay.files[open.name] = *now;
            else
                replay.files.erase(open.name);
            replay.open.reset();
        }
        // Every other file must match the replayed model exactly.
        ASSERT_EQ(found, replay.files) << "run " << runs;
    }
    EXPECT_GE(runs, 20);
    std::cout << "[          ] " << runs << " runs, " << cut << " cut steps that had already taken\n";
}

// The child overwrites files with data their blocks could hold and is killed
// before each unit of its writes in turn, from the first to the last; every
// file must then read back whole, as one of the versions it had. The run
// that is not killed shows that the space freed by overwrites is taken again.
TEST_F(VfsPackageTest, AnOverwriteKilledBeforeAnyOfItsWritesLeavesEveryFileOldOrNew)
{
    // Every content each name may legitimately hold, oldest first; the last is what a finished run
    // leaves.
    std::map<QByteArray, std::vector<QByteArray>> versions;
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        for (const vfscrash::Version &v : vfscrash::startingFiles()) {
            ASSERT_EQ(store.vfsWrite(v.name, vfscrash::dataOf(v.seed, v.size), 0), vfs::Done);
            versions[v.name].push_back(vfscrash::dataOf(v.seed, v.size));
        }
        ASSERT_EQ(store.resetFileNode(vfscrash::kDeletedAtStart), 1);
        versions.erase(vfscrash::kDeletedAtStart);
    }
    for (const vfscrash::Version &v : vfscrash::overwrites())
        versions[v.name].push_back(vfscrash::dataOf(v.seed, v.size));
    // Restored before each child, so every kill point starts from the same package.
    const QByteArray start = TestKit::readFile(path);

    int killed = 0;
    int torn = 0;
    // Each pass asks the child to be killed before write unit number unit; the first child that
    // ends normally had fewer units than that and ends the loop.
    for (int unit = 0;; ++unit) {
        ASSERT_LT(unit, 1000) << "the child never ran to its end";
        ASSERT_TRUE(TestKit::writeFile(path, start));
        QProcess child;
        child.start(QStringLiteral(VFS_CRASH_WRITER), {path, QStringLiteral("--overwrites"), QString::number(unit)});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForFinished(30000));
        const QByteArray said = child.readAllStandardOutput();
        ASSERT_FALSE(said.startsWith("F ")) << said.toStdString();
        // A killed child has a crash exit, not a normal one.
        const bool ended = child.exitStatus() == QProcess::NormalExit;
        if (ended)
            ASSERT_EQ(child.exitCode(), 0);
        else
            ++killed;

        VfsStore check;
        ASSERT_EQ(check.vfsInit(path), vfs::Done) << "killed before unit " << unit;
        std::map<QByteArray, QByteArray> found;
        for (int i = 0; i < check.list().count(); ++i) {
            const VfsFileNode &node = check.list().at(i);
            if (node.isFree())
                continue;
            QByteArray data;
            ASSERT_EQ(check.vfsRead(node.plainName(), &data), vfs::Done);
            found[node.plainName()] = data;
        }
        // No file may be lost or appear; a name without versions gets an empty list from
        // operator[] and fails the check below.
        ASSERT_EQ(found.size(), versions.size()) << "killed before unit " << unit;
        bool whole = true;
        for (const auto &[name, data] : found) {
            const std::vector<QByteArray> &known = versions[name];
            const bool isVersion = std::find(known.begin(), known.end(), data) != known.end();
            EXPECT_TRUE(isVersion) << "killed before unit " << unit << ": " << name.toStdString()
                                   << " is neither old nor new";
            whole = whole && isVersion;
        }
        // Counts kill points that left at least one file matching none of its versions.
        torn += whole ? 0 : 1;
        // A normal end must leave each file at its final version.
        if (ended) {
            for (const auto &[name, known] : versions)
                EXPECT_EQ(found[name], known.back()) << name.toStdString();
            // Freed blocks were taken again: the data area holds the four
            // starting blocks and at most one block more per file.
            EXPECT_LE(QFileInfo(path).size(), 8192 + 8192 + 4096 + 4096 + 8192 + 3 * 8192);
            break;
        }
    }
    // Asks for at least 20 kill points, so most units of the writes are covered.
    EXPECT_GE(killed, 20);
    std::cout << "[          ] killed before each of " << killed << " units of writes, " << torn
              << " left a file torn\n";
}

// Cycles that fill the space left beside a kept 50 MiB file, delete the
// fill and write one of a few small notes, run by one process after
// another: every fill fits again, the limit counts the kept file and the
// notes' blocks, and the package does not keep growing (a note written
// where a fill was can leave a block of space below the next fill: at most
// one block per note).
TEST_F(VfsPackageTest, FillAndDeleteCyclesFromProcessAfterProcessKeepTheirSpace)
{
    using namespace vfscrash;
    const QByteArray kept = dataOf(7, kKeptSize);
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        ASSERT_EQ(store.vfsWrite("kept", kept, 0), vfs::Done);
    }
    // Four children run three cycles each, numbered run*3 onward, so cycles 0 to 11 are covered
    // once.
    constexpr int kProcesses = 4;
    constexpr int kCycles = 3;
    for (int run = 0; run < kProcesses; ++run) {
        QProcess child;
        child.start(QStringLiteral(VFS_CRASH_WRITER),
                    {path, QStringLiteral("--fill"), QString::number(run * kCycles), QString::number(kCycles)});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        const QByteArray said = child.readAllStandardOutput();
        ASSERT_EQ(child.exitCode(), 0) << said.toStdString();
        const QList<QByteArray> lines = said.trimmed().split('\n');
        // One line per cycle is expected.
        ASSERT_EQ(lines.size(), kCycles) << said.toStdString();
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            // Fields: cycle number, three result codes and a size.
            ASSERT_EQ(parts.size(), 6) << line.toStdString();
            const int cycle = parts[1].toInt();
            EXPECT_EQ(parts.mid(2, 3), (QList<QByteArray>{"0", "1", "0"}))
                << "fill, delete, note: " << line.toStdString();
            // The counted size grows by one 4096-byte note block per cycle until kNotes notes
            // exist, then stays there: after cycle 0 one note, after cycle kNotes-1 and later,
            // kNotes.
            EXPECT_EQ(parts[5].toLongLong(), kKeptSize + std::min(cycle + 1, kNotes) * 4096) << line.toStdString();
        }
    }
    VfsStore check;
    ASSERT_EQ(check.vfsInit(path), vfs::Done);
    std::map<QByteArray, QByteArray> expected{{"kept", kept}};
    // Only the notes of the last kNotes cycles remain.
    for (int cycle = kProcesses * kCycles - kNotes; cycle < kProcesses * kCycles; ++cycle)
        expected[noteName(cycle)] = noteOf(cycle);
    for (const auto &[name, data] : expected) {
        QByteArray found;
        ASSERT_EQ(check.vfsRead(name, &found), vfs::Done) << name.toStdString();
        EXPECT_TRUE(found == data) << name.toStdString();
    }
    EXPECT_EQ(check.list().liveSize(), kKeptSize + kNotes * 4096);
    // The fill must fit once more beside the kept file and the notes.
    EXPECT_EQ(check.vfsWrite("fill", dataOf(1, kFillSize), 0), vfs::Done);
    // After the fill the limit is reached, so even a one-byte file is OverLimit.
    EXPECT_EQ(check.vfsWrite("more", "x", 0), vfs::OverLimit);
    EXPECT_LE(QFileInfo(path).size(), 8192 + vfs::kPackageLimit + kNotes * vfs::kBlockSize);
}

} // namespace
