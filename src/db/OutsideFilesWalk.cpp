// The walk beneath a held folder: a path's parts opened from the folder
// without following a link on the way, by the kernel's openat2 where it has
// one, part by part where it has not.

#include "OutsideFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

int OutsideFiles::openBeneath(int folder, const char *relative, int flags, unsigned mode)
{
    open_how how{};
    how.flags = unsigned(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    // EAGAIN: a rename anywhere in the system raced the lookup, which the
    // kernel then asks to be tried again.
    int raced = 0;
    do {
        fd = int(::syscall(SYS_openat2, folder, relative, &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++raced < 100)));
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
