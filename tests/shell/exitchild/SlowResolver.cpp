// A resolver that hangs: preloaded into a child program, it holds every
// lookup of a name under ".blocked.invalid" until the test lets it go, so a
// test can quit the program in the middle of a lookup. Other names go to the
// system's resolver.
//
// SLOW_RESOLVER_DIR names a folder: each held lookup appends a line to its
// file "started", then reads the FIFO "hold" until the test closes it.

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

bool held(const char *node)
{
    static const char suffix[] = ".blocked.invalid";
    const size_t length = node ? strlen(node) : 0;
    return length >= sizeof suffix - 1 && strcmp(node + length - (sizeof suffix - 1), suffix) == 0;
}

void holdUntilReleased()
{
    const char *dir = getenv("SLOW_RESOLVER_DIR");
    if (!dir)
        return;
    const std::string folder(dir);
    const int started = open((folder + "/started").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (started >= 0) {
        (void)!write(started, "lookup\n", 7);
        close(started);
    }
    const int hold = open((folder + "/hold").c_str(), O_RDONLY | O_CLOEXEC);
    if (hold < 0)
        return;
    char byte = 0;
    while (read(hold, &byte, 1) > 0) {
    }
    close(hold);
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (held(node)) {
        holdUntilReleased();
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next ? next(node, service, hints, result) : EAI_SYSTEM;
}
