#include "KZURLOpener.h"

#include "AlertView.h"
#include "Logging.h"
#include "UserEnvironment.h"
#include "UserProgram.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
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

void tellOutcome(const QString &scheme, const KZURLOpener::Outcome &outcome)
{
    using Kind = KZURLOpener::Outcome::Kind;
    // The scheme only: an address may carry what the log must not.
    switch (outcome.kind) {
    case Kind::Opened:
        KZLOG_INFO("a {} address went to {}", scheme, outcome.program);
        break;
    case Kind::NotAnAddress:
        KZLOG_WARN("cannot open a {} address: not a valid address", scheme);
        break;
    case Kind::NoOpener:
        KZLOG_WARN("cannot open a {} address: no opener (xdg-open or a browser) on the user's PATH", scheme);
        break;
    case Kind::CannotStart:
        KZLOG_WARN("cannot open a {} address: {} could not be started: {}", scheme, outcome.program,
                   std::strerror(outcome.error));
        break;
    case Kind::Failed:
        if (outcome.signal != 0)
            KZLOG_WARN("cannot open a {} address: {} was ended by signal {}", scheme, outcome.program, outcome.signal);
        else
            KZLOG_WARN("cannot open a {} address: {} ended with status {}", scheme, outcome.program,
                       outcome.exitStatus);
        break;
    }
}

// Started as the user's own start would have started it: with exactly the
// environment, umask, signals and limits the app was started with, and no
// descriptor of the app's but 0-2. Nothing of the engine's (its flags, its
// proxy, its HOME, its sockets) reaches the user's programs, and no engine
// process outlives the app because such a program still holds its socket.
// Its ending is waited for beside the app (UserProgram), up to the bound.
void startForTheUser(const QUrl &url, const std::function<void(const KZURLOpener::Outcome &)> &finish)
{
    using Outcome = KZURLOpener::Outcome;
    auto now = [&finish](const Outcome &outcome) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [finish, outcome] { finish(outcome); }, Qt::QueuedConnection);
    };
    if (!url.isValid())
        return now({.kind = Outcome::Kind::NotAnAddress});
    const std::optional<Opener> opener = openerFor(url, UserEnvironment::environment());
    if (!opener)
        return now({.kind = Outcome::Kind::NoOpener});
    const QString program = opener->program;
    auto ended = [finish, program](const UserProgram::Ending &ending) {
        using EndKind = UserProgram::Ending::Kind;
        Outcome outcome{.kind = Outcome::Kind::Opened, .program = program};
        if (ending.kind == EndKind::Exited && ending.value != 0) {
            outcome.kind = Outcome::Kind::Failed;
            outcome.exitStatus = ending.value;
        } else if (ending.kind == EndKind::Signalled) {
            outcome.kind = Outcome::Kind::Failed;
            outcome.signal = ending.value;
        } else if (ending.kind == EndKind::Unknown) {
            KZLOG_WARN("{} was started; whether it opened the address is not known", program);
        }
        finish(outcome);
    };
    if (!UserProgram::startDetached(program, opener->arguments, std::move(ended),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(KZURLOpener::kEndingBound)))
        now({.kind = Outcome::Kind::CannotStart, .program = program, .error = errno});
}

} // namespace

void KZURLOpener::openURL(const QUrl &url, const QObject *context, Done done)
{
    Handler current;
    {
        QMutexLocker locker(&handlerLock);
        current = g_handler;
    }
    const QPointer<const QObject> guard(context);
    const bool guarded = context != nullptr;
    auto finish = [scheme = url.scheme(), guard, guarded, done = std::move(done)](const Outcome &outcome) {
        tellOutcome(scheme, outcome);
        if (done && (!guarded || guard))
            done(outcome);
    };
    if (!current) {
        startForTheUser(url, finish);
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [finish, outcome = current(url)] { finish(outcome); }, Qt::QueuedConnection);
}

void KZURLOpener::openURLOrTell(const QUrl &url, const QString &message)
{
    openURL(url, nullptr, [message](const Outcome &outcome) {
        if (!outcome.opened())
            (new AlertView(QString(), message, QStringLiteral("确定")))->show();
    });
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
