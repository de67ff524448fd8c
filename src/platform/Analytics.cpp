/*
 * Sends every analytics call to one process-wide backend held under a mutex. When no backend has
 * been set, the unavailable default is created on first use.
 */
#include "Analytics.h"

#include "Logging.h"

#include <QMutex>

namespace {

class UnavailableAnalytics : public Analytics::Backend {
public:
    void startWithAppKey(const QString &appKey) override
    {
        // Logs only whether a key is configured, never the key itself.
        KZLOG_INFO("usage analytics are not available here; nothing is sent ({})",
                   appKey.isEmpty() ? "no app key configured" : "app key configured");
    }
    bool isAvailable() const override { return false; }
};

QMutex g_lock;
std::shared_ptr<Analytics::Backend> g_backend;

} // namespace

std::shared_ptr<Analytics::Backend> Analytics::backend()
{
    QMutexLocker lock(&g_lock);
    if (!g_backend)
        g_backend = std::make_shared<UnavailableAnalytics>();
    // Returns a shared copy, so a call keeps its backend alive even if setBackend replaces it
    // meanwhile. The call itself runs after the lock is released.
    return g_backend;
}

void Analytics::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&g_lock);
    // An empty pointer here makes backend() build the default again on next use.
    g_backend = std::move(backend);
}

void Analytics::startWithAppKey(const QString &appKey)
{
    backend()->startWithAppKey(appKey);
}

bool Analytics::isAvailable()
{
    return backend()->isAvailable();
}

void Analytics::event(const QString &eventId)
{
    backend()->event(eventId);
}
