#include "KZURLOpener.h"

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
