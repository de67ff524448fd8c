/*
 * Interposes the C library's file functions, forwarding each one to the next definition that dlsym
 * finds, and watches the calls that touch paths below a root prefix. There are two modes, which
 * share the root and g_armed. After arm, each successful changing call below the root is counted,
 * and the process stops for good at the chosen count. After record opens a log, those calls are
 * written as one-letter lines (O, W, X, S, F, R, E, H, L, U, D, M, N). Opened descriptors get
 * handle numbers, so that later writes, truncations and syncs can name their file. Either setup
 * call must come before the operations it should see.
 */
#include "FileOpCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root is copied with at most 4095 characters, and the zeroed global keeps it terminated.
// Matching is by plain prefix, so a root of /tmp/a also matches /tmp/ab.
char g_root[4096];
std::size_t g_rootLength = 0;
// Atomic because the hooks may run on any thread.
std::atomic<bool> g_armed{false};
std::atomic<int> g_count{0};
// Zero never stops, since the count is at least 1 once incremented.
int g_stopAfter = 0;

// RTLD_NEXT skips this library and finds the definition it hides.
template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// A null path never matches. Paths are not normalised, so a relative name does not match an
// absolute root.
bool watched(const char *path)
{
    return g_armed && path && std::strncmp(path, g_root, g_rootLength) == 0;
}

// Runs after the real call has succeeded, so the counted change has already happened. For example,
// with a stop-after count of 3, the third change prints the line and then waits forever. The
// message goes through the real write, which bypasses this file's own write. pause sits in a loop
// because it returns after each signal that is handled.
void counted()
{
    if (++g_count != g_stopAfter)
        return;
    static const char line[] = "K\n";
    static auto write = next<ssize_t (*)(int, const void *, size_t)>("write");
    write(STDOUT_FILENO, line, sizeof line - 1);
    for (;;)
        ::pause();
}

