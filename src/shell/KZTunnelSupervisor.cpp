#include "KZTunnelSupervisor.h"

#include "AppHttpClient.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZShellTimers.h"
#include "Logging.h"
#include "StringUtility.h"

#include <QHostAddress>

#include <algorithm>
#include <system_error>
#include <thread>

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

KZTunnelSupervisor::Resolver &resolverSlot()
{
    static KZTunnelSupervisor::Resolver resolver;
    return resolver;
}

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

} // namespace

KZTunnelSupervisor::KZTunnelSupervisor(QObject *parent)
    : QObject(parent), m_reports(std::make_shared<TunnelReportRelay>(this)),
      m_lookupGate(std::make_shared<LookupGate>())
{}

KZTunnelSupervisor::~KZTunnelSupervisor()
{
    {
        const std::lock_guard lock(m_lookupGate->mutex);
        m_lookupGate->open = false;
    }
    m_reports.reset();
    if (m_client && m_connected)
        m_client->disconnectFromVeskServer();
    m_client.reset();
}

void KZTunnelSupervisor::setResolver(Resolver resolver)
{
    resolverSlot() = std::move(resolver);
}

void KZTunnelSupervisor::resolve(const QStringList &names, std::function<void(const Resolved &)> done)
{
    if (std::all_of(names.begin(), names.end(), isDottedIPv4)) {
        done(Resolved(names.begin(), names.end()));
        return;
    }
    Resolver resolver = resolverSlot();
    if (!resolver)
        resolver = [](const QString &host) { return StringUtility::getIPWithHostName(host); };
    // A thread of its own, not the shared pool, which the app's exit joins: a
    // quit during a slow lookup leaves it behind. It holds copies and the
    // gate; through the gate it reaches the main thread only while we live.
    auto lookup = [gate = m_lookupGate, self = QPointer<KZTunnelSupervisor>(this), names,
                   resolver = std::move(resolver), done = std::move(done)]() mutable {
        Resolved addresses;
        for (const QString &name : names)
            addresses.append(isDottedIPv4(name) ? std::optional<QString>(name) : resolver(name));
        const std::lock_guard lock(gate->mutex);
        if (gate->open) {
            DispatchQueue::mainAsync([self, addresses = std::move(addresses), done = std::move(done)] {
                if (self)
                    done(addresses);
            });
        }
    };
    try {
        std::thread(std::move(lookup)).detach();
    } catch (const std::system_error &) {
        KZLOG_WARN("{}", "no thread for the secure gateway lookup");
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
    resolve(gateways, [this, round, gateways, ports](const Resolved &addresses) {
        if (round == m_connectRound)
            connectTo(gateways, ports, addresses);
    });
}

void KZTunnelSupervisor::connectTo(const QStringList &gateways, const QStringList &ports, const Resolved &resolved)
{
    QStringList addresses;
    for (qsizetype i = 0; i < gateways.size(); ++i) {
        if (!resolved.value(i)) {
            // Nothing to hand the tunnel for this gateway.
            KZLOG_WARN("secure gateway {} has no address; no secure connection", gateways[i]);
            m_connected = false;
            return;
        }
        addresses.append(*resolved[i]);
    }
    const QString address = addresses.join(QLatin1Char(';'));
    const QString port = ports.join(QLatin1Char(';'));
    if (m_client && m_client->bSSLConnect() && (address != m_address || port != m_port)) {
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
    if (!m_connected)
        return;
    // The connection is only being made here; it is up once a port is granted.
    if (m_client->bSSLConnect()) {
        m_portLookups = 0;
        schedulePortLookup();
    } else {
        KZLOG_INFO("{}", "安全连接失败");
    }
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
    resolve(names,
            [this, current, headOffice](const Resolved &addresses) { takePorts(current, headOffice, addresses); });
}

void KZTunnelSupervisor::takePorts(bool current, bool headOffice, const Resolved &addresses)
{
    if (!m_client)
        return;
    GlobalData &state = GlobalData::shareInstance();
    // The port granted for an address the lookup found; -1 when none.
    auto localPort = [&](qsizetype index, const KZNodeDirectoryModel &node) {
        const std::optional<QString> address = addresses.value(index);
        if (!address) {
            KZLOG_WARN("Get IP with host name({}) failed!", node.appConnectAddress);
            return -1;
        }
        return m_client->queryLocalPortFromAddress(*address, node.appConnectPort);
    };
    bool found = true;
    qsizetype index = 0;
    if (current) {
        const int port = localPort(index++, state.currentNode);
        state.currentSafePort = port;
        KZLOG_INFO("当前节点Port：{}", port);
        found = found && port > 0;
    }
    if (headOffice) {
        const int port = localPort(index++, state.qnServerCode);
        state.qnSafePort = port;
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
