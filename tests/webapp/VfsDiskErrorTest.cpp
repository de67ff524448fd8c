// The file store's answers when the disk fails it: every write, record
// write or sync failing in turn, and a disk with no space left. The answer
// says what happened, and what the store holds in memory is what a new
// start reads from the package.

#include "AppPaths.h"
#include "TestKit.h"
#include "VfsStore.h"
#include "VfsTestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

using vfstest::Files;
using vfstest::filesOf;

// Fails the n-th call of one kind, counted from 1.
class FailingVfsIo : public VfsIo {
public:
    enum Kind { RecordWrite, DataWrite, Sync };

    ssize_t pwrite(int fd, const char *bytes, size_t size, off_t offset) override
    {
        const Kind kind = offset < vfs::kHeadSize ? RecordWrite : DataWrite;
        if (fails(kind)) {
            errno = kind == DataWrite ? ENOSPC : EIO;
            return -1;
        }
        return VfsIo::pwrite(fd, bytes, size, offset);
    }
    int fdatasync(int fd) override
    {
        if (fails(Sync)) {
            errno = EIO;
            return -1;
        }
        return VfsIo::fdatasync(fd);
    }

    Kind kind = RecordWrite;
    int failAt = 0;     // 0: never
    bool again = false; // every call of the kind from the n-th on
    bool failed = false;
    int calls = 0; // of the kind

private:
    bool fails(Kind called)
    {
        if (called != kind)
            return false;
        ++calls;
        if (failAt == 0)
            return false;
        if (--failAt == 0 || (again && failAt < 0)) {
            failAt = again ? -1 : 0;
            failed = true;
            return true;
        }
        return false;
    }
};

struct DiskChange {
    const char *name;
    std::function<int(VfsStore &)> run;
    std::function<void(Files &)> model;
    std::set<int> errors; // the answers a failure may give
    int done = vfs::Done;
};

const Files kStartFiles{
    {"a", vfstest::patterned(100, 'a')}, {"b", vfstest::patterned(5000, 'b')}, {"c", vfstest::patterned(100, 'c')}};

void makeStartFiles(VfsStore &store, const QString &path)
{
    ASSERT_EQ(store.vfsInit(path), vfs::Done);
    for (const auto &[name, data] : kStartFiles)
        ASSERT_EQ(store.vfsWrite(name, data, 0), vfs::Done);
    ASSERT_EQ(store.vfsWrite("gone", vfstest::patterned(10, 'g'), 0), vfs::Done);
    ASSERT_EQ(store.resetFileNode("gone"), 1); // a freed 4,096-byte block
}

const std::vector<DiskChange> &diskChanges()
{
    static const std::vector<DiskChange> list = {
        {"delete",
         [](VfsStore &s) { return s.resetFileNode("a"); },
         [](Files &f) { f.erase("a"); },
         {vfs::CannotOpen},
         1},
        {"new file into a freed block",
         [](VfsStore &s) { return s.vfsWrite("n", vfstest::patterned(200, 'n'), 0); },
         [](Files &f) { f["n"] = vfstest::patterned(200, 'n'); },
         {vfs::CannotOpen}},
        {"new file into new space",
         [](VfsStore &s) { return s.vfsWrite("n", vfstest::patterned(9000, 'n'), 0); },
         [](Files &f) { f["n"] = vfstest::patterned(9000, 'n'); },
         {vfs::CannotOpen}},
        {"new file that moves others aside",
         [](VfsStore &s) {
             // Bounds that keep the new block off the package's end, where no
             // copy of it would fit before or behind it: a, b and c move.
             s.setBounds(vfs::kPackageLimit, vfs::kHeadSize + 8 * vfs::kBlockSize + 100);
             return s.vfsWrite("n", vfstest::patterned(5 * vfs::kBlockSize - 10, 'n'), 0);
         },
         [](Files &f) { f["n"] = vfstest::patterned(5 * vfs::kBlockSize - 10, 'n'); },
         {vfs::CannotOpen}},
        {"overwrite that fits",
         [](VfsStore &s) { return s.vfsWrite("a", vfstest::patterned(50, 'o'), 1); },
         [](Files &f) { f["a"] = vfstest::patterned(50, 'o'); },
         {vfs::CannotOpen}},
        {"overwrite that moves",
         [](VfsStore &s) { return s.vfsWrite("a", vfstest::patterned(6000, 'o'), 1); },
         [](Files &f) { f["a"] = vfstest::patterned(6000, 'o'); },
         {vfs::CannotOpen}},
        {"append in place",
         [](VfsStore &s) { return s.vfsAppData2File("a", vfstest::patterned(10, 'p')); },
         [](Files &f) { f["a"] += vfstest::patterned(10, 'p'); },
         {vfs::AppendFailed, vfs::CannotOpen}},
        {"append that moves",
         [](VfsStore &s) { return s.vfsAppData2File("a", vfstest::patterned(5000, 'p')); },
         [](Files &f) { f["a"] += vfstest::patterned(5000, 'p'); },
         {vfs::CannotOpen}},
    };
    return list;
}

