/*
 * Watches Wi-Fi and internet reachability through two monitors owned by one process-wide object.
 * It reposts each change as a network-state notification carrying the reporting monitor's status.
 * No notification comes until startListening runs; stopListening cuts both connections and stops
 * the monitors.
 */
#include "HTNetwork.h"

#include "NetNotifications.h"
#include "NotificationCenter.h"

#include <QCoreApplication>

HTNetwork &HTNetwork::sharedInstance()
{
    // A function-local static is initialised once even if threads race. The object is moved to the
    // main thread so its slots run there, and it is never deleted.
    static HTNetwork *instance = [] {
        auto *network = new HTNetwork();
        if (auto *app = QCoreApplication::instance(); app && network->thread() != app->thread())
            network->moveToThread(app->thread());
        return network;
    }();
    return *instance;
}

HTNetwork::HTNetwork()
    : m_wifi(new KZReachability(KZReachability::Kind::LocalWiFi, this)),
      m_carrier(new KZReachability(KZReachability::Kind::Internet, this))
{}

bool HTNetwork::isNetworkAvailable()
{
    // Uses temporary monitors, so this works before or without the shared instance.
    const KZReachability internet(KZReachability::Kind::Internet);
    const KZReachability wifi(KZReachability::Kind::LocalWiFi);
    return internet.currentReachabilityStatus() != 0 || wifi.currentReachabilityStatus() != 0;
}

bool HTNetwork::instanceNetworkAvailable() const
{
    return m_carrier->currentReachabilityStatus() != 0 || m_wifi->currentReachabilityStatus() != 0;
}

int HTNetwork::whichNet() const
{
    return m_carrier->currentReachabilityStatus();
}

void HTNetwork::startListening()
{
    // UniqueConnection keeps repeated startListening calls from posting each change twice.
    connect(m_wifi, &KZReachability::reachabilityChanged, this, &HTNetwork::reachabilityChanged, Qt::UniqueConnection);
    connect(m_carrier, &KZReachability::reachabilityChanged, this, &HTNetwork::reachabilityChanged,
            Qt::UniqueConnection);
    m_wifi->startNotifier();
    m_carrier->startNotifier();
}

void HTNetwork::stopListening()
{
    disconnect(m_wifi, &KZReachability::reachabilityChanged, this, &HTNetwork::reachabilityChanged);
    disconnect(m_carrier, &KZReachability::reachabilityChanged, this, &HTNetwork::reachabilityChanged);
    m_wifi->stopNotifier();
    m_carrier->stopNotifier();
}

void HTNetwork::reachabilityChanged()
{
    // The status of the monitor that reported.
    const auto *monitor = qobject_cast<KZReachability *>(sender());
    // There is no sender when this is called directly rather than from a monitor's signal.
    if (!monitor)
        return;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(NetNotifications::kNetworkStateChanged),
                                                             QVariant(qint32(monitor->currentReachabilityStatus())));
}
