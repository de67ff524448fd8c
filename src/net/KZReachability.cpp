/*
 * Wraps the shared reachability source for one kind of link: the status is read from the source on
 * demand, and while the notifier runs it relays the source's changed signal and counts as one
 * watcher.
 */
#include "KZReachability.h"

KZReachability::KZReachability(Kind kind, QObject *parent) : QObject(parent), m_kind(kind) {}

KZReachability::~KZReachability()
{
    stopNotifier();
}

int KZReachability::currentReachabilityStatus() const
{
    const auto source = KZReachabilitySource::shared();
    return m_kind == Kind::Internet ? source->internetStatus() : source->localWiFiStatus();
}

void KZReachability::startNotifier()
{
    if (m_watched)
        return;
    m_watched = KZReachabilitySource::shared();
    connect(m_watched.get(), &KZReachabilitySource::changed, this, &KZReachability::reachabilityChanged);
    m_watched->startWatching();
}

void KZReachability::stopNotifier()
{
    if (!m_watched)
        return;
    // Disconnecting before stopWatching keeps late change reports from reaching this object; the
    // destructor runs this too.
    disconnect(m_watched.get(), nullptr, this, nullptr);
    m_watched->stopWatching();
    m_watched.reset();
}
