/*
 * Takes a one-time snapshot of the process as it started and keeps it in a function-local static
 * `Kept`. The snapshot holds the umask, the blocked and ignored signals, the resource limits, the
 * raw environment entries, and the home, pictures and XDG folders. Building it also points any
 * closed descriptor 0-2 at /dev/null. Every accessor goes through `kept()`, so `capture()` only
 * forces that first construction early.
 */
#include "UserEnvironment.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A folder the user's environment names, else the one under the home.
QString named(const QProcessEnvironment &environment, const char *variable, const QString &otherwise)
{
    const QString folder = environment.value(QLatin1String(variable));
    // A relative or empty value falls back, e.g. XDG_CONFIG_HOME="cfg" gives home + "/.config".
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : otherwise;
}

UserEnvironment::Start startState()
{
    UserEnvironment::Start start;
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    start.umask = ::umask(0);
    ::umask(start.umask);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &start.blocked);
    sigemptyset(&start.ignored);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            sigaddset(&start.ignored, signal);
    }
    for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource)
        start.limitKnown[resource] =
            ::getrlimit(static_cast<__rlimit_resource_t>(resource), &start.limits[resource]) == 0;
    // Descriptors 0-2 closed at start would be handed to the first files
    // the process opens, and on to every program started for the user as
    // its input or output: they name nothing instead.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        // Only a descriptor fcntl reports as EBADF is filled. open returns the lowest free number,
        // which is usually this one; any other result is dup2'd onto it.
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
    return start;
}

QByteArrayList startEntries()
{
    QByteArrayList entries;
    for (char **entry = environ; entry && *entry; ++entry)
        entries.append(QByteArray(*entry));
    return entries;
}

struct Kept {
    // Members initialise in declaration order, so descriptors 0-2 are settled before the
    // environment and folders are read.
    UserEnvironment::Start start = startState();
    QByteArrayList entries = startEntries();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Read while HOME is still the user's.
    QString home = QDir::homePath();
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QString config = named(environment, "XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    QString data = named(environment, "XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    QString cache = named(environment, "XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
};

const Kept &kept()
{
    // C++ initialises a function-local static once, even when several threads call this first.
    static const Kept environment;
    return environment;
}

} // namespace

void UserEnvironment::capture()
{
    kept();
}

const QProcessEnvironment &UserEnvironment::environment()
{
    return kept().environment;
}

QString UserEnvironment::home()
{
    return kept().home;
}

QString UserEnvironment::pictures()
{
    return kept().pictures;
}

QString UserEnvironment::configFolder()
{
    return kept().config;
}

QString UserEnvironment::dataFolder()
{
    return kept().data;
}

QString UserEnvironment::cacheFolder()
{
    return kept().cache;
}

const QByteArrayList &UserEnvironment::entries()
{
    return kept().entries;
}

const UserEnvironment::Start &UserEnvironment::start()
{
    return kept().start;
}
