#include "KZZipArchive.h"

#include "KZFileManager.h"
#include "SystemLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The minizip calls made here, opened with the first package rather than
// linked: the first window unpacks nothing.
struct Minizip {
    decltype(&::unzClose) unzClose;
    decltype(&::unzCloseCurrentFile) unzCloseCurrentFile;
    decltype(&::unzGetCurrentFileInfo64) unzGetCurrentFileInfo64;
    decltype(&::unzGetCurrentFileZStreamPos64) unzGetCurrentFileZStreamPos64;
    decltype(&::unzGetFilePos64) unzGetFilePos64;
    decltype(&::unzGetGlobalInfo64) unzGetGlobalInfo64;
    decltype(&::unzGoToFilePos64) unzGoToFilePos64;
    decltype(&::unzGoToFirstFile) unzGoToFirstFile;
    decltype(&::unzGoToNextFile) unzGoToNextFile;
    decltype(&::unzOpen2_64) unzOpen2_64;
    decltype(&::unzOpenCurrentFile) unzOpenCurrentFile;
    decltype(&::unzOpenCurrentFile2) unzOpenCurrentFile2;
    decltype(&::unzReadCurrentFile) unzReadCurrentFile;
};

// Null (logged) when the library cannot be opened.
const Minizip *minizip()
{
    static const Minizip *table = []() -> const Minizip * {
        static Minizip functions;
        SystemLibrary library(KZ_MINIZIP_SONAME, "zip");
        library.resolve(functions.unzClose, "unzClose");
        library.resolve(functions.unzCloseCurrentFile, "unzCloseCurrentFile");
        library.resolve(functions.unzGetCurrentFileInfo64, "unzGetCurrentFileInfo64");
        library.resolve(functions.unzGetCurrentFileZStreamPos64, "unzGetCurrentFileZStreamPos64");
        library.resolve(functions.unzGetFilePos64, "unzGetFilePos64");
        library.resolve(functions.unzGetGlobalInfo64, "unzGetGlobalInfo64");
        library.resolve(functions.unzGoToFilePos64, "unzGoToFilePos64");
        library.resolve(functions.unzGoToFirstFile, "unzGoToFirstFile");
        library.resolve(functions.unzGoToNextFile, "unzGoToNextFile");
        library.resolve(functions.unzOpen2_64, "unzOpen2_64");
        library.resolve(functions.unzOpenCurrentFile, "unzOpenCurrentFile");
        library.resolve(functions.unzOpenCurrentFile2, "unzOpenCurrentFile2");
        library.resolve(functions.unzReadCurrentFile, "unzReadCurrentFile");
        return library.ok() ? &functions : nullptr;
    }();
    return table;
}