// An O_RDONLY open has none of these bits set, so it is never counted.
bool changes(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// Recording: the log, and the handle number of every descriptor open below
// the root (0: not watched).
int g_log = -1;
// Guards both the log and g_handles.
std::mutex g_logLock;
constexpr int kMostFds = 65536;
// Indexed by descriptor. Descriptors of 65536 and above never get a handle, so they are not
// tracked.
int g_handles[kMostFds];
// Handles start at 1 and are never reused, so a descriptor number that is opened again gets a new
// handle.
int g_lastHandle = 0;

bool recording()
{
    return g_log >= 0;
}

// Callers hold g_logLock. The loop carries on after partial writes and gives up silently on an
// error or on a zero-byte write.
void logLine(const std::string &line)
{
    static auto write = next<ssize_t (*)(int, const void *, size_t)>("write");
    std::string all = line + "\n";
    for (size_t done = 0; done < all.size();) {
        const ssize_t n = write(g_log, all.data() + done, all.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

int handleOf(int fd)
{
    return fd >= 0 && fd < kMostFds ? g_handles[fd] : 0;
}

// Writes the line as W, handle, offset, then the bytes in hex. For example, the byte 200 becomes
// c8.
void logWrite(int handle, off_t offset, const void *bytes, ssize_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string line = "W " + std::to_string(handle) + " " + std::to_string(offset) + " ";
    line.reserve(line.size() + size_t(size) * 2);
    const auto *data = static_cast<const unsigned char *>(bytes);
    for (ssize_t i = 0; i < size; ++i) {
        line += digits[data[i] >> 4];
        line += digits[data[i] & 15];
    }
    logLine(line);
}

// The handle of an open's descriptor, logged with what the open did.
void recordOpen(const char *path, int flags, bool existed, int fd)
{
    // A failed open has no descriptor to label.
    if (fd < 0 || fd >= kMostFds)
        return;
    std::lock_guard lock(g_logLock);
    // Clears any stale handle, because this descriptor number may be reused by an unwatched open.
    if (!watched(path)) {
        g_handles[fd] = 0;
        return;
    }
    g_handles[fd] = ++g_lastHandle;
    logLine("O " + std::to_string(g_handles[fd]) + " " + std::to_string(flags) + " " + (existed ? "1 " : "0 ") + path);
}

void recordPath(const char *op, const char *path)
{
    std::lock_guard lock(g_logLock);
    logLine(std::string(op) + " " + path);
}

} // namespace

// The log is opened through the real open, so opening it is neither recorded nor counted. If that
// open fails, g_log stays -1 and only g_armed is set, which leaves the file in counting mode.
void fileops::record(const char *root, const char *logPath)
{
    static auto open = next<int (*)(const char *, int, ...)>("open");
    g_log = open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    std::strncpy(g_root, root, sizeof g_root - 1);
    g_rootLength = std::strlen(g_root);
    g_armed = true;
}

// Puts a marker line in the log, and does nothing when no log is open.
void fileops::note(const char *text)
{
    if (!recording())
        return;
    std::lock_guard lock(g_logLock);
    logLine(std::string("N ") + text);
}

// Resets the count, so repeated arms each start from zero.
void fileops::arm(const char *root, int stopAfter)
{
    std::strncpy(g_root, root, sizeof g_root - 1);
    g_rootLength = std::strlen(g_root);
    g_stopAfter = stopAfter;
    g_count = 0;
    g_armed = true;
}

int fileops::count()
{
    return g_count;
}

// One open through the C library's function; the mode is there only with
// O_CREAT or O_TMPFILE.
static int countedOpen(int (*real)(const char *, int, ...), const char *path, int flags, va_list list)
{
    // Reading the mode when neither flag is set would take an argument the caller never passed.
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(list, mode_t) : 0;
    if (recording()) {
        struct stat info {};
        // The stat before the open tells a new file apart from an existing one.
        const bool existed = watched(path) && ::stat(path, &info) == 0;
        const int fd = real(path, flags, mode);
        recordOpen(path, flags, existed, fd);
        return fd;
    }
    const int fd = real(path, flags, mode);
    if (fd >= 0 && changes(flags) && watched(path))
        counted();
    return fd;
}

// The full path of a name relative to a folder's descriptor, as the log
// and the root's test need it.
static std::string pathAt(int dir, const char *path)
{
    if (!path || path[0] == '/' || dir == AT_FDCWD)
        return path ? path : "";
    char folder[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), folder, sizeof folder - 1);
    if (n <= 0)
        return path;
    return std::string(folder, size_t(n)) + "/" + path;
}

// After a call that made, removed or renamed a name below the root: logged
// when recording, else counted.
static int pathChanged(int result, const char *op, const char *path)
{
    // Only a result of 0 counts as success.
    if (result == 0 && recording() && watched(path))
        recordPath(op, path);
    else if (result == 0 && watched(path))
        counted();
    return result;
}

// A rename counts if either its source or its target lies below the root. It is logged as R from
// to.
static int renamed(int result, const char *from, const char *to)
{
    if (result == 0 && recording() && (watched(from) || watched(to)))
        recordPath("R", (std::string(from) + " " + to).c_str());
    else if (result == 0 && (watched(from) || watched(to)))
        counted();
    return result;
}

// After a write at an offset: what reached a recorded file is logged.
static ssize_t wroteAt(ssize_t n, int fd, const void *bytes, off_t offset)
{
    // Partial writes log only the n bytes that reached the file.
    if (n > 0 && recording() && handleOf(fd) != 0) {
        std::lock_guard lock(g_logLock);
        logWrite(handleOf(fd), offset, bytes, n);
    }
    return n;
}

static int truncated(int result, int fd, off_t size)
{
    if (result == 0 && recording() && handleOf(fd) != 0) {
        std::lock_guard lock(g_logLock);
        // Logged as X, handle, new size.
        logLine("X " + std::to_string(handleOf(fd)) + " " + std::to_string(size));
    }
    return result;
}

static int synced(int result, int fd)
{
    // fsync and fdatasync both produce the same S line.
    if (result == 0 && recording() && handleOf(fd) != 0) {
        std::lock_guard lock(g_logLock);
        logLine("S " + std::to_string(handleOf(fd)));
    }
    return result;
}

// A copy inside the kernel would pass the log by: refused into a recorded
// file.
static bool refusedInto(int out)
{
    if (recording() && handleOf(out) != 0) {
        // The caller sees -1 with errno set to EINVAL.
        errno = EINVAL;
        return true;
    }
    return false;
}

// The C library's functions, each followed by the count.
extern "C" {

int open(const char *path, int flags, ...)
{
    static auto real = next<int (*)(const char *, int, ...)>("open");
    va_list list;
    va_start(list, flags);
    const int fd = countedOpen(real, path, flags, list);
    va_end(list);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    va_list list;
    va_start(list, flags);
    const int fd = countedOpen(real, path, flags, list);
    va_end(list);
    return fd;
}

int rename(const char *from, const char *to) noexcept
{
    static auto real = next<int (*)(const char *, const char *)>("rename");
    return renamed(real(from, to), from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) noexcept
{
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    // The directory descriptors remain open after the call, so the names can still be resolved
    // afterwards.
    const int result = real(fromDir, from, toDir, to, flags);
    const std::string fromPath = pathAt(fromDir, from);
    const std::string toPath = pathAt(toDir, to);
    // Two names traded: a change the power-cut replay does not model, so a
    // log that holds one cannot be loaded.
    if (result == 0 && (flags & RENAME_EXCHANGE) && recording() &&
        (watched(fromPath.c_str()) || watched(toPath.c_str())))
        recordPath("E", (fromPath + " " + toPath).c_str());
    else
        renamed(result, fromPath.c_str(), toPath.c_str());
    return result;
}

int unlinkat(int dir, const char *path, int flags) noexcept
{
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    // AT_REMOVEDIR makes this act like rmdir and log D; otherwise it acts like unlink and logs U.
    return pathChanged(real(dir, path, flags), (flags & AT_REMOVEDIR) ? "D" : "U", pathAt(dir, path).c_str());
}

int link(const char *from, const char *to) noexcept
{
    static auto real = next<int (*)(const char *, const char *)>("link");
    const int result = real(from, to);
    // Only the new name is checked against the root. It is logged as H from to.
    if (result == 0 && recording() && watched(to))
        recordPath("H", (std::string(from) + " " + to).c_str());
    else if (result == 0 && watched(to))
        counted();
    return result;
}

// The C library opens these itself, past open() above.
int mkstemp(char *pattern)
{
    static auto real = next<int (*)(char *)>("mkstemp");
    // The real call fills the pattern with the actual name, so the name is read afterwards. A
    // failed call is dropped by recordOpen.
    const int fd = real(pattern);
    if (recording())
        recordOpen(pattern, O_RDWR | O_CREAT | O_EXCL, false, fd);
    else if (fd >= 0 && watched(pattern))
        counted();
    return fd;
}

int mkstemp64(char *pattern)
{
    static auto real = next<int (*)(char *)>("mkstemp64");
    const int fd = real(pattern);
    if (recording())
        recordOpen(pattern, O_RDWR | O_CREAT | O_EXCL, false, fd);
    else if (fd >= 0 && watched(pattern))
        counted();
    return fd;
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) noexcept
{
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0 && recording() && watched(to)) {
        // An unnamed file linked in, by its descriptor or its /proc name.
        int fd = (flags & AT_EMPTY_PATH) && from[0] == 0 ? fromDir : -1;
        if (std::strncmp(from, "/proc/self/fd/", 14) == 0)
            fd = std::atoi(from + 14);
        std::lock_guard lock(g_logLock);
        logLine("L " + std::to_string(handleOf(fd)) + " " + to);
    } else if (result == 0 && watched(to)) {
        counted();
    }
    return result;
}

int symlink(const char *target, const char *path) noexcept
{
    static auto real = next<int (*)(const char *, const char *)>("symlink");
    const int result = real(target, path);
    // Only counted; symlinks are never logged, even while recording.
    if (result == 0 && watched(path))
        counted();
    return result;
}

int unlink(const char *path) noexcept
{
    static auto real = next<int (*)(const char *)>("unlink");
    return pathChanged(real(path), "U", path);
}

int rmdir(const char *path) noexcept
{
    static auto real = next<int (*)(const char *)>("rmdir");
    return pathChanged(real(path), "D", path);
}

int mkdir(const char *path, mode_t mode) noexcept
{
    static auto real = next<int (*)(const char *, mode_t)>("mkdir");
    // Logged as M.
    return pathChanged(real(path, mode), "M", path);
}

ssize_t write(int fd, const void *bytes, size_t size)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    // Unwatched descriptors skip the lseek and the log entirely.
    if (!recording() || handleOf(fd) == 0)
        return real(fd, bytes, size);
    // The offset is taken before the write, because that is where the bytes are placed.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t n = real(fd, bytes, size);
    if (n > 0) {
        std::lock_guard lock(g_logLock);
        logWrite(handleOf(fd), offset, bytes, n);
    }
    return n;
}

ssize_t pwrite(int fd, const void *bytes, size_t size, off_t offset)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return wroteAt(real(fd, bytes, size, offset), fd, bytes, offset);
}

ssize_t pwrite64(int fd, const void *bytes, size_t size, off_t offset)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    return wroteAt(real(fd, bytes, size, offset), fd, bytes, offset);
}

