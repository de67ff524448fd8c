/*
 * Keeps a secure tunnel to the gateway of each of two nodes, the current node and the head-office
 * node, each with its own Link state. connectTunnel starts or stops each link according to its
 * node's needSafeConnect flag. connectLink resolves the gateway name, connectTo starts the client,
 * and a single-shot port timer then asks, repeatedly, which local port the tunnel grants for the
 * node's app address. This continues until a port is granted or portLookupLimit() lookups have
 * failed. A granted port is written to GlobalData and KZTunnelRoute. A drop, relayed from the
 * client's queue to the main thread, marks the route lost and schedules reconnect with a doubling,
 * capped and jittered delay. Each link's round counter makes the answers of superseded gateway
 * lookups be ignored.
 */
#include "KZTunnelSupervisor.h"

#include "AppHttpClient.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZShellTimers.h"
#include "KZTunnelRoute.h"
#include "Logging.h"
#include "tlsclient.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <sys/socket.h>

namespace {

// Brings a node's tunnel reports from its queue to the supervisor on the
// main thread; a report after the supervisor is gone is dropped.
class TunnelReportRelay : public VeskClientDelegate {
public:
    // One relay exists per link; the report function already has its node bound in, so the relay
    // only needs the code.
    TunnelReportRelay(KZTunnelSupervisor *owner, std::function<void(KZTunnelSupervisor *, int)> report)
        : m_owner(owner), m_report(std::move(report))
    {}
    // Called on the client's queue. Posting to the main thread keeps linkDropped off that queue.
    // The owner is checked after the hop because the supervisor may be destroyed in between.
    void onSSLDisconnectWithError(int code) override
    {
        DispatchQueue::mainAsync([owner = m_owner, report = m_report, code] {
            if (owner)
                report(owner, code);
        });
    }

private:
    const QPointer<KZTunnelSupervisor> m_owner;
    const std::function<void(KZTunnelSupervisor *, int)> m_report;
};

// The code of an attempt that did not reach a gateway, as the tunnel reports it.
constexpr int kUnreachedCode = 5001;

// The three settings are shared at file scope by every supervisor. A value of zero or less means
// the built-in constant is used instead.
int g_lookupTimeout = 0;
int g_backoffFirst = 0;
int g_backoffLimit = 0;

// QHostAddress also accepts IPv6 text, hence the protocol check. Only a literal IPv4 address skips
// the lookup in resolve.
bool isDottedIPv4(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

// The timer is parented to the owner, so it is deleted with the supervisor. It is returned
// stopped.
QTimer *singleShotTimer(QObject *owner, int milliseconds)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(milliseconds);
    return timer;
}

// Addresses compared as sets: a resolver may give them in another order each time.
QString sortedAddresses(const QString &text)
{
    QStringList addresses = text.split(QLatin1Char(','));
    addresses.sort();
    return addresses.join(QLatin1Char(','));
}

const KZNodeDirectoryModel &nodeModel(KZTunnelSupervisor::Node node)
{
    const GlobalData &state = GlobalData::shareInstance();
    // CurrentNode maps to currentNode and any other value to qnServerCode. A reference into the
    // singleton is returned, so later changes to GlobalData are seen.
    return node == KZTunnelSupervisor::CurrentNode ? state.currentNode : state.qnServerCode;
}

// Loops over this array go through the current node first, and so does the output of address() and
// port().
constexpr std::array<KZTunnelSupervisor::Node, 2> kNodes{KZTunnelSupervisor::CurrentNode,
                                                         KZTunnelSupervisor::HeadOfficeNode};

} // namespace

KZTunnelSupervisor::KZTunnelSupervisor(QObject *parent) : QObject(parent)
{
    for (Node node : kNodes)
        m_links[node].reports = std::make_shared<TunnelReportRelay>(
            this, [node](KZTunnelSupervisor *owner, int code) { owner->linkDropped(node, code); });
}