const char *failingKindName(FailingVfsIo::Kind kind)
{
    return kind == FailingVfsIo::RecordWrite ? "record write" : kind == FailingVfsIo::DataWrite ? "data write" : "sync";
}

class VfsDiskErrorTest : public FreshHomeTest {};

// Each change with the first, second, ... write or sync of one kind failing,
// until the change makes no such call any more.
TEST_F(VfsDiskErrorTest, EveryFailureAnswersAnErrorAndLeavesMemoryAsTheDisk)
{
    int failures = 0;
    int package = 0;
    for (const DiskChange &change : diskChanges())
        for (const FailingVfsIo::Kind kind : {FailingVfsIo::RecordWrite, FailingVfsIo::DataWrite, FailingVfsIo::Sync})
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(change.name) + ", " + failingKindName(kind) + " " + std::to_string(n) +
                             " failing");
                ASSERT_LT(n, 20);
                const QString path = AppPaths::documents() + QStringLiteral("/vfs%1").arg(package++);
                VfsStore store;
                makeStartFiles(store, path);
                FailingVfsIo io;
                io.kind = kind;
                io.failAt = n;
                store.setIo(&io);
                const int code = change.run(store);
                store.setIo(nullptr);
                Files expected = kStartFiles;
                if (!io.failed) {
                    // No n-th call: the change went through.
                    EXPECT_EQ(code, change.done);
                    change.model(expected);
                    EXPECT_EQ(filesOf(store), expected);
                    break;
                }
                ++failures;
                if (code != change.done) {
                    EXPECT_TRUE(change.errors.count(code)) << "answered " << code;
                } else {
                    // Only a failure that loses nothing may answer done: the
                    // freeing of an overwritten file's old block, its last
                    // record write, which is not waited for.
                    EXPECT_TRUE(kind == FailingVfsIo::RecordWrite && io.calls == n) << "answered done";
                    change.model(expected);
                }
                EXPECT_EQ(filesOf(store), expected);
                VfsStore reopened;
                ASSERT_EQ(reopened.vfsInit(path), vfs::Done);
                EXPECT_EQ(filesOf(reopened), expected) << "the disk";
                for (int i = 0; i < vfs::kRecordCount; ++i) {
                    const VfsFileNode &mine = store.list().at(i);
                    const VfsFileNode &disk = reopened.list().at(i);
                    EXPECT_EQ(mine.recordText(), disk.recordText()) << "record " << i;
                }
                // A failure that could be undone leaves a store that goes on.
                ASSERT_EQ(store.vfsWrite("after", "x", 0), vfs::Done);
            }
    EXPECT_GE(failures, 30);
}

