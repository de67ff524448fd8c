// The virtual file store against real package files: exact bytes, placement
// of blocks, limits, refused input and broken packages.

#include "VfsStore.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "DamagedFiles.h"
#include "TestKit.h"
#include "VfsTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/mount.h>

#include <gtest/gtest.h>

namespace {

using vfstest::flip;
using vfstest::Record;

// Builds one 128-byte head record as the store lays it out. The name is right-aligned in 104 bytes
// with spaces on its left. Offset, capacity and length follow, each right-justified in 8 bytes.
// The whole record is then passed through flip. For example, "a" at offset 8192 gives 103 spaces,
// "a", then "    8192". Only names of at most 104 bytes and numbers of at most 8 digits fit the
// 128 bytes.
QByteArray encodeRecord(const QByteArray &name, qint64 offset, qint64 capacity, qint64 length)
{
    QByteArray text = QByteArray(104 - name.size(), ' ') + name;
    for (const qint64 n : {offset, capacity, length})
        text += QByteArray::number(n).rightJustified(8, ' ');
    // Tests compare package bytes against flip of the plain bytes, so flip is the same scrambling
    // the store applies.
    return flip(text);
}

// The inverse of encodeRecord. It takes the 128 bytes at index * 128 and applies flip again, so a
// round trip depends on flip undoing itself. It then cuts the fields at 0–103, 104–111, 112–119
// and 120–127 and trims away the padding. A field that is not a number reads as 0.
Record decodeRecord(const QByteArray &package, int index)
{
    const QByteArray text = flip(package.mid(index * 128, 128));
    return Record{.name = text.left(104).trimmed(),
                  .offset = text.mid(104, 8).trimmed().toLongLong(),
                  .capacity = text.mid(112, 8).trimmed().toLongLong(),
                  .length = text.mid(120, 8).trimmed().toLongLong()};
}

// The seed lets tests tell contents apart, as with bytesOf(100) against bytesOf(100, 'k').
QByteArray bytesOf(qint64 size, char seed = 'a')
{
    return vfstest::patterned(size, seed);
}

// Each test opens a store on documents()/vfs before it runs. record() and package() read the file
// from disk, so the checks see what the store wrote, not what it keeps in memory.
class VfsStoreTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        path = AppPaths::documents() + QStringLiteral("/vfs");
        // If the store cannot be made here, the test stops before any check runs against a missing
        // package.
        ASSERT_EQ(store.vfsInit(path), vfs::Done);
    }

    QByteArray package() const { return TestKit::readFile(path); }
    Record record(int index) const
    {
        QFile file(path);
        // Only the 8192-byte head is read: 64 records of 128 bytes. If the file cannot be opened,
        // a default Record comes back, so the comparison fails instead of reading garbage.
        return file.open(QIODevice::ReadOnly) ? decodeRecord(file.read(8192), index) : Record{};
    }
    QByteArray read(const QByteArray &name)
    {
        QByteArray data;
        // EXPECT rather than ASSERT: a failed read is reported with the file's name and the test
        // goes on with empty data.
        EXPECT_EQ(store.vfsRead(name, &data), vfs::Done) << name.toStdString();
        return data;
    }

    QString path;
    VfsStore store;
};

// A record that was never used. A freed record keeps its offset and capacity, so it equals this
// only while untouched.
const Record kFree{.name = "?", .offset = 0, .capacity = 0, .length = 0};

// A new package holds nothing but the head: 64 free records, no blocks and no listed files.
TEST_F(VfsStoreTest, ANewPackageIsTheHeadOfFreeRecords)
{
    QByteArray expected;
    for (int i = 0; i < 64; ++i)
        expected += encodeRecord("?", 0, 0, 0);
    EXPECT_EQ(package(), expected);
    EXPECT_EQ(expected.size(), 8192);
    // Scrambled: the plain text is not there.
    EXPECT_FALSE(package().contains("       0"));
    EXPECT_EQ(store.getFileAttList(), QByteArray());
}

// Blocks are whole multiples of 4096, added at the end in the order of writing. 100 bytes get 4096
// at 8192. 5000 bytes get 8192 at 12288. Exactly 4096 bytes get 4096 at 20480, so the file ends at
// 24576.
TEST_F(VfsStoreTest, FilesGetBlocksAtTheEndInWholeSteps)
{
    ASSERT_EQ(store.vfsWrite("a", bytesOf(100), 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("b", bytesOf(5000, 'b'), 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("c", bytesOf(4096, 'c'), 0), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "a", .offset = 8192, .capacity = 4096, .length = 100}));
    EXPECT_EQ(record(1), (Record{.name = "b", .offset = 12288, .capacity = 8192, .length = 5000}));
    EXPECT_EQ(record(2), (Record{.name = "c", .offset = 20480, .capacity = 4096, .length = 4096}));
    EXPECT_EQ(record(3), kFree);
    const QByteArray bytes = package();
    EXPECT_EQ(bytes.size(), 24576);
    // The block: scrambled data, then plain spaces up to the capacity.
    EXPECT_EQ(bytes.mid(8192, 100), flip(bytesOf(100)));
    // 8292 is 8192 + 100. The padding fills the other 3996 bytes of a's block and is written
    // unscrambled.
    EXPECT_EQ(bytes.mid(8292, 3996), QByteArray(3996, ' '));
    EXPECT_EQ(read("a"), bytesOf(100));
    EXPECT_EQ(read("b"), bytesOf(5000, 'b'));
    // The list gives name|length; for each live file, in record order.
    EXPECT_EQ(store.getFileAttList(), QByteArray("a|100;b|5000;c|4096;"));
}

