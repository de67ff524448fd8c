#include "StartEnvironment.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "UserEnvironment.h"
#include "UserFontConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kEngineFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";

std::optional<StartEnvironment::Listener> g_proxyListener;
quint16 g_proxyPort = 0;
bool g_proxyChosenByUser = false;

QByteArray proxyFlag(quint16 port)
{
    return "--proxy-server=http://127.0.0.1:" + QByteArray::number(port);
}

void appendFlag(QByteArray &flags, const QByteArray &flag)
{
    flags.append(flags.isEmpty() ? "" : " ").append(flag);
}

// What libdbus reads for the machine's id, in its order; Qt names the input
// method's address file with it.
QByteArray machineId()
{
    for (const char *path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray id = file.read(64).trimmed();
        if (id.size() == 32 && std::all_of(id.cbegin(), id.cend(), [](char c) { return std::isxdigit(uchar(c)); }))
            return id;
    }
    return {};
}

// The folders of each kind (XDG base directories) the process uses: where
// the libraries would put them under HOME, as if the session named none.
QList<std::pair<const char *, QString>> appFolders(const QString &home)
{
    return {{"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
            {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
            {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
            {"XDG_STATE_HOME", home + QStringLiteral("/.local/state")}};
}

// The sound system's client (PulseAudio's library) looks for the user's
// server in the user's runtime folder and makes its folder there when none
// runs: named by the socket it listens on there, the server is found and
// nothing is made. A server or a runtime folder the user names stays.
QList<std::pair<const char *, QByteArray>> soundServer(const QProcessEnvironment &user)
{
    if (user.contains(QStringLiteral("PULSE_SERVER")))
        return {};
    QString runtime = user.value(QStringLiteral("PULSE_RUNTIME_PATH"));
    if (runtime.isEmpty() && QDir::isAbsolutePath(user.value(QStringLiteral("XDG_RUNTIME_DIR"))))
        runtime = user.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse");
    // The server list is split at white space.
    if (!QDir::isAbsolutePath(runtime) || runtime.contains(QRegularExpression(QStringLiteral("\\s"))))
        return {};
    return {{"PULSE_SERVER", "unix:" + QFile::encodeName(QDir::cleanPath(runtime)) + "/native"}};
}

} // namespace

QList<std::pair<QByteArray, QByteArray>>
StartEnvironment::keptFromTheUsersHome(const QProcessEnvironment &user, const QString &home,
                                       const std::function<QByteArray()> &machine)
{
    QList<std::pair<QByteArray, QByteArray>> kept;
    // The X server's cookie: the X library looks for it under HOME.
    const QString authority = home + QStringLiteral("/.Xauthority");
    if (user.value(QStringLiteral("XAUTHORITY")).isEmpty() && QFileInfo(authority).isFile())
        kept.append({"XAUTHORITY", QFile::encodeName(authority)});
    // Qt's ibus input context reads the bus's address from IBUS_ADDRESS_FILE,
    // else from a file under the config folder, which is the app's now:
    // named in the user's, as Qt 6.4 names it (the display's host and
    // number, the machine's id).
    if (user.value(QStringLiteral("QT_IM_MODULE")).toLower() != QLatin1String("ibus") ||
        user.contains(QStringLiteral("IBUS_ADDRESS_FILE")))
        return kept;
    QString config = user.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (!QDir::isAbsolutePath(config))
        config = home + QStringLiteral("/.config");
    QByteArray host = "unix";
    QByteArray number = "0";
    if (user.contains(QStringLiteral("WAYLAND_DISPLAY"))) {
        number = user.value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit();
    } else {
        const QByteArray display = user.value(QStringLiteral("DISPLAY")).toLocal8Bit();
        qsizetype at = display.indexOf(':');
        if (at > 0)
            host = display.left(at);
        ++at;
        const qsizetype dot = display.indexOf('.', at);
        number = dot > 0 ? display.mid(at, dot - at) : display.mid(at);
    }
    const QByteArray id = machine();
    if (!id.isEmpty())
        kept.append({"IBUS_ADDRESS_FILE", QFile::encodeName(config) + "/ibus/bus/" + id + '-' + host + '-' + number});
    return kept;
}

std::optional<StartEnvironment::Listener> StartEnvironment::listenOnLoopback()
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The listen queue as long as the system allows (the kernel cuts it to
    // net.core.somaxconn): a burst of others' connections does not fill it
    // before the proxy tells them apart.
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(descriptor, std::numeric_limits<int>::max()) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return std::nullopt;
    }
    return Listener{.descriptor = descriptor, .port = ntohs(address.sin_port)};
}

void StartEnvironment::settle()
{
    UserEnvironment::capture();
    for (const auto &[name, value] :
         keptFromTheUsersHome(UserEnvironment::environment(), UserEnvironment::home(), &machineId))
        qputenv(name.constData(), value);

    // The engine reads its flags once, when it starts. Its log keeps only
    // fatal errors: it logs each connection to the local platform as a
    // refused certificate (its own store lacks the pinned one, which the
    // page then takes), and a load that fails is logged once by the view.
    // Its pages go through the app's proxy. A level or a proxy the user
    // gives stays.
    QByteArray flags = qgetenv(kEngineFlags);
    if (!flags.contains("--log-level") && !flags.contains("--enable-logging"))
        appendFlag(flags, "--log-level=3");
    g_proxyChosenByUser =
        flags.contains("--proxy-server") || flags.contains("--proxy-pac-url") || flags.contains("--no-proxy-server");
    if (!g_proxyChosenByUser) {
        g_proxyListener = listenOnLoopback();
        if (g_proxyListener) {
            g_proxyPort = g_proxyListener->port;
            appendFlag(flags, proxyFlag(g_proxyPort));
        }
    }
    qputenv(kEngineFlags, flags);

    // What the engine (its certificate store), Qt and the sound system keep
    // under HOME, and what the libraries keep in the user's folders of each
    // kind, which a session may name apart from HOME (the sound system's
    // files, fontconfig's cache, Mesa's shader cache): in the app home.
    const QString engine = AppPaths::webEngine();
    qputenv("HOME", QFile::encodeName(engine));
    for (const auto &[name, folder] : appFolders(engine))
        qputenv(name, QFile::encodeName(folder));
    for (const auto &[name, value] : soundServer(UserEnvironment::environment()))
        qputenv(name, value);
    writeUsersFonts(engine);
    // Qt's own settings (each file dialog writes them) in one place.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, AppPaths::preferences());
}

// The user's own fonts and font settings, for fontconfig (UserFontConfig),
// with its cache in the app's caches. Nothing of fontconfig runs here: it
// reads this when it first starts.
void StartEnvironment::writeUsersFonts(const QString &home)
{
    const QByteArray content = UserFontConfig::file({.home = UserEnvironment::home(),
                                                     .config = UserEnvironment::configFolder(),
                                                     .data = UserEnvironment::dataFolder(),
                                                     .cache = UserEnvironment::cacheFolder()},
                                                    AppPaths::caches() + QStringLiteral("/fontconfig"));
    const QString path = home + QStringLiteral("/.config/fontconfig/fonts.conf");
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.size() == content.size() && current.readAll() == content)
        return;
    current.close();
    QDir().mkpath(QFileInfo(path).path());
    // Checked at each start before fontconfig reads it: no sync on the way
    // to the first frame.
    if (const std::optional<QString> problem = AtomicFile::write(path, content, 0600, AtomicFile::Sync::No))
        std::fprintf(stderr, "portal: the user's fonts are not used: %s\n", qPrintable(*problem));
}

