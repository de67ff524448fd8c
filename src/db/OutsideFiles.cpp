#include "OutsideFiles.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

thread_local const OutsideFiles::Opening *t_opening = nullptr;

// One open of a checked file, while the real file system opens it.
struct Checking {
    const char *name;
    const std::string *notThis;
    int fd = -1;
};
thread_local Checking *t_checking = nullptr;

// The library's own open(2): what its file system calls, before ours.
sqlite3_syscall_ptr g_open = nullptr;

// Kept with each checked file, past the real file system's own part.
struct Record {
    const sqlite3_io_methods *methods; // the file's while it is open
    int fd;
};

int recordAt(const sqlite3_vfs *real)
{
    return (real->szOsFile + int(alignof(Record)) - 1) / int(alignof(Record)) * int(alignof(Record));
}

sqlite3_vfs *g_real = nullptr;

Record *recordOf(sqlite3_file *file)
{
    return reinterpret_cast<Record *>(reinterpret_cast<char *>(file) + recordAt(g_real));
}

// The file each open database may not be, by its name's address (which its
// journal's and log's names lead back to).
std::mutex g_mutex;
std::map<const char *, std::string> g_notThis;

std::string notThisOf(const char *databaseName)
{
    const std::lock_guard<std::mutex> hold(g_mutex);
    const auto it = g_notThis.find(databaseName);
    return it == g_notThis.end() ? std::string() : it->second;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file of one name that is not `notThis`; with `path`, the file
// that name gives before and after the descriptor is looked at. Another
// file's second name, taken away between the open and its check, leaves
// that file with one name again: the path then no longer gives it.
bool passes(int fd, const std::string &notThis, const char *path = nullptr)
{
    struct stat before {};
    if (path && ::lstat(path, &before) != 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return false;
    struct stat after {};
    if (path && (!sameFile(before, status) || ::lstat(path, &after) != 0 || !sameFile(after, status)))
        return false;
    struct stat other {};
    return notThis.empty() || ::stat(notThis.c_str(), &other) != 0 || !sameFile(other, status);
}

// Every open of the library's file systems comes here; only the one being
// checked on this thread is looked at.
int checkedOpen(const char *path, int flags, int mode)
{
    Checking *checking = t_checking;
    const bool checked = checking && path && std::strcmp(path, checking->name) == 0;
    const int fd =
        reinterpret_cast<int (*)(const char *, int, int)>(g_open)(path, checked ? flags | O_NOFOLLOW : flags, mode);
    if (!checked || fd < 0)
        return fd;
    if (!passes(fd, *checking->notThis, path)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    checking->fd = fd;
    return fd;
}

bool g_installed = false;

} // namespace

bool OutsideFiles::install(sqlite3_vfs *real)
{
    static const bool installed = [real] {
        g_real = real;
        if (real->iVersion < 3 || !real->xGetSystemCall || !real->xSetSystemCall)
            return false;
        g_open = real->xGetSystemCall(real, "open");
        g_installed = g_open && real->xSetSystemCall(real, "open",
                                                     reinterpret_cast<sqlite3_syscall_ptr>(checkedOpen)) == SQLITE_OK;
        return g_installed;
    }();
    return installed && g_real == real;
}

const OutsideFiles::Opening *OutsideFiles::Opening::current()
{
    return t_opening;
}

OutsideFiles::Opening::Opening(std::string notThis) : m_notThis(std::move(notThis)), m_outer(t_opening)
{
    t_opening = this;
}

OutsideFiles::Opening::~Opening()
{
    t_opening = m_outer;
}

int OutsideFiles::room(const sqlite3_vfs *real)
{
    return recordAt(real) + int(sizeof(Record)) - real->szOsFile;
}

int OutsideFiles::open(sqlite3_vfs *real, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    constexpr int kChecked = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
    if ((flags & kChecked) == 0)
        return real->xOpen(real, name, file, flags, outFlags);
    file->pMethods = nullptr;
    if (!name || !g_installed || real != g_real)
        return SQLITE_CANTOPEN;
    std::string notThis;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        if (t_opening)
            notThis = t_opening->notThis();
        const std::lock_guard<std::mutex> hold(g_mutex);
        g_notThis[name] = notThis;
    } else {
        notThis = notThisOf(sqlite3_filename_database(name));
    }
    Checking checking{name, &notThis};
    Checking *outer = t_checking;
    t_checking = &checking;
    int rc = real->xOpen(real, name, file, flags, outFlags);
    t_checking = outer;
    if (rc == SQLITE_OK && checking.fd < 0) {
        // Opened without an open the checks saw (on a descriptor the file
        // system kept from an earlier one): not known to be what it is.
        if (file->pMethods)
            file->pMethods->xClose(file);
        file->pMethods = nullptr;
        rc = SQLITE_CANTOPEN;
    }
    if (rc == SQLITE_OK) {
        *recordOf(file) = Record{file->pMethods, checking.fd};
    } else if (flags & SQLITE_OPEN_MAIN_DB) {
        const std::lock_guard<std::mutex> hold(g_mutex);
        g_notThis.erase(name);
    }
    return rc;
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

} // namespace

bool OutsideFiles::stillPass(sqlite3 *db)
{
    const Record *database = openRecord(db, SQLITE_FCNTL_FILE_POINTER);
    if (!database)
        return false;
    const std::string notThis = notThisOf(sqlite3_db_filename(db, "main"));
    int moved = 1;
    if (!passes(database->fd, notThis, sqlite3_db_filename(db, "main")) ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)
        return false;
    const Record *journal = openRecord(db, SQLITE_FCNTL_JOURNAL_POINTER);
    return !journal || passes(journal->fd, notThis);
}

void OutsideFiles::closing(sqlite3 *db)
{
    const char *name = sqlite3_db_filename(db, "main");
    const std::lock_guard<std::mutex> hold(g_mutex);
    g_notThis.erase(name);
}