// An overwrite never writes over the live block: the new content goes to a
// freed block or new space, the file's record switches to it, and the old
// block is freed for the next write.
TEST_F(VfsStoreTest, OverwritingWritesElsewhereThenSwitchesTheRecord)
{
    ASSERT_EQ(store.vfsWrite("a", "first text", 0), vfs::Done);
    const QByteArray before = package();
    // Writing to an existing name with flag 0 is refused and changes nothing on disk.
    EXPECT_EQ(store.vfsWrite("a", "second", 0), vfs::Refused);
    EXPECT_EQ(store.vfsWrite("a", "second", 2), vfs::Refused) << "only bit 0 counts";
    EXPECT_EQ(package(), before);

    // With bit 0 set, "abc" goes to new space at 12288. Record 0 now points there. a's old block
    // goes into the next free record, record 1, keeping its offset and capacity with length 0.
    ASSERT_EQ(store.vfsWrite("a", "abc", 1), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "a", .offset = 12288, .capacity = 4096, .length = 3}));
    EXPECT_EQ(record(1), (Record{.name = "?", .offset = 8192, .capacity = 4096, .length = 0}));
    EXPECT_EQ(package().mid(12288, 4096), flip("abc") + QByteArray(4093, ' '));
    EXPECT_EQ(package().mid(8192, 10), flip("first text")) << "the old block is left as it was";
    EXPECT_EQ(read("a"), QByteArray("abc"));

    // The freed block takes the next overwrite: the package does not grow.
    ASSERT_EQ(store.vfsWrite("a", "de", 1), vfs::Done);
    // The next overwrite lands in the block just freed, and the 12288 block takes record 1 in its
    // turn. No third record is used.
    EXPECT_EQ(record(0), (Record{.name = "a", .offset = 8192, .capacity = 4096, .length = 2}));
    EXPECT_EQ(record(1), (Record{.name = "?", .offset = 12288, .capacity = 4096, .length = 0}));
    EXPECT_EQ(record(2), kFree);
    EXPECT_EQ(package().mid(8192, 4096), flip("de") + QByteArray(4094, ' '));
    EXPECT_EQ(read("a"), QByteArray("de"));
    // Sizes 4000 to 4019 all fit in 4096, so the file moves back and forth between the two blocks.
    // The package stays at 16384, the head plus two blocks.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(store.vfsWrite("a", bytesOf(4000 + i, 'e'), 1), vfs::Done);
    EXPECT_EQ(read("a"), bytesOf(4019, 'e'));
    EXPECT_EQ(package().size(), 16384);
}

// A package laid out by hand, as any earlier version wrote it, reads the
// same, and an overwrite in it keeps to the layout: the file goes into the
// freed block, taking the blocks its data needs, its old block is freed, the
// other files' bytes stay as they were.
TEST_F(VfsStoreTest, APackageLaidOutByHandReadsTheSameAndKeepsItsLayout)
{
    // Record 1 is a freed 8192-byte block at 12288 that still holds stale bytes.
    QByteArray head;
    head += encodeRecord("a", 8192, 4096, 100);
    head += encodeRecord("?", 12288, 8192, 0);
    head += encodeRecord("b", 20480, 8192, 5000);
    for (int i = 3; i < 64; ++i)
        head += encodeRecord("?", 0, 0, 0);
    const QByteArray bBlock = flip(bytesOf(5000, 'b')) + QByteArray(3192, ' ');
    // The layout is head, a's block (100 + 3996), the freed block (6000 + 2192) and b's block
    // (5000 + 3192). That is 28672 bytes in all.
    const QByteArray bytes =
        head + flip(bytesOf(100)) + QByteArray(3996, ' ') + flip(bytesOf(6000, 'q')) + QByteArray(2192, ' ') + bBlock;
    const QString old = AppPaths::documents() + QStringLiteral("/old");
    ASSERT_TRUE(TestKit::writeFile(old, bytes));

    VfsStore reopened;
    ASSERT_EQ(reopened.vfsInit(old), vfs::Done);
    EXPECT_EQ(reopened.getFileAttList(), QByteArray("a|100;b|5000;"));
    QByteArray data;
    ASSERT_EQ(reopened.vfsRead("a", &data), vfs::Done);
    EXPECT_EQ(data, bytesOf(100));
    ASSERT_EQ(reopened.vfsRead("b", &data), vfs::Done);
    EXPECT_EQ(data, bytesOf(5000, 'b'));

    // Fifty bytes need one 4096 block. "a" takes the first half of the freed block at 12288.
    // Record 1 is reused for a's old block at 8192. The package does not grow.
    ASSERT_EQ(reopened.vfsWrite("a", bytesOf(50, 'n'), 1), vfs::Done);
    const QByteArray after = TestKit::readFile(old);
    EXPECT_EQ(decodeRecord(after, 0), (Record{.name = "a", .offset = 12288, .capacity = 4096, .length = 50}));
    EXPECT_EQ(decodeRecord(after, 1), (Record{.name = "?", .offset = 8192, .capacity = 4096, .length = 0}));
    EXPECT_EQ(decodeRecord(after, 2), (Record{.name = "b", .offset = 20480, .capacity = 8192, .length = 5000}));
    // Records 3 to 63 are compared as raw bytes, so none of them was rewritten.
    EXPECT_EQ(after.mid(3 * 128, 8192 - 3 * 128), bytes.mid(3 * 128, 8192 - 3 * 128)) << "the other records";
    EXPECT_EQ(after.mid(12288, 4096), flip(bytesOf(50, 'n')) + QByteArray(4046, ' '));
    EXPECT_EQ(after.mid(16384, 4096), bytes.mid(16384, 4096)) << "the rest of the freed block, no one's";
    EXPECT_EQ(after.mid(20480), bBlock);
    EXPECT_EQ(after.size(), bytes.size());

    // A fresh store reads the rewritten head from disk, which shows the new layout holds across a
    // restart.
    VfsStore again;
    ASSERT_EQ(again.vfsInit(old), vfs::Done);
    ASSERT_EQ(again.vfsRead("a", &data), vfs::Done);
    EXPECT_EQ(data, bytesOf(50, 'n'));
    ASSERT_EQ(again.vfsRead("b", &data), vfs::Done);
    EXPECT_EQ(data, bytesOf(5000, 'b'));
}

TEST_F(VfsStoreTest, AFileThatOutgrowsItsBlockMovesAndItsBlockIsReused)
{
    ASSERT_EQ(store.vfsWrite("a", bytesOf(100), 0), vfs::Done);
    // 5000 bytes need 8192, more than the 4096 block holds. The file moves to new space at 12288
    // under record 1, and record 0 is left as the freed 4096 block.
    ASSERT_EQ(store.vfsWrite("a", bytesOf(5000), 1), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "?", .offset = 8192, .capacity = 4096, .length = 0}));
    EXPECT_EQ(record(1), (Record{.name = "a", .offset = 12288, .capacity = 8192, .length = 5000}));
    EXPECT_EQ(read("a"), bytesOf(5000));

    // "b" at 3000 bytes fits the freed 4096 block in record 0. The package stays 8192 + 4096 +
    // 8192 = 20480.
    ASSERT_EQ(store.vfsWrite("b", bytesOf(3000), 0), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "b", .offset = 8192, .capacity = 4096, .length = 3000}));
    EXPECT_EQ(record(2), kFree);
    EXPECT_EQ(package().size(), 20480);
}

