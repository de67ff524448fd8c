// The web apps' file store: writing (over itself) and reading a 1 MiB and a
// 50 MiB file, beside plain file I/O of the same bytes: a write is open,
// pwrite at offset 0, close; a read is open, a new buffer of the file's size,
// pread, close, as a caller that wants the bytes does (with the store's
// huge-page advice for large buffers). Each side has its own
// file, made before the rounds; every write and read is checked, and the
// sides alternate round by round. Both files are rewritten over themselves
// (the store writes the new copy into free space, syncs it and switches the
// file's record; the limit counts the files as they are after the write,
// so a 50 MiB file alternates between the start of the data and behind
// it). A file the limit would not let be rewritten would be written into a
// new, empty store (made before the clock starts), beside a plain write
// into a new file. The store
// syncs every write, so the plain side's write without a sync is a low
// floor; a second row for each sets the store beside a plain replace that is
// as safe: a new file synced, renamed over the old, the folder synced.
//
// --beside=OTHER_VFS_BENCH sets the store's open beside another build of this
// program (the tree before a change, built apart) instead: a store of 63
// files, made once, opened again and again by a child of each build in turn,
// each child checking every open and the files it lists.

#include "SideBySide.h"
#include "VfsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

QByteArray payload(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

bool plainWrite(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, data.constData(), size_t(data.size()), 0) == data.size();
    return ::close(fd) == 0 && ok;
}

// The plain way to replace a file so that a crash leaves it old or new, as
// the store's overwrite does: a new file written and synced, renamed over
// the old one, the folder synced.
bool durableReplace(const QByteArray &path, const QByteArray &data)
{
    const QByteArray scratch = path + ".new";
    const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, data.constData(), size_t(data.size()), 0) == data.size() && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(scratch.constData(), path.constData()) != 0)
        return false;
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    const int dir = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    ok = ::fsync(dir) == 0;
    return ::close(dir) == 0 && ok;
}

std::optional<QByteArray> plainRead(const QByteArray &path, qint64 size)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data(size, Qt::Uninitialized);
    // The same huge-page advice the store gives its large read buffers, so
    // that the floor is not slower for want of it.
#ifdef MADV_HUGEPAGE
    constexpr quintptr kHuge = 2 * 1024 * 1024;
    const quintptr start = (quintptr(data.data()) + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (quintptr(data.data()) + quintptr(size)) & ~(kHuge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#endif
    const bool ok = ::pread(fd, data.data(), size_t(size), 0) == size;
    ::close(fd);
    return ok ? std::optional<QByteArray>(std::move(data)) : std::nullopt;
}

// The value of "--name=VALUE", or empty.
std::string argument(int argc, char **argv, const char *name)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0)
            return argv[i] + prefix.size();
    return {};
}

constexpr int kOpenedFiles = 63;
constexpr int kBatches = 40;
constexpr int kOpensPerBatch = 50;

// The processor time this thread has taken (its own and the kernel's for
// it): what an open costs, without the time other programs on a loaded
// machine take the processor from it.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The child of a round: opens the store at the path as the app's first use
// does, a fresh store each time, in batches, and prints the processor time
// of one open in the median batch and the files the store lists. Any open
// that fails, or lists other files, fails.
int openChild(const QString &path)
{
    QByteArray listed;
    for (int warm = 0; warm < 100; ++warm) {
        VfsStore store;
        if (store.vfsInit(path) != vfs::Done)
            return 1;
        listed = store.getFileAttList();
    }
    bool same = true;
    std::vector<double> batches;
    for (int batch = 0; batch < kBatches; ++batch) {
        const double start = threadSeconds();
        for (int i = 0; i < kOpensPerBatch; ++i) {
            VfsStore store;
            if (store.vfsInit(path) != vfs::Done)
                return 1;
            same = same && store.getFileAttList() == listed;
        }
        if (!same)
            return 1;
        batches.push_back((threadSeconds() - start) / kOpensPerBatch);
    }
    std::printf("OPEN\t%.9f\t%s\n", bench::spread(batches).median, listed.constData());
    return 0;
}