// Every record write, or every sync, failing from the n-th on, so that
// neither a change nor its undo reaches the disk: what the answer says is
// what a new start reads.
TEST_F(VfsDiskErrorTest, AnAnswerHoldsAfterARestartWhenTheUndoFailsToo)
{
    const QString path = AppPaths::documents() + QStringLiteral("/vfs");
    QByteArray start;
    {
        VfsStore store;
        makeStartFiles(store, path);
        start = TestKit::readFile(path);
    }
    int stuck = 0;
    for (const DiskChange &change : diskChanges())
        for (const FailingVfsIo::Kind kind : {FailingVfsIo::RecordWrite, FailingVfsIo::Sync})
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(change.name) + ", every " + failingKindName(kind) + " from " +
                             std::to_string(n) + " failing");
                ASSERT_LT(n, 20);
                ASSERT_TRUE(TestKit::writeFile(path, start));
                Files expected = kStartFiles;
                {
                    VfsStore store;
                    ASSERT_EQ(store.vfsInit(path), vfs::Done);
                    FailingVfsIo io;
                    io.kind = kind;
                    io.failAt = n;
                    io.again = true;
                    store.setIo(&io);
                    const int code = change.run(store);
                    if (!io.failed) {
                        EXPECT_EQ(code, change.done);
                        break;
                    }
                    if (code == change.done)
                        change.model(expected);
                    else
                        EXPECT_TRUE(change.errors.count(code)) << "answered " << code;
                    QByteArray data;
                    stuck += store.vfsRead("b", &data) == vfs::CannotOpen;
                }
                VfsStore reopened;
                ASSERT_EQ(reopened.vfsInit(path), vfs::Done);
                EXPECT_EQ(filesOf(reopened), expected) << "the disk";
            }
    EXPECT_GE(stuck, 5) << "undos that failed";
}

TEST_F(VfsDiskErrorTest, ARecordThatCannotBeWrittenBackStopsTheStoreUntilTheNextStart)
{
    const QString path = AppPaths::documents() + QStringLiteral("/vfs");
    VfsStore store;
    makeStartFiles(store, path);
    FailingVfsIo io;
    io.kind = FailingVfsIo::RecordWrite;
    io.failAt = 1;
    io.again = true;
    store.setIo(&io);
    EXPECT_EQ(store.resetFileNode("a"), vfs::CannotOpen);
    store.setIo(nullptr);
    // The disk may hold either record: the store no longer says.
    EXPECT_EQ(store.vfsWrite("n", "x", 0), vfs::CannotOpen);
    QByteArray data;
    EXPECT_EQ(store.vfsRead("b", &data), vfs::CannotOpen);
    VfsStore next;
    ASSERT_EQ(next.vfsInit(path), vfs::Done);
    EXPECT_EQ(filesOf(next), kStartFiles);
    EXPECT_EQ(next.vfsWrite("n", "x", 0), vfs::Done);
}

// A real write past the space there is: a file-size limit at the package's
// size, so that nothing may grow it.
TEST_F(VfsDiskErrorTest, AWriteThatFindsNoSpaceAnswersTheWriteError)
{
    const QString path = AppPaths::documents() + QStringLiteral("/vfs");
    VfsStore store;
    makeStartFiles(store, path);
    const QByteArray before = TestKit::readFile(path);
    {
        const TestKit::FileSizeLimit limit(before.size());
        EXPECT_EQ(store.vfsWrite("n", vfstest::patterned(9000, 'n'), 0), vfs::CannotOpen) << "not 'no record free'";
        EXPECT_EQ(store.vfsWrite("a", vfstest::patterned(9000, 'n'), 1), vfs::CannotOpen);
        EXPECT_EQ(store.vfsAppData2File("b", vfstest::patterned(9000, 'n')), vfs::CannotOpen);
        EXPECT_EQ(store.vfsWrite("small", "fits a freed block", 0), vfs::Done);
    }
    Files expected = kStartFiles;
    expected["small"] = "fits a freed block";
    EXPECT_EQ(filesOf(store), expected);
    VfsStore next;
    ASSERT_EQ(next.vfsInit(path), vfs::Done);
    EXPECT_EQ(filesOf(next), expected);
}

} // namespace