bool StartEnvironment::proxyChosenByUser()
{
    return g_proxyChosenByUser;
}

std::optional<StartEnvironment::Listener> StartEnvironment::takeProxyListener()
{
    return std::exchange(g_proxyListener, std::nullopt);
}

quint16 StartEnvironment::proxyPort()
{
    return g_proxyPort;
}

void StartEnvironment::nameProxyPort(quint16 port)
{
    if (g_proxyChosenByUser || g_proxyPort != 0)
        return;
    QByteArray flags = qgetenv(kEngineFlags);
    appendFlag(flags, proxyFlag(port));
    g_proxyPort = port;
    // Replaces the value only: the variable is set from the start.
    qputenv(kEngineFlags, flags);
}

bool StartEnvironment::makeProxyListenerHere()
{
    if (g_proxyChosenByUser)
        return false;
    if (g_proxyListener)
        ::close(g_proxyListener->descriptor);
    g_proxyListener = listenOnLoopback();
    if (!g_proxyListener)
        return false;
    QByteArray flags = qgetenv(kEngineFlags);
    if (g_proxyPort != 0)
        flags.replace(proxyFlag(g_proxyPort), proxyFlag(g_proxyListener->port));
    else
        appendFlag(flags, proxyFlag(g_proxyListener->port));
    g_proxyPort = g_proxyListener->port;
    qputenv(kEngineFlags, flags);
    return true;
}
