/*
 * Forwards every call to one process-wide backend, made lazily as UnavailablePush when none is
 * installed. The badge number is kept here, under the same lock as the backend pointer. The
 * default backend reports a registration failure from a later main-loop turn and never calls the
 * token handler; its other methods do nothing.
 */
#include "PushRegistrar.h"

#include "DispatchQueue.h"
#include "Logging.h"

#include <QMutex>

namespace {

class UnavailablePush : public PushRegistrar::Backend {
public:
    void registerForRemoteNotifications(int, PushRegistrar::TokenHandler, PushRegistrar::FailureHandler failed) override
    {
        // Answered later, as a real registration would be.
        DispatchQueue::mainAsync([failed] {
            if (failed)
                failed(QStringLiteral("remote notifications are not available on this system"));
        });
    }
    void unregisterForRemoteNotifications() override {}
    void setBadgeNumber(int) override {}
    void scheduleLocalNotification(const PushRegistrar::LocalNotification &) override
    {
        KZLOG_VERBOSE("{}", "local notifications are not available; dropped");
    }
    void cancelAllLocalNotifications() override {}
};

QMutex g_pushLock;
std::shared_ptr<PushRegistrar::Backend> g_pushBackend;
// applicationIconBadgeNumber reads this value without asking the backend.
int g_badgeNumber = 0;

} // namespace

std::shared_ptr<PushRegistrar::Backend> PushRegistrar::backend()
{
    QMutexLocker lock(&g_pushLock);
    if (!g_pushBackend)
        g_pushBackend = std::make_shared<UnavailablePush>();
    return g_pushBackend;
}

void PushRegistrar::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&g_pushLock);
    g_pushBackend = std::move(backend);
    // A new backend starts from a badge number of zero.
    g_badgeNumber = 0;
}

void PushRegistrar::registerForRemoteNotifications(int types, TokenHandler registered, FailureHandler failed)
{
    backend()->registerForRemoteNotifications(types, std::move(registered), std::move(failed));
}

void PushRegistrar::unregisterForRemoteNotifications()
{
    backend()->unregisterForRemoteNotifications();
}

int PushRegistrar::applicationIconBadgeNumber()
{
    QMutexLocker lock(&g_pushLock);
    return g_badgeNumber;
}

void PushRegistrar::setApplicationIconBadgeNumber(int number)
{
    {
        QMutexLocker lock(&g_pushLock);
        g_badgeNumber = number;
    }
    // This call comes after the lock is released. backend() takes g_pushLock itself, and QMutex is
    // not recursive, so calling it inside the block above would deadlock.
    backend()->setBadgeNumber(number);
}

void PushRegistrar::scheduleLocalNotification(const LocalNotification &notification)
{
    backend()->scheduleLocalNotification(notification);
}

void PushRegistrar::cancelAllLocalNotifications()
{
    backend()->cancelAllLocalNotifications();
}