KZTunnelSupervisor::~KZTunnelSupervisor()
{
    // Pending lookups are cancelled first, so no callback that captured this runs after
    // destruction. A client is told to disconnect only while its link counts as connected.
    for (Link &link : m_links) {
        for (const HostLookup::PendingLookup &lookup : link.gatewayLookups)
            HostLookup::cancel(lookup);
        for (const HostLookup::PendingLookup &lookup : link.portLookups)
            HostLookup::cancel(lookup);
        link.reports.reset();
        if (link.client && link.connected)
            link.client->disconnectFromVeskServer();
        link.client.reset();
    }
}

int KZTunnelSupervisor::portLookupLimit()
{
    // The connect and the handshake share one time-out, and the log-in
    // answer has as long again; then a margin for the lookups themselves.
    const int longest = 2 * tls_default_timeout_ms() + 10000;
    return (longest + kPortLookupMilliseconds - 1) / kPortLookupMilliseconds;
}

void KZTunnelSupervisor::setLookupTimeout(int milliseconds)
{
    g_lookupTimeout = milliseconds;
}

void KZTunnelSupervisor::setBackoff(int firstMilliseconds, int limitMilliseconds)
{
    g_backoffFirst = firstMilliseconds;
    g_backoffLimit = limitMilliseconds;
}

VeskClient *KZTunnelSupervisor::client() const
{
    const Link &current = m_links[CurrentNode];
    // The current node's client if it was ever created, otherwise the head-office one, which may
    // be null.
    return current.client ? current.client.get() : m_links[HeadOfficeNode].client.get();
}

QString KZTunnelSupervisor::address() const
{
    // Only links that are wanted and have a known address are included, separated by ';'. Each
    // part may itself be a ','-separated list from connectTo. port() filters the same way, so the
    // two strings line up part for part.
    QStringList addresses;
    for (const Link &link : m_links)
        if (link.wanted && !link.address.isEmpty())
            addresses.append(link.address);
    return addresses.join(QLatin1Char(';'));
}

QString KZTunnelSupervisor::port() const
{
    QStringList ports;
    for (const Link &link : m_links)
        if (link.wanted && !link.address.isEmpty())
            ports.append(link.port);
    return ports.join(QLatin1Char(';'));
}

bool KZTunnelSupervisor::connected() const
{
    return m_links[CurrentNode].connected || m_links[HeadOfficeNode].connected;
}

void KZTunnelSupervisor::resolve(QList<HostLookup::PendingLookup> &pending, const QStringList &names,
                                 std::function<void(const Resolved &)> done)
{
    // What still waits for an older question is dropped; a lookup of the
    // same name goes on and is shared, until it outlasts the time-out.
    for (const HostLookup::PendingLookup &lookup : pending)
        HostLookup::cancel(lookup);
    pending.clear();
    struct Batch {
        Resolved resolved;
        qsizetype left = 0;
        std::function<void(const Resolved &)> done;
    };
    // The batch is shared with every lookup callback, so it lives until the last answer arrives.
    // done receives one address list and one failure text per name, in the order of names.
    auto batch = std::make_shared<Batch>();
    batch->done = std::move(done);
    batch->resolved.addresses.resize(names.size());
    batch->resolved.failures.resize(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (isDottedIPv4(names[i]))
            batch->resolved.addresses[i] = QStringList{names[i]};
        else
            ++batch->left;
    }
    // With only literal addresses, done runs synchronously, before resolve returns.
    if (batch->left == 0) {
        batch->done(batch->resolved);
        return;
    }
    const std::chrono::milliseconds timeout(g_lookupTimeout > 0 ? g_lookupTimeout : kLookupMilliseconds);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (isDottedIPv4(names[i]))
            continue;
        pending.append(HostLookup::lookUp(
            this, names[i].toStdString(), AF_INET, timeout, [batch, i](const HostLookup::Answer &answer) {
                for (const HostLookup::Address &address : answer.addresses)
                    if (const std::string dotted = HostLookup::dottedIPv4(address); !dotted.empty())
                        batch->resolved.addresses[i].append(QString::fromStdString(dotted));
                if (batch->resolved.addresses[i].isEmpty())
                    batch->resolved.failures[i] = QString::fromStdString(answer.reason());
                // left counts only the names that were looked up, so done runs once, after the
                // last of them answers.
                if (--batch->left == 0)
                    batch->done(batch->resolved);
            }));
    }
}

