// The crash test's child: opens a file store package and changes it step by
// step until it is killed or the steps run out.
//   vfs_crash_writer PACKAGE FIRST_STEP COUNT
// or makes the overwrites of the overwrite test and kills itself before the
// given unit of its writes to the package (a unit is the part of one write
// within one 4,096-byte page, as the kernel may stop a write between pages
// but not within one):
//   vfs_crash_writer PACKAGE --overwrites KILL_AT_UNIT
// or runs cycles of the fill test, printing for each
// "C <cycle> <fill's code> <delete's answer> <note's code> <what the limit counts>":
//   vfs_crash_writer PACKAGE --fill FIRST_CYCLE COUNT

#include "VfsCrashWorkload.h"
#include "VfsStore.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vfscrash;

namespace {

// Unbuffered, so that a line is out before the step it announces starts.
void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.constData() + done, size_t(text.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

// The package's file, and how many units of writes to it may still run.
dev_t sPackageDevice = 0;
ino_t sPackageInode = 0;
long sUnitsLeft = -1; // negative: never killed

ssize_t countedWrite(int fd, const void *bytes, size_t size, off_t offset)
{
    struct stat info {};
    const bool package =
        sUnitsLeft >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == sPackageDevice && info.st_ino == sPackageInode;
    const char *from = static_cast<const char *>(bytes);
    size_t done = 0;
    while (done < size) {
        size_t unit = size - done;
        if (package) {
            if (sUnitsLeft-- == 0)
                ::raise(SIGKILL);
            const off_t at = offset + off_t(done);
            unit = std::min<size_t>(unit, size_t(4096 - at % 4096));
        }
        const long n = ::syscall(SYS_pwrite64, fd, from + done, unit, offset + off_t(done));
        if (n < 0)
            return done > 0 ? ssize_t(done) : -1;
        done += size_t(n);
    }
    return ssize_t(done);
}

int overwriteTest(const char *path, long killAtUnit)
{
    struct stat info {};
    if (::stat(path, &info) != 0)
        return 2;
    sPackageDevice = info.st_dev;
    sPackageInode = info.st_ino;
    VfsStore store;
    const int init = store.vfsInit(QString::fromLocal8Bit(path));
    if (init != vfs::Done) {
        say("F " + QByteArray::number(init));
        return 1;
    }
    sUnitsLeft = killAtUnit;
    for (const Version &version : overwrites()) {
        const int code = store.vfsWrite(version.name, dataOf(version.seed, version.size), 1);
        if (code != vfs::Done) {
            say("F " + QByteArray::number(code));
            return 1;
        }
    }
    return 0;
}

int fillTest(const char *path, int first, int count)
{
    VfsStore store;
    const int init = store.vfsInit(QString::fromLocal8Bit(path));
    if (init != vfs::Done) {
        say("F " + QByteArray::number(init));
        return 1;
    }
    for (int cycle = first; cycle < first + count; ++cycle) {
        const int filled = store.vfsWrite("fill", dataOf(cycle, kFillSize), 0);
        const int deleted = store.resetFileNode("fill");
        const int noted = store.vfsWrite(noteName(cycle), noteOf(cycle), 1);
        say("C " + QByteArray::number(cycle) + ' ' + QByteArray::number(filled) + ' ' + QByteArray::number(deleted) +
            ' ' + QByteArray::number(noted) + ' ' + QByteArray::number(store.list().liveSize()));
    }
    return 0;
}

} // namespace

// The store's writes reach the package through these.
extern "C" ssize_t pwrite64(int fd, const void *bytes, size_t size, off_t offset)
{
    return countedWrite(fd, bytes, size, offset);
}
extern "C" ssize_t pwrite(int fd, const void *bytes, size_t size, off_t offset)
{
    return countedWrite(fd, bytes, size, offset);
}

int main(int argc, char *argv[])
{
    if (argc == 4 && QByteArray(argv[2]) == "--overwrites")
        return overwriteTest(argv[1], std::atol(argv[3]));
    if (argc == 5 && QByteArray(argv[2]) == "--fill")
        return fillTest(argv[1], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s PACKAGE FIRST_STEP COUNT | PACKAGE --overwrites KILL_AT_UNIT | "
                     "PACKAGE --fill FIRST_CYCLE COUNT\n",
                     argv[0]);
        return 2;
    }
    VfsStore store;
    const int init = store.vfsInit(QString::fromLocal8Bit(argv[1]));
    if (init != vfs::Done) {
        say("F " + QByteArray::number(init));
        return 1;
    }
    const int first = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int step = first; step < first + count; ++step) {
        const QByteArray name = "f" + QByteArray::number(draw(step, 1) % kFiles);
        const auto field = vfs::nameField(name);
        const VfsFileNode *node = nullptr;
        for (int i = 0; i < store.list().count(); ++i)
            if (store.list().at(i).name == *field)
                node = &store.list().at(i);
        Op op = WriteNew;
        int size = int(draw(step, 2) % 6001);
        if (node) {
            const quint32 pick = draw(step, 3) % 10;
            if (pick < 5) {
                op = Append;
                size = 1 + int(draw(step, 4) % 3000);
            } else if (pick < 8 && node->capacity < kLargestCapacity) {
                op = Move;
                size = node->capacity + 1 + int(draw(step, 5) % 4096);
            } else {
                op = Delete;
                size = 0;
            }
        }
        say("B " + QByteArray::number(step) + ' ' + char(op) + ' ' + name + ' ' + QByteArray::number(size));
        const QByteArray data = dataOf(step, size);
        int code = 0;
        switch (op) {
        case WriteNew:
            code = store.vfsWrite(name, data, 0);
            break;
        case Move:
            code = store.vfsWrite(name, data, 1);
            break;
        case Append:
            code = store.vfsAppData2File(name, data);
            break;
        case Delete:
            code = store.resetFileNode(name) == 1 ? 0 : -2;
            break;
        }
        say("E " + QByteArray::number(step) + ' ' + QByteArray::number(code));
    }
    return 0;
}