struct ZipCloser {
    void operator()(void *file) const { minizip()->unzClose(static_cast<unzFile>(file)); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// minizip reads the package through an open descriptor with pread: every
// handle, on every thread, reads the very file that was opened (and, for a
// download, digested), whatever is renamed into its path meanwhile.
struct FdStream {
    int fd;
    quint64 position = 0;
    bool failed = false;
};

voidpf ZCALLBACK fdOpen(voidpf opaque, const void *, int)
{
    return new FdStream{*static_cast<const int *>(opaque)};
}

uLong ZCALLBACK fdRead(voidpf, voidpf stream, void *buffer, uLong size)
{
    auto *s = static_cast<FdStream *>(stream);
    uLong done = 0;
    while (done < size) {
        const ssize_t got = ::pread(s->fd, static_cast<char *>(buffer) + done, size - done, off_t(s->position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            s->failed = true;
        if (got <= 0)
            break;
        done += uLong(got);
        s->position += quint64(got);
    }
    return done;
}

uLong ZCALLBACK fdWrite(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK fdTell(voidpf, voidpf stream)
{
    return static_cast<FdStream *>(stream)->position;
}

long ZCALLBACK fdSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *s = static_cast<FdStream *>(stream);
    quint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = s->position;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        struct stat info {};
        if (::fstat(s->fd, &info) != 0)
            return -1;
        base = quint64(info.st_size);
    }
    s->position = base + offset;
    return 0;
}

int ZCALLBACK fdClose(voidpf, voidpf stream)
{
    delete static_cast<FdStream *>(stream);
    return 0;
}

int ZCALLBACK fdError(voidpf, voidpf stream)
{
    return static_cast<FdStream *>(stream)->failed ? 1 : 0;
}

ZipHandle openOnFd(const int &fd)
{
    zlib_filefunc64_def functions{fdOpen, fdRead, fdWrite, fdTell, fdSeek, fdClose, fdError, const_cast<int *>(&fd)};
    return ZipHandle(minizip()->unzOpen2_64("", &functions));
}

quint64 little(const QByteArray &bytes, qsizetype at, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

QByteArray readAt(int fd, quint64 offset, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + quint64(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

// What the package's end record says of its central directory.
struct DirectoryEnd {
    quint64 entries = 0;
    quint64 size = 0;
};

// Read as minizip finds it: the last end record in the package's tail, and
// the zip64 one its locator names when the locator stands right before it.
std::optional<DirectoryEnd> directoryEnd(int fd, quint64 packageSize)
{
    constexpr qsizetype kEndSize = 22;
    const qsizetype tailSize = qsizetype(std::min<quint64>(packageSize, 0xffff + kEndSize));
    const quint64 tailStart = packageSize - quint64(tailSize);
    const QByteArray tail = readAt(fd, tailStart, tailSize);
    if (tail.size() != tailSize)
        return std::nullopt;
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + kEndSize > tail.size())
        return std::nullopt;
    DirectoryEnd found{little(tail, end + 10, 2), little(tail, end + 12, 4)};
    if (little(tail, end + 8, 2) != found.entries)
        return std::nullopt; // a package of several disks
    const quint64 endOffset = tailStart + quint64(end);
    if (endOffset < 20)
        return found;
    const QByteArray locator = readAt(fd, endOffset - 20, 20);
    if (locator.size() != 20 || !locator.startsWith(QByteArray("PK\x06\x07", 4)))
        return found;
    const QByteArray end64 = readAt(fd, little(locator, 8, 8), 56);
    if (end64.size() != 56 || !end64.startsWith(QByteArray("PK\x06\x06", 4)) ||
        little(end64, 24, 8) != little(end64, 32, 8))
        return std::nullopt;
    return DirectoryEnd{little(end64, 32, 8), little(end64, 40, 8)};
}

struct EntryPlan {
    QString name; // safe, "/" separated
    bool isDirectory = false;
    quint64 size = 0; // declared uncompressed size
    QDateTime modified;
    unz64_file_pos position{}; // where a second handle finds the entry
    quint64 dataStart = 0;     // first byte of the stored data in the package
    // The stored bytes the entry can really have: its declared compressed
    // size, cut at the next entry's data and at the package's end.
    quint64 span = 0;
};

// What the threads may write in all, measured from the real sizes.
struct Budget {
    quint64 ratio;
    quint64 exempt;
    quint64 total; // bytes the whole run may write
    std::atomic<quint64> written{0};
};

constexpr int kBufferSize = 256 * 1024;
// Inflating and writing runs on up to this many threads; small packages
// stay on one, where starting threads would cost more than it saves.
constexpr int kMaxThreads = 4;
constexpr quint64 kParallelBytes = 1024 * 1024;
// Syncs wait on the disk, not the processor: more of them at once let the
// file system commit them together.
constexpr int kSyncThreads = 16;

KZZipArchive::Result failed(const QString &error)
{
    KZZipArchive::Result result;
    result.error = error;
    return result;
}

bool isLink(const unz_file_info64 &info)
{
    // Unix hosts keep the file mode in the high half of the external attributes.
    return ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

QDateTime modificationDate(const unz_file_info64 &info)
{
    const tm_unz &t = info.tmu_date;
    const QDateTime date(QDate(int(t.tm_year), int(t.tm_mon) + 1, int(t.tm_mday)),
                         QTime(int(t.tm_hour), int(t.tm_min), int(t.tm_sec)));
    // Turned into UTC here, once: the local-time conversion reads the time
    // zone, which the writing threads should not do at the same time.
    return date.isValid() ? date.toUTC() : QDateTime();
}

struct FileJob {
    const EntryPlan *entry;
    QString target;
};

bool expandsTooMuch(quint64 output, quint64 stored, quint64 ratio, quint64 exempt)
{
    return output > exempt && output > ratio * std::max<quint64>(1, stored);
}

// Writes one file entry, held to its declared size and to what its real
// stored bytes and the whole package's may expand to; empty on success.
QString extract(unzFile file, const FileJob &job, QByteArray &buffer, Budget &budget)
{
    const EntryPlan &entry = *job.entry;
    const QString &target = job.target;
    if (minizip()->unzGoToFilePos64(file, &entry.position) != UNZ_OK || minizip()->unzOpenCurrentFile(file) != UNZ_OK)
        return QStringLiteral("cannot open entry \"%1\"").arg(entry.name.left(200));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        minizip()->unzCloseCurrentFile(file);
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    }
    quint64 written = 0;
    int read = 0;
    // One byte past the declared size is enough to know the entry lies.
    auto wanted = [&] { return unsigned(std::min<quint64>(quint64(buffer.size()), entry.size - written + 1)); };
    while ((read = minizip()->unzReadCurrentFile(file, buffer.data(), wanted())) > 0) {
        written += quint64(read);
        // An entry that inflates beyond its declared size is lying about it.
        if (written > entry.size) {
            minizip()->unzCloseCurrentFile(file);
            return QStringLiteral("entry \"%1\" is larger than it declares").arg(entry.name.left(200));
        }
        // Counted against what was really stored, not what the headers
        // claim, so that sizes the directory lies about cannot carry a bomb.
        const quint64 all = budget.written += quint64(read);
        if (expandsTooMuch(written, entry.span, budget.ratio, budget.exempt) || all > budget.total) {
            minizip()->unzCloseCurrentFile(file);
            return QStringLiteral("refused entry \"%1\": it expands more than the package holds")
                .arg(entry.name.left(200));
        }
        if (out.write(buffer.constData(), read) != read) {
            minizip()->unzCloseCurrentFile(file);
            return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        }
    }
    const int closed = minizip()->unzCloseCurrentFile(file);
    if (read < 0 || closed != UNZ_OK || written != entry.size)
        return QStringLiteral("entry \"%1\" is damaged").arg(entry.name.left(200));
    if (!out.flush())
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    // After the last write, which would stamp the time again.
    if (entry.modified.isValid())
        out.setFileTime(entry.modified, QFileDevice::FileModificationTime);
    return {};
}

// Runs work on this thread and on up to workers - 1 more, and returns when
// all are done. A thread that cannot be started leaves its share to the others.
template <typename Work> void runOnThreads(qsizetype workers, const Work &work)
{
    std::vector<std::thread> pool;
    pool.reserve(size_t(std::max<qsizetype>(workers - 1, 0)));
    for (qsizetype i = 1; i < workers; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &thread : pool)
        thread.join();
}

// Syncs every path on a few threads; the first that fails is returned.
std::optional<QString> syncAll(const QStringList &paths)
{
    std::atomic<qsizetype> next{0};
    QMutex lock;
    std::optional<QString> failure;
    auto work = [&] {
        for (qsizetype index = next++; index < paths.size(); index = next++) {
            if (!KZZipArchive::syncPath(paths.at(index))) {
                QMutexLocker locked(&lock);
                failure = paths.at(index);
            }
        }
    };
    runOnThreads(std::min<qsizetype>(kSyncThreads, paths.size()), work);
    return failure;
}

} // namespace

bool KZZipArchive::syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    // A folder's entries need fsync; a file's data and size fdatasync.
    const bool synced = ::fstat(fd, &info) == 0 && (S_ISDIR(info.st_mode) ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return synced;
}

QString KZZipArchive::safeEntryName(const QString &rawName)
{
    QString name = rawName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith(QLatin1Char('/')))
        return {};
    // "C:/..." names a drive elsewhere.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return {};
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return {};
    }
    return name;
}

KZZipArchive::Result KZZipArchive::unzipFile(const QString &zipPath, const QString &destination, const Limits &limits,
                                             int threads, Sync sync)
{
    const int fd = ::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("cannot open the package %1").arg(zipPath));
    const Result result = unzipOpenFile(fd, destination, limits, threads, sync);
    ::close(fd);
    return result;
}

KZZipArchive::Result KZZipArchive::unzipOpenFile(int fd, const QString &destination, const Limits &limits, int threads,
                                                 Sync sync)
{
    if (!minizip())
        return failed(QStringLiteral("no zip library"));
    ZipHandle zip = openOnFd(fd);
    if (!zip)
        return failed(QStringLiteral("cannot open the package"));
    unzFile file = static_cast<unzFile>(zip.get());

    unz_global_info64 global{};
    if (minizip()->unzGetGlobalInfo64(file, &global) != UNZ_OK)
        return failed(QStringLiteral("cannot read the package's directory"));
    if (global.number_entry == 0)
        return failed(QStringLiteral("the package is empty"));
    if (qint64(global.number_entry) > limits.maxEntries)
        return failed(
            QStringLiteral("the package has %1 entries, more than %2").arg(global.number_entry).arg(limits.maxEntries));

    // The package's real size bounds every stored span the headers claim.
    struct stat opened {};
    const qint64 packageSize = ::fstat(fd, &opened) == 0 ? qint64(opened.st_size) : 0;
    if (packageSize <= 0)
        return failed(QStringLiteral("cannot open the package"));
    // The entries are the directory's, all of them: an end record whose count
    // or size disagrees with the directory would hide some.
    const std::optional<DirectoryEnd> directory = directoryEnd(fd, quint64(packageSize));
    if (!directory || directory->entries != global.number_entry)
        return failed(QStringLiteral("the package's end record does not match its directory"));
    quint64 directoryBytes = 0;

    // Pass one: judge every entry before anything is written.
    QList<EntryPlan> plan;
    QSet<QString> files;
    QSet<QString> folders;
    quint64 total = 0;
    QByteArray nameBuffer(65536, Qt::Uninitialized);
    int status = minizip()->unzGoToFirstFile(file);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        if (minizip()->unzGetCurrentFileInfo64(file, &info, nameBuffer.data(), uLong(nameBuffer.size()), nullptr, 0,
                                               nullptr, 0) != UNZ_OK)
            return failed(QStringLiteral("cannot read an entry of the package"));
        const QString rawName = QString::fromUtf8(nameBuffer.constData(), int(info.size_filename));
        const QString name = safeEntryName(rawName);
        if (name.isEmpty())
            return failed(QStringLiteral("refused entry name \"%1\"").arg(rawName.left(200)));
        if (isLink(info))
            return failed(QStringLiteral("refused link entry \"%1\"").arg(name.left(200)));
        if (info.flag & 1)
            return failed(QStringLiteral("refused encrypted entry \"%1\"").arg(name.left(200)));
        // Stored or deflated only: minizip hands anything else over raw.
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
            return failed(QStringLiteral("refused entry \"%1\": compression method %2 is not supported")
                              .arg(name.left(200))
                              .arg(info.compression_method));
        directoryBytes += 46 + info.size_filename + info.size_file_extra + info.size_file_comment;
        if (plan.size() >= limits.maxEntries)
            return failed(QStringLiteral("the package has more than %1 entries").arg(limits.maxEntries));
        total += info.uncompressed_size;
        if (info.uncompressed_size > quint64(limits.maxTotalBytes) || total > quint64(limits.maxTotalBytes))
            return failed(QStringLiteral("the package unpacks to more than %1 bytes").arg(limits.maxTotalBytes));
        EntryPlan entry{name, name.endsWith(QLatin1Char('/')), info.uncompressed_size, modificationDate(info)};
        // Two names of one file (written alike, or alike once decoded):
        // which one the package means cannot be told.
        const QString key = QDir::cleanPath(name);
        if (files.contains(key) || (!entry.isDirectory && folders.contains(key)))
            return failed(QStringLiteral("two entries name \"%1\"").arg(name.left(200)));
        (entry.isDirectory ? folders : files).insert(key);
        entry.span = info.compressed_size;
        if (minizip()->unzGetFilePos64(file, &entry.position) != UNZ_OK)
            return failed(QStringLiteral("cannot read an entry of the package"));
        // Where the stored data really starts, from the entry's local header
        // (opened raw: nothing is inflated here).
        if (minizip()->unzOpenCurrentFile2(file, nullptr, nullptr, 1) != UNZ_OK)
            return failed(QStringLiteral("cannot open entry \"%1\"").arg(name.left(200)));
        entry.dataStart = minizip()->unzGetCurrentFileZStreamPos64(file);
        minizip()->unzCloseCurrentFile(file);
        if (entry.dataStart > quint64(packageSize))
            return failed(QStringLiteral("entry \"%1\" lies outside the package").arg(name.left(200)));
        plan.append(entry);
        status = minizip()->unzGoToNextFile(file);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return failed(QStringLiteral("the package's directory is damaged"));
    if (quint64(plan.size()) != directory->entries || directoryBytes != directory->size)
        return failed(QStringLiteral("the package's end record does not match its directory"));

    // The ratios are taken against the stored bytes that are really there:
    // an entry's data ends where the next entry's starts, or at the end of
    // the package, whatever size its headers claim.
    std::vector<quint64> starts;
    starts.reserve(size_t(plan.size()));
    for (const EntryPlan &entry : std::as_const(plan))
        starts.push_back(entry.dataStart);
    std::sort(starts.begin(), starts.end());
    std::vector<std::pair<quint64, quint64>> spans; // [start, end) of every entry's data
    spans.reserve(starts.size());
    for (EntryPlan &entry : plan) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), entry.dataStart);
        const quint64 end = next == starts.end() ? quint64(packageSize) : *next;
        entry.span = std::min(entry.span, end - entry.dataStart);
        spans.emplace_back(entry.dataStart, entry.dataStart + entry.span);
        if (expandsTooMuch(entry.size, entry.span, quint64(limits.maxExpansionRatio), quint64(limits.ratioExemptBytes)))
            return failed(QStringLiteral("refused entry \"%1\": it expands %2 times, more than %3")
                              .arg(entry.name.left(200))
                              .arg(entry.size / std::max<quint64>(1, entry.span))
                              .arg(limits.maxExpansionRatio));
    }
    // Entries whose data overlaps count those bytes once.
    std::sort(spans.begin(), spans.end());
    quint64 stored = 0;
    quint64 reached = 0;
    for (const auto &[from, to] : spans) {
        const quint64 start = std::max(from, reached);
        if (to > start)
            stored += to - start;
        reached = std::max(reached, to);
    }
    // Many entries just under the exemption add up to a bomb as well.
    if (expandsTooMuch(total, stored, quint64(limits.maxExpansionRatio), quint64(limits.ratioExemptBytes)))
        return failed(QStringLiteral("refused package: it expands %1 times as a whole, more than %2")
                          .arg(total / std::max<quint64>(1, stored))
                          .arg(limits.maxExpansionRatio));

    const QString root = QDir(destination).absolutePath();
    Result result;
    const QString firstName = plan.first().name;
    if (firstName.contains(QLatin1Char('/')))
        result.topFolder = QDir::cleanPath(root + QLatin1Char('/') + firstName.section(QLatin1Char('/'), 0, 0));

    // Pass two: folders made and every target checked in entry order, so
    // that the files can then be written in any order.
    QList<FileJob> jobs;
    quint64 fileBytes = 0;
    // Every folder that gains an entry: the destination and all below it.
    QSet<QString> touched{root};
    auto touch = [&](QString folder) {
        while (folder.size() > root.size() && !touched.contains(folder)) {
            touched.insert(folder);
            folder = QFileInfo(folder).path();
        }
    };
    for (const EntryPlan &entry : std::as_const(plan)) {
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + entry.name);
        if (target == root)
            continue; // "./"
        if (!KZFileManager::isPathInside(target, root))
            return failed(QStringLiteral("entry \"%1\" leads outside the folder").arg(entry.name.left(200)));
        if (entry.isDirectory) {
            if (!QDir().mkpath(target))
                return failed(QStringLiteral("cannot make the folder %1").arg(target));
            touch(target);
            continue;
        }
        const QString parent = QFileInfo(target).path();
        if (!QDir().mkpath(parent) || !KZFileManager::isPathInside(target, root))
            return failed(QStringLiteral("cannot make the folder %1").arg(parent));
        touch(parent);
        fileBytes += entry.size;
        jobs.append({&entry, target});
    }
    zip.reset();

    // Pass three: the files, on a few threads each with its own handle on
    // the package. The first failure (in entry order) fails the whole run.
    int workers = threads > 0 ? threads : std::clamp(QThread::idealThreadCount(), 1, kMaxThreads);
    if (fileBytes < kParallelBytes)
        workers = 1;
    workers = int(std::min<qsizetype>(workers, std::max<qsizetype>(1, jobs.size())));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> stop{false};
    // Every thread's output counts against one budget from the real sizes.
    Budget budget{quint64(limits.maxExpansionRatio), quint64(limits.ratioExemptBytes),
                  std::min<quint64>(quint64(limits.maxTotalBytes),
                                    std::max<quint64>(quint64(limits.ratioExemptBytes),
                                                      quint64(limits.maxExpansionRatio) * quint64(packageSize)))};
    QMutex errorLock;
    qsizetype errorIndex = jobs.size();
    QString error;
    auto work = [&] {
        auto fail = [&](qsizetype index, const QString &why) {
            QMutexLocker lock(&errorLock);
            if (index < errorIndex) {
                errorIndex = index;
                error = why;
            }
            stop = true;
        };
        ZipHandle own = openOnFd(fd);
        if (!own) {
            fail(0, QStringLiteral("cannot open the package"));
            return;
        }
        QByteArray buffer(kBufferSize, Qt::Uninitialized);
        while (!stop) {
            const qsizetype index = next++;
            if (index >= jobs.size())
                return;
            const QString why = extract(static_cast<unzFile>(own.get()), jobs.at(index), buffer, budget);
            if (!why.isEmpty())
                fail(index, why);
        }
    };
    runOnThreads(workers, work);
    if (!error.isEmpty())
        return failed(error);
    if (sync == Sync::ToDisk) {
        QStringList paths;
        paths.reserve(jobs.size() + touched.size());
        for (const FileJob &job : std::as_const(jobs))
            paths.append(job.target);
        for (const QString &folder : std::as_const(touched))
            paths.append(folder);
        if (const std::optional<QString> unsynced = syncAll(paths))
            return failed(QStringLiteral("cannot sync %1 to the disk").arg(*unsynced));
    }
    result.ok = true;
    return result;
}
