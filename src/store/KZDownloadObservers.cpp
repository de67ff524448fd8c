#include "KZDownloadObservers.h"

#include "KZDownLoadManager.h"

void observeDownloads(QObject *observer, const KZDownloadHandlers &handlers)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(observer, QLatin1String(KZDownLoadManager::kUpdateAppSuccess), handlers.success);
    center.addObserver(observer, QLatin1String(KZDownLoadManager::kUpdateAppFailed), handlers.failure);
    center.addObserver(observer, QLatin1String(KZDownLoadManager::kUpadteAppProgress), handlers.progress);
    center.addObserver(observer, QLatin1String(KZDownLoadManager::kCancelDownLoadApp), handlers.cancelled);
    // An app taken off the catalogue, by a push notice or by the platform's answer.
    for (const char *name : {"KAppOffline", "KAppOfflineNot"})
        center.addObserver(observer, QLatin1String(name),
                           [offline = handlers.offline](const Notification &n) { offline(n.object.toString()); });
}