void KZTunnelSupervisor::connectTunnel()
{
    const GlobalData &state = GlobalData::shareInstance();
    const bool current = state.currentNode.needSafeConnect;
    const bool headOffice = state.qnServerCode.needSafeConnect;
    // When neither node needs the tunnel, the function returns here, before the loop.
    if (current && headOffice)
        KZLOG_INFO("{}", "双节点安全连接");
    else if (current)
        KZLOG_INFO("{}", "当前节点安全连接");
    else if (headOffice)
        KZLOG_INFO("{}", "岚枫节点安全连接");
    else
        return;
    for (Node node : kNodes) {
        Link &link = m_links[node];
        if (nodeModel(node).needSafeConnect) {
            connectLink(node);
            continue;
        }
        // The node no longer asks for it: its tunnel stops for good.
        link.wanted = false;
        ++link.round;
        if (link.reconnectTimer)
            link.reconnectTimer->stop();
        if (link.portTimer)
            link.portTimer->stop();
        if (link.client && link.client->bSSLConnect()) {
            KZLOG_INFO("secure tunnel of the {} node no longer needed; stopping it",
                       node == CurrentNode ? "current" : "head-office");
            link.client->disconnectFromVeskServer();
        }
        link.connected = false;
    }
}

void KZTunnelSupervisor::connectLink(Node node)
{
    Link &link = m_links[node];
    // The round is taken now, so an answer is applied only if no newer connectLink or stop has
    // happened for this link since. The gateway and port are captured as they stand at this call.
    link.wanted = true;
    const KZNodeDirectoryModel &model = nodeModel(node);
    const QString gateway = model.safeConnectAddress;
    const QString port = model.safeConnectPort;
    const quint64 round = ++link.round;
    resolve(link.gatewayLookups, {gateway}, [this, node, round, gateway, port](const Resolved &resolved) {
        if (round == m_links[node].round)
            connectTo(node, gateway, port, resolved);
    });
}

void KZTunnelSupervisor::noteFailure(Link &link, const QString &text)
{
    // An identical failure text is only logged at debug level until a different one comes.
    // takePort clears it once a port is granted.
    if (text == link.lastFailure) {
        KZLOG_DEBUG("{}", text);
        return;
    }
    link.lastFailure = text;
    KZLOG_WARN("{}", text);
}

void KZTunnelSupervisor::connectTo(Node node, const QString &gateway, const QString &port, const Resolved &resolved)
{
    Link &link = m_links[node];
    // Only one name was resolved; value(0) gives an empty list when nothing came back.
    const QStringList addresses = resolved.addresses.value(0);
    if (addresses.isEmpty()) {
        // Nothing to hand the tunnel: tried again like a drop.
        noteFailure(link, QStringLiteral("secure gateway %1 has no address (%2); no secure connection")
                              .arg(gateway, resolved.failures.value(0)));
        link.connected = false;
        linkDropped(node, kUnreachedCode);
        return;
    }
    const QString address = addresses.join(QLatin1Char(','));
    if (link.client && link.client->bSSLConnect() &&
        (sortedAddresses(address) != sortedAddresses(link.address) || port != link.port)) {
        // Another node with another gateway: the running tunnel stops, and
        // its drop report connects again to the new one.
        KZLOG_INFO("secure gateway changed from {}:{} to {}:{}; reconnecting", link.address, link.port, address, port);
        // The new address is stored before the disconnect, so address() and port() already report
        // the new gateway.
        link.address = address;
        link.port = port;
        link.client->disconnectFromVeskServer();
        return;
    }
    link.address = address;
    link.port = port;

    KZLOG_INFO("{}", "建立安全连接");
    link.connected = false;
    // The client is created once per link and reused by every later connection of that link.
    if (!link.client)
        link.client = VeskClient::create(link.reports, VeskClient::globalQueue());
    // True here only means the start succeeded, not that the tunnel carries traffic yet.
    link.connected = link.client->connectToVeskServerWithHost(link.address, link.port);
    // The connection is only being made here; it is up once a port is granted.
    if (link.connected && link.client->bSSLConnect()) {
        // The count starts again for each new connection, so every connection gets the full lookup
        // limit.
        link.portLookupCount = 0;
        schedulePortLookup(node);
        return;
    }
    KZLOG_INFO("{}", "安全连接失败");
    // A start that reports its end is retried from that report.
    if (!link.connected)
        linkDropped(node, kUnreachedCode);
}