TEST_F(VfsStoreTest, FreedBlocksAreTakenSmallestFirstThenInRecordOrder)
{
    ASSERT_EQ(store.vfsWrite("big", bytesOf(5000), 0), vfs::Done); // record 0, 8192
    ASSERT_EQ(store.vfsWrite("s1", bytesOf(10), 0), vfs::Done);    // record 1, 4096
    ASSERT_EQ(store.vfsWrite("s2", bytesOf(10), 0), vfs::Done);    // record 2, 4096
    ASSERT_EQ(store.vfsWrite("keep", bytesOf(10), 0), vfs::Done);  // record 3
    ASSERT_EQ(store.resetFileNode("big"), 1);
    ASSERT_EQ(store.resetFileNode("s2"), 1);
    // Two freed blocks are open: 8192 in record 0 and 4096 in record 2. A 2000-byte file takes the
    // smallest one that fits.
    ASSERT_EQ(store.vfsWrite("x", bytesOf(2000), 0), vfs::Done);
    EXPECT_EQ(record(2).name, QByteArray("x")) << "the 4,096-byte block, not the 8,192-byte one";

    ASSERT_EQ(store.resetFileNode("s1"), 1);
    ASSERT_EQ(store.resetFileNode("x"), 1);
    // Records 1 and 2 now both hold freed 4096 blocks, and the tie goes to record 1.
    ASSERT_EQ(store.vfsWrite("y", bytesOf(2000), 0), vfs::Done);
    EXPECT_EQ(record(1).name, QByteArray("y")) << "of two equal blocks, the lower record";
    // 28672 is the head, big's 8192 and three 4096 blocks: every write here reused a freed block.
    EXPECT_EQ(package().size(), 8192 + 8192 + 3 * 4096) << "nothing new at the end";
}

TEST_F(VfsStoreTest, AppendingInPlaceAndByMoving)
{
    ASSERT_EQ(store.vfsWrite("a", bytesOf(100), 0), vfs::Done);
    // 100 + 50 = 150 still fits the 4096 block, so the appended bytes are written right after the
    // old ones at 8292.
    ASSERT_EQ(store.vfsAppData2File("a", bytesOf(50, 'k')), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "a", .offset = 8192, .capacity = 4096, .length = 150}));
    EXPECT_EQ(package().mid(8292, 50), flip(bytesOf(50, 'k')));

    // 150 + 4000 = 4150 no longer fits. The whole content moves to an 8192 block at 12288 in
    // record 1, and record 0 keeps the freed 4096 block.
    ASSERT_EQ(store.vfsAppData2File("a", bytesOf(4000, 'm')), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "?", .offset = 8192, .capacity = 4096, .length = 0}));
    EXPECT_EQ(record(1), (Record{.name = "a", .offset = 12288, .capacity = 8192, .length = 4150}));
    EXPECT_EQ(read("a"), bytesOf(100) + bytesOf(50, 'k') + bytesOf(4000, 'm'));
    EXPECT_EQ(store.vfsAppData2File("missing", "x"), vfs::NoSuchFile);
}

TEST_F(VfsStoreTest, AFullHeadRefusesNewFilesAndKeepsWhatMustMove)
{
    // Files 0 to 63 take every record; file i sits at 8192 + i * 4096.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(store.vfsWrite(QByteArray::number(i), bytesOf(10), 0), vfs::Done) << i;
    EXPECT_EQ(store.vfsWrite("one more", bytesOf(10), 0), vfs::Refused);
    // Files that would have to move have nowhere to go and stay as they were.
    EXPECT_EQ(store.vfsWrite("7", bytesOf(5000), 1), vfs::Refused);
    EXPECT_EQ(store.vfsAppData2File("8", bytesOf(5000)), vfs::Refused);
    EXPECT_EQ(read("7"), bytesOf(10));
    EXPECT_EQ(read("8"), bytesOf(10));
    // A freed record whose block is too small for the data takes it in
    // space of its own.
    ASSERT_EQ(store.resetFileNode("9"), 1);
    const qint64 size = package().size();
    // Record 9 is free, but its 4096 block is too small for 5000 bytes. "7" goes to the end, at
    // the old size 8192 + 64 * 4096 = 270336, under record 9. Its old record 7 keeps the freed
    // block.
    EXPECT_EQ(store.vfsWrite("7", bytesOf(5000), 1), vfs::Done);
    EXPECT_EQ(read("7"), bytesOf(5000));
    EXPECT_EQ(record(9), (Record{.name = "7", .offset = size, .capacity = 8192, .length = 5000}));
    EXPECT_EQ(store.vfsWrite("fits", bytesOf(4096), 0), vfs::Done) << "into the block 7 left";
    EXPECT_EQ(record(7), (Record{.name = "fits", .offset = 8192 + 7 * 4096, .capacity = 4096, .length = 4096}));
    // Every record is in use again, so a move of "8" has nowhere to record its old block.
    EXPECT_EQ(store.vfsWrite("8", bytesOf(5000), 1), vfs::Refused) << "no record is free again";
    EXPECT_EQ(read("8"), bytesOf(10));
}

