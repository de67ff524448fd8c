// Where the file store puts blocks: every record's numbers within their
// 8-digit fields, the limit counted as the files are after a change, and runs
// of random changes with the package opened again as they go.

#include "AppConfig.h"
#include "AppPaths.h"
#include "DamagedFiles.h"
#include "TestKit.h"
#include "VfsStore.h"
#include "VfsTestFiles.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using vfstest::Files;
using vfstest::flip;
using vfstest::patterned;
using vfstest::Record;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kHead = 8192;

// The head area read independently of the store: 64 records of 128 bytes,
// each number right-aligned digits in its 8 characters; nullopt otherwise.
std::optional<std::vector<Record>> decodeHead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = flip(file.read(kHead));
    if (head.size() != kHead)
        return std::nullopt;
    std::vector<Record> records;
    for (int i = 0; i < 64; ++i) {
        const QByteArray text = head.mid(i * 128, 128);
        Record record{.name = text.left(104).trimmed()};
        for (int field = 0; field < 3; ++field) {
            const QByteArray number = text.mid(104 + field * 8, 8);
            const QByteArray digits = number.trimmed();
            if (digits.isEmpty() || !number.endsWith(digits) || number.left(8 - digits.size()).trimmed().size())
                return std::nullopt;
            for (const char c : digits)
                if (c < '0' || c > '9')
                    return std::nullopt;
            (field == 0 ? record.offset : field == 1 ? record.capacity : record.length) = digits.toLongLong();
        }
        records.push_back(record);
    }
    return records;
}

// A package laid out by hand: each file's data at its offset, the head's
// other records free.
struct Laid {
    QByteArray name;
    qint64 offset;
    qint64 capacity;
    QByteArray data;
};

bool layPackage(const QString &path, const std::vector<Laid> &files)
{
    QByteArray head;
    for (const Laid &file : files) {
        QByteArray text = QByteArray(104 - file.name.size(), ' ') + file.name;
        for (const qint64 n : {file.offset, file.capacity, qint64(file.data.size())})
            text += QByteArray::number(n).rightJustified(8, ' ');
        head += text;
    }
    while (head.size() < kHead)
        head +=
            QByteArray(103, ' ') + "?" + QByteArray(7, ' ') + "0" + QByteArray(7, ' ') + "0" + QByteArray(7, ' ') + "0";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(flip(head)) != kHead)
        return false;
    for (const Laid &laid : files) {
        if (!file.seek(laid.offset) || file.write(flip(laid.data)) != laid.data.size() ||
            file.write(QByteArray(laid.capacity - laid.data.size(), ' ')) != laid.capacity - laid.data.size())
            return false;
    }
    return true;
}

Files filesOf(const std::vector<Laid> &laid)
{
    Files files;
    for (const Laid &file : laid)
        files[file.name] = file.data;
    return files;
}

// Opened anew: whole, undamaged, every record within its fields.
void expectWholeAfterReopen(const QString &path, const Files &files, qint64 lastOffset = vfs::kLargestNumber)
{
    DamagedFiles::takeNotices();
    VfsStore store;
    ASSERT_EQ(store.vfsInit(path), vfs::Done);
    EXPECT_TRUE(DamagedFiles::takeNotices().isEmpty()) << "found damaged";
    EXPECT_TRUE(vfstest::filesOf(store) == files) << "files differ";
    const std::optional<std::vector<Record>> head = decodeHead(path);
    ASSERT_TRUE(head) << "a record's numbers do not fit their fields";
    for (const Record &record : *head)
        EXPECT_TRUE(record.capacity == 0 || record.offset <= lastOffset) << record.name.toStdString();
}

class VfsPlacementTest : public FreshHomeTest {
protected:
    void SetUp() override { path = AppPaths::documents() + QStringLiteral("/vfs"); }

    // Blocks of 12 MiB apart up to one that ends at byte 100,003,840: no run
    // before byte 100,000,000 holds 13 MiB, and the package ends beyond it.
    static std::vector<Laid> nineDigitLayout()
    {
        std::vector<Laid> files;
        const qint64 step = 12 * kMiB + 4096;
        for (int i = 0; i < 8; ++i)
            files.push_back({"s" + QByteArray::number(i), kHead + i * step, 4096, patterned(100 + i, char('a' + i))});
        const qint64 last = kHead + 8 * step - 12 * kMiB;
        files.push_back({"last", last, 100003840 - last, patterned(100003840 - last - 5, 'L')});
        return files;
    }

