#include "KZTunnelSupervisor.h"

#include "AppHttpClient.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZShellTimers.h"
#include "KZTunnelRoute.h"
#include "Logging.h"

#include <QHostAddress>

#include <sys/socket.h>

namespace {

// Brings the tunnel's reports from its queue to the supervisor on the main
// thread; a report after the supervisor is gone is dropped.
class TunnelReportRelay : public VeskClientDelegate {
public:
    explicit TunnelReportRelay(KZTunnelSupervisor *owner) : m_owner(owner) {}
    void onSSLDisconnectWithError(int code) override
    {
        DispatchQueue::mainAsync([owner = m_owner, code] {
            if (owner)
                owner->onDisconnect(code);
        });
    }

private:
    const QPointer<KZTunnelSupervisor> m_owner;
};

// The code of an attempt that did not reach a gateway, as the tunnel reports it.
constexpr int kUnreachedCode = 5001;

int g_lookupTimeout = 0;

bool isDottedIPv4(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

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
    QStringList gateways = text.split(QLatin1Char(';'));
    for (QString &gateway : gateways) {
        QStringList addresses = gateway.split(QLatin1Char(','));
        addresses.sort();
        gateway = addresses.join(QLatin1Char(','));
    }
    return gateways.join(QLatin1Char(';'));
}

} // namespace

KZTunnelSupervisor::KZTunnelSupervisor(QObject *parent)
    : QObject(parent), m_reports(std::make_shared<TunnelReportRelay>(this))
{}

KZTunnelSupervisor::~KZTunnelSupervisor()
{
    for (const auto &lookups : m_lookups)
        for (const HostLookup::PendingLookup &lookup : lookups)
            HostLookup::cancel(lookup);
    m_reports.reset();
    if (m_client && m_connected)
        m_client->disconnectFromVeskServer();
    m_client.reset();
}

void KZTunnelSupervisor::setLookupTimeout(int milliseconds)
{
    g_lookupTimeout = milliseconds;
}

void KZTunnelSupervisor::resolve(LookupKind kind, const QStringList &names, std::function<void(const Resolved &)> done)
{
    QList<HostLookup::PendingLookup> &pending = m_lookups[kind == LookupKind::Gateways ? 0 : 1];
    // What still waits for an older question is dropped; a lookup of the
    // same name goes on and is shared.
    for (const HostLookup::PendingLookup &lookup : pending)
        HostLookup::cancel(lookup);
    pending.clear();
    struct Batch {
        Resolved resolved;
        qsizetype left = 0;
        std::function<void(const Resolved &)> done;
    };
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
                if (--batch->left == 0)
                    batch->done(batch->resolved);
            }));
    }
}

void KZTunnelSupervisor::connectTunnel()
{
    const GlobalData &state = GlobalData::shareInstance();
    const KZNodeDirectoryModel &current = state.currentNode;
    const KZNodeDirectoryModel &headOffice = state.qnServerCode;
    QList<const KZNodeDirectoryModel *> nodes;
    if (current.needSafeConnect && headOffice.needSafeConnect)
        KZLOG_INFO("{}", "双节点安全连接");
    else if (current.needSafeConnect)
        KZLOG_INFO("{}", "当前节点安全连接");
    else if (headOffice.needSafeConnect)
        KZLOG_INFO("{}", "岚枫节点安全连接");
    else
        return;
    if (current.needSafeConnect)
        nodes.append(&current);
    if (headOffice.needSafeConnect)
        nodes.append(&headOffice);

    QStringList gateways;
    QStringList ports;
    for (const KZNodeDirectoryModel *node : nodes) {
        gateways.append(node->safeConnectAddress);
        ports.append(node->safeConnectPort);
    }
    const quint64 round = ++m_connectRound;
    resolve(LookupKind::Gateways, gateways, [this, round, gateways, ports](const Resolved &resolved) {
        if (round == m_connectRound)
            connectTo(gateways, ports, resolved);
    });
}

void KZTunnelSupervisor::connectTo(const QStringList &gateways, const QStringList &ports, const Resolved &resolved)
{
    QStringList addresses;
    for (qsizetype i = 0; i < gateways.size(); ++i) {
        if (resolved.addresses.value(i).isEmpty()) {
            // Nothing to hand the tunnel for this gateway: tried again like a drop.
            KZLOG_WARN("secure gateway {} has no address ({}); no secure connection", gateways[i],
                       resolved.failures.value(i));
            KZLOG_INFO("{}", "安全连接失败");
            m_connected = false;
            onDisconnect(kUnreachedCode);
            return;
        }
        addresses.append(resolved.addresses[i].join(QLatin1Char(',')));
    }
    const QString address = addresses.join(QLatin1Char(';'));
    const QString port = ports.join(QLatin1Char(';'));
    if (m_client && m_client->bSSLConnect() &&
        (sortedAddresses(address) != sortedAddresses(m_address) || port != m_port)) {
        // Another node with other gateways: the running tunnel stops, and its
        // drop report connects again to the new ones.
        KZLOG_INFO("secure gateways changed from {} to {}; reconnecting", m_address, address);
        m_address = address;
        m_port = port;
        m_client->disconnectFromVeskServer();
        return;
    }
    m_address = address;
    m_port = port;

    KZLOG_INFO("{}", "建立安全连接");
    m_connected = false;
    if (!m_client)
        m_client = VeskClient::create(m_reports, VeskClient::globalQueue());
    m_connected = m_client->connectToVeskServerWithHost(m_address, m_port);
    // The connection is only being made here; it is up once a port is granted.
    if (m_connected && m_client->bSSLConnect()) {
        m_portLookups = 0;
        schedulePortLookup();
        return;
    }
    KZLOG_INFO("{}", "安全连接失败");
    // A start that reports its end is retried from that report.
    if (!m_connected)
        onDisconnect(kUnreachedCode);
}