TEST_F(VfsStoreTest, ThePackageLimitCountsTheFilesCapacitiesAndAppends)
{
    // 15 blocks of 4 MiB: 62,914,560 bytes of capacity, the limit itself.
    const QByteArray four(4 * 1024 * 1024, 'q');
    // Each 4 MiB file gets exactly one 4 MiB block. After 15 of them the live capacity equals the
    // limit.
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(store.vfsWrite("f" + QByteArray::number(i), four, 0), vfs::Done) << i;
    // Even one byte needs a 4096 block, which is over the limit.
    EXPECT_EQ(store.vfsWrite("new", "x", 0), vfs::OverLimit);
    EXPECT_EQ(store.vfsWrite("new", "", 0), vfs::OverLimit) << "an empty file takes a block too";
    // Four MiB plus one byte rounds up to 4 MiB + 4096. The copy it replaces gives back only 4
    // MiB, leaving 4096 over.
    EXPECT_EQ(store.vfsWrite("f1", four + "x", 1), vfs::OverLimit) << "a block more than the copy it replaces";
    // f2's block is full, so one more byte would need a larger block.
    EXPECT_EQ(store.vfsAppData2File("f2", "x"), vfs::OverLimit);
    // What stays counts: the copy an overwrite replaces does not.
    EXPECT_EQ(store.vfsWrite("f1", four, 1), vfs::Done) << "at its own size";
    // Shrinking f4 to one byte frees room. It then grows back to 4 MiB - 1 and takes the last byte
    // in place, reaching the limit again.
    EXPECT_EQ(store.vfsWrite("f4", "x", 1), vfs::Done);
    EXPECT_EQ(store.vfsWrite("f4", four.chopped(1), 1), vfs::Done);
    EXPECT_EQ(store.vfsAppData2File("f4", "x"), vfs::Done) << "in its block";
    EXPECT_EQ(store.list().liveSize(), vfs::kPackageLimit);
    EXPECT_EQ(read("f1"), four);
    EXPECT_EQ(read("f4"), four.chopped(1) + "x");
    // f3 shrinks from 4 MiB to one 4096 block, so the live size drops to the limit - 4 MiB + 4096.
    EXPECT_EQ(store.vfsWrite("f3", "", 1), vfs::Done) << "nothing more is nothing over";
    EXPECT_EQ(read("f3"), QByteArray());
    // A deleted file's block no longer counts: its space is taken again.
    const qint64 size = package().size();
    ASSERT_EQ(store.resetFileNode("f0"), 1);
    // Deleting f0 gives back 4 MiB. Appending to f3 stays within its 4096 block.
    EXPECT_EQ(store.vfsAppData2File("f3", "x"), vfs::Done);
    EXPECT_EQ(store.vfsWrite("new", four, 0), vfs::Done);
    // 4,190,209 bytes round up to 4 MiB. With the live size at the limit - 4 MiB + 4096, that
    // would pass the limit by 4096.
    EXPECT_EQ(store.vfsWrite("more", QByteArray(4 * 1024 * 1024 - 4096 + 1, 'm'), 0), vfs::OverLimit)
        << "f3 holds a block of 4,096 bytes now";
    // Every block taken here was already in the package, so the file did not grow.
    EXPECT_EQ(package().size(), size);
    EXPECT_EQ(store.list().liveSize(), vfs::kPackageLimit - 4 * 1024 * 1024 + 4096);
}

// A file written into a larger freed block takes only the blocks its data
// needs: the limit counts what the files hold, and the rest of the block is
// taken by later files, in this run and after a restart.
TEST_F(VfsStoreTest, ASmallFileInALargeFreedBlockLeavesTheRestToOthers)
{
    constexpr qint64 kMiB = 1024 * 1024;
    // The freed 50 MiB block starts at 8192. Later files are carved from its front, 4096 for "one"
    // and then 20 MiB at 12288.
    ASSERT_EQ(store.vfsWrite("big", QByteArray(50 * kMiB, 'b'), 0), vfs::Done);
    ASSERT_EQ(store.resetFileNode("big"), 1);
    ASSERT_EQ(store.vfsWrite("one", "1", 0), vfs::Done);
    EXPECT_EQ(record(0), (Record{.name = "one", .offset = 8192, .capacity = 4096, .length = 1}));
    EXPECT_EQ(store.list().liveSize(), 4096);
    const QByteArray twenty = bytesOf(20 * kMiB, 't');
    ASSERT_EQ(store.vfsWrite("twenty", twenty, 0), vfs::Done);
    EXPECT_EQ(record(1), (Record{.name = "twenty", .offset = 12288, .capacity = 20 * kMiB, .length = 20 * kMiB}));

    VfsStore reopened;
    ASSERT_EQ(reopened.vfsInit(path), vfs::Done);
    // The live size is read from the head on reopening: 4096 + 20 MiB, not the freed block's 50
    // MiB.
    EXPECT_EQ(reopened.list().liveSize(), 4096 + 20 * kMiB);
    const QByteArray rest = bytesOf(40 * kMiB - 4096, 'r');
    // "rest" brings the total to 4096 + 20 MiB + 40 MiB - 4096 = 60 MiB, the limit. It starts
    // inside the old freed block and runs past its end to 8192 + 60 MiB.
    ASSERT_EQ(reopened.vfsWrite("rest", rest, 0), vfs::Done);
    EXPECT_EQ(reopened.vfsWrite("over", "x", 0), vfs::OverLimit);
    EXPECT_EQ(QFileInfo(path).size(), 8192 + 60 * kMiB) << "the package grew only past the freed block's end";
    QByteArray data;
    ASSERT_EQ(reopened.vfsRead("one", &data), vfs::Done);
    EXPECT_EQ(data, QByteArray("1"));
    ASSERT_EQ(reopened.vfsRead("twenty", &data), vfs::Done);
    EXPECT_TRUE(data == twenty);
    ASSERT_EQ(reopened.vfsRead("rest", &data), vfs::Done);
    EXPECT_TRUE(data == rest);
}