    QString path;
};

TEST_F(VfsPlacementTest, NoBlockStartsWhereItsRecordCannotSay)
{
    const std::vector<Laid> laid = nineDigitLayout();
    ASSERT_TRUE(layPackage(path, laid));
    ASSERT_EQ(QFileInfo(path).size(), 100003840);
    Files files = filesOf(laid);
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        ASSERT_TRUE(vfstest::filesOf(store) == files);
        files["new"] = patterned(13 * kMiB, 'n');
        ASSERT_EQ(store.vfsWrite("new", files["new"], 0), vfs::Done);
        EXPECT_TRUE(vfstest::filesOf(store) == files);
        for (int i = 0; i < store.list().count(); ++i)
            EXPECT_LE(store.list().at(i).offset, vfs::kLargestNumber);
    }
    expectWholeAfterReopen(path, files);
}

// With the placement's bound lifted, the record that would name the block is
// still never written: the write is refused and every file stays.
TEST_F(VfsPlacementTest, ARecordWiderThanItsFieldsIsNeverWritten)
{
    const VfsFileNode wide{.name = vfs::freeField(), .offset = 100003840, .capacity = 4096, .length = 1};
    EXPECT_FALSE(wide.fitsRecord());
    EXPECT_TRUE((VfsFileNode{.name = vfs::freeField(), .offset = 99999999, .capacity = 0, .length = 0}.fitsRecord()));

    const std::vector<Laid> laid = nineDigitLayout();
    ASSERT_TRUE(layPackage(path, laid));
    const QByteArray head = TestKit::readFile(path).left(kHead);
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        store.setBounds(vfs::kPackageLimit, 2 * vfs::kLargestNumber);
        EXPECT_EQ(store.vfsWrite("new", patterned(13 * kMiB, 'n'), 0), vfs::OverLimit);
        EXPECT_EQ(store.vfsAppData2File("s1", patterned(13 * kMiB, 'n')), vfs::OverLimit);
    }
    EXPECT_EQ(TestKit::readFile(path).left(kHead), head);
    expectWholeAfterReopen(path, filesOf(laid));
}

// The only file of the store rewritten at its own size, again and again, and
// at half of it: the copy it replaces does not count, and the new copy finds
// room before or behind the old one.
TEST_F(VfsPlacementTest, TheOnlyFileIsRewrittenAtItsOwnSize)
{
    for (const qint64 size : {30 * kMiB, 31 * kMiB, 40 * kMiB, 59 * kMiB, 60 * kMiB}) {
        const std::string which = std::to_string(size / kMiB) + " MiB";
        const QString at = AppPaths::documents() + QStringLiteral("/vfs%1").arg(size / kMiB);
        {
            VfsStore store;
            ASSERT_EQ(store.vfsInit(at), vfs::Done);
            ASSERT_EQ(store.vfsWrite("only", patterned(size, 'a'), 0), vfs::Done) << which;
            for (const char seed : {'b', 'c', 'd'})
                ASSERT_EQ(store.vfsWrite("only", patterned(size, seed), 1), vfs::Done) << which << " " << seed;
            QByteArray data;
            ASSERT_EQ(store.vfsRead("only", &data), vfs::Done);
            EXPECT_TRUE(data == patterned(size, 'd')) << which;
            ASSERT_EQ(store.vfsWrite("only", patterned(size / 2, 'e'), 1), vfs::Done) << which;
            ASSERT_EQ(store.vfsWrite("only", patterned(size, 'f'), 1), vfs::Done) << which;
            EXPECT_EQ(store.vfsWrite("only", patterned(size, 'g') + QByteArray(vfs::kPackageLimit - size + 1, 'g'), 1),
                      vfs::OverLimit)
                << which;
        }
        expectWholeAfterReopen(at, {{"only", patterned(size, 'f')}});
        QFile::remove(at);
    }
}

