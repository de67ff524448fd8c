// The system calls the library's file system makes, as it lets them be
// replaced: an open of a checked file, or of the shared memory of a
// database being mapped, goes to the shim's checked open; the names of a
// connection's derived files are looked up and made in its held folder,
// and never deleted; the closes keep the records of the checked descriptors.

#include "OutsideFilesRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace OutsideFiles::Records {
namespace {

// The library's own system calls: what its file system calls, before ours.
sqlite3_syscall_ptr g_open = nullptr;
sqlite3_syscall_ptr g_close = nullptr;
sqlite3_syscall_ptr g_fstat = nullptr;
sqlite3_syscall_ptr g_stat = nullptr;
sqlite3_syscall_ptr g_access = nullptr;
sqlite3_syscall_ptr g_unlink = nullptr;
sqlite3_syscall_ptr g_openDirectory = nullptr;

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
        // The library opens it read-only when its read-write open fails;
        // mapped so, every later write fails with no refusal left to tell.
        if ((flags & O_ACCMODE) == O_RDONLY && t_refusal != Refusal::None) {
            errno = EPERM;
            return -1;
        }
        return openChecked(*derived, path, flags, mode);
    }
    return real(path, flags, mode);
}

int checkedClose(int fd)
{
    const auto real = reinterpret_cast<int (*)(int)>(g_close);
    // Forgotten before the number can be given out again; the descriptors
    // kept for its file go once no checked one holds it.
    const std::vector<int> released = forget(fd);
    const int rc = real(fd);
    const int error = errno;
    for (const int kept : released)
        real(kept);
    errno = error;
    return rc;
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

// A derived file's name is never deleted: the shared memory's (the file
// system deletes it by name) stays, another's file is emptied as the file
// looked at (emptyChecked).
int checkedUnlink(const char *path)
{
    if (const std::optional<Derived> derived = resolve(path))
        return emptyChecked(*derived, path, false);
    return reinterpret_cast<int (*)(const char *)>(g_unlink)(path);
}

// The folder the file system syncs after making a journal or a log: the
// held one, opened from its descriptor (a FIFO or a link put at the
// folder's path is not opened, nor waited on).
int checkedOpenDirectory(const char *path, int *fd)
{
    if (const std::optional<Derived> derived = resolve(path)) {
        *fd = ::openat(derived->database->folder->fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        return *fd >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
    }
    return reinterpret_cast<int (*)(const char *, int *)>(g_openDirectory)(path, fd);
}

bool replace(sqlite3_vfs *real, const char *name, sqlite3_syscall_ptr &old, sqlite3_syscall_ptr ours)
{
    old = real->xGetSystemCall(real, name);
    return old && real->xSetSystemCall(real, name, ours) == SQLITE_OK;
}

} // namespace
} // namespace OutsideFiles::Records

bool OutsideFiles::install(sqlite3_vfs *real)
{
    namespace R = Records;
    static const bool installed = [real] {
        R::g_real = real;
        R::startWatching();
        if (real->iVersion < 3 || !real->xGetSystemCall || !real->xSetSystemCall)
            return false;
        const auto ours = [](auto function) { return reinterpret_cast<sqlite3_syscall_ptr>(function); };
        // The descriptors' bookkeeping first: no open is checked before
        // its close is seen.
        R::g_installed = R::replace(real, "close", R::g_close, ours(R::checkedClose)) &&
                         R::replace(real, "fstat", R::g_fstat, ours(R::checkedFstat)) &&
                         R::replace(real, "stat", R::g_stat, ours(R::checkedStat)) &&
                         R::replace(real, "access", R::g_access, ours(R::checkedAccess)) &&
                         R::replace(real, "unlink", R::g_unlink, ours(R::checkedUnlink)) &&
                         R::replace(real, "openDirectory", R::g_openDirectory, ours(R::checkedOpenDirectory)) &&
                         R::replace(real, "open", R::g_open, ours(R::checkedOpen));
        return R::g_installed;
    }();
    return installed && Records::g_real == real;
}
