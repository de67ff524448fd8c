/*
 * Registers one store page's handlers on the default notification centre under the given observer.
 * The four download notices go straight to their handlers. Both offline notice names are unwrapped
 * to the app id carried in the notice's object and passed to the offline handler.
 */
#include "KZDownloadObservers.h"

#include "KZDownLoadManager.h"
#include "NetNotifications.h"
#include "PushNotifications.h"

void observeDownloads(QObject *observer, const KZDownloadHandlers &handlers)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(observer, QLatin1String(NetNotifications::kUpdateAppSuccess), handlers.success);
    center.addObserver(observer, QLatin1String(NetNotifications::kUpdateAppFailed), handlers.failure);
    center.addObserver(observer, QLatin1String(NetNotifications::kUpadteAppProgress), handlers.progress);
    center.addObserver(observer, QLatin1String(NetNotifications::kCancelDownLoadApp), handlers.cancelled);
    // An app taken off the catalogue, by a push notice or by the platform's answer.
    for (const char *name : {PushNotifications::kAppOffline, PushNotifications::kAppOfflineNot})
        center.addObserver(observer, QLatin1String(name),
                           [offline = handlers.offline](const Notification &n) { offline(n.object.toString()); });
}
