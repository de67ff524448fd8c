#include "KZURLOpener.h"

#include "AlertView.h"
#include "AppPaths.h"

#include <QDesktopServices>
#include <QFile>
#include <QMutex>

namespace {

QMutex handlerLock;
KZURLOpener::Handler g_handler;

} // namespace

bool KZURLOpener::openURL(const QUrl &url)
{
    Handler current;
    {
        QMutexLocker locker(&handlerLock);
        current = g_handler;
    }
    return current ? current(url) : startAsTheUser([&url] { return QDesktopServices::openUrl(url); });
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

// The desktop's opener starts its program before it returns. The C library
// never frees a value it replaced, so an engine thread that reads HOME
// meanwhile reads one or the other.
bool KZURLOpener::startAsTheUser(const std::function<bool()> &start)
{
    const QByteArray home = qgetenv("HOME");
    const QString user = AppPaths::userHome();
    if (user.isEmpty() || QFile::encodeName(user) == home)
        return start();
    qputenv("HOME", QFile::encodeName(user));
    const bool started = start();
    qputenv("HOME", home);
    return started;
}