// A large file that lies where no copy of it fits before or behind it: its
// rewrite at that size is refused, as the limits say, and nothing changes;
// one whose copies together fit is stored.
TEST_F(VfsPlacementTest, ARewriteWithNoRoomForBothCopiesIsRefusedAndChangesNothing)
{
    const std::vector<Laid> laid{{"big", kHead + 37 * kMiB, 59 * kMiB, patterned(59 * kMiB - 3, 'b')}};
    ASSERT_TRUE(layPackage(path, laid));
    const QByteArray before = TestKit::readFile(path);
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        EXPECT_EQ(store.vfsWrite("big", patterned(59 * kMiB, 'x'), 1), vfs::OverLimit);
        EXPECT_EQ(store.vfsWrite("big", patterned(38 * kMiB, 'x'), 1), vfs::OverLimit);
        EXPECT_EQ(store.vfsAppData2File("big", patterned(4096, 'x')), vfs::OverLimit);
    }
    EXPECT_TRUE(TestKit::readFile(path) == before);
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        ASSERT_EQ(store.vfsWrite("big", patterned(36 * kMiB, 'y'), 1), vfs::Done) << "59 and 36 MiB fit together";
        ASSERT_EQ(store.vfsWrite("big", patterned(59 * kMiB, 'z'), 1), vfs::Done) << "behind the new copy";
    }
    expectWholeAfterReopen(path, {{"big", patterned(59 * kMiB, 'z')}});
}

// A large file is not left where its next rewrite cannot go: written beside
// a small file it moves the small one aside.
TEST_F(VfsPlacementTest, ALargeFileIsPlacedWhereItCanBeRewritten)
{
    const std::vector<Laid> laid{{"small", kHead + 36 * kMiB, kMiB, patterned(kMiB, 's')}};
    ASSERT_TRUE(layPackage(path, laid));
    Files files = filesOf(laid);
    VfsStore store;
    ASSERT_EQ(store.vfsInit(path), vfs::Done);
    files["big"] = patterned(59 * kMiB, 'b');
    ASSERT_EQ(store.vfsWrite("big", files["big"], 0), vfs::Done);
    ASSERT_EQ(store.resetFileNode("small"), 1);
    files.erase("small");
    files["big"] = patterned(59 * kMiB, 'c');
    EXPECT_EQ(store.vfsWrite("big", files["big"], 1), vfs::Done);
    EXPECT_TRUE(vfstest::filesOf(store) == files);
}

// Nor is it put into a freed block where no copy of it fits before or
// behind: a 59 MiB block 37 MiB into the package is passed over for the
// start of the package, so that the file can be rewritten at its size.
TEST_F(VfsPlacementTest, ALargeFileTakesNoFreedBlockWhereItCouldNotBeRewritten)
{
    const std::vector<Laid> laid{{"?", kHead + 37 * kMiB, 59 * kMiB, QByteArray("")}};
    ASSERT_TRUE(layPackage(path, laid));
    Files files;
    {
        VfsStore store;
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
        ASSERT_TRUE(store.list().at(0).isFree());
        ASSERT_EQ(store.list().at(0).capacity, 59 * kMiB);
        files["big"] = patterned(59 * kMiB, 'b');
        ASSERT_EQ(store.vfsWrite("big", files["big"], 0), vfs::Done);
        files["big"] = patterned(59 * kMiB, 'c');
        EXPECT_EQ(store.vfsWrite("big", files["big"], 1), vfs::Done) << "rewritten at its own size";
        EXPECT_TRUE(vfstest::filesOf(store) == files);
    }
    expectWholeAfterReopen(path, files);
}

