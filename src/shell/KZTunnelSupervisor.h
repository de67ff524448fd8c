#pragma once

#include "HostLookup.h"
#include "VeskClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// Keeps the secure tunnels to the gateways of the nodes that need one: opens
// them, looks up the local ports they grant and writes them into GlobalData,
// and opens a tunnel again after it drops, or after an attempt that did not
// reach its gateway (a lookup that failed or timed out, no address, a start
// that failed). Each node has a tunnel of its own, so a gateway that fails
// keeps no other node's tunnel down. Retries back off: 2 s after the first
// failure, doubling to about a minute, with a jitter, and back to 2 s once
// the tunnel grants its port. Owned by the application delegate; main
// thread. Host names are resolved off the main thread, and quitting does not
// wait for it; a gateway's name gives the tunnel all its IPv4 addresses to
// try; dotted addresses need no lookup and are used at once.
class KZTunnelSupervisor : public QObject {
    Q_OBJECT
public:
    enum Node { CurrentNode = 0, HeadOfficeNode = 1 };

    // The first retry; each failure in a row doubles it, up to the limit. A
    // random quarter more is added to each.
    static constexpr int kReconnectMilliseconds = 2000;
    static constexpr int kReconnectLimitMilliseconds = 60000;
    static constexpr int kPortLookupMilliseconds = 1000;
    // How long a name may take to resolve before the attempt counts as failed.
    static constexpr int kLookupMilliseconds = 15000;

    // Port lookups after one connect before giving up until the next one:
    // enough for the longest connect, handshake and log-in the settings allow.
    static int portLookupLimit();

    // Tests shorten the lookup time; 0 restores kLookupMilliseconds.
    static void setLookupTimeout(int milliseconds);
    // Tests shorten the back-off; 0 restores the defaults.
    static void setBackoff(int firstMilliseconds, int limitMilliseconds);

    explicit KZTunnelSupervisor(QObject *parent = nullptr);
    // Stops the running tunnels; their reports after this are dropped.
    ~KZTunnelSupervisor() override;

    // Opens the tunnel of each node that needs one; a node that no longer
    // needs its tunnel has it stopped.
    void connectTunnel();
    // Looks the local ports up a second later, again each second until found.
    void schedulePortLookup();
    void disconnectTunnel();
    // The tunnels have dropped, or an attempt failed: each node that needs
    // a tunnel connects again after its back-off.
    void onDisconnect(int code);

    // The current node's tunnel client (else the head office's), none before
    // the first connect.
    VeskClient *client() const;
    VeskClient *client(Node node) const { return m_links[node].client.get(); }
    // The gateway addresses and ports handed to the tunnels: the current
    // node's first, joined by ";".
    QString address() const;
    QString port() const;
    // Whether the last attempt of any node's tunnel started it.
    bool connected() const;
    bool connected(Node node) const { return m_links[node].connected; }

    // Run the pending timers' work now (tests); false when none is pending.
    bool firePortTimer();
    bool fireReconnectTimer();
    bool reconnectPending() const;
    // The wait of a node's pending reconnect in milliseconds; -1 when none.
    int reconnectDelay(Node node) const;

private:
    // Per name, its IPv4 addresses in the resolver's order (empty: none),
    // and why there are none.
    struct Resolved {
        QList<QStringList> addresses;
        QStringList failures;
    };
    // One node's tunnel.
    struct Link {
        // Its reports reach us through a relay the client holds weakly, so
        // none outlives us.
        std::shared_ptr<VeskClientDelegate> reports;
        std::unique_ptr<VeskClient> client;
        QList<HostLookup::PendingLookup> gatewayLookups;
        QList<HostLookup::PendingLookup> portLookups;
        QString address;
        QString port;
        bool connected = false;
        // The node needs it: a drop is followed by a reconnect.
        bool wanted = false;
        QPointer<QTimer> portTimer;
        QPointer<QTimer> reconnectTimer;
        int portLookupCount = 0;
        int dropCode = 0;
        // Attempts in a row that did not get the tunnel's port.
        int failures = 0;
        // The failure last logged, so that a repeated one is logged once.
        QString lastFailure;
        int lastDropCode = 0;
        // The port last logged: a lookup that finds the same is not logged.
        std::optional<int> loggedPort;
        // Each connect counts up; a lookup finishing for an older one is dropped.
        quint64 round = 0;
    };

    // done runs on the main thread: at once when every name is a dotted
    // address, else once every lookup has answered or timed out. A new call
    // with the same pending list drops the calls still waiting on it.
    void resolve(QList<HostLookup::PendingLookup> &pending, const QStringList &names,
                 std::function<void(const Resolved &)> done);
    void connectLink(Node node);
    void connectTo(Node node, const QString &gateway, const QString &port, const Resolved &resolved);
    void schedulePortLookup(Node node);
    void lookUpPort(Node node);
    void takePort(Node node, const Resolved &resolved);
    void linkDropped(Node node, int code);
    void reconnect(Node node);
    // Logs a failure unless it is the one logged last for this node.
    void noteFailure(Link &link, const QString &text);

    std::array<Link, 2> m_links;
};