// A package an earlier version wrote, in which a 1-byte file took the whole
// of a freed 10 MiB block and the limit was reached: it reads the same, and
// the blocks past the file's data are given back when it is opened.
TEST_F(VfsStoreTest, BlocksAnEarlierVersionGaveWholeToASmallFileAreGivenBack)
{
    constexpr qint64 kMiB = 1024 * 1024;
    QByteArray head;
    // "keep" fills 50 MiB. "one" holds 1 byte in a 10 MiB block, so the head claims the full 60
    // MiB limit.
    head += encodeRecord("keep", 8192, 50 * kMiB, 50 * kMiB);
    head += encodeRecord("one", 8192 + 50 * kMiB, 10 * kMiB, 1);
    for (int i = 2; i < 64; ++i)
        head += encodeRecord("?", 0, 0, 0);
    const QString old = AppPaths::documents() + QStringLiteral("/old");
    {
        // Zero bytes are stored as they are: "keep" is 50 MiB of them, a hole.
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(head), 8192);
        // Resizing adds zero bytes up to 60 MiB past the head. Only the first block of "one" is
        // written below.
        ASSERT_TRUE(file.resize(8192 + 60 * kMiB));
        ASSERT_TRUE(file.seek(8192 + 50 * kMiB));
        ASSERT_EQ(file.write(flip("1") + QByteArray(4095, ' ')), 4096);
    }
    VfsStore reopened;
    // On opening, "one" is cut to the 4096 its byte needs. The live size becomes 50 MiB + 4096,
    // and the remaining 10 MiB - 4096 is free.
    ASSERT_EQ(reopened.vfsInit(old), vfs::Done);
    EXPECT_EQ(reopened.getFileAttList(), QByteArray("keep|52428800;one|1;"));
    QByteArray data;
    ASSERT_EQ(reopened.vfsRead("one", &data), vfs::Done);
    EXPECT_EQ(data, QByteArray("1"));
    EXPECT_EQ(reopened.list().liveSize(), 50 * kMiB + 4096);
    const QByteArray ten = bytesOf(10 * kMiB - 4096, 'x');
    // "ten" fills exactly that remaining space at 12288 + 50 MiB, up to the file's end. The limit
    // is then reached and the file does not grow.
    ASSERT_EQ(reopened.vfsWrite("ten", ten, 0), vfs::Done);
    EXPECT_EQ(reopened.vfsWrite("over", "x", 0), vfs::OverLimit);
    EXPECT_EQ(QFileInfo(old).size(), 8192 + 60 * kMiB);
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.read(8192);
    // The trimmed capacity was written back to the head, not only kept in memory.
    EXPECT_EQ(decodeRecord(after, 1),
              (Record{.name = "one", .offset = 8192 + 50 * kMiB, .capacity = 4096, .length = 1}));
    EXPECT_EQ(
        decodeRecord(after, 2),
        (Record{.name = "ten", .offset = 12288 + 50 * kMiB, .capacity = 10 * kMiB - 4096, .length = 10 * kMiB - 4096}));

    VfsStore again;
    ASSERT_EQ(again.vfsInit(old), vfs::Done);
    ASSERT_EQ(again.vfsRead("keep", &data), vfs::Done);
    EXPECT_TRUE(data == QByteArray(50 * kMiB, '\0'));
    ASSERT_EQ(again.vfsRead("ten", &data), vfs::Done);
    EXPECT_TRUE(data == ten);
    ASSERT_EQ(again.vfsRead("one", &data), vfs::Done);
    EXPECT_EQ(data, QByteArray("1"));
}

