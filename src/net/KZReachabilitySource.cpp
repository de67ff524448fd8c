/*
 * Provides the process-wide reachability source, built on Qt's network information when a
 * reachability backend loads and on interface scanning otherwise. shared() creates it lazily under
 * a lock, moves it to the application's thread and hands out a shared pointer that deletes it
 * through deleteLater; setShared swaps in another. With a backend its change signals are
 * forwarded; without one, a two-second timer runs while at least one watcher is registered and
 * emits changed when the (internet, Wi-Fi) status pair differs from the last one seen.
 */
#include "KZReachabilitySource.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QThread>
#include <QTimer>

namespace {

// The platform's network information when a backend loads; otherwise the
// interfaces, looked at every few seconds while someone watches.
class PlatformReachability : public KZReachabilitySource {
public:
    PlatformReachability()
    {
        // When no backend loads, m_info stays null and both the internet and the Wi-Fi status come
        // from the interfaces.
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            m_info = QNetworkInformation::instance();
        if (m_info) {
            KZLOG_INFO("reachability from the {} backend", m_info->backendName());
            connect(m_info, &QNetworkInformation::reachabilityChanged, this, &KZReachabilitySource::changed);
            connect(m_info, &QNetworkInformation::transportMediumChanged, this, &KZReachabilitySource::changed);
        } else {
            KZLOG_INFO("{}", "no network information backend: reachability from the interfaces");
        }
        m_poll.setParent(this); // moves to the main thread with its owner
        m_poll.setInterval(kPollMs);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            const auto now = std::make_pair(internetStatus(), localWiFiStatus());
            if (now != m_last) {
                m_last = now;
                emit changed();
            }
        });
    }

    int internetStatus() override
    {
        bool reachable = false;
        // A backend reporting Unknown reachability counts as absent for this call, so any up,
        // running, non-loopback interface makes the network reachable.
        if (m_info && m_info->reachability() != QNetworkInformation::Reachability::Unknown)
            reachable = m_info->reachability() != QNetworkInformation::Reachability::Disconnected;
        else
            reachable = interfaceUp(false);
        if (!reachable)
            return 0;
        // Wi-Fi is judged apart from reachability, so a reachable network with a Wi-Fi link up
        // gives 2.
        return wifiUp() ? 2 : 1;
    }

    int localWiFiStatus() override { return wifiUp() ? 2 : 0; }

    void startWatching() override
    {
        // Polling starts only for the first watcher and only without a backend; m_last is seeded
        // first so the first tick reports no change that happened before watching began. Watchers
        // are counted even with a backend, keeping stopWatching balanced.
        if (m_watchers++ == 0 && !m_info) {
            m_last = std::make_pair(internetStatus(), localWiFiStatus());
            m_poll.start();
        }
    }

    void stopWatching() override
    {
        // Surplus stops are ignored instead of taking the count below zero; stopping a timer that
        // never started does nothing.
        if (m_watchers > 0 && --m_watchers == 0)
            m_poll.stop();
    }

private:
    static constexpr int kPollMs = 2000;

    bool wifiUp() const
    {
        // The backend's medium is used only when the backend supports that feature and knows the
        // medium; otherwise the interfaces decide.
        if (m_info && m_info->supports(QNetworkInformation::Feature::TransportMedium) &&
            m_info->transportMedium() != QNetworkInformation::TransportMedium::Unknown)
            return m_info->transportMedium() == QNetworkInformation::TransportMedium::WiFi;
        return interfaceUp(true);
    }

    // An up, running, non-loopback interface (of the Wi-Fi kind when asked).
    static bool interfaceUp(bool wifiOnly)
    {
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
                (flags & QNetworkInterface::IsLoopBack))
                continue;
            if (!wifiOnly || interface.type() == QNetworkInterface::Wifi)
                return true;
        }
        return false;
    }

    QNetworkInformation *m_info = nullptr;
    QTimer m_poll;
    int m_watchers = 0;
    // The pair is seeded in startWatching before the timer starts, so -1 is never compared against
    // a tick.
    std::pair<int, int> m_last{-1, -1};
};

QMutex g_lock;
std::shared_ptr<KZReachabilitySource> g_source;

} // namespace

std::shared_ptr<KZReachabilitySource> KZReachabilitySource::shared()
{
    QMutexLocker lock(&g_lock);
    if (!g_source) {
        auto *source = new PlatformReachability();
        // The first caller may be any thread, while the timer and the status calls belong to the
        // main thread; without an application object the source stays on its creating thread.
        if (auto *app = QCoreApplication::instance(); app && source->thread() != app->thread())
            source->moveToThread(app->thread());
        // deleteLater lets the object be destroyed by its own thread's event loop, whichever
        // thread drops the last reference.
        g_source.reset(source, [](KZReachabilitySource *s) { s->deleteLater(); });
    }
    return g_source;
}

void KZReachabilitySource::setShared(std::shared_ptr<KZReachabilitySource> source)
{
    QMutexLocker lock(&g_lock);
    // Monitors already watching keep their source alive through their own shared pointers; only
    // later shared() calls see the new one.
    g_source = std::move(source);
}