void KZTunnelSupervisor::schedulePortLookup()
{
    if (!m_portTimer) {
        m_portTimer = singleShotTimer(this, kPortLookupMilliseconds);
        connect(m_portTimer, &QTimer::timeout, this, &KZTunnelSupervisor::lookUpPorts);
    }
    m_portTimer->start();
}

bool KZTunnelSupervisor::firePortTimer()
{
    return KZShellTimers::fire(m_portTimer);
}

void KZTunnelSupervisor::lookUpPorts()
{
    GlobalData &state = GlobalData::shareInstance();
    const bool current = state.currentNode.needSafeConnect;
    const bool headOffice = state.qnServerCode.needSafeConnect;
    if ((!current && !headOffice) || !m_client)
        return;
    QStringList names;
    if (current)
        names.append(state.currentNode.appConnectAddress);
    if (headOffice)
        names.append(state.qnServerCode.appConnectAddress);
    resolve(LookupKind::Ports, names,
            [this, current, headOffice](const Resolved &resolved) { takePorts(current, headOffice, resolved); });
}

void KZTunnelSupervisor::takePorts(bool current, bool headOffice, const Resolved &resolved)
{
    if (!m_client)
        return;
    GlobalData &state = GlobalData::shareInstance();
    // The port granted for the first address the lookup found; -1 when none.
    auto localPort = [&](qsizetype index, const KZNodeDirectoryModel &node) {
        const QStringList addresses = resolved.addresses.value(index);
        if (addresses.isEmpty()) {
            KZLOG_WARN("Get IP with host name({}) failed!", node.appConnectAddress);
            return -1;
        }
        return m_client->queryLocalPortFromAddress(addresses.first(), node.appConnectPort);
    };
    bool found = true;
    qsizetype index = 0;
    if (current) {
        const int port = localPort(index++, state.currentNode);
        state.currentSafePort = port;
        KZTunnelRoute::granted(state.currentNode.appConnectAddress, state.currentNode.appConnectPort, port);
        KZLOG_INFO("当前节点Port：{}", port);
        found = found && port > 0;
    }
    if (headOffice) {
        const int port = localPort(index++, state.qnServerCode);
        state.qnSafePort = port;
        KZTunnelRoute::granted(state.qnServerCode.appConnectAddress, state.qnServerCode.appConnectPort, port);
        KZLOG_INFO("岚枫节点Port：{}", port);
        found = found && port > 0;
    }
    if (found) {
        KZLOG_INFO("{}", "安全连接成功");
        AppHttpClient::destoryAllInstance();
        return;
    }
    if (++m_portLookups >= kPortLookupLimit) {
        KZLOG_WARN("secure tunnel granted no local port after {} lookups; giving up until it connects again",
                   m_portLookups);
        return;
    }
    schedulePortLookup();
}

void KZTunnelSupervisor::disconnectTunnel()
{
    if (m_connected && m_client) {
        KZLOG_INFO("{}", "断开连接。");
        m_connected = false;
        m_client->disconnectFromVeskServer();
    } else {
        KZLOG_INFO("{}", "安全连接未建立或已断开。");
    }
}

void KZTunnelSupervisor::onDisconnect(int code)
{
    // Until a port is granted again, the nodes' requests wait or fail with this.
    const GlobalData &state = GlobalData::shareInstance();
    for (const KZNodeDirectoryModel *node : {&state.currentNode, &state.qnServerCode})
        if (node->needSafeConnect)
            KZTunnelRoute::lost(node->appConnectAddress, node->appConnectPort,
                                QStringLiteral("the secure connection is down (error %1)").arg(code));
    if (!m_reconnectTimer) {
        m_reconnectTimer = singleShotTimer(this, kReconnectMilliseconds);
        connect(m_reconnectTimer, &QTimer::timeout, this, &KZTunnelSupervisor::reconnect);
    }
    m_dropCode = code;
    m_reconnectTimer->start();
}

bool KZTunnelSupervisor::fireReconnectTimer()
{
    return KZShellTimers::fire(m_reconnectTimer);
}

void KZTunnelSupervisor::reconnect()
{
    KZLOG_INFO("正在重新进行安全连接... 请稍等，error:{}", m_dropCode);
    connectTunnel();
}
