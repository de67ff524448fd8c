#pragma once

#include "VeskClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Keeps the secure tunnel to the gateways of the nodes that need one: opens
// it, looks up the local ports it grants and writes them into GlobalData,
// and opens it again 2 s after it drops. Owned by the application delegate;
// main thread. Host names are resolved on a detached thread, never on the
// main thread, and quitting does not wait for it; dotted addresses need no
// lookup and are used at once.
class KZTunnelSupervisor : public QObject {
    Q_OBJECT
public:
    static constexpr int kReconnectMilliseconds = 2000;
    static constexpr int kPortLookupMilliseconds = 1000;
    // Port lookups after one connect before giving up until the next one.
    static constexpr int kPortLookupLimit = 60;

    // A host name's first IPv4 address, dotted; none when it has none. Runs
    // on a detached thread that may outlive the app, and may block.
    using Resolver = std::function<std::optional<QString>(const QString &host)>;
    // An empty resolver restores the system's. Main thread, no lookup running.
    static void setResolver(Resolver resolver);

    explicit KZTunnelSupervisor(QObject *parent = nullptr);
    // Stops a running tunnel; its reports after this are dropped.
    ~KZTunnelSupervisor() override;

    void connectTunnel();
    // Looks the local ports up a second later, again each second until found.
    void schedulePortLookup();
    void disconnectTunnel();
    // The tunnel has dropped: connect again 2 s later.
    void onDisconnect(int code);

    VeskClient *client() const { return m_client.get(); }
    QString address() const { return m_address; }
    QString port() const { return m_port; }
    bool connected() const { return m_connected; }

    // Run a pending timer's work now (tests); false when none is pending.
    bool firePortTimer();
    bool fireReconnectTimer();

private:
    using Resolved = QList<std::optional<QString>>;
    // Calls done on the main thread with one address per name: at once when
    // every name is a dotted address, else after a lookup on a detached
    // thread (dropped when we are gone by then).
    void resolve(const QStringList &names, std::function<void(const Resolved &)> done);
    void connectTo(const QStringList &gateways, const QStringList &ports, const Resolved &addresses);
    void lookUpPorts();
    void takePorts(bool current, bool headOffice, const Resolved &addresses);
    void reconnect();

    // Tunnel reports reach us through a relay the client holds weakly, so
    // none outlives us.
    std::shared_ptr<VeskClientDelegate> m_reports;
    // Shared with the lookup threads; closed when we go, so that a lookup
    // ending later posts nothing.
    struct LookupGate {
        std::mutex mutex;
        bool open = true;
    };
    const std::shared_ptr<LookupGate> m_lookupGate;
    std::unique_ptr<VeskClient> m_client;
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
