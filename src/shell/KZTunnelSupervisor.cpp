#include "KZTunnelSupervisor.h"

#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZShellTimers.h"
#include "Logging.h"
#include "StringUtility.h"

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

QTimer *singleShotTimer(QObject *owner, int milliseconds)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(milliseconds);
    return timer;
}

} // namespace

KZTunnelSupervisor::KZTunnelSupervisor(QObject *parent)
    : QObject(parent), m_reports(std::make_shared<TunnelReportRelay>(this))
{}

KZTunnelSupervisor::~KZTunnelSupervisor()
{
    m_reports.reset();
    if (m_client && m_connected)
        m_client->disconnectFromVeskServer();
    m_client.reset();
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

    QStringList addresses;
    QStringList ports;
    for (const KZNodeDirectoryModel *node : nodes) {
        const std::optional<QString> address = StringUtility::getIPWithHostName(node->safeConnectAddress);
        if (!address) {
            // Nothing to hand the tunnel for this gateway.
            KZLOG_WARN("secure gateway {} has no address; no secure connection", node->safeConnectAddress);
            m_connected = false;
            return;
        }
        addresses.append(*address);
        ports.append(node->safeConnectPort);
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
    bool found = true;
    if (current) {
        const int port =
            m_client->queryLocalPortFromAddress(state.currentNode.appConnectAddress, state.currentNode.appConnectPort);
        state.currentSafePort = port;
        KZLOG_INFO("当前节点Port：{}", port);
        found = found && port > 0;
    }
    if (headOffice) {
        const int port = m_client->queryLocalPortFromAddress(state.qnServerCode.appConnectAddress,
                                                             state.qnServerCode.appConnectPort);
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
