#include "KZURLOpener.h"

#include "AlertView.h"

#include <QDesktopServices>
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
    return current ? current(url) : QDesktopServices::openUrl(url);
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