// Random writes, overwrites, appends and deletes on 40 names, the package
// opened again every 200 changes: never damaged, every file whole, every
// refusal one the limits give: over the limit, or old and new copies that
// together pass where blocks may start (these seeds meet none for files
// lying far apart). The package's bounds are shrunk 8 times
// (blocks kept at 4 KiB), so that a seed runs in about a second; the full
// bounds are the tests above.
TEST_F(VfsPlacementTest, RandomChangesNeverLoseAFile)
{
    constexpr qint64 kShrink = 8;
    constexpr qint64 kLimit = vfs::kPackageLimit / kShrink;
    constexpr qint64 kLastOffset = kHead + (vfs::kLargestNumber - kHead) / kShrink;
    constexpr qint64 kSpan = kLastOffset + 1 - kHead; // where blocks may start
    constexpr qint64 kLargest = 32 * kMiB / kShrink;
    const auto blocks = [](qint64 length) { return vfs::roundUpToBlock(length); };

    class NoSync : public VfsIo {
    public:
        int fdatasync(int) override { return 0; }
        int fsync(int) override { return 0; }
    } noSync;
    int refusedForRoom = 0;
    qint64 largestPackage = 0;
    for (quint32 seed = 1; seed <= 10; ++seed) {
        const QString at = AppPaths::documents() + QStringLiteral("/vfs-seed%1").arg(seed);
        std::mt19937 random(seed);
        const auto open = [&]() {
            auto store = std::make_unique<VfsStore>();
            store->setIo(&noSync);
            store->setBounds(kLimit, kLastOffset);
            EXPECT_EQ(store->vfsInit(at), vfs::Done);
            return store;
        };
        std::unique_ptr<VfsStore> store = open();
        Files model;
        const auto live = [&]() {
            qint64 sum = 0;
            for (const auto &entry : model)
                sum += blocks(entry.second.size());
            return sum;
        };
        for (int step = 1; step <= 1000; ++step) {
            const int number = int(random() % 40);
            const QByteArray name =
                (number % 3 ? QByteArray("file ") : QByteArray("数据 ")) + QByteArray::number(number);
            const qint64 size = std::uniform_int_distribution<qint64>(0, kLargest >> (random() % 9))(random);
            const QByteArray data = patterned(size, char('A' + step % 50));
            const auto found = model.find(name);
            const bool exists = found != model.end();
            const int pick = int(random() % 100);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " +
                                      name.toStdString() + " " + std::to_string(size);
            if (exists && pick < 20) {
                ASSERT_EQ(store->resetFileNode(name), 1) << where;
                model.erase(found);
            } else if (exists && pick < 45) {
                const qint64 held = found->second.size();
                const qint64 old = blocks(held);
                const qint64 after = blocks(held + size);
                const int code = store->vfsAppData2File(name, data);
                if (code == vfs::Done) {
                    ASSERT_LE(live() - old + after, kLimit) << where;
                    found->second += data;
                } else {
                    ASSERT_EQ(code, vfs::OverLimit) << where;
                    // Refused for room only where both copies cannot fit together.
                    ASSERT_TRUE(live() - old + after > kLimit || old + after > kSpan) << where;
                    refusedForRoom += live() - old + after <= kLimit;
                }
            } else if (exists && pick < 50) {
                ASSERT_EQ(store->vfsWrite(name, data, 0), vfs::Refused) << where;
            } else if (pick < 5 && !exists) {
                ASSERT_EQ(store->resetFileNode(name), 0) << where;
                ASSERT_EQ(store->vfsAppData2File(name, data), vfs::NoSuchFile) << where;
            } else {
                const qint64 old = exists ? blocks(found->second.size()) : 0;
                const int code = store->vfsWrite(name, data, exists || pick % 2 ? 1 : 0);
                if (code == vfs::Done) {
                    ASSERT_LE(live() - old + blocks(size), kLimit) << where;
                    model[name] = data;
                } else {
                    ASSERT_EQ(code, vfs::OverLimit) << where;
                    ASSERT_TRUE(live() - old + blocks(size) > kLimit || old + blocks(size) > kSpan) << where;
                    refusedForRoom += live() - old + blocks(size) <= kLimit;
                }
            }
            // The records in memory: within their fields and the bounds.
            for (int i = 0; i < store->list().count(); ++i) {
                const VfsFileNode &node = store->list().at(i);
                ASSERT_TRUE(node.fitsRecord()) << where;
                ASSERT_TRUE(node.capacity <= 0 || node.offset <= kLastOffset) << where;
            }
            ASSERT_LE(store->list().liveSize(), kLimit) << where;
            if (step % 200 == 0) {
                largestPackage = std::max(largestPackage, QFileInfo(at).size());
                store.reset();
                DamagedFiles::takeNotices();
                store = open();
                ASSERT_TRUE(DamagedFiles::takeNotices().isEmpty()) << where << ": found damaged";
                ASSERT_TRUE(vfstest::filesOf(*store) == model) << where << ": files differ";
                const std::optional<std::vector<Record>> head = decodeHead(at);
                ASSERT_TRUE(head) << where;
                for (const Record &record : *head)
                    ASSERT_TRUE(record.capacity == 0 || record.offset <= kLastOffset) << where;
            }
        }
        QFile::remove(at);
    }
    std::cout << "[          ] largest package " << largestPackage << " of " << kLastOffset << " bytes of offsets; "
              << refusedForRoom << " writes within the limit refused for room\n";
}

} // namespace