int ftruncate(int fd, off_t size) noexcept
{
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    return truncated(real(fd, size), fd, size);
}

int ftruncate64(int fd, off_t size) noexcept
{
    static auto real = next<int (*)(int, off_t)>("ftruncate64");
    return truncated(real(fd, size), fd, size);
}

int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    return synced(real(fd), fd);
}

int fdatasync(int fd)
{
    static auto real = next<int (*)(int)>("fdatasync");
    return synced(real(fd), fd);
}

int syncfs(int fd) noexcept
{
    static auto real = next<int (*)(int)>("syncfs");
    const int result = real(fd);
    if (result == 0 && recording()) {
        std::lock_guard lock(g_logLock);
        // Logged as F with no handle, since it syncs a whole filesystem.
        logLine("F");
    }
    return result;
}

int close(int fd)
{
    static auto real = next<int (*)(int)>("close");
    // Clears the handle before the real close, so a reused descriptor number is not taken for the
    // old file. Closes are not logged.
    if (recording() && fd >= 0 && fd < kMostFds) {
        std::lock_guard lock(g_logLock);
        g_handles[fd] = 0;
    }
    return real(fd);
}

ssize_t sendfile(int out, int in, off_t *offset, size_t count) noexcept
{
    static auto real = next<ssize_t (*)(int, int, off_t *, size_t)>("sendfile");
    if (refusedInto(out))
        return -1;
    return real(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off_t *offset, size_t count) noexcept
{
    static auto real = next<ssize_t (*)(int, int, off_t *, size_t)>("sendfile64");
    if (refusedInto(out))
        return -1;
    return real(out, in, offset, count);
}

ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t count, unsigned int flags)
{
    static auto real = next<ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned int)>("copy_file_range");
    if (refusedInto(out))
        return -1;
    return real(in, inOffset, out, outOffset, count, flags);
}

} // extern "C"