void KZTunnelSupervisor::schedulePortLookup()
{
    // Restarts the port timer of every wanted link that has a client.
    for (Node node : kNodes)
        if (m_links[node].wanted && m_links[node].client)
            schedulePortLookup(node);
}

void KZTunnelSupervisor::schedulePortLookup(Node node)
{
    Link &link = m_links[node];
    // Created once per link. start() restarts a timer that is already running, so repeated calls
    // delay the next lookup rather than adding more.
    if (!link.portTimer) {
        link.portTimer = singleShotTimer(this, kPortLookupMilliseconds);
        connect(link.portTimer, &QTimer::timeout, this, [this, node] { lookUpPort(node); });
    }
    link.portTimer->start();
}

bool KZTunnelSupervisor::firePortTimer()
{
    bool fired = false;
    // The call comes before "|| fired" so that no link's timer is skipped once an earlier one has
    // fired. The result is true if any timer fired.
    for (Link &link : m_links)
        fired = KZShellTimers::fire(link.portTimer) || fired;
    return fired;
}

void KZTunnelSupervisor::lookUpPort(Node node)
{
    Link &link = m_links[node];
    const KZNodeDirectoryModel &model = nodeModel(node);
    // Returns without rescheduling, which ends the lookups for a node that no longer needs the
    // tunnel or has no client.
    if (!model.needSafeConnect || !link.client)
        return;
    // Kept in portLookups, separate from gatewayLookups, so a port lookup never cancels a pending
    // gateway lookup or the reverse.
    resolve(link.portLookups, {model.appConnectAddress},
            [this, node](const Resolved &resolved) { takePort(node, resolved); });
}

void KZTunnelSupervisor::takePort(Node node, const Resolved &resolved)
{
    Link &link = m_links[node];
    if (!link.client)
        return;
    GlobalData &state = GlobalData::shareInstance();
    const KZNodeDirectoryModel &model = nodeModel(node);
    // The port granted for the first address the lookup found; -1 when none.
    int port = -1;
    const QStringList addresses = resolved.addresses.value(0);
    if (addresses.isEmpty())
        KZLOG_WARN("Get IP with host name({}) failed!", model.appConnectAddress);
    else
        port = link.client->queryLocalPortFromAddress(addresses.first(), model.appConnectPort);
    // Looked up each second while the gateway is down: said once per change.
    const bool changed = link.loggedPort != port;
    link.loggedPort = port;
    if (node == CurrentNode) {
        state.currentSafePort = port;
        KZTunnelRoute::granted(state.currentNode.appConnectAddress, state.currentNode.appConnectPort, port);
        if (changed)
            KZLOG_INFO("当前节点Port：{}", port);
    } else {
        state.qnSafePort = port;
        KZTunnelRoute::granted(state.qnServerCode.appConnectAddress, state.qnServerCode.appConnectPort, port);
        if (changed)
            KZLOG_INFO("岚枫节点Port：{}", port);
    }
    // Only a positive port counts as granted; 0 and -1 both lead to another lookup. Resetting
    // failures makes the next drop start its back-off again from the first delay.
    if (port > 0) {
        // This node's requests can go through its tunnel now, whatever the
        // other node's does.
        link.failures = 0;
        link.lastFailure.clear();
        link.lastDropCode = 0;
        KZLOG_INFO("{}", "安全连接成功");
        AppHttpClient::destoryAllInstance();
        return;
    }
    // After the limit, lookups stop until connectTo starts a new connection and resets the count.
    if (++link.portLookupCount >= portLookupLimit()) {
        KZLOG_WARN("secure tunnel granted no local port after {} lookups; giving up until it connects again",
                   link.portLookupCount);
        return;
    }
    schedulePortLookup(node);
}