TEST_F(VfsStoreTest, TheSpaceOfDeletedAndMovedFilesIsTakenAgain)
{
    // Two files of 25 MiB deleted leave room for one of 50 MiB where they
    // were, and a file moved out of the way leaves room for one as large.
    const QByteArray half(25 * 1024 * 1024, 'h');
    // a and b are 25 MiB each, back to back from 8192. c's 4096 block follows at 8192 + 50 MiB.
    ASSERT_EQ(store.vfsWrite("a", half, 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("b", half, 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("c", bytesOf(100), 0), vfs::Done);
    ASSERT_EQ(store.resetFileNode("a"), 1);
    // b's 100 bytes go into a's freed 25 MiB block at 8192, freeing b's old 25 MiB block.
    ASSERT_EQ(store.vfsWrite("b", bytesOf(100), 1), vfs::Done) << "moves into a's freed block";
    ASSERT_EQ(store.resetFileNode("b"), 1);
    const QByteArray whole(50 * 1024 * 1024, 'w');
    // With c right after, 50 MiB fits only where a and b were, across two freed blocks side by
    // side. The package keeps its size.
    ASSERT_EQ(store.vfsWrite("w", whole, 0), vfs::Done);
    const qint64 end = 8192 + 2 * half.size() + 4096;
    EXPECT_EQ(package().size(), end);
    EXPECT_EQ(read("w"), whole);
    EXPECT_EQ(read("c"), bytesOf(100));
    // Freeing w and writing it again takes the same space, so the size is checked unchanged.
    ASSERT_EQ(store.resetFileNode("w"), 1);
    ASSERT_EQ(store.vfsWrite("w", whole, 0), vfs::Done);
    EXPECT_EQ(package().size(), end);

    VfsStore reopened;
    ASSERT_EQ(reopened.vfsInit(path), vfs::Done);
    QByteArray data;
    ASSERT_EQ(reopened.vfsRead("w", &data), vfs::Done);
    EXPECT_EQ(data, whole);
    EXPECT_EQ(reopened.getFileAttList(), QByteArray("c|100;w|52428800;"));
}

TEST_F(VfsStoreTest, DeletingFreesTheRecordAndKeepsTheBlock)
{
    ASSERT_EQ(store.vfsWrite("a", bytesOf(100), 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("b", bytesOf(100), 0), vfs::Done);
    // Deleting returns 1 for a file found. The record becomes "?" with length 0 and keeps offset
    // and capacity, so the block can be reused.
    EXPECT_EQ(store.resetFileNode("a"), 1);
    QByteArray data;
    EXPECT_EQ(store.vfsRead("a", &data), vfs::NoSuchFile);
    // A second delete of the same name finds nothing and returns 0.
    EXPECT_EQ(store.resetFileNode("a"), 0);
    EXPECT_EQ(record(0), (Record{.name = "?", .offset = 8192, .capacity = 4096, .length = 0}));
    // The block stays in the file: deleting never shrinks the package.
    EXPECT_EQ(package().size(), 16384);
    EXPECT_EQ(store.list().getPackageSize(), 8192);
    EXPECT_EQ(store.getFileAttList(), QByteArray("b|100;"));
}

TEST_F(VfsStoreTest, NamesAreRightAlignedAndCheckedBeforeTheyAreStored)
{
    // Spaces on the left are not part of the name, as the name field is right-aligned and trimmed.
    // So "  a" and "a" are the same file.
    ASSERT_EQ(store.vfsWrite("  a", "abc", 0), vfs::Done);
    EXPECT_EQ(store.vfsWrite("a", "x", 0), vfs::Refused) << "the same file";
    EXPECT_EQ(read("a"), QByteArray("abc"));
    EXPECT_EQ(store.getFileAttList(), QByteArray("a|3;"));

    const QByteArray longest(104, 'n');
    // 104 bytes fill the name field exactly, and a name of that length is stored.
    EXPECT_EQ(store.vfsWrite(longest, "x", 0), vfs::Done);
    EXPECT_EQ(read(longest), QByteArray("x"));
    // Non-ASCII UTF-8 names are accepted.
    EXPECT_EQ(store.vfsWrite("中文名", "x", 0), vfs::Done);

    struct Case {
        const char *name;
        QByteArray file;
    };
    const Case refused[] = {
        {.name = "empty", .file = ""},
        {.name = "only spaces", .file = "   "},
        {.name = "the free mark", .file = "?"},
        {.name = "the free mark after spaces", .file = " ?"},
        {.name = "over 104 bytes", .file = QByteArray(105, 'n')},
        {.name = "bar", .file = "x|y"},
        {.name = "semicolon", .file = "x;y"},
        {.name = "newline", .file = "x\ny"},
        {.name = "zero byte", .file = QByteArray("x\0y", 3)},
        {.name = "delete character", .file = "x\x7fy"},
        {.name = "not UTF-8", .file = "x\xffy"},
        {.name = "an encoded surrogate", .file = "x\xed\xa0\x80"},
        {.name = "null", .file = QByteArray()},
    };
    const QByteArray before = package();
    for (const Case &c : refused) {
        EXPECT_EQ(store.vfsWrite(c.file, "x", 1), vfs::BadArgument) << c.name;
        // Only a null name is a bad argument to an append. Every other refused name is looked up
        // and simply not found.
        EXPECT_EQ(store.vfsAppData2File(c.file, "x"), c.file.isNull() ? vfs::BadArgument : vfs::NoSuchFile) << c.name;
        // Deleting a name that cannot be stored finds nothing and returns 0.
        EXPECT_EQ(store.resetFileNode(c.file), 0) << c.name;
    }
    // Null data is refused, while empty data ("") is a valid empty file.
    EXPECT_EQ(store.vfsWrite("a", QByteArray(), 1), vfs::BadArgument) << "null data";
    // None of the refused calls touched the package.
    EXPECT_EQ(package(), before);
}

TEST_F(VfsStoreTest, DataIsStoredWholeEmptyFilesHaveABlock)
{
    const QByteArray withZeros("a\0b\0\0c", 6);
    // Zero bytes inside the data are kept: the length comes from the record, not from a
    // terminator.
    ASSERT_EQ(store.vfsWrite("zeros", withZeros, 0), vfs::Done);
    EXPECT_EQ(read("zeros"), withZeros);
    ASSERT_EQ(store.vfsAppData2File("zeros", QByteArray("\0", 1)), vfs::Done);
    EXPECT_EQ(read("zeros"), withZeros + QByteArray("\0", 1));

    // Bytes equal to the key and every other byte value come back as written.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    ASSERT_EQ(store.vfsWrite("all", all, 0), vfs::Done);
    EXPECT_EQ(read("all"), all);

    // An empty file still takes a 4096 block and a record. So the next file starts at 20480, after
    // "zeros" at 8192 and "all" at 12288.
    ASSERT_EQ(store.vfsWrite("empty", "", 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("after", "x", 0), vfs::Done);
    EXPECT_EQ(record(2), (Record{.name = "empty", .offset = 16384, .capacity = 4096, .length = 0}));
    EXPECT_EQ(record(3), (Record{.name = "after", .offset = 20480, .capacity = 4096, .length = 1}));
    EXPECT_EQ(read("empty"), QByteArray());
}

// Files larger than the pieces the store writes and reads in, with every
// byte value on both sides of each piece's edge, are stored byte for byte in
// the package's format and read back whole.
TEST_F(VfsStoreTest, LargeFilesCrossThePiecesUnchanged)
{
    constexpr qint64 kMiB = 1024 * 1024;
    qint64 offset = 8192;
    int index = 0;
    // The sizes sit just below, at and just above 1 MiB, plus one that spans several megabytes
    // with an odd remainder.
    for (const qint64 size : {kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17}) {
        SCOPED_TRACE(size);
        QByteArray data(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            data[i] = char(i * 7 + i / 251);
        const QByteArray name = "large" + QByteArray::number(index);
        ASSERT_EQ(store.vfsWrite(name, data, 0), vfs::Done);
        // Rounds up to a whole 4096. For example, kMiB + 1 gives 257 * 4096 = 1052672, and 3 *
        // kMiB + 17 gives 769 * 4096.
        const qint64 capacity = (size + 4095) / 4096 * 4096;
        EXPECT_EQ(record(index), (Record{.name = name, .offset = offset, .capacity = capacity, .length = size}));
        EXPECT_EQ(package().mid(offset, size), flip(data));
        EXPECT_EQ(read(name), data);
        offset += capacity;
        ++index;
    }
}

TEST_F(VfsStoreTest, AReopenedPackageReadsBackAndTheFirstPathHolds)
{
    ASSERT_EQ(store.vfsWrite("a", bytesOf(100), 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("b", bytesOf(9000), 0), vfs::Done);
    ASSERT_EQ(store.resetFileNode("a"), 1);
    const QString other = AppPaths::documents() + QStringLiteral("/other");
    // A second vfsInit on a store that is already open returns Done but does nothing. No file is
    // made at the other path, and path() still names the first.
    EXPECT_EQ(store.vfsInit(other), vfs::Done);
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_EQ(store.path(), path);

    VfsStore reopened;
    ASSERT_EQ(reopened.vfsInit(path), vfs::Done);
    QByteArray data;
    ASSERT_EQ(reopened.vfsRead("b", &data), vfs::Done);
    EXPECT_EQ(data, bytesOf(9000));
    EXPECT_EQ(reopened.getFileAttList(), QByteArray("b|9000;"));
    // The freed block is still known and taken first.
    ASSERT_EQ(reopened.vfsWrite("c", "x", 0), vfs::Done);
    EXPECT_EQ(record(0).name, QByteArray("c"));
}

// The one item beside the package named "<name>.damaged-<time>".
QStringList damagedCopies(const QString &path)
{
    // Lists only entries named after the package with ".damaged-" and a suffix. Hidden and system
    // entries are included, so a moved-aside copy of any kind is found, a folder as well.
    const QFileInfo package(path);
    return QDir(package.path())
        .entryList({package.fileName() + QStringLiteral(".damaged-*")},
                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST_F(VfsStoreTest, ADamagedPackageIsKeptAsideAndANewOneIsMade)
{
    const QString folder = AppPaths::documents() + QStringLiteral("/broken");
    QDir().mkpath(folder);
    QByteArray valid;
    for (int i = 0; i < 64; ++i)
        valid += encodeRecord("?", 0, 0, 0);
    // "a" spans 8192 to 16384 and "b" starts at 12288 inside it.
    QByteArray overlapping = valid;
    overlapping.replace(0, 128, encodeRecord("a", 8192, 8192, 10));
    overlapping.replace(128, 128, encodeRecord("b", 12288, 4096, 10));
    QByteArray zeroInHead = valid;
    zeroInHead[300] = '\0';
    QByteArray badNumber = valid;
    // The offset field is edited in its scrambled form, so only the digit becomes a non-digit and
    // the record is otherwise well-formed.
    badNumber.replace(0, 128, encodeRecord("a", 8192, 4096, 10).replace(flip("  8192"), flip("  81x2")));
    QByteArray random(20000, Qt::Uninitialized);
    quint32 state = 54;
    // A linear congruential step from a fixed seed gives the same 20000 bytes on every run. The
    // top byte of each state is used.
    for (char &b : random) {
        state = state * 1664525u + 1013904223u;
        b = char(state >> 24);
    }

    struct Case {
        const char *name;
        std::optional<QByteArray> bytes; // none: a folder in the package's place
    };
    const Case cases[] = {
        {.name = "random bytes", .bytes = random},
        {.name = "zero bytes", .bytes = QByteArray("")},
        {.name = "a folder in its place", .bytes = std::nullopt},
        {.name = "cut in the head", .bytes = valid.left(8000)},
        {.name = "zero byte in the head", .bytes = zeroInHead},
        {.name = "not a number", .bytes = badNumber},
        {.name = "length over capacity",
         .bytes = QByteArray(valid).replace(0, 128, encodeRecord("a", 8192, 4096, 5000))},
        {.name = "block in the head area", .bytes = QByteArray(valid).replace(0, 128, encodeRecord("a", 0, 4096, 1))},
        {.name = "overlapping blocks", .bytes = overlapping},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString broken = folder + QLatin1Char('/') + QLatin1String(c.name);
        if (c.bytes) {
            ASSERT_TRUE(TestKit::writeFile(broken, *c.bytes));
        } else {
            ASSERT_TRUE(QDir().mkpath(broken));
            ASSERT_TRUE(TestKit::writeFile(broken + QStringLiteral("/inside"), "kept"));
        }
        // Clears notices left from earlier cases, so the count below belongs to this init alone.
        DamagedFiles::takeNotices();
        VfsStore fresh;
        // A damaged package does not fail init. The damaged item is moved aside and a new package
        // is made in its place.
        ASSERT_EQ(fresh.vfsInit(broken), vfs::Done);
        const QStringList notices = DamagedFiles::takeNotices();
        ASSERT_EQ(notices.size(), 1) << "the user is told once";
        EXPECT_TRUE(notices.first().contains(QStringLiteral("已损坏"))) << notices.first().toStdString();
        EXPECT_EQ(fresh.getFileAttList(), QByteArray());
        ASSERT_EQ(fresh.vfsWrite("a", "works", 0), vfs::Done);
        // The new package is the head plus the single 4096 block for "a".
        EXPECT_EQ(TestKit::readFile(broken).size(), 8192 + 4096);

        const QStringList copies = damagedCopies(broken);
        ASSERT_EQ(copies.size(), 1) << copies.join(QLatin1Char(' ')).toStdString();
        const QString kept = folder + QLatin1Char('/') + copies.first();
        if (c.bytes)
            EXPECT_EQ(TestKit::readFile(kept), *c.bytes) << "kept as it was";
        else
            EXPECT_EQ(TestKit::readFile(kept + QStringLiteral("/inside")), QByteArray("kept"));

        // The next start finds a sound package.
        VfsStore next;
        ASSERT_EQ(next.vfsInit(broken), vfs::Done);
        QByteArray data;
        ASSERT_EQ(next.vfsRead("a", &data), vfs::Done);
        EXPECT_EQ(data, QByteArray("works"));
        // A package that opens soundly is not moved aside again, so there is still one copy.
        EXPECT_EQ(damagedCopies(broken).size(), 1);
        EXPECT_TRUE(DamagedFiles::takeNotices().isEmpty()) << "a sound package is nothing to tell";
    }
}

TEST_F(VfsStoreTest, APackageThatCannotBeReadIsLeftAloneAndReportedEachTime)
{
    DamagedFiles::takeNotices();
    // A link to nothing: not ours to move, and nothing to read.
    const QString link = AppPaths::documents() + QStringLiteral("/dangling");
    // The link points into a folder that does not exist, so there is nothing to read.
    ASSERT_TRUE(QFile::link(AppPaths::documents() + QStringLiteral("/nowhere/vfs"), link));
    VfsStore bad;
    // CannotOpen, with no copy made and no notice. Each init tries again and reports again.
    EXPECT_EQ(bad.vfsInit(link), vfs::CannotOpen);
    EXPECT_EQ(bad.vfsInit(link), vfs::CannotOpen) << "reported again";
    EXPECT_EQ(bad.vfsWrite("a", "x", 1), vfs::CannotOpen);
    EXPECT_EQ(bad.vfsAppData2File("a", "x"), vfs::CannotOpen);
    QByteArray data;
    EXPECT_EQ(bad.vfsRead("a", &data), vfs::CannotOpen);
    // Every call on a store that never opened fails, and the link and its missing target are left
    // as they were.
    EXPECT_EQ(bad.resetFileNode("a"), 0);
    EXPECT_EQ(bad.getFileAttList(), QByteArray());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(AppPaths::documents() + QStringLiteral("/nowhere")));
    EXPECT_TRUE(damagedCopies(link).isEmpty());
    EXPECT_TRUE(DamagedFiles::takeNotices().isEmpty()) << "nothing was replaced";
}

TEST_F(VfsStoreTest, AVanishedPackageFailsWritesWithoutLosingTheRecords)
{
    ASSERT_EQ(store.vfsWrite("a", "abc", 0), vfs::Done);
    ASSERT_TRUE(QFile::remove(path));
    // The file is not recreated, so the write fails. The head in memory still knows "a", and the
    // failure does not drop it.
    EXPECT_EQ(store.vfsWrite("a", "x", 1), vfs::CannotOpen);
    // An append reports its own code, AppendFailed, where a write reports CannotOpen.
    EXPECT_EQ(store.vfsAppData2File("a", "x"), vfs::AppendFailed);
    EXPECT_EQ(store.vfsWrite("b", "x", 0), vfs::CannotOpen) << "the write failed; a record was free";
    QByteArray data;
    EXPECT_EQ(store.vfsRead("a", &data), vfs::CannotOpen);
    EXPECT_FALSE(QFile::exists(path)) << "never made again behind the store's back";
    EXPECT_EQ(store.getFileAttList(), QByteArray("a|3;"));
}

TEST_F(VfsStoreTest, RecordsLeftTwiceByACutMoveKeepTheCopyFromBefore)
{
    // What a move cut short between its two record writes leaves, or one
    // whose record writes and their undo failed: the shorter copy is the one
    // from before, whichever record comes first. A move that answered an
    // error reads as it was.
    QByteArray head;
    // Record 0 claims "a" with 5000 bytes at 12288. Record 1 claims it with 100 bytes at 8192.
    // Both blocks hold matching data.
    head += encodeRecord("a", 12288, 8192, 5000);
    head += encodeRecord("a", 8192, 4096, 100);
    for (int i = 2; i < 64; ++i)
        head += encodeRecord("?", 0, 0, 0);
    QByteArray bytes =
        head + flip(bytesOf(100)) + QByteArray(3996, ' ') + flip(bytesOf(5000, 'z')) + QByteArray(3192, ' ');
    const QString cut = AppPaths::documents() + QStringLiteral("/cut");
    ASSERT_TRUE(TestKit::writeFile(cut, bytes));
    VfsStore reopened;
    ASSERT_EQ(reopened.vfsInit(cut), vfs::Done);
    // Of the two records for "a", the shorter copy is kept whichever comes first, so the file
    // reads as 100 bytes.
    EXPECT_EQ(reopened.getFileAttList(), QByteArray("a|100;"));
    QByteArray data;
    ASSERT_EQ(reopened.vfsRead("a", &data), vfs::Done);
    EXPECT_EQ(data, bytesOf(100));
    // The dropped record is written back as free with its offset and capacity kept, so its 8192
    // block can be taken again.
    EXPECT_EQ(decodeRecord(TestKit::readFile(cut), 0),
              (Record{.name = "?", .offset = 12288, .capacity = 8192, .length = 0}));
}

TEST_F(VfsStoreTest, TheKeyComesFromTheConfiguredPhrase)
{
    // The key is worked out from a phrase, and the store's key is the one from the phrase in the
    // configuration.
    EXPECT_EQ(vfs::keyOfPhrase("kzvfs@qmarsh.cn"), 5);
    EXPECT_EQ(store.key(), vfs::keyOfPhrase(AppConfig::shared().vfsScramblePhrase().toUtf8()));
    // A value from setValue here is its refusal, so the configured phrase cannot be set empty.
    EXPECT_TRUE(AppConfig::shared().setValue(QLatin1String(AppConfig::kVfsScramblePhrase), QString()).has_value())
        << "an empty phrase is refused";
}

// A full disk at the store's first use: no package is left half-made, and
// once there is space again the store is made and used.
void expectFullDiskLeavesNoPackage(const QString &path, const std::function<void()> &makeSpace)
{
    {
        VfsStore store;
        // With no space, init fails, and later calls on that store fail as well instead of making
        // the package.
        EXPECT_EQ(store.vfsInit(path), vfs::CannotOpen);
        EXPECT_EQ(store.vfsWrite("a", "x", 0), vfs::CannotOpen);
    }
    // Neither a package nor a file with ".new" added to its name is left once the failed store is
    // gone.
    EXPECT_FALSE(QFileInfo::exists(path)) << "no empty or cut package";
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".new")));
    // The caller's remedy frees space. A new store must then be made and used at the same path.
    makeSpace();
    VfsStore next;
    ASSERT_EQ(next.vfsInit(path), vfs::Done);
    ASSERT_EQ(next.vfsWrite("a", "after", 0), vfs::Done);
    QByteArray data;
    ASSERT_EQ(next.vfsRead("a", &data), vfs::Done);
    EXPECT_EQ(data, QByteArray("after"));
}

class VfsFullDisk : public FreshHomeTest {};

TEST_F(VfsFullDisk, OnASmallFileSystemFilledUp)
{
    const QString mountPoint = home.path() + QStringLiteral("/small");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray where = QFile::encodeName(mountPoint);
    // Needs the right to mount. Where the mount fails, the test is skipped and the reason is given
    // from errno.
    if (::mount("portal-test", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "a 2 MiB tmpfs cannot be mounted here: " << std::strerror(errno);
    // Detaching at scope exit unmounts even when an ASSERT below returns early.
    const struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{where};

    const QString filler = mountPoint + QStringLiteral("/filler");
    {
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        // Writes 64 KiB at a time until a write or a flush falls short, which leaves the small
        // file system full.
        while (file.write(block) == block.size() && file.flush()) {
        }
    }
    ASSERT_LE(QFileInfo(filler).size(), 2 << 20) << "the small file system is full";
    // Removing the filler is the space that is made again.
    expectFullDiskLeavesNoPackage(mountPoint + QStringLiteral("/vfs"), [&] { ASSERT_TRUE(QFile::remove(filler)); });
}

TEST_F(VfsFullDisk, UnderAFileSizeLimit)
{
    const QString path = AppPaths::documents() + QStringLiteral("/vfs");
    // Resetting the pointer in the lambda releases the limit before the second attempt.
    auto limit = std::make_unique<TestKit::FileSizeLimit>(4096);
    expectFullDiskLeavesNoPackage(path, [&] { limit.reset(); });
}

} // namespace
