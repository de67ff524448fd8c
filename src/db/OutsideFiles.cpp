#include "OutsideFiles.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

thread_local const OutsideFiles::Opening *t_opening = nullptr;

// A file by device, inode and birth time (where the file system keeps one),
// so that an inode number given again to a new file is another file.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    long long born = 0;
    bool operator<(const Identity &other) const
    {
        return std::tie(device, inode, born) < std::tie(other.device, other.inode, other.born);
    }
};

// An open database of one connection: the texts the library passes for it
// and its journal and log (each kept by its address, which belongs to that
// connection alone), and where its files are reached from.
struct Database {
    const char *name = nullptr;    // the connection's own text
    const char *journal = nullptr; // the library's text for its journal
    const char *wal = nullptr;     // and for its log
    std::string path;              // the text of the name
    std::string leaf;              // its file's name in its folder
    std::string notThis;
    std::shared_ptr<const OutsideFiles::HeldFolder> folder;
};

// What a file's name is to the database it is derived from.
enum class Kind { Database, Journal, Wal, Shm, SuperJournal, None };

Kind kindOf(std::string_view rest)
{
    if (rest.empty())
        return Kind::Database;
    if (rest == "-journal")
        return Kind::Journal;
    if (rest == "-wal")
        return Kind::Wal;
    if (rest == "-shm")
        return Kind::Shm;
    // The library names a super-journal "-mj" and nine hexadecimal digits.
    if (rest.size() == 12 && rest.substr(0, 3) == "-mj" &&
        rest.substr(3).find_first_not_of("0123456789ABCDEF") == std::string_view::npos)
        return Kind::SuperJournal;
    return Kind::None;
}

// A shared memory file open for a database's connections: the library
// shares one between the connections of a database file (by device and
// inode), and a second open of it for another database file would truncate
// it under the first's mapping, or let go of its locks when closed.
struct SharedMemory {
    Identity file;
    Identity database;
};

// The tables live as long as the process: a page's connection may close on
// a thread of its own while the process's statics are torn down.
struct Tables {
    std::mutex mutex;
    std::map<unsigned long long, std::shared_ptr<const Database>> databases; // by serial
    unsigned long long serial = 0;
    std::map<int, Identity> checkedDescriptors; // opened through the checks, not yet closed
    std::map<int, SharedMemory> sharedMemory;   // by descriptor, among those
    // Files that were the program's own database: none of them is opened
    // from outside under another name either (renamed into an app's folder).
    std::set<Identity> neverOutside;
    // Descriptors refused after their open that are never closed: closing a
    // file the process holds locks on through another descriptor would let
    // go of those locks.
    std::vector<int> parked;
};

Tables &tables()
{
    static Tables *const all = new Tables;
    return *all;
}

std::atomic<int> g_count{0};             // of the databases, read without the lock
std::atomic<int> g_checkedCount{0};      // of the checked descriptors, the same
std::atomic<int> g_neverOutsideCount{0}; // the same

// The birth time of the file a descriptor or a path gives; 0 when unknown.
long long bornOf(int at, const char *path, int flags)
{
    struct statx status {};
    if (::statx(at, path, flags, STATX_BTIME, &status) != 0 || !(status.stx_mask & STATX_BTIME))
        return 0;
    return status.stx_btime.tv_sec * 1000000000LL + status.stx_btime.tv_nsec;
}

Identity identityOf(int fd, const struct stat &status)
{
    return Identity{status.st_dev, status.st_ino, bornOf(fd, "", AT_EMPTY_PATH)};
}

bool wasNeverOutside(int fd, const struct stat &status)
{
    if (g_neverOutsideCount.load() == 0)
        return false;
    Tables &t = tables();
    {
        // The birth time is asked for only of a file whose inode matches.
        const std::lock_guard<std::mutex> hold(t.mutex);
        const auto it = t.neverOutside.lower_bound(Identity{status.st_dev, status.st_ino, LLONG_MIN});
        if (it == t.neverOutside.end() || it->device != status.st_dev || it->inode != status.st_ino)
            return false;
    }
    const Identity identity = identityOf(fd, status);
    const std::lock_guard<std::mutex> hold(t.mutex);
    return t.neverOutside.count(identity) > 0;
}

