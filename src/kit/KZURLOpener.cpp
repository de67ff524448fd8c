#include "KZURLOpener.h"

#include "AlertView.h"
#include "Logging.h"
#include "UserEnvironment.h"
#include "UserProgram.h"

#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

QMutex handlerLock;
KZURLOpener::Handler g_handler;

struct Opener {
    QString program;
    QStringList arguments;
};

// The desktop as Qt names it on this platform.
QByteArray desktop(const QProcessEnvironment &environment)
{
    const QByteArray current = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLocal8Bit();
    if (!current.isEmpty())
        return current.toUpper();
    if (!environment.value(QStringLiteral("KDE_FULL_SESSION")).isEmpty())
        return "KDE";
    if (!environment.value(QStringLiteral("GNOME_DESKTOP_SESSION_ID")).isEmpty())
        return "GNOME";
    const QString session = environment.value(QStringLiteral("DESKTOP_SESSION")).section(QLatin1Char('/'), -1);
    if (session == QLatin1String("gnome"))
        return "GNOME";
    if (session == QLatin1String("kde"))
        return "KDE";
    return {};
}

// What the desktop's URL services start for the URL, found as they find it
// (Qt's order on this platform) but on the user's own PATH: xdg-open; for a
// web address the user's DEFAULT_BROWSER or BROWSER; the desktop's own
// opener; a browser by name.
std::optional<Opener> openerFor(const QUrl &url, const QProcessEnvironment &environment)
{
    const QStringList path = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString address = QString::fromLatin1(url.toEncoded());
    auto found = [&](const QString &name, const QStringList &before = {}) -> std::optional<Opener> {
        const QString program = QStandardPaths::findExecutable(name, path);
        if (program.isEmpty())
            return std::nullopt;
        return Opener{program, before + QStringList{address}};
    };
    if (auto opener = found(QStringLiteral("xdg-open")))
        return opener;
    // A mail address or a file is a document, for which no browser is asked.
    const bool document = url.scheme() == QLatin1String("mailto") || url.isLocalFile();
    if (!document) {
        QString browser = environment.value(QStringLiteral("DEFAULT_BROWSER"));
        if (browser.isEmpty())
            browser = environment.value(QStringLiteral("BROWSER"));
        if (!browser.isEmpty()) {
            if (auto opener = found(browser))
                return opener;
        }
    }
    const QByteArray desktopName = desktop(environment);
    if (desktopName == "KDE") {
        if (auto opener = found(QStringLiteral("kde-open5")))
            return opener;
        if (auto opener = found(QStringLiteral("kfmclient"), {QStringLiteral("exec")}))
            return opener;
    } else if (desktopName == "GNOME") {
        if (auto opener = found(QStringLiteral("gnome-open")))
            return opener;
    }
    for (const char *name : {"google-chrome", "firefox", "mozilla", "opera"}) {
        if (auto opener = found(QLatin1String(name)))
            return opener;
    }
    return std::nullopt;
}

// Started as the user's own start would have started it: with exactly the
// environment, umask, signals and limits the app was started with, and no
// descriptor of the app's but 0-2. Nothing of the engine's (its flags, its
// proxy, its HOME, its sockets) reaches the user's programs, and no engine
// process outlives the app because such a program still holds its socket.
bool startForTheUser(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const std::optional<Opener> opener = openerFor(url, UserEnvironment::environment());
    if (!opener)
        return false;
    if (UserProgram::startDetached(opener->program, opener->arguments))
        return true;
    KZLOG_WARN("cannot start {}: {}", opener->program, std::strerror(errno));
    return false;
}

} // namespace

bool KZURLOpener::openURL(const QUrl &url)
{
    Handler current;
    {
        QMutexLocker locker(&handlerLock);
        current = g_handler;
    }
    return current ? current(url) : startForTheUser(url);
}

bool KZURLOpener::openURLOrTell(const QUrl &url, const QString &message)
{
    if (openURL(url))
        return true;
    (new AlertView(QString(), message, QStringLiteral("确定")))->show();
    return false;
}

void KZURLOpener::setHandler(Handler newHandler)
{
    QMutexLocker locker(&handlerLock);
    g_handler = std::move(newHandler);
}

KZURLOpener::Handler KZURLOpener::handler()
{
    QMutexLocker locker(&handlerLock);
    return g_handler;
}
