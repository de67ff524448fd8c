// Stands in for a program the app starts for the user (the desktop's
// opener): reports what it got from whoever started it into the folder
// URL_OPENER_OUT, named by its process id: its descriptors with what each
// names, its umask, blocked and ignored signals and resource limits
// ("PID.state"), the URL it was given ("PID.url") and, last, its environment
// as the kernel holds it ("PID.env"). With URL_OPENER_HOLD it then runs on
// until that file exists (two minutes at most), as a browser would.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readAll(const char *path)
{
    std::string bytes;
    if (FILE *file = std::fopen(path, "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

// Written whole, then renamed into place.
bool writeFile(const std::string &path, const std::string &bytes)
{
    const std::string part = path + ".part";
    FILE *file = std::fopen(part.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written && std::rename(part.c_str(), path.c_str()) == 0;
}

std::string state()
{
    std::string text;
    // The descriptors first, before this program opens any.
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return "no descriptors\n";
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder))
            continue;
        char target[4096];
        const ssize_t size = ::readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target);
        text += std::string("fd ") + entry->d_name + ' ' + std::string(target, size_t(size < 0 ? 0 : size)) + '\n';
    }
    ::closedir(folder);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    text += "umask " + std::to_string(mask) + '\n';
    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    text += "blocked";
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&blocked, signal) == 1)
            text += ' ' + std::to_string(signal);
    }
    text += "\nignored";
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            text += ' ' + std::to_string(signal);
    }
    text += '\n';
    for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
        rlimit limit{};
        if (::getrlimit(static_cast<__rlimit_resource_t>(resource), &limit) == 0)
            text += "limit " + std::to_string(resource) + ' ' + std::to_string(limit.rlim_cur) + ' ' +
                    std::to_string(limit.rlim_max) + '\n';
    }
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string report = state();
    const char *out = std::getenv("URL_OPENER_OUT");
    if (!out)
        return 2;
    const std::string name = std::string(out) + '/' + std::to_string(::getpid());
    if (!writeFile(name + ".state", report) || !writeFile(name + ".url", argc > 1 ? argv[1] : "") ||
        !writeFile(name + ".env", readAll("/proc/self/environ")))
        return 1;
    if (const char *hold = std::getenv("URL_OPENER_HOLD")) {
        for (int waited = 0; waited < 2400 && ::access(hold, F_OK) != 0; ++waited)
            ::usleep(50 * 1000);
    }
    return 0;
}
