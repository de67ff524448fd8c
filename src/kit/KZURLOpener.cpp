#include "KZURLOpener.h"

#include <QDesktopServices>
#include <QMutex>

namespace {

QMutex handlerLock;
KZURLOpener::Handler handler;

} // namespace

bool KZURLOpener::openURL(const QUrl &url)
{
    Handler current;
    {
        QMutexLocker locker(&handlerLock);
        current = handler;
    }
    return current ? current(url) : QDesktopServices::openUrl(url);
}

void KZURLOpener::setHandler(Handler newHandler)
{
    QMutexLocker locker(&handlerLock);
    handler = std::move(newHandler);
}