struct Derived {
    std::shared_ptr<const Database> database;
    Kind kind = Kind::None;
    std::string leaf; // the derived file's name in the folder
};

// The open database whose own text (or its journal's or log's) the library
// passes: the connection that asks, found by the address of the text, which
// no other connection shares. The newest first: an address given again
// after a close is the newer connection's.
std::optional<Derived> byAddress(const char *name)
{
    if (!name || g_count.load() == 0)
        return std::nullopt;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    for (auto it = t.databases.rbegin(); it != t.databases.rend(); ++it) {
        const Database &database = *it->second;
        if (name == database.name)
            return Derived{it->second, Kind::Database, database.leaf};
        if (name == database.journal)
            return Derived{it->second, Kind::Journal, database.leaf + "-journal"};
        if (name == database.wal)
            return Derived{it->second, Kind::Wal, database.leaf + "-wal"};
    }
    return std::nullopt;
}

// A name the library made as text (its shared memory's, a super-journal's,
// a copy of the database's own) as one of `database`'s derived names.
std::optional<Derived> byText(const std::shared_ptr<const Database> &database, const char *name)
{
    if (!database || !name)
        return std::nullopt;
    const std::string_view text(name);
    const std::string &path = database->path;
    if (text.size() < path.size() || text.compare(0, path.size(), path) != 0)
        return std::nullopt;
    const std::string_view rest = text.substr(path.size());
    const Kind kind = kindOf(rest);
    if (kind == Kind::None)
        return std::nullopt;
    return Derived{database, kind, database->leaf + std::string(rest)};
}

std::shared_ptr<const Database> databaseAt(const Database *database)
{
    if (!database)
        return nullptr;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    for (const auto &[serial, open] : t.databases)
        if (open.get() == database)
            return open;
    return nullptr;
}

// One open of a checked file, while the real file system opens it.
struct Checking {
    const char *name;
    const Derived *derived;
    int fd = -1;     // what the checked open gave
    int reused = -1; // the descriptor looked at first, when no open came
};
thread_local Checking *t_checking = nullptr;

// Kept with each checked file, past the real file system's own part.
struct Record {
    const sqlite3_io_methods *methods; // the file's while it is open
    int fd;
    Kind kind;
    const Database *database; // while the file is open, its connection's
};

// The database whose shared memory the library maps on this thread, and
// the connection that runs a statement on it.
thread_local const Record *t_mapping = nullptr;
thread_local const char *t_asking = nullptr;

// A name the library passes for a file of a connection's: by the address
// of its text, or as a name derived from the database of the open, the
// mapping or the statement under way on this thread. Never another
// connection's by the same text (two folders, an update).
std::optional<Derived> resolve(const char *name)
{
    if (!name || g_count.load() == 0)
        return std::nullopt;
    if (std::optional<Derived> own = byAddress(name))
        return own;
    if (const Checking *checking = t_checking)
        if (std::optional<Derived> derived = byText(checking->derived->database, name))
            return derived;
    if (const Record *mapping = t_mapping)
        if (std::optional<Derived> derived = byText(databaseAt(mapping->database), name))
            return derived;
    if (const char *asking = t_asking)
        if (const std::optional<Derived> database = byAddress(asking); database && database->kind == Kind::Database)
            return byText(database->database, name);
    return std::nullopt;
}

std::atomic<void (*)(const char *)> g_openedHook{nullptr};

// The library's own system calls: what its file system calls, before ours.
sqlite3_syscall_ptr g_open = nullptr;
sqlite3_syscall_ptr g_close = nullptr;
sqlite3_syscall_ptr g_fstat = nullptr;
sqlite3_syscall_ptr g_stat = nullptr;
sqlite3_syscall_ptr g_access = nullptr;
sqlite3_syscall_ptr g_unlink = nullptr;
sqlite3_syscall_ptr g_openDirectory = nullptr;

int recordAt(const sqlite3_vfs *real)
{
    return (real->szOsFile + int(alignof(Record)) - 1) / int(alignof(Record)) * int(alignof(Record));
}

sqlite3_vfs *g_real = nullptr;

