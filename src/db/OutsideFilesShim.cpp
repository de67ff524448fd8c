// The library's file shim for outside databases: its opens of a database
// and of the files derived from its name (journal, log, shared memory,
// super-journal), its deletes and its questions whether a file exists, each
// reaching only the connection's own files, and the checks every such file
// passes: here is the rule for each kind of file.

#include "OutsideFilesRecords.h"

#include "Logging.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace OutsideFiles::Records {

sqlite3_vfs *g_real = nullptr;
bool g_installed = false;
std::atomic<void (*)(const char *)> g_openedHook{nullptr};
std::atomic<void (*)(const char *)> g_deletingHook{nullptr};
std::atomic<void (*)(const char *)> g_checkingHook{nullptr};

namespace {

int recordAt(const sqlite3_vfs *real)
{
    return (real->szOsFile + int(alignof(Record)) - 1) / int(alignof(Record)) * int(alignof(Record));
}

Record *recordOf(sqlite3_file *file)
{
    return reinterpret_cast<Record *>(reinterpret_cast<char *>(file) + recordAt(g_real));
}

// The names' watch: one inotify instance of the process's, made when the
// shim is installed, for one look at a time (a watch on an inode is one per
// instance).
std::mutex g_watching;
int g_watch = -1;

int watchLocked()
{
    if (g_watch < 0)
        g_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return g_watch;
}

// Whether the last look could not watch its file is told once, until a
// watch is had again: every look refuses meanwhile.
std::atomic<bool> g_toldUnwatched{false};

// The limit used up when the watch could not be had (errno of the call
// `what`); the process's own limit of descriptors gives EMFILE too, which a
// duplicate of the folder's descriptor tells apart.
const char *limitUsedUp(const char *what, int error, int folder)
{
    const char *limit = "the kernel's memory for inotify";
    if (error == ENOSPC) {
        limit = "the inotify limit fs.inotify.max_user_watches";
    } else if (error == EMFILE) {
        const int probe = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        limit = probe < 0 && errno == EMFILE ? "the program's limit of open files"
                                             : "the inotify limit fs.inotify.max_user_instances";
        if (probe >= 0)
            ::close(probe);
    } else if (error == ENFILE) {
        limit = "the system's limit of open files (fs.file-max)";
    }
    if (!g_toldUnwatched.exchange(true))
        KZLOG_ERROR("the files of web apps' databases cannot be watched while they are checked ({}: {}): {} is used "
                    "up; every open of such a file is refused until a watch can be had",
                    what, std::strerror(error), limit);
    return limit;
}

void checkingHook(const char *path)
{
    if (const auto hook = g_checkingHook.load())
        hook(path);
}

// Whether an event of the watch `wd` (or a lost one) is queued; the queue
// read to its end (a read that leaves room for another event took all).
bool watchSaw(int wd)
{
    bool saw = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(g_watch, events, sizeof events);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return saw || got == 0 || errno != EAGAIN;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            saw = saw || event->wd == wd || (event->mask & IN_Q_OVERFLOW);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        if (size_t(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof events)
            return saw;
    }
}

enum class Look { Passed, NotItsFile, SecondName, Changed, Unwatched };

// One look at whether the file `fd` gives (`status`) is what `leaf` in the
// folder gives and has that one name, as one moment's truth. A look at the
// name and one at the link count are two moments: another name of the
// file can go between them, and the kernel lowers the link count of a file
// a rename replaces before the name stops giving it. So the file is
// watched from before the look at its name: every change of its link
// count, or of a name's, is an event, which the kernel queues before it
// lets go of the folder; the rename of the name onto itself (never
// carried out) waits for the folder, so an event of any change under way
// is queued after it.
Look lookOnce(int fd, int folder, const char *leaf, const char *path, const struct stat &status)
{
    const std::lock_guard<std::mutex> hold(g_watching);
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (watchLocked() < 0) {
        t_usedUp = limitUsedUp("inotify_init1", errno, folder);
        return Look::Unwatched;
    }
    const int wd = ::inotify_add_watch(g_watch, self, IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) {
        t_usedUp = limitUsedUp("inotify_add_watch", errno, folder);
        return Look::Unwatched;
    }
    if (wd < 0)
        return Look::NotItsFile; // no look that can tell
    g_toldUnwatched = false;
    Look look = Look::Passed;
    struct stat named {};
    struct stat now {};
    if (::fstatat(folder, leaf, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, status)) {
        look = Look::NotItsFile;
    } else {
        checkingHook(path);
        if (::fstat(fd, &now) != 0)
            look = Look::NotItsFile;
        else if (now.st_nlink != 1)
            look = Look::SecondName;
    }
    if (look == Look::Passed) {
        ::renameat2(folder, leaf, folder, leaf, RENAME_NOREPLACE);
        if (watchSaw(wd))
            look = Look::Changed;
    }
    ::inotify_rm_watch(g_watch, wd);
    return look;
}

// A regular file of one name that is neither `notThis` nor the program's
// database, and the file its name in the folder gives (`status`: what the
// descriptor gives). A look that saw a change is taken again, a few times:
// the library changes a new file's mode or owner once.
bool passes(int fd, const Derived &file, const char *path, struct stat &status)
{
    const Database &database = *file.database;
    for (int attempt = 0;; ++attempt) {
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return refused(Refusal::NotItsFile);
        const Look look = lookOnce(fd, database.folder->fd, file.leaf.c_str(), path, status);
        if (look == Look::Passed)
            break;
        if (look == Look::SecondName)
            return refused(Refusal::SecondName);
        if (look == Look::Unwatched)
            return refused(Refusal::Unwatched);
        if (look == Look::NotItsFile || attempt == 2)
            return refused(Refusal::NotItsFile);
    }
    if (database.notThisFile.inode != 0 && sameInode(database.notThisFile, Identity{status.st_dev, status.st_ino, 0}))
        return refused(Refusal::Held);
    if (wasNeverOutside(fd, status))
        return refused(Refusal::Held);
    return true;
}

// A descriptor opened through one that passed (the same file): still a
// regular file of one name.
bool stillOneName(int fd, struct stat &status)
{
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return refused(Refusal::NotItsFile);
    return status.st_nlink == 1 || refused(Refusal::SecondName);
}

// One look at the name of a file open through the checks, whose descriptor
// gives `file` (which cannot change): the name still gives it, of that one
// name, and it is not the program's database.
bool stillNamed(const Identity &file, const Database &database, const std::string &leaf)
{
    struct stat status {};
    if (::fstatat(database.folder->fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != file.device || status.st_ino != file.inode || !S_ISREG(status.st_mode))
        return refused(Refusal::NotItsFile);
    if (status.st_nlink != 1)
        return refused(Refusal::SecondName);
    if ((database.notThisFile.inode != 0 && sameInode(database.notThisFile, file)) ||
        wasNeverOutside(database.folder->fd, leaf.c_str(), AT_SYMLINK_NOFOLLOW, status))
        return refused(Refusal::Held);
    return true;
}

// Whether this process holds a lock on the file (the kernel's list of
// locks), which a close of any descriptor of it would let go of.
bool locksHeld(const struct stat &status)
{
    std::FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return true; // unknown: held
    const long self = long(::getpid());
    bool held = false;
    char line[256];
    while (!held && std::fgets(line, sizeof line, locks)) {
        char kind[16] = {};
        long pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        // "1: POSIX  ADVISORY  WRITE 123 08:01:4567 0 EOF"; a waiter's line has "->".
        const char *fields = std::strchr(line, ':');
        if (fields && std::sscanf(fields + 1, " %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) == 5)
            held = std::strcmp(kind, "POSIX") == 0 && pid == self && major == ::major(status.st_dev) &&
                   minor == ::minor(status.st_dev) && inode == status.st_ino;
    }
    std::fclose(locks);
    return held;
}

// A descriptor that did not pass after its open, let go of: closed, unless
// the process holds its file (a checked descriptor of it, the program's own
// database, or a lock of the process's on it), whose locks the close would
// take away; then it is kept for the next open of that file that passes.
void refuse(int fd, int flags)
{
    struct stat status {};
    bool held = true;
    if (::fstat(fd, &status) == 0) {
        const Identity identity = identityOf(fd, status);
        Tables &t = tables();
        {
            const std::lock_guard<std::mutex> hold(t.mutex);
            held = t.neverOutside.count(identity) > 0;
            for (auto it = t.checkedDescriptors.begin(); !held && it != t.checkedDescriptors.end(); ++it)
                held = sameInode(it->second.file, identity);
        }
        held = held || locksHeld(status);
        if (held) {
            const std::lock_guard<std::mutex> hold(t.mutex);
            t.parked.push_back(Parked{identity, flags & O_ACCMODE, fd});
        }
    }
    if (!held)
        ::close(fd);
    errno = EPERM;
}

// A descriptor kept for this file and access, taken out; -1 for none.
int takeParked(const Identity &file, int flags)
{
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    for (auto it = t.parked.begin(); it != t.parked.end(); ++it) {
        if (sameInode(it->file, file) && it->access == (flags & O_ACCMODE)) {
            const int fd = it->fd;
            t.parked.erase(it);
            return fd;
        }
    }
    return -1;
}

void openedHook(const char *path)
{
    if (const auto hook = g_openedHook.load())
        hook(path);
}

// The file a descriptor that opens nothing gives (O_PATH: closing it lets
// go of no lock), opened for the library once it has passed, and only when
// the process holds it as nothing else: the kept descriptor of that file,
// or the file opened again through the first.
int openSeen(int seen, const Derived &file, const char *path, int flags)
{
    openedHook(path);
    struct stat status {};
    bool pass = passes(seen, file, path, status);
    const Identity identity{status.st_dev, status.st_ino, 0};
    if (pass && heldAsAnother(identity, file.kind, databaseOf(file, identity)))
        pass = refused(Refusal::Held);
    if (!pass) {
        ::close(seen);
        errno = EPERM;
        return -1;
    }
    int fd = takeParked(identity, flags);
    if (fd < 0) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", seen);
        do {
            fd = ::open(self, (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    const int error = errno;
    ::close(seen);
    errno = error;
    if (fd >= 0)
        openedHook(path);
    return fd;
}

// A log, journal or shared memory of the database that the process holds
// already (another connection's): one look at its name, and the held file
// opened again through the descriptor that holds it; -1 when the name gives
// no such file now. The tables' lock is held over the open, so that the
// descriptor is still that file's (a close of it waits for the lock).
int openHeld(const Derived &file, int flags, Identity &expected)
{
    if (file.kind == Kind::Database || g_checkedCount.load() == 0)
        return -1;
    Tables &t = tables();
    std::unique_lock<std::mutex> hold(t.mutex);
    int through = -1;
    Identity held;
    for (const auto &[fd, record] : t.checkedDescriptors) {
        if (record.kind == file.kind && sameInode(record.database, file.database->file)) {
            through = fd;
            held = record.file;
            break;
        }
    }
    hold.unlock();
    struct stat named {};
    if (through < 0 || ::fstatat(file.database->folder->fd, file.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_nlink != 1 || !sameInode(held, Identity{named.st_dev, named.st_ino, 0}))
        return -1;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", through);
    hold.lock();
    const auto still = t.checkedDescriptors.find(through);
    if (still == t.checkedDescriptors.end() || !sameInode(still->second.file, held) ||
        heldAsAnotherLocked(t, held, file.kind, file.database->file))
        return -1;
    int fd = -1;
    do {
        fd = ::open(self, (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        expected = held;
    return fd;
}

} // namespace

bool startWatching()
{
    const std::lock_guard<std::mutex> hold(g_watching);
    return watchLocked() >= 0;
}

// The file opened from its folder, without blocking (a FIFO or a device in
// its place is never opened) and through no link; -1 with errno when it
// cannot be or fails the checks. It is looked at before it is opened, so a
// file that fails is never opened; one that gains a second name meanwhile
// fails after. A file this open makes is new: no other file. A file the
// process holds as another kind, or for another database, is refused
// before its open and after it.
int openChecked(const Derived &file, const char *path, int flags, int mode)
{
    const int folder = file.database->folder->fd;
    const char *leaf = file.leaf.c_str();
    Identity expected;
    int fd = openHeld(file, flags, expected);
    int seen = -1;
    if (fd >= 0)
        openedHook(path);
    else
        seen = OutsideFiles::openBeneath(folder, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && seen < 0 && errno == ENOENT && (flags & O_CREAT)) {
        fd = OutsideFiles::openBeneath(folder, leaf, flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                       unsigned(mode));
        if (fd >= 0)
            openedHook(path);
        else if (errno == EEXIST)
            seen = OutsideFiles::openBeneath(folder, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0 && seen >= 0)
        fd = openSeen(seen, file, path, flags);
    if (fd < 0)
        return -1;
    // The file that passed, or one this open made: it may have gained a
    // second name since.
    struct stat status {};
    if (!stillOneName(fd, status) ||
        (expected.inode != 0 && !sameInode(expected, Identity{status.st_dev, status.st_ino, 0}))) {
        refuse(fd, flags);
        return -1;
    }
    // A regular file, read and written as the library asked (of the flags
    // asked for, F_SETFL sets only those it can change).
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        refuse(fd, flags);
        return -1;
    }
    const Identity identity{status.st_dev, status.st_ino, 0};
    bool another = false;
    {
        Tables &t = tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        const Identity database = file.kind == Kind::Database ? identity : file.database->file;
        for (const auto &[other, held] : t.checkedDescriptors)
            another = another || (sameInode(held.file, identity) &&
                                  (held.kind != file.kind || !sameInode(held.database, database)));
        if (!another && t.checkedDescriptors.insert_or_assign(fd, Held{identity, file.kind, database}).second)
            ++g_checkedCount;
    }
    if (another) {
        refused(Refusal::Held);
        refuse(fd, flags);
        return -1;
    }
    return fd;
}

namespace {

void deletingHook(const char *path)
{
    if (const auto hook = g_deletingHook.load())
        hook(path);
}

} // namespace

int emptyChecked(const Derived &file, const char *path, bool sync)
{
    // The shared memory stays as it is: the database's next first
    // connection resets it itself, and a process that still maps it keeps
    // it whole.
    if (file.kind == Kind::Shm)
        return 0;
    if (file.kind == Kind::Database) {
        errno = EPERM;
        return -1;
    }
    // No name is deleted: another file renamed to it would be the one
    // gone. The file the name gives is looked at through a descriptor that
    // opens nothing, checked as an open checks it, and emptied through
    // that descriptor, so another file renamed to the name meanwhile is not
    // touched; the library takes an empty journal or log for none.
    const int seen =
        OutsideFiles::openBeneath(file.database->folder->fd, file.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (seen < 0)
        return -1; // ENOENT: nothing there
    struct stat status {};
    bool pass = passes(seen, file, path, status);
    if (pass && heldAsAnother(Identity{status.st_dev, status.st_ino, 0}, file.kind, databaseOf(file, {})))
        pass = refused(Refusal::Held);
    int error = pass ? 0 : EPERM;
    deletingHook(path);
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", seen);
    // By its path through the descriptor: no descriptor of the file is
    // opened, so none is closed, and no lock of the process's on it goes.
    if (error == 0 && ::truncate(self, 0) != 0)
        error = errno;
    // As lasting as the delete asked for, where a descriptor opened for
    // the sync takes no lock of the process's with its close.
    if (error == 0 && sync && !locksHeld(status)) {
        const int written = ::open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (written < 0 || ::fdatasync(written) != 0)
            error = errno;
        if (written >= 0)
            ::close(written);
    }
    ::close(seen);
    errno = error;
    return error == 0 ? 0 : -1;
}

namespace {

constexpr int kChecked = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

// The kind of file the library opens, as its name must show it.
Kind expectedKind(int flags)
{
    if (flags & SQLITE_OPEN_MAIN_DB)
        return Kind::Database;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        return Kind::Journal;
    if (flags & SQLITE_OPEN_WAL)
        return Kind::Wal;
    return Kind::SuperJournal;
}

// A new database of a connection, from what is opening on this thread;
// nullopt when its name or its folder will not do.
std::optional<Derived> newDatabase(const char *name)
{
    const std::string path(name);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return std::nullopt;
    auto database = std::make_shared<Database>();
    database->name = name;
    // The texts the library passes for this connection's journal and log,
    // made with the database's before it is opened.
    database->journal = sqlite3_filename_journal(name);
    database->wal = sqlite3_filename_wal(name);
    database->path = path;
    database->leaf = path.substr(slash + 1);
    // A database named as another's journal, log or shared memory would
    // hand its contents to the library as that.
    if (OutsideFiles::isDerivedName(database->leaf))
        return std::nullopt;
    const Opening *opening = t_opening;
    // The file at that path when the database is opened.
    struct stat other {};
    if (opening && !opening->notThis().empty() && ::stat(opening->notThis().c_str(), &other) == 0)
        database->notThisFile = Identity{other.st_dev, other.st_ino, 0};
    if (opening && opening->heldFolder()) {
        database->folder = opening->heldFolder();
    } else {
        const int held = opening && opening->folder() >= 0 ? ::fcntl(opening->folder(), F_DUPFD_CLOEXEC, 0)
                                                           : ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
                                                                    O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0)
            return std::nullopt;
        database->folder = std::make_shared<const HeldFolder>(held);
    }
    const std::string leaf = database->leaf;
    return Derived{std::move(database), Kind::Database, leaf};
}

// The database's file's methods, but for its shared memory's mapping,
// which tells the opens under it whose memory they are for.
const sqlite3_io_methods *g_realMethods = nullptr;
sqlite3_io_methods g_databaseMethods;
std::once_flag g_databaseMethodsMade;

int mapSharedMemory(sqlite3_file *file, int region, int size, int extend, void volatile **memory)
{
    // What this map refuses, apart from earlier refusals.
    const Refusal before = std::exchange(t_refusal, Refusal::None);
    const Record *outer = t_mapping;
    t_mapping = recordOf(file);
    const int rc = g_realMethods->xShmMap(file, region, size, extend, memory);
    t_mapping = outer;
    if (t_refusal == Refusal::None)
        t_refusal = before;
    return rc;
}

// At its close the library asks whether the file has moved, and if it has,
// leaves its log unwritten into it, at the log's name, where the next
// database at that name takes it as its own or empties it. Here the
// descriptor is the connection's own file wherever it is now, and the log
// is emptied through the connection's own descriptor of it.
int controlFile(sqlite3_file *file, int op, void *argument)
{
    if (op == SQLITE_FCNTL_HAS_MOVED && t_closing && recordOf(file)->database == t_closing) {
        *static_cast<int *>(argument) = 0;
        return SQLITE_OK;
    }
    // The log and the shared memory stay at their names when the last
    // connection closes (the log emptied once it is written into the
    // database): the library would delete them by name.
    if (op == SQLITE_FCNTL_PERSIST_WAL) {
        *static_cast<int *>(argument) = 1;
        return SQLITE_OK;
    }
    return g_realMethods->xFileControl(file, op, argument);
}

// The methods a database's file gets; null when they are not the ones the
// first database got (another kind of file system), which is not opened.
const sqlite3_io_methods *databaseMethods(const sqlite3_io_methods *real)
{
    std::call_once(g_databaseMethodsMade, [real] {
        g_realMethods = real;
        g_databaseMethods = *real;
        if (real->iVersion >= 2 && real->xShmMap)
            g_databaseMethods.xShmMap = mapSharedMemory;
        if (real->xFileControl)
            g_databaseMethods.xFileControl = controlFile;
    });
    return real == g_realMethods ? &g_databaseMethods : nullptr;
}

// A checked file of the connection's that is open, or null.
Record *openRecord(sqlite3 *db, int pointer)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", pointer, &file) != SQLITE_OK || !file || !file->pMethods || !g_real)
        return nullptr;
    Record *record = recordOf(file);
    // An in-memory journal has no record.
    return record->methods == file->pMethods ? record : nullptr;
}

const char *suffixOf(Kind kind)
{
    return kind == Kind::Wal ? "-wal" : "-journal";
}

} // namespace

} // namespace OutsideFiles::Records

using OutsideFiles::Records::Derived;
using OutsideFiles::Records::Kind;

int OutsideFiles::room(const sqlite3_vfs *real)
{
    return Records::recordAt(real) + int(sizeof(Records::Record)) - real->szOsFile;
}

int OutsideFiles::open(sqlite3_vfs *real, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    namespace R = Records;
    if ((flags & R::kChecked) == 0)
        return real->xOpen(real, name, file, flags, outFlags);
    file->pMethods = nullptr;
    if (!name || !R::g_installed || real != R::g_real)
        return SQLITE_CANTOPEN;
    const Kind kind = R::expectedKind(flags);
    // The journal and the log by the address of the texts the library made
    // for the connection's database; a super-journal only as a name derived
    // from the database of the connection whose statement runs here.
    std::optional<Derived> derived = kind == Kind::Database ? R::newDatabase(name) : R::resolve(name);
    if (!derived || derived->kind != kind)
        return SQLITE_CANTOPEN;
    unsigned long long serial = 0;
    if (kind == Kind::Database) {
        R::Tables &t = R::tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        serial = ++t.serial;
        t.databases.emplace(serial, derived->database);
        ++R::g_count;
    }
    R::Checking checking{name, &*derived};
    R::Checking *outer = R::t_checking;
    R::t_checking = &checking;
    const Refusal before = std::exchange(R::t_refusal, Refusal::None);
    int opened = 0;
    int rc = real->xOpen(real, name, file, flags, &opened);
    // The library opens a file read-only when its read-write open fails.
    // Taken read-only, a database or a log fails every later write, when
    // the refusal is long gone: one the checks refused read-write is opened
    // read-write once more (a rename under way may have ended), and refused
    // when that falls back too.
    const auto tookReadOnly = [&] {
        return rc == SQLITE_OK && R::t_refusal != Refusal::None && (flags & SQLITE_OPEN_READWRITE) &&
               (opened & SQLITE_OPEN_READONLY);
    };
    for (int attempt = 0; tookReadOnly(); ++attempt) {
        file->pMethods->xClose(file);
        file->pMethods = nullptr;
        rc = SQLITE_CANTOPEN;
        if (attempt == 1)
            break;
        checking = R::Checking{name, &*derived};
        R::t_refusal = Refusal::None;
        opened = 0;
        rc = real->xOpen(real, name, file, flags, &opened);
    }
    R::t_checking = outer;
    if (outFlags)
        *outFlags = opened;
    if (R::t_refusal == Refusal::None)
        R::t_refusal = before;
    if (rc == SQLITE_OK && checking.fd < 0) {
        // The file system handed out a descriptor it kept from an earlier
        // open of this file, which another connection's locks held: good
        // only when that open was checked, and the file still passes.
        bool known = false;
        R::Identity reusedFile;
        if (kind == Kind::Database && checking.reused >= 0) {
            R::Tables &t = R::tables();
            const std::lock_guard<std::mutex> hold(t.mutex);
            if (const auto held = t.checkedDescriptors.find(checking.reused); held != t.checkedDescriptors.end()) {
                known = true;
                reusedFile = held->second.file;
            }
        }
        if (known && R::stillNamed(reusedFile, *derived->database, derived->leaf)) {
            checking.fd = checking.reused;
        } else {
            if (file->pMethods)
                file->pMethods->xClose(file);
            file->pMethods = nullptr;
            rc = SQLITE_CANTOPEN;
        }
    }
    if (rc == SQLITE_OK && kind == Kind::Database) {
        const sqlite3_io_methods *methods = R::databaseMethods(file->pMethods);
        if (!methods) {
            file->pMethods->xClose(file);
            file->pMethods = nullptr;
            rc = SQLITE_CANTOPEN;
        } else {
            file->pMethods = methods;
        }
    }
    if (rc == SQLITE_OK) {
        R::Identity identity;
        {
            R::Tables &t = R::tables();
            const std::lock_guard<std::mutex> hold(t.mutex);
            if (const auto held = t.checkedDescriptors.find(checking.fd); held != t.checkedDescriptors.end())
                identity = held->second.file;
            if (kind == Kind::Database)
                derived->database->file = identity;
        }
        *R::recordOf(file) = R::Record{file->pMethods, checking.fd, kind, derived->database.get(), identity};
    } else if (serial) {
        R::Tables &t = R::tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        t.databases.erase(serial);
        --R::g_count;
    }
    return rc;
}

OutsideFiles::HeldFolder::~HeldFolder()
{
    if (fd >= 0)
        ::close(fd);
}

int OutsideFiles::remove(sqlite3_vfs *, const char *name, int syncFolder)
{
    const std::optional<Derived> derived = Records::resolve(name);
    if (!derived ||
        (derived->kind != Kind::Journal && derived->kind != Kind::Wal && derived->kind != Kind::SuperJournal))
        return SQLITE_IOERR_DELETE;
    if (Records::emptyChecked(*derived, name, syncFolder != 0) == 0)
        return SQLITE_OK;
    return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
}

int OutsideFiles::access(sqlite3_vfs *real, const char *name, int flags, int *result)
{
    if (!Records::resolve(name)) {
        *result = 0;
        return SQLITE_OK;
    }
    return real->xAccess(real, name, flags, result);
}

bool OutsideFiles::stillPass(sqlite3 *db)
{
    namespace R = Records;
    const R::Record *record = R::openRecord(db, SQLITE_FCNTL_FILE_POINTER);
    if (!record || !record->database)
        return false;
    const R::Database &database = *record->database;
    if (!R::stillNamed(record->file, database, database.leaf))
        return false;
    const R::Record *journal = R::openRecord(db, SQLITE_FCNTL_JOURNAL_POINTER);
    if (journal && !R::stillNamed(journal->file, database, database.leaf + R::suffixOf(journal->kind)))
        return false;
    // The shared memory the library maps for the database's file.
    std::optional<R::Identity> memory;
    {
        R::Tables &t = R::tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        for (const auto &[fd, held] : t.checkedDescriptors)
            if (held.kind == Kind::Shm && R::sameInode(held.database, record->file))
                memory = held.file;
    }
    return !memory || R::stillNamed(*memory, database, database.leaf + "-shm");
}

bool OutsideFiles::isFrom(sqlite3 *db, int folder)
{
    const Records::Record *record = Records::openRecord(db, SQLITE_FCNTL_FILE_POINTER);
    struct stat held {};
    struct stat given {};
    return record && record->database && ::fstat(record->database->folder->fd, &held) == 0 &&
           ::fstat(folder, &given) == 0 && Records::sameFile(held, given);
}

void OutsideFiles::setOpenedHook(void (*hook)(const char *path))
{
    Records::g_openedHook = hook;
}

void OutsideFiles::setDeletingHook(void (*hook)(const char *path))
{
    Records::g_deletingHook = hook;
}

void OutsideFiles::setCheckingHook(void (*hook)(const char *path))
{
    Records::g_checkingHook = hook;
}
