/*
 * Counts successful file-changing calls on paths that start with an armed root prefix, and can
 * halt the process once a chosen count is reached. The C library's open, rename, link, symlink,
 * unlink, rmdir and mkdir names are defined here, and each forwards to the next definition found
 * through dlsym(RTLD_NEXT). Only opens for writing, creating or truncating are counted. arm sets
 * the prefix and the stop number and resets the count; nothing is counted before it. When the
 * count reaches the stop number, "K\n" goes to standard output and the process waits forever,
 * after the operation has already taken effect.
 */
#include "FileOpCounter.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Filled by arm, which cuts the root to 4095 characters so the last byte stays zero.
char g_root[4096];
std::size_t g_rootLength = 0;
std::atomic<bool> g_armed{false};
std::atomic<int> g_count{0};
// A stop value of zero or less is not reached, since the count rises from 1.
int g_stopAfter = 0;

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// This is a plain text prefix test on the path as given, so a root "/tmp/a" also matches
// "/tmp/ab", and relative paths match only by their text.
bool watched(const char *path)
{
    return g_armed && path && std::strncmp(path, g_root, g_rootLength) == 0;
}

// The marker goes out through the next write definition, unbuffered, so it is visible before the
// process stops. pause sits in a loop because it returns after any handled signal.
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

bool changes(int flags)
{
    // O_RDONLY is zero, so read-only opens never match.
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

} // namespace

void fileops::arm(const char *root, int stopAfter)
{
    std::strncpy(g_root, root, sizeof g_root - 1);
    g_rootLength = std::strlen(g_root);
    g_stopAfter = stopAfter;
    // The count is reset before g_armed is set, so counting starts from zero once watching begins.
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
    // The mode is read only when the flags say it was passed, since va_arg on an absent argument
    // is undefined.
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(list, mode_t) : 0;
    const int fd = real(path, flags, mode);
    if (fd >= 0 && changes(flags) && watched(path))
        counted();
    return fd;
}

// The C library's functions, each followed by the count.
extern "C" {

int open(const char *path, int flags, ...)
{
    // The lookup happens once, on the first call.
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
    const int result = real(from, to);
    // A rename counts if either its source or its destination lies under the root.
    if (result == 0 && (watched(from) || watched(to)))
        counted();
    return result;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) noexcept
{
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0 && (watched(from) || watched(to)))
        counted();
    return result;
}

int link(const char *from, const char *to) noexcept
{
    static auto real = next<int (*)(const char *, const char *)>("link");
    const int result = real(from, to);
    // Only the new name is checked, because the existing file is not changed.
    if (result == 0 && watched(to))
        counted();
    return result;
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) noexcept
{
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0 && watched(to))
        counted();
    return result;
}

int symlink(const char *target, const char *path) noexcept
{
    static auto real = next<int (*)(const char *, const char *)>("symlink");
    const int result = real(target, path);
    if (result == 0 && watched(path))
        counted();
    return result;
}

int unlink(const char *path) noexcept
{
    static auto real = next<int (*)(const char *)>("unlink");
    const int result = real(path);
    if (result == 0 && watched(path))
        counted();
    return result;
}

int rmdir(const char *path) noexcept
{
    static auto real = next<int (*)(const char *)>("rmdir");
    const int result = real(path);
    if (result == 0 && watched(path))
        counted();
    return result;
}

int mkdir(const char *path, mode_t mode) noexcept
{
    static auto real = next<int (*)(const char *, mode_t)>("mkdir");
    const int result = real(path, mode);
    if (result == 0 && watched(path))
        counted();
    return result;
}

} // extern "C"
