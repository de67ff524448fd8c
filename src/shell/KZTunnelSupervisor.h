#pragma once

#include "HostLookup.h"
#include "VeskClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// Keeps the secure tunnel to the gateways of the nodes that need one: opens
// it, looks up the local ports it grants and writes them into GlobalData,
// and opens it again 2 s after it drops, or after an attempt that did not
// reach a gateway (a lookup that failed or timed out, no address, a start
// that failed). Owned by the application delegate; main thread. Host names
// are resolved off the main thread, and quitting does not wait for it; a
// gateway's name gives the tunnel all its IPv4 addresses to try; dotted
// addresses need no lookup and are used at once.
class KZTunnelSupervisor : public QObject {
    Q_OBJECT
public:
    static constexpr int kReconnectMilliseconds = 2000;
    static constexpr int kPortLookupMilliseconds = 1000;
    // Port lookups after one connect before giving up until the next one.
    static constexpr int kPortLookupLimit = 60;
    // How long a name may take to resolve before the attempt counts as failed.
    static constexpr int kLookupMilliseconds = 15000;

    // Tests shorten the lookup time; 0 restores kLookupMilliseconds.
    static void setLookupTimeout(int milliseconds);

    explicit KZTunnelSupervisor(QObject *parent = nullptr);
    // Stops a running tunnel; its reports after this are dropped.
    ~KZTunnelSupervisor() override;

    void connectTunnel();
    // Looks the local ports up a second later, again each second until found.
    void schedulePortLookup();
    void disconnectTunnel();
    // The tunnel has dropped, or an attempt failed: connect again 2 s later.
    void onDisconnect(int code);

    VeskClient *client() const { return m_client.get(); }
    QString address() const { return m_address; }
    QString port() const { return m_port; }
    bool connected() const { return m_connected; }

    // Run a pending timer's work now (tests); false when none is pending.
    bool firePortTimer();
    bool fireReconnectTimer();
    bool reconnectPending() const { return m_reconnectTimer && m_reconnectTimer->isActive(); }

private:
    // Per name, its IPv4 addresses in the resolver's order (empty: none),
    // and why there are none.
    struct Resolved {
        QList<QStringList> addresses;
        QStringList failures;
    };
    // Calls done on the main thread: at once when every name is a dotted
    // address, else once every lookup has answered or timed out. A new call
    // of the same kind drops the calls still waiting.
    enum class LookupKind { Gateways, Ports };
    void resolve(LookupKind kind, const QStringList &names, std::function<void(const Resolved &)> done);
    void connectTo(const QStringList &gateways, const QStringList &ports, const Resolved &resolved);
    void lookUpPorts();
    void takePorts(bool current, bool headOffice, const Resolved &resolved);
    void reconnect();

    // Tunnel reports reach us through a relay the client holds weakly, so
    // none outlives us.
    std::shared_ptr<VeskClientDelegate> m_reports;
    std::unique_ptr<VeskClient> m_client;
    QList<HostLookup::PendingLookup> m_lookups[2];
    QString m_address;
    QString m_port;
    bool m_connected = false;
    QPointer<QTimer> m_portTimer;
    QPointer<QTimer> m_reconnectTimer;
    int m_portLookups = 0;
    int m_dropCode = 0;
    // Each connect counts up; a lookup finishing for an older one is dropped.
    quint64 m_connectRound = 0;
};