void KZTunnelSupervisor::disconnectTunnel()
{
    bool any = false;
    // Only links that count as connected are disconnected. Their wanted flag and timers are left
    // as they are, so a drop report may still schedule a reconnect.
    for (Link &link : m_links) {
        if (link.connected && link.client) {
            any = true;
            KZLOG_INFO("{}", "断开连接。");
            link.connected = false;
            link.client->disconnectFromVeskServer();
        }
    }
    if (!any)
        KZLOG_INFO("{}", "安全连接未建立或已断开。");
}

void KZTunnelSupervisor::onDisconnect(int code)
{
    // The one code is applied to every node that still needs a tunnel.
    for (Node node : kNodes)
        if (nodeModel(node).needSafeConnect)
            linkDropped(node, code);
}

void KZTunnelSupervisor::linkDropped(Node node, int code)
{
    Link &link = m_links[node];
    const KZNodeDirectoryModel &model = nodeModel(node);
    if (!model.needSafeConnect)
        return;
    // Until a port is granted again, the node's requests wait or fail with this.
    KZTunnelRoute::lost(model.appConnectAddress, model.appConnectPort,
                        QStringLiteral("the secure connection is down (error %1)").arg(code));
    // Worked example with first = 1000 and limit = 60000: after three earlier failures, the delay
    // doubles 1000→2000→4000→8000. Doubling stops once delay reaches the limit, and the clamp caps
    // any overshoot.
    const int first = g_backoffFirst > 0 ? g_backoffFirst : kReconnectMilliseconds;
    const int limit = g_backoffLimit > 0 ? g_backoffLimit : kReconnectLimitMilliseconds;
    qint64 delay = first;
    for (int i = 0; i < link.failures && delay < limit; ++i)
        delay *= 2;
    delay = std::min<qint64>(delay, limit);
    // Devices that lost their gateways together do not come back in step.
    delay += QRandomGenerator::global()->bounded(delay / 4 + 1);
    ++link.failures;
    if (!link.reconnectTimer) {
        // The interval set here is overwritten below for each drop.
        link.reconnectTimer = singleShotTimer(this, first);
        connect(link.reconnectTimer, &QTimer::timeout, this, [this, node] { reconnect(node); });
    }
    // Kept for reconnect, which uses it to log the code and to compare it with the previous one.
    link.dropCode = code;
    link.reconnectTimer->setInterval(static_cast<int>(delay));
    link.reconnectTimer->start();
}

bool KZTunnelSupervisor::fireReconnectTimer()
{
    bool fired = false;
    // As in firePortTimer, every link's timer is given the chance to fire, and the result is true
    // if any did.
    for (Link &link : m_links)
        fired = KZShellTimers::fire(link.reconnectTimer) || fired;
    return fired;
}

bool KZTunnelSupervisor::reconnectPending() const
{
    for (const Link &link : m_links)
        if (link.reconnectTimer && link.reconnectTimer->isActive())
            return true;
    return false;
}

int KZTunnelSupervisor::reconnectDelay(Node node) const
{
    const Link &link = m_links[node];
    // The interval including jitter while a reconnect waits; -1 when none is pending.
    return link.reconnectTimer && link.reconnectTimer->isActive() ? link.reconnectTimer->interval() : -1;
}

void KZTunnelSupervisor::reconnect(Node node)
{
    Link &link = m_links[node];
    // A node that no longer needs the tunnel is not reconnected, and no further timer is started
    // for it.
    if (!nodeModel(node).needSafeConnect)
        return;
    // The same end again and again is said once.
    if (link.dropCode != link.lastDropCode || link.failures <= 1)
        KZLOG_INFO("正在重新进行安全连接... 请稍等，error:{}", link.dropCode);
    else
        KZLOG_DEBUG("正在重新进行安全连接... 请稍等，error:{}", link.dropCode);
    link.lastDropCode = link.dropCode;
    // connectLink starts a new round, so any gateway answer still pending from the previous
    // attempt is ignored.
    connectLink(node);
}
