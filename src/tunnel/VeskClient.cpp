/*
 * Builds the tunnel client and maps a remote host and port to the loopback port the tunnel gives
 * for it, either rewriting a URL or connecting a socket there. VeskTunnelClient runs its tunnel
 * loop on one thread of its own, started by connectToVeskServerWithHost and ended by
 * disconnectFromVeskServer or by the loop returning; the loop's end code then goes to
 * reportDisconnect. The stop flag is passed to the start, to the loop's disconnect and to port
 * queries. The file also changes a PKCS#12 file's password and turns tunnel codes into text.
 */
#include "VeskClient.h"

#include "AppConfig.h"
#include "StringUtility.h"
#include "vpncore.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

// Starts are serialised.
std::mutex g_connectMutex;

} // namespace

std::unique_ptr<VeskClient> VeskClient::create(std::weak_ptr<VeskClientDelegate> delegate, DelegateQueue queue)
{
    // A set factory replaces the default client.
    if (const Factory &factory = factory_())
        return factory(std::move(delegate), std::move(queue));
    return std::make_unique<VeskTunnelClient>(std::move(delegate), std::move(queue));
}

std::optional<QString> VeskClient::IPOrDomainNameWithHostAddress(const QString &address)
{
    if (address.isNull())
        return std::nullopt;
    QHostAddress parsed;
    // Only IPv4 literals pass through unchanged; IPv6 literals and names go through name
    // resolution.
    if (parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv4Protocol)
        return address;
    const std::optional<QString> resolved = StringUtility::getIPWithHostName(address);
    if (resolved)
        VPN_LOG(4, "Domain Name(%s) resolution OK! -> IP:%s ", qPrintable(address), qPrintable(*resolved));
    return resolved;
}

QString VeskClient::urlAnalysedByVESKWithUrlString(const QString &url) const
{
    QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url;
    const int port = parsed.port(80);
    const int local = queryLocalPortFromAddress(parsed.host(), QString::number(port));
    if (local < 0)
        return url;
    parsed.setHost(QStringLiteral("127.0.0.1"));
    parsed.setPort(local);
    return parsed.toString();
}

bool VeskClient::connectSocket(int socket, const QString &host, const QString &port) const
{
    const int local = queryLocalPortFromAddress(host, port);
    // Only ports from the environment's first local port up count as allowed, so the -1 of a
    // failed lookup is refused too.
    if (local >= vpn_environment().firstLocalPort) {
        VPN_LOG(4, "IP:Port(%s:%d) is authorized. ActualPort:%d", qPrintable(host), port.toInt(), local);
        return connectSocket(socket, local);
    }
    VPN_LOG(1, "IP:Port(%s:%d) doesn't allowed to access by admin. Please check the server configuration.",
            qPrintable(host), port.toInt());
    return false;
}

bool VeskClient::connectSocket(int socket, int localPort)
{
    if (socket < 0) {
        VPN_LOG(1, "localSocketConnect socket() Failed.");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(localPort));
    // The tunnel listens on the IPv4 loopback, so the socket is connected there, not to the remote
    // host.
    const int result = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (result == 0) {
        VPN_LOG(4, "localSocketConnect Return Value is %d", result);
        return true;
    }
    VPN_LOG(1, "localSocketConnect connect() Port:%d ReturnValue:%d Error:%s", localPort, result, std::strerror(errno));
    return false;
}

int VeskClient::changePKCS12File(const QString &path, const QString &oldPassword, const QString &newPassword)
{
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    // The new password must be exactly six digits; a refusal and a library failure both return
    // -100, success 1.
    if (!sixDigits.match(newPassword).hasMatch())
        return -100;
    const QString old =
        oldPassword.isEmpty() ? AppConfig::shared().value(QLatin1String(kTunnelCertificatePasswordKey)) : oldPassword;
    return p12_ChangePwd(path.toStdString(), old.toStdString(), newPassword.toStdString()) < 0 ? -100 : 1;
}

QString VeskClient::veskErrorMessageWithErrorCode(int code)
{
    if (const char *text = vpn_code_text(code))
        return QString::fromLatin1(text);
    return QStringLiteral("unknown ident error code %1").arg(code);
}

VeskTunnelClient::~VeskTunnelClient()
{
    // The thread uses this object, so it must be stopped and joined before the members go.
    disconnectFromVeskServer();
    if (m_thread.joinable())
        m_thread.join();
}

bool VeskTunnelClient::connectToVeskServerWithHost(const QString &host, const QString &port)
{
    // A running tunnel makes a second start succeed without doing anything.
    if (m_running.load())
        return true;
    std::lock_guard lock(g_connectMutex);
    if (m_thread.joinable())
        m_thread.join(); // the last run has ended; only its thread is left
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        KZLOG_WARN("{}", "connectVeskServer: socketpair() failed.");
        return false;
    }
    // The stop flag is cleared before running is set, so a disconnect that sees running also
    // leaves a stop the thread will read.
    m_stop.store(false);
    m_running.store(true);
    m_thread =
        std::thread([this, pair0 = pair[0], pair1 = pair[1], hosts = host.toStdString(), ports = port.toStdString()] {
            int code = VPN_USER_DISCONNECT;
            // If the start was never made, the thread closes its end of the pair itself and
            // reports a user disconnect.
            if (!m_stop.load()) {
                // A stop asked for before the start could hear it is passed in.
                VPNStart(pair1, hosts, ports, &m_stop);
                code = VPNLoop();
            } else {
                ::close(pair1);
            }
            ::close(pair0);
            // Running is cleared before the report, so a start made once the report arrives is not
            // skipped by the early return.
            m_running.store(false);
            reportDisconnect(code);
        });
    return true;
}

int VeskTunnelClient::queryLocalPortFromAddress(const QString &address, const QString &port) const
{
    const std::optional<QString> resolved = IPOrDomainNameWithHostAddress(address);
    if (!resolved) {
        VPN_LOG(1, "Get IP with host name(%s) failed!", qPrintable(address));
        // -1 signals a failed name resolution; otherwise the tunnel's answer is returned as it is.
        return -1;
    }
    return vpn_query_local_port(&m_stop, resolved->toStdString(), port.toInt());
}

void VeskTunnelClient::disconnectFromVeskServer()
{
    // Nothing is sent when no tunnel is running.
    if (!m_running.load())
        return;
    m_stop.store(true);
    vpn_disconnect(&m_stop);
}