// One round of a side: a child of the program at `program` opens the store;
// its time of one open, when it succeeded and listed the files made.
std::optional<double> openRound(const std::string &program, const QString &path, const QByteArray &files)
{
    const std::string command = "'" + program + "' --open-child='" + QFile::encodeName(path).toStdString() + "'";
    FILE *child = ::popen(command.c_str(), "r");
    if (!child)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        out.append(buffer, n);
    if (::pclose(child) != 0)
        return std::nullopt;
    const std::string expected = "\t" + files.toStdString() + "\n";
    if (out.rfind("OPEN\t", 0) != 0 || out.size() <= expected.size() ||
        out.compare(out.size() - expected.size(), expected.size(), expected) != 0)
        return std::nullopt;
    return std::strtod(out.c_str() + 5, nullptr);
}

// The store's open beside another build of it, both in children of their
// own, alternated round by round on one store that neither changes.
int opensBeside(const std::string &other, int rounds)
{
    const std::string path = "VFS open, 63 files, beside the build before";
    QTemporaryDir folder;
    if (!folder.isValid())
        bench::fail(path, "no temporary folder");
    const QString store = folder.path() + QStringLiteral("/vfs");
    {
        VfsStore made;
        if (made.vfsInit(store) != vfs::Done)
            bench::fail(path, "cannot make the store");
        for (int i = 0; i < kOpenedFiles; ++i)
            if (made.vfsWrite("file" + QByteArray::number(i), payload(100 + i * 97), 0) != vfs::Done)
                bench::fail(path, "cannot write the store's files");
    }
    VfsStore reader;
    if (reader.vfsInit(store) != vfs::Done)
        bench::fail(path, "cannot open the store made");
    const QByteArray files = reader.getFileAttList();
    QFile package(store);
    if (files.count(';') != kOpenedFiles || !package.open(QIODevice::ReadOnly))
        bench::fail(path, "the store made does not list its files");
    const QByteArray before = package.readAll();
    package.close();
    char ours[4096];
    const ssize_t length = ::readlink("/proc/self/exe", ours, sizeof ours - 1);
    if (length <= 0)
        bench::fail(path, "cannot find this program");
    ours[length] = 0;
    const bench::Rounds opens = bench::alternate(
        path, rounds, [&] { return openRound(ours, store, files); }, [&] { return openRound(other, store, files); });
    // Neither side may have changed the store or set it aside.
    if (!package.open(QIODevice::ReadOnly) || package.readAll() != before ||
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) !=
            QStringList{QStringLiteral("vfs")})
        bench::fail(path, "the store was changed by an open");
    bench::report(path, "the build before", opens, {"µs", 1e6}, bench::Ratio::OursOverReference, 1.05,
                  "processor time of opening a store of 63 files (a new store object each time, as at the app's "
                  "first use) in a child of each build a round, which checks every open and the files listed and "
                  "gives the median of " +
                      std::to_string(kBatches) + " batches of " + std::to_string(kOpensPerBatch) +
                      " opens; the build before is this program built on that tree");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 9);
    if (const std::string child = argument(argc, argv, "open-child"); !child.empty())
        return openChild(QFile::decodeName(QByteArray::fromStdString(child)));
    if (const std::string other = argument(argc, argv, "beside"); !other.empty())
        return opensBeside(other, std::max(rounds, 15));
    QTemporaryDir folder;
    if (!folder.isValid())
        bench::fail("VFS", "no temporary folder");

    struct Size {
        qint64 bytes;
        const char *label;
        int repeats; // operations per round and side
    };
    for (const Size &size : {Size{1 << 20, "1 MiB", 64}, Size{50 << 20, "50 MiB", 3}}) {
        const bool inPlace = size.bytes <= vfs::kPackageLimit;
        const QString storePath = folder.path() + QStringLiteral("/vfs%1").arg(size.bytes);
        const QByteArray name = "file" + QByteArray::number(size.bytes);
        const QByteArray plainPath = QFile::encodeName(folder.path() + QStringLiteral("/plain%1").arg(size.bytes));
        const QByteArray data = payload(size.bytes);
        QByteArray other = data;
        other[0] = '#';
        other[other.size() - 1] = '#';
        // Both files exist before any round, so neither side depends on the other.
        auto store = std::make_unique<VfsStore>();
        if (store->vfsInit(storePath) != vfs::Done || store->vfsWrite(name, other, 1) != vfs::Done ||
            !plainWrite(plainPath, other))
            bench::fail("VFS", "cannot make the files");

        // One write into the store: over the file, or into a new store.
        auto storeWrite = [&](const QByteArray &bytes) -> std::optional<double> {
            if (inPlace)
                return bench::timed([&] { return store->vfsWrite(name, bytes, 1) == vfs::Done; });
            // The new store is made first (its head written and synced once,
            // as when a store is first used); the write is timed.
            store.reset();
            QFile::remove(storePath);
            store = std::make_unique<VfsStore>();
            if (store->vfsInit(storePath) != vfs::Done)
                return std::nullopt;
            return bench::timed([&] { return store->vfsWrite(name, bytes, 1) == vfs::Done; });
        };
        auto fileWrite = [&](const QByteArray &bytes) -> std::optional<double> {
            if (!inPlace)
                ::unlink(plainPath.constData());
            return bench::timed([&] { return plainWrite(plainPath, bytes); });
        };
        auto repeated = [&](const std::function<std::optional<double>()> &once) -> std::optional<double> {
            double total = 0;
            for (int i = 0; i < size.repeats; ++i) {
                const std::optional<double> seconds = once();
                if (!seconds)
                    return std::nullopt;
                total += *seconds;
            }
            return total / size.repeats;
        };

        // The store's side of both write rows.
        auto storeWrites = [&]() -> std::optional<double> {
            const auto seconds = repeated([&] { return storeWrite(data); });
            QByteArray back;
            if (!seconds || store->vfsRead(name, &back) != vfs::Done || back != data || !storeWrite(other))
                return std::nullopt;
            return seconds;
        };

        const std::string writePath = std::string("VFS write ") + size.label;
        const bench::Rounds writes = bench::alternate(writePath, rounds, storeWrites, [&]() -> std::optional<double> {
            const auto seconds = repeated([&] { return fileWrite(data); });
            if (!seconds || plainRead(plainPath, size.bytes) != data || !fileWrite(other))
                return std::nullopt;
            return seconds;
        });
        bench::report(writePath, "plain pwrite", writes, {"ms", 1000}, bench::Ratio::SpeedOfOurs, 0.8,
                      std::string("writing a ") + size.label +
                          (inPlace ? " file over itself in the store, beside open, pwrite and close of a plain file"
                                   : " file into a new, empty store (made beforehand), beside open, pwrite and "
                                     "close of a new plain file") +
                          " of the same size; both checked by reading back");

        // The same write beside a plain one that survives a power cut as the
        // store's does: the store syncs the new data before a record names it
        // and that record before it answers.
        const std::string durablePath = writePath + ", old or new after a power cut";
        const bench::Rounds durable =
            bench::alternate(durablePath, rounds, storeWrites, [&]() -> std::optional<double> {
                const auto seconds =
                    repeated([&] { return bench::timed([&] { return durableReplace(plainPath, data); }); });
                if (!seconds || plainRead(plainPath, size.bytes) != data || !durableReplace(plainPath, other))
                    return std::nullopt;
                return seconds;
            });
        bench::report(durablePath, "plain durable replace", durable, {"ms", 1000}, bench::Ratio::SpeedOfOurs, 0.8,
                      std::string("writing a ") + size.label +
                          (inPlace ? " file over itself in the store (new copy synced, record switched and synced)"
                                   : " file into a new, empty store (made beforehand; data synced, record written "
                                     "and synced)") +
                          ", beside writing a new plain file, fdatasync, rename over the old one and fsync of the "
                          "folder; both checked by reading back");

        const std::string readPath = std::string("VFS read ") + size.label;
        const bench::Rounds reads = bench::alternate(
            readPath, rounds,
            [&]() -> std::optional<double> {
                QByteArray back;
                const auto seconds = bench::timed([&] {
                    for (int i = 0; i < size.repeats; ++i)
                        if (store->vfsRead(name, &back) != vfs::Done || back.size() != size.bytes)
                            return false;
                    return true;
                });
                if (!seconds || back != other)
                    return std::nullopt;
                return *seconds / size.repeats;
            },
            [&]() -> std::optional<double> {
                std::optional<QByteArray> back;
                const auto seconds = bench::timed([&] {
                    for (int i = 0; i < size.repeats; ++i)
                        if (!(back = plainRead(plainPath, size.bytes)))
                            return false;
                    return true;
                });
                if (!seconds || *back != other)
                    return std::nullopt;
                return *seconds / size.repeats;
            });
        bench::report(readPath, "plain pread", reads, {"ms", 1000}, bench::Ratio::SpeedOfOurs, 0.8,
                      std::string("reading a ") + size.label +
                          " file from the store into a new buffer, beside open, pread into a new buffer and close "
                          "of a plain file of the same size; both checked");
    }
    return 0;
}