Record *recordOf(sqlite3_file *file)
{
    return reinterpret_cast<Record *>(reinterpret_cast<char *>(file) + recordAt(g_real));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file of one name that is not `notThis`, and the file that its
// name in the folder gives before and after the descriptor is looked at.
// Another file's second name, taken away between the open and its check,
// leaves that file with one name again: the name then no longer gives it.
bool passes(int fd, const Database &database, const std::string &leaf)
{
    const int folder = database.folder->fd;
    struct stat before {};
    if (::fstatat(folder, leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return false;
    struct stat after {};
    if (!sameFile(before, status) || ::fstatat(folder, leaf.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(after, status))
        return false;
    struct stat other {};
    const std::string &notThis = database.notThis;
    if (wasNeverOutside(fd, status))
        return false;
    return notThis.empty() || ::stat(notThis.c_str(), &other) != 0 || !sameFile(other, status);
}

bool passes(int fd, const Derived &file)
{
    return passes(fd, *file.database, file.leaf);
}

// A descriptor that did not pass, let go of: closed, unless its file is one
// the process has open through another descriptor (a database, its shared
// memory, the program's own), whose locks the close would take away.
void refuse(int fd)
{
    struct stat status {};
    bool held = false;
    if (::fstat(fd, &status) == 0) {
        const Identity identity = identityOf(fd, status);
        Tables &t = tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        held = t.neverOutside.count(identity) > 0;
        for (auto it = t.checkedDescriptors.begin(); !held && it != t.checkedDescriptors.end(); ++it)
            held = it->second.device == identity.device && it->second.inode == identity.inode;
        if (held)
            t.parked.push_back(fd);
    }
    if (!held)
        ::close(fd);
    errno = EPERM;
}

// The file opened from its folder, without blocking (a FIFO or a device in
// its place is not waited on) and through no link; -1 with errno when it
// cannot be or fails the checks.
int openChecked(const Derived &file, const char *path, int flags, int mode)
{
    const int fd = OutsideFiles::openBeneath(file.database->folder->fd, file.leaf.c_str(),
                                             flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, unsigned(mode));
    if (fd < 0)
        return -1;
    if (const auto hook = g_openedHook.load())
        hook(path);
    if (!passes(fd, file)) {
        refuse(fd);
        return -1;
    }
    // A regular file, read and written as the library asked.
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
            refuse(fd);
            return -1;
        }
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        refuse(fd);
        return -1;
    }
    const Identity identity{status.st_dev, status.st_ino, 0};
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    if (t.checkedDescriptors.insert_or_assign(fd, identity).second)
        ++g_checkedCount;
    return fd;
}

bool sameInode(const Identity &a, const Identity &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// The shared memory of the database being mapped, opened through the
// checks, and only when no other database file's connections have that
// file mapped: looked at before the open (whose close could take their
// locks away) and after it.
int openSharedMemory(const Derived &file, const Record &mapping, const char *path, int flags, int mode)
{
    struct stat database {};
    if (::fstat(mapping.fd, &database) != 0)
        return -1;
    const Identity owner{database.st_dev, database.st_ino, 0};
    Tables &t = tables();
    const auto takenByAnother = [&](const struct stat &status) {
        const Identity memory{status.st_dev, status.st_ino, 0};
        const std::lock_guard<std::mutex> hold(t.mutex);
        for (const auto &[fd, open] : t.sharedMemory)
            if (sameInode(open.file, memory) && !sameInode(open.database, owner))
                return true;
        return false;
    };
    struct stat before {};
    if (::fstatat(file.database->folder->fd, file.leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 &&
        takenByAnother(before)) {
        errno = EBUSY;
        return -1;
    }
    const int fd = openChecked(file, path, flags, mode);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || takenByAnother(status)) {
        {
            const std::lock_guard<std::mutex> hold(t.mutex);
            if (t.checkedDescriptors.erase(fd) > 0)
                --g_checkedCount;
        }
        refuse(fd);
        errno = EBUSY;
        return -1;
    }
    const std::lock_guard<std::mutex> hold(t.mutex);
    t.sharedMemory[fd] = SharedMemory{Identity{status.st_dev, status.st_ino, 0}, owner};
    return fd;
}

// Every open of the library's file systems comes here: the one being
// checked on this thread, and the shared memory of a database being
// mapped, which the file system opens by its name.
int checkedOpen(const char *path, int flags, int mode)
{
    const auto real = reinterpret_cast<int (*)(const char *, int, int)>(g_open);
    Checking *checking = t_checking;
    if (checking && path && (path == checking->name || std::strcmp(path, checking->name) == 0)) {
        const int fd = openChecked(*checking->derived, path, flags, mode);
        if (fd >= 0)
            checking->fd = fd;
        return fd;
    }
    if (const Record *mapping = t_mapping) {
        // Nothing but the database's own shared memory is opened there.
        const std::optional<Derived> derived = byText(databaseAt(mapping->database), path);
        if (!derived || derived->kind != Kind::Shm) {
            errno = EPERM;
            return -1;
        }
        return openSharedMemory(*derived, *mapping, path, flags, mode);
    }
    return real(path, flags, mode);
}

int checkedClose(int fd)
{
    // Forgotten before the number can be given out again.
    if (g_checkedCount.load() > 0) {
        Tables &t = tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        if (t.checkedDescriptors.erase(fd) > 0) {
            --g_checkedCount;
            t.sharedMemory.erase(fd);
        }
    }
    return reinterpret_cast<int (*)(int)>(g_close)(fd);
}

// The file system looks at a database's descriptor first when it hands out
// one it kept, instead of opening the file.
int checkedFstat(int fd, struct stat *status)
{
    Checking *checking = t_checking;
    if (checking && checking->fd < 0 && checking->reused < 0)
        checking->reused = fd;
    return reinterpret_cast<int (*)(int, struct stat *)>(g_fstat)(fd, status);
}

// A derived file's name, looked up in its folder without following a link.
int checkedStat(const char *path, struct stat *status)
{
    if (const std::optional<Derived> derived = resolve(path))
        return ::fstatat(derived->database->folder->fd, derived->leaf.c_str(), status, AT_SYMLINK_NOFOLLOW);
    return reinterpret_cast<int (*)(const char *, struct stat *)>(g_stat)(path, status);
}

int checkedAccess(const char *path, int mode)
{
    if (const std::optional<Derived> derived = resolve(path))
        return ::faccessat(derived->database->folder->fd, derived->leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW);
    return reinterpret_cast<int (*)(const char *, int)>(g_access)(path, mode);
}

int checkedUnlink(const char *path)
{
    if (const std::optional<Derived> derived = resolve(path))
        return ::unlinkat(derived->database->folder->fd, derived->leaf.c_str(), 0);
    return reinterpret_cast<int (*)(const char *)>(g_unlink)(path);
}

// The folder the file system syncs after making or deleting a journal or a
// log: the held one, opened from its descriptor (a FIFO or a link put at
// the folder's path is not opened, nor waited on).
int checkedOpenDirectory(const char *path, int *fd)
{
    if (const std::optional<Derived> derived = resolve(path)) {
        *fd = ::openat(derived->database->folder->fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        return *fd >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
    }
    return reinterpret_cast<int (*)(const char *, int *)>(g_openDirectory)(path, fd);
}

bool g_installed = false;

bool replace(sqlite3_vfs *real, const char *name, sqlite3_syscall_ptr &old, sqlite3_syscall_ptr ours)
{
    old = real->xGetSystemCall(real, name);
    return old && real->xSetSystemCall(real, name, ours) == SQLITE_OK;
}

} // namespace

bool OutsideFiles::install(sqlite3_vfs *real)
{
    static const bool installed = [real] {
        g_real = real;
        if (real->iVersion < 3 || !real->xGetSystemCall || !real->xSetSystemCall)
            return false;
        // The descriptors' bookkeeping first: no open is checked before
        // its close is seen.
        g_installed = replace(real, "close", g_close, reinterpret_cast<sqlite3_syscall_ptr>(checkedClose)) &&
                      replace(real, "fstat", g_fstat, reinterpret_cast<sqlite3_syscall_ptr>(checkedFstat)) &&
                      replace(real, "stat", g_stat, reinterpret_cast<sqlite3_syscall_ptr>(checkedStat)) &&
                      replace(real, "access", g_access, reinterpret_cast<sqlite3_syscall_ptr>(checkedAccess)) &&
                      replace(real, "unlink", g_unlink, reinterpret_cast<sqlite3_syscall_ptr>(checkedUnlink)) &&
                      replace(real, "openDirectory", g_openDirectory,
                              reinterpret_cast<sqlite3_syscall_ptr>(checkedOpenDirectory)) &&
                      replace(real, "open", g_open, reinterpret_cast<sqlite3_syscall_ptr>(checkedOpen));
        return g_installed;
    }();
    return installed && g_real == real;
}

const OutsideFiles::Opening *OutsideFiles::Opening::current()
{
    return t_opening;
}

OutsideFiles::Opening::Opening(std::string notThis, int folder)
    : m_notThis(std::move(notThis)), m_folder(folder), m_outer(t_opening)
{
    t_opening = this;
}

void OutsideFiles::neverOutside(const std::string &path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const Identity identity{status.st_dev, status.st_ino, bornOf(AT_FDCWD, path.c_str(), 0)};
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    if (t.neverOutside.insert(identity).second)
        ++g_neverOutsideCount;
}

OutsideFiles::Opening::~Opening()
{
    t_opening = m_outer;
}

int OutsideFiles::room(const sqlite3_vfs *real)
{
    return recordAt(real) + int(sizeof(Record)) - real->szOsFile;
}

bool OutsideFiles::isDerivedName(const std::string &name)
{
    const std::string_view text(name);
    for (const std::string_view suffix : {"-journal", "-wal", "-shm"})
        if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix)
            return true;
    // "-mj" and hexadecimal digits to the end, in either case.
    const size_t at = text.rfind("-mj");
    return at != std::string_view::npos && at > 0 && text.size() > at + 3 &&
           text.substr(at + 3).find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

int OutsideFiles::openBeneath(int folder, const char *relative, int flags, unsigned mode)
{
    open_how how{};
    how.flags = unsigned(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    do {
        fd = int(::syscall(SYS_openat2, folder, relative, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    // Before Linux 5.6, or where a sandbox does not let it through.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    return openWalking(folder, relative, flags, mode);
}

int OutsideFiles::openWalking(int folder, const char *relative, int flags, unsigned mode)
{
    // Each part of the path opened from the one before without following a
    // link, as the kernel's RESOLVE_NO_SYMLINKS does; ".." goes nowhere.
    const std::string_view path(relative);
    int at = folder;
    size_t from = 0;
    for (;;) {
        const size_t slash = path.find('/', from);
        const std::string part(
            path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (part == ".." || (from == 0 && path.substr(0, 1) == "/")) {
            if (at != folder)
                ::close(at);
            errno = EXDEV;
            return -1;
        }
        int fd = -1;
        if (slash == std::string_view::npos) {
            do {
                fd = ::openat(at, part.c_str(), flags | O_NOFOLLOW, mode);
            } while (fd < 0 && errno == EINTR);
            const int error = errno;
            if (at != folder)
                ::close(at);
            errno = error;
            return fd;
        }
        int next = -1;
        if (!part.empty() && part != ".")
            next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        else
            next = ::fcntl(at, F_DUPFD_CLOEXEC, 0);
        const int error = errno;
        if (at != folder)
            ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
        from = slash + 1;
    }
}

void OutsideFiles::setOpenedHook(void (*hook)(const char *path))
{
    g_openedHook = hook;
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
    const OutsideFiles::Opening *opening = t_opening;
    if (opening)
        database->notThis = opening->notThis();
    const int held = opening && opening->folder() >= 0
                         ? ::fcntl(opening->folder(), F_DUPFD_CLOEXEC, 0)
                         : ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held < 0)
        return std::nullopt;
    database->folder = std::make_shared<const OutsideFiles::HeldFolder>(held);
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
    const Record *outer = t_mapping;
    t_mapping = recordOf(file);
    const int rc = g_realMethods->xShmMap(file, region, size, extend, memory);
    t_mapping = outer;
    return rc;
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
    });
    return real == g_realMethods ? &g_databaseMethods : nullptr;
}

} // namespace

int OutsideFiles::open(sqlite3_vfs *real, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    if ((flags & kChecked) == 0)
        return real->xOpen(real, name, file, flags, outFlags);
    file->pMethods = nullptr;
    if (!name || !g_installed || real != g_real)
        return SQLITE_CANTOPEN;
    const Kind kind = expectedKind(flags);
    // The journal and the log by the address of the texts the library made
    // for the connection's database; a super-journal only as a name derived
    // from the database of the connection whose statement runs here.
    std::optional<Derived> derived = kind == Kind::Database ? newDatabase(name) : resolve(name);
    if (!derived || derived->kind != kind)
        return SQLITE_CANTOPEN;
    unsigned long long serial = 0;
    if (kind == Kind::Database) {
        Tables &t = tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        serial = ++t.serial;
        t.databases.emplace(serial, derived->database);
        ++g_count;
    }
    Checking checking{name, &*derived};
    Checking *outer = t_checking;
    t_checking = &checking;
    int rc = real->xOpen(real, name, file, flags, outFlags);
    t_checking = outer;
    if (rc == SQLITE_OK && checking.fd < 0) {
        // The file system handed out a descriptor it kept from an earlier
        // open of this file, which another connection's locks held: good
        // only when that open was checked, and the file still passes.
        bool known = false;
        if (kind == Kind::Database && checking.reused >= 0) {
            Tables &t = tables();
            const std::lock_guard<std::mutex> hold(t.mutex);
            known = t.checkedDescriptors.count(checking.reused) > 0;
        }
        if (known && passes(checking.reused, *derived)) {
            checking.fd = checking.reused;
        } else {
            if (file->pMethods)
                file->pMethods->xClose(file);
            file->pMethods = nullptr;
            rc = SQLITE_CANTOPEN;
        }
    }
    if (rc == SQLITE_OK && kind == Kind::Database) {
        const sqlite3_io_methods *methods = databaseMethods(file->pMethods);
        if (!methods) {
            file->pMethods->xClose(file);
            file->pMethods = nullptr;
            rc = SQLITE_CANTOPEN;
        } else {
            file->pMethods = methods;
        }
    }
    if (rc == SQLITE_OK) {
        *recordOf(file) = Record{file->pMethods, checking.fd, kind, derived->database.get()};
    } else if (serial) {
        Tables &t = tables();
        const std::lock_guard<std::mutex> hold(t.mutex);
        t.databases.erase(serial);
        --g_count;
    }
    return rc;
}

OutsideFiles::HeldFolder::~HeldFolder()
{
    if (fd >= 0)
        ::close(fd);
}

int OutsideFiles::remove(sqlite3_vfs *real, const char *name, int syncFolder)
{
    const std::optional<Derived> derived = resolve(name);
    if (!derived ||
        (derived->kind != Kind::Journal && derived->kind != Kind::Wal && derived->kind != Kind::SuperJournal))
        return SQLITE_IOERR_DELETE;
    return real->xDelete(real, name, syncFolder);
}

int OutsideFiles::access(sqlite3_vfs *real, const char *name, int flags, int *result)
{
    if (!resolve(name)) {
        *result = 0;
        return SQLITE_OK;
    }
    return real->xAccess(real, name, flags, result);
}

OutsideFiles::Asking::Asking(sqlite3 *db) : m_outer(t_asking)
{
    t_asking = db ? sqlite3_db_filename(db, "main") : nullptr;
}

OutsideFiles::Asking::~Asking()
{
    t_asking = m_outer;
}

namespace {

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

bool OutsideFiles::stillPass(sqlite3 *db)
{
    const Record *record = openRecord(db, SQLITE_FCNTL_FILE_POINTER);
    if (!record || !record->database)
        return false;
    const Database &database = *record->database;
    // The library asks its file's path whether it has moved: the held
    // folder's entry of that name, for this connection's file.
    int moved = 1;
    if (!passes(record->fd, database, database.leaf) ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)
        return false;
    const Record *journal = openRecord(db, SQLITE_FCNTL_JOURNAL_POINTER);
    return !journal || passes(journal->fd, database, database.leaf + suffixOf(journal->kind));
}

bool OutsideFiles::isFrom(sqlite3 *db, int folder)
{
    const Record *record = openRecord(db, SQLITE_FCNTL_FILE_POINTER);
    struct stat held {};
    struct stat given {};
    return record && record->database && ::fstat(record->database->folder->fd, &held) == 0 &&
           ::fstat(folder, &given) == 0 && sameFile(held, given);
}

unsigned long long OutsideFiles::closing(sqlite3 *db)
{
    const char *name = sqlite3_db_filename(db, "main");
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    for (const auto &[serial, database] : t.databases)
        if (name && database->name == name)
            return serial;
    return 0;
}

void OutsideFiles::closed(unsigned long long token)
{
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    if (token && t.databases.erase(token) > 0)
        --g_count;
}
