// The start of a tunnel: the certificate check, the options, the connects
// and handshakes, the first request; and the answers that set it up (the
// granted ports' listeners, a received certificate).

#include "AtomicFile.h"
#include "vpncontext.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Cleared by VPNStart just before VPNInit and read right after it, to tell whether setting up
// failed.
extern thread_local bool g_vpn_fatal;

using namespace vpn;

namespace {

// Unlike splitSemicolon it has no cap, and it always returns at least one part: "" gives {""} and
// "a;b" gives {"a","b"}.
std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(';', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Accepts names separated by ':' or ','. Empty names are skipped, and an unknown name clears ok
// while known names are still collected. The loop runs while start <= size so that a final name
// with no separator after it is still read. For example, "AES128-SHA:" gives one suite with ok
// true, and "AES128-SHA:RC4" gives one suite with ok false.
std::vector<std::uint16_t> suitesOf(const std::string &list, bool &ok)
{
    std::vector<std::uint16_t> suites;
    ok = true;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(":,", start);
        if (end == std::string::npos)
            end = list.size();
        const std::string name = list.substr(start, end - start);
        if (name == "AES128-SHA")
            suites.push_back(TLS_RSA_WITH_AES_128_CBC_SHA);
        else if (name == "ECDHE-ECDSA-AES128-SHA")
            suites.push_back(TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA);
        else if (!name.empty())
            ok = false;
        start = end + 1;
    }
    return suites;
}

// In plugin mode it asks for a certificate; otherwise it sends the terminal info as an auth
// request. terminal_info is rebuilt from the certificate's serial and subject only when a PKCS#12
// file is set; otherwise the context's earlier value is sent.
void SendAuthRequest(VpnContext *context, GatewayConn *gateway)
{
    Packet packet;
    if (context->options.plugin_mode) {
        context->terminal_info = vpn_terminal_info(true, {}, {});
        packet.kind = PKT_CERT_REQUEST;
    } else {
        if (context->options.pkcs12_set)
            context->terminal_info =
                vpn_terminal_info(false, context->options.serial_text, context->options.subject_text);
        packet.kind = PKT_AUTH_REQUEST;
        packet.flag = 0;
        packet.text = context->terminal_info;
    }
    enqueue(gateway->queue, packet);
}

// Returns 1 once connected and the first request is queued, and 0 otherwise with error_code set.
// The code is VPN_USER_DISCONNECT when a stop cancelled the connect, and VPN_CONNECT_FAILED for
// any other failure.
int ConnectGateway(VpnContext *context, GatewayConn *gateway)
{
    const VpnOptions &options = context->options;
    TlsClientConfig config;
    config.caFile = options.ca;
    // A gateway may be given as several addresses ("a,b"), tried in order.
    std::vector<std::string> addresses;
    // Empty pieces are skipped, so "a,,b" gives {"a","b"}. An empty host gives no addresses, and
    // serverHost below then falls back to the whole host text.
    for (std::size_t start = 0;;) {
        const std::size_t end = gateway->host.find(',', start);
        const std::string address = gateway->host.substr(start, end == std::string::npos ? end : end - start);
        if (!address.empty())
            addresses.push_back(address);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A gateway certificate without the server role must at least name the gateway.
    config.serverHost = addresses.empty() ? gateway->host : addresses.front();
    if (options.pkcs12_set) {
        config.pkcs12File = options.pkcs12;
        config.pkcs12Password = context->p12_password;
    }
    if (options.cipher_set) {
        bool ok = false;
        // A list that is malformed or names no known suite is fatal for this connect.
        config.suites = suitesOf(options.cipherSuite, ok);
        if (!ok || config.suites.empty()) {
            vpn_log(VPN_LOG_FATAL, "can't set cipher suite list to '%s'", options.cipherSuite.c_str());
            context->error_code = VPN_CONNECT_FAILED;
            return 0;
        }
    }
    config.timeoutMs = tls_default_timeout_ms();
    // A stop ends the connect and the handshake at once.
    config.cancelFd = context->wake[0];
    config.log = [](int level, const std::string &text) { VPN_LOG(static_cast<unsigned>(level), "%s", text.c_str()); };
    std::string error;
    gateway->tls = TlsClient::create(config, &error);
    if (!gateway->tls) {
        vpn_log(VPN_LOG_FATAL, "%s", error.c_str());
        context->error_code = VPN_CONNECT_FAILED;
        return 0;
    }
    // Read before connecting so that SendAuthRequest, at the end, finds the subject and serial
    // already on the options.
    if (options.pkcs12_set)
        p12_SubjectAndSerial(options.pkcs12, context->p12_password, context->options.subject_text,
                             context->options.serial_text);
    if (!gateway->tls->connect(addresses, gateway->port)) {
        // The cancel fd makes a stop look like a failed connect; stopRequested tells the two cases
        // apart.
        if (context->stopRequested.load()) {
            VPN_LOG(2, "connection to %s given up: the tunnel is stopping", gateway->host.c_str());
            context->error_code = VPN_USER_DISCONNECT;
            return 0;
        }
        vpn_log(VPN_LOG_FATAL, "create SSL connection %s error:%s", gateway->host.c_str(),
                gateway->tls->lastError().c_str());
        context->error_code = VPN_CONNECT_FAILED;
        return 0;
    }
    gateway->fd = gateway->tls->socket();
    // Small packets (a proxy request, a keystroke) go out at once.
    const int one = 1;
    ::setsockopt(gateway->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    VPN_LOG(4, "create SSL connection %s success.", gateway->host.c_str());
    context->error_code = 0;
    const std::int64_t now = nowMs();
    gateway->sendIdle.reset(now);
    gateway->receive.reset(now);
    // The answer deadline is at least 1 ms ahead, even when answerMs is 0 or negative.
    gateway->answerDue = now + std::max<std::int64_t>(1, context->environment.answerMs);
    SendAuthRequest(context, gateway);
    return 1;
}

// Fills the context from the environment and the host and port lists before any connect. A p12
// path that is too long returns early after a fatal log.
void VPNInit(VpnContext *context, int hostCount, int controlSocket, const std::string &hosts, const std::string &ports)
{
    context->control.fd = controlSocket;
    context->error_code = 0;
    context->next_local_port = context->environment.firstLocalPort;
    const VpnEnvironment &environment = context->environment;

    context->p12_path = environment.documents + "/client.p12";
    VPN_LOG(4, "Document Path:%s", environment.documents.c_str());
    if (context->p12_path.size() >= 1028) {
        vpn_log(VPN_LOG_FATAL, "the path of client.p12 is too long");
        return;
    }
    // Only the first 19 characters of the password are used, both for reading the file and for
    // re-passwording a received one.
    context->p12_password = environment.certificatePassword.substr(0, 19);

    bool pluginMode = false;
    struct stat info {};
    // A missing file, or one that fails verification and is deleted, switches to plugin mode,
    // which asks the gateway for a new certificate.
    if (::stat(context->p12_path.c_str(), &info) == 0) {
        if (p12_Verify(environment.caFile, context->p12_path, context->p12_password) != 0) {
            VPN_LOG(4, "PKCS12 file '%s' Verify Failed and will be reloaded.", context->p12_path.c_str());
            ::unlink(context->p12_path.c_str());
            pluginMode = true;
        }
    } else {
        pluginMode = true;
    }

    // The options are built as a command line so the same parser serves here too; "ios-sdk" is the
    // argv[0] that options_parse_argv skips.
    std::vector<std::string> argv{"ios-sdk"};
    if (pluginMode)
        argv.push_back("--plugin-mode");
    argv.insert(argv.end(), {"--address", hosts, "--ssl-lport", ports, "--ca", environment.caFile});
    if (!pluginMode)
        argv.insert(argv.end(), {"--pkcs12", context->p12_path});
    options_parse_argv(context->options, argv);
    options_check(context->options);

    auto first = std::make_unique<GatewayConn>();
    first->host = context->options.host[0];
    first->port = context->options.port[0];
    context->gateways.push_back(std::move(first));
    // A second gateway is added only when exactly two hosts were given; with three or more, only
    // the first is used.
    if (hostCount == 2) {
        auto second = std::make_unique<GatewayConn>();
        second->host = context->options.host[1];
        second->port = context->options.port[1];
        context->gateways.push_back(std::move(second));
    }
    // Every gateway shares the context's spare buffers and takes its idle and receive periods from
    // the environment.
    for (auto &gateway : context->gateways) {
        gateway->context = context;
        gateway->parser.setSpareBuffers(&context->spares);
        gateway->sendIdle.period = environment.sendIdleMs;
        gateway->receive.period = environment.receiveMs;
    }
}

// Waits on the wake pipe; true when the time passed, false when woken.
bool pauseUnlessWoken(VpnContext *context, int milliseconds)
{
    // poll returns 0 only on timeout, so a wake byte or an error ends the pause early and gives
    // false. A wake fd of -1 is ignored by poll, and the full time then passes.
    pollfd wake{context->wake[0], POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) == 0;
}

// Binds a loopback listener for one granted resource, trying ports upward from next_local_port.
// Only EADDRINUSE moves on to the next port; any other bind or listen error closes the socket and
// returns null. The counter advances on every try, including a successful one, so the next
// listener starts past this one. For example, with next_local_port 5000 and port 5000 busy, this
// listener gets 5001 and the counter ends at 5002.
std::unique_ptr<LocalListener> ListenLocalPort(VpnContext *context, const GrantedResource &resource,
                                               GatewayConn *gateway)
{
    auto listener = std::make_unique<LocalListener>();
    listener->context = context;
    listener->gateway = gateway;
    listener->grantedAddress = resource.eip;
    listener->grantedPort = static_cast<std::uint16_t>(resource.eip_port);
    listener->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener->fd < 0)
        return nullptr;
    const int one = 1;
    ::setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    for (int tries = 0;; ++tries) {
        if (tries >= kPortTries || context->next_local_port == 0) {
            VPN_LOG(1, "failed to bind local port %d: no free port", context->next_local_port);
            ::close(listener->fd);
            return nullptr;
        }
        const std::uint16_t port = context->next_local_port++;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(listener->fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            listener->localPort = port;
            break;
        }
        if (errno != EADDRINUSE) {
            VPN_LOG(1 | VPN_LOG_ERRNO, "failed to bind local port %d", port);
            ::close(listener->fd);
            return nullptr;
        }
    }
    if (::listen(listener->fd, 5) != 0) {
        VPN_LOG(1 | VPN_LOG_ERRNO, "failed to listen on local port %d", listener->localPort);
        ::close(listener->fd);
        return nullptr;
    }
    return listener;
}

} // namespace

namespace vpn {

// The running contexts and the latest one, both guarded by g_currentMutex; t_started is the
// context this thread started.
std::mutex g_currentMutex;
std::vector<VpnContext *> g_running;
VpnContext *g_current = nullptr;
thread_local VpnContext *t_started = nullptr;

std::mutex g_tableMutex;
// Port tables keyed by the stop flag passed to VPNStart, so each tunnel keeps its own pair of
// tables; guarded by g_tableMutex.
std::map<const std::atomic<bool> *, PortTables> g_tables;

// Plugin-mode starts since the last certificate-mode one.
std::atomic<int> g_pluginRuns{0};

// The answer goes to the control socket first, whatever its code. The first answer fills table 0
// and the second fills table 1. Both tables are cleared only when both are filled, so a third
// answer, such as one after a reconnect, starts over in table 0.
void handleAuthResponse(VpnContext *context, GatewayConn *gateway, const Packet &packet)
{
    if (std::string why; !sendControl(context->control.fd, packet, &why))
        VPN_LOG(1, "local app send err: %s", why.c_str());
    std::vector<PortEntry> grants;
    {
        std::lock_guard lock(g_tableMutex);
        PortTables &tables = g_tables[context->owner];
        if (!tables[0].empty() && !tables[1].empty()) {
            tables[0].clear();
            tables[1].clear();
            VPN_LOG(4, "ipPort clear.");
        }
    }
    // A non-zero code becomes the context's error and no listener is opened; the table clearing
    // above has already happened by then.
    if (packet.code != 0) {
        error_code_to_string(static_cast<int>(packet.code));
        context->error_code = static_cast<int>(packet.code);
        return;
    }
    // A successful certificate-mode answer resets the plugin start count that VPNStart uses for
    // its backoff.
    if (!context->options.plugin_mode)
        g_pluginRuns.store(0);
    for (const GrantedResource &resource : packet.resources) {
        std::unique_ptr<LocalListener> listener = ListenLocalPort(context, resource, gateway);
        if (!listener) {
            VPN_LOG(1, "local app port %u listen err: %s", resource.eip_port, std::strerror(errno));
            break; // the listeners opened so far stay, and are recorded below
        }
        // At most kTableSize entries are recorded; listeners beyond that are still opened but
        // cannot be found by a lookup.
        if (grants.size() < kTableSize)
            grants.push_back({resource.eip, static_cast<int>(resource.eip_port), listener->localPort});
        VPN_LOG(4, "VESK Server Configurated IP:Port(%s:%u) ActualPort:%d", resource.eip.c_str(), resource.eip_port,
                listener->localPort);
        VPN_LOG(4, "local app listen success IP:Port(%s:%u), ActualPort:%d", resource.eip.c_str(), resource.eip_port,
                listener->localPort);
        context->listeners.push_front(std::move(listener));
    }
    {
        std::lock_guard lock(g_tableMutex);
        PortTables &tables = g_tables[context->owner];
        tables[tables[0].empty() ? 0 : 1] = std::move(grants);
    }
    VPN_LOG(4, "client has connected successfully with port model");
}

void handleCertificateResponse(VpnContext *context, const Packet &packet)
{
    VPN_LOG(4, "receive cert response");
    // An empty certificate sets VPN_CERT_EMPTY and leaves the stored file untouched.
    if (packet.bytes.empty()) {
        VPN_LOG(1, "received cert's length is zero.");
        context->error_code = VPN_CERT_EMPTY;
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(packet.bytes.data()),
                           static_cast<qsizetype>(packet.bytes.size()));
    if (AtomicFile::write(QString::fromStdString(context->p12_path), bytes, 0600)) {
        VPN_LOG(1, "cannot open file:%s ", context->p12_path.c_str());
        context->error_code = VPN_CERT_SAVE_FAILED;
        return;
    }
    // The received file is protected by the gateway's password and is rewritten under the device's
    // own password so that VPNInit can open it next time. On failure the file is removed, so the
    // next start falls back to plugin mode.
    if (p12_ChangePwd(context->p12_path, packet.password, context->p12_password) < 0) {
        // The received password is a secret: it is not logged.
        VPN_LOG(1, "change password failed:%s ", context->p12_path.c_str());
        ::unlink(context->p12_path.c_str());
        context->error_code = VPN_CERT_PASSWORD_FAILED;
        return;
    }
    context->error_code = VPN_CERT_OK;
}

} // namespace vpn

// Builds the ';'-terminated key:value text sent in auth requests. Plugin mode uses fixed values;
// otherwise SN, DN and TF come from the serial, the subject and the environment's terminal
// password.
std::string vpn_terminal_info(bool pluginMode, const std::string &serial, const std::string &subject)
{
    if (pluginMode)
        return "SN:00;DN:plugin;TF:0;IMSI:0;TYPE:2;INST:TRUE;SYSSTATE:TRUE;";
    const std::string password = vpn_environment().terminalPassword;
    return "SN:" + serial + ";DN:" + subject + ";TF:" + password + ";IMSI:0;TYPE:2;INST:TRUE;SYSSTATE:TRUE;";
}

// Returns 1 when every gateway is connected and its first request queued (only the first gateway
// in plugin mode), and 0 otherwise. Once created, the context stays in g_running on both paths.
int VPNStart(int controlSocket, const std::string &hosts, const std::string &ports, const std::atomic<bool> *stop)
{
    vpn_log_open(nullptr, false);
    // Hosts and ports are logged in pairs, so extra entries of the longer list are not logged.
    const std::vector<std::string> hostList = split(hosts);
    const std::vector<std::string> portList = split(ports);
    for (std::size_t i = 0; i < hostList.size() && i < portList.size(); ++i)
        VPN_LOG(4, "VPNStart with host:%s port:%s", hostList[i].c_str(), portList[i].c_str());

    auto *context = new (std::nothrow) VpnContext;
    if (!context) {
        VPN_LOG(1, "VPNStart() : main init failed!");
        if (controlSocket >= 0)
            ::close(controlSocket);
        return 0;
    }
    context->environment = vpn_environment();
    context->owner = stop;
    // Without the pipe both ends are -1, and pauseUnlessWoken then always waits its full time.
    if (::pipe2(context->wake, O_NONBLOCK | O_CLOEXEC) != 0)
        context->wake[0] = context->wake[1] = -1;
    t_started = context;
    {
        std::lock_guard lock(g_currentMutex);
        g_running.push_back(context);
        g_current = context;
        // A stop asked for before this tunnel could hear it.
        if (stop && stop->load()) {
            context->stopRequested.store(true);
            // The byte makes the wake pipe readable, so the first pause or cancellable connect
            // ends at once.
            const char byte = 1;
            (void)!::write(context->wake[1], &byte, 1);
        }
    }
    // Cleared here so that only a fatal log raised during VPNInit is seen below.
    g_vpn_fatal = false;
    g_clientQueuePeak.store(0);
    VPNInit(context, static_cast<int>(hostList.size()), controlSocket, hosts, ports);
    if (g_vpn_fatal) {
        if (context->error_code == 0)
            context->error_code = VPN_CONNECT_FAILED;
        return 0;
    }

    if (context->options.plugin_mode) {
        // A gateway that keeps handing out certificates this device cannot
        // use must not be asked again and again without pause.
        const int runs = ++g_pluginRuns;
        // Backoff starts once consecutive plugin starts exceed pluginStartsBeforeBackoff. The
        // delay is 2000 ms shifted left by (over - 1), with the shift capped at 8 and the result
        // capped at 300000 ms. So over 1 gives 2000, over 3 gives 8000, over 8 gives 256000, and
        // over 9 or more gives 300000.
        const int over = runs - context->environment.pluginStartsBeforeBackoff;
        if (over > 0) {
            const int delay = static_cast<int>(std::min<std::int64_t>(300000, 2000LL << std::min(over - 1, 8)));
            VPN_LOG(1, "plugin mode started %d times in a row; waiting %d ms", runs, delay);
            // Being woken during the wait means a stop was asked for, so the start gives up as a
            // user disconnect.
            if (!pauseUnlessWoken(context, delay)) {
                context->error_code = VPN_USER_DISCONNECT;
                return 0;
            }
        }
        // Plugin mode only needs one certificate, so only the first gateway is connected.
        context->started = ConnectGateway(context, context->gateways.front().get()) == 1;
        return context->started ? 1 : 0;
    }
    // Gateways are connected in order; the first failure returns 0, and later gateways are not
    // tried.
    for (auto &gateway : context->gateways) {
        if (context->stopRequested.load()) {
            context->error_code = VPN_USER_DISCONNECT;
            return 0;
        }
        if (ConnectGateway(context, gateway.get()) != 1)
            return 0;
    }
    context->started = true;
    return 1;
}

namespace {

// Searches both tables, and an entry with grantedPort 0 ends a table early. The break only leaves
// the inner loop, so a match in table 1 overrides one in table 0.
int lookUpIn(const PortTables &tables, const std::string &address, int port)
{
    int found = -1;
    for (const auto &table : tables) {
        for (const PortEntry &entry : table) {
            if (entry.grantedPort == 0)
                break;
            if (entry.address == address && entry.grantedPort == port) {
                found = entry.localPort;
                break;
            }
        }
    }
    return found;
}

} // namespace

// Searches every tunnel's tables and returns -1 when none matches. When several match, the last
// one in the map's pointer order wins.
int vpn_query_local_port(const std::string &address, int port)
{
    std::lock_guard lock(g_tableMutex);
    int found = -1;
    for (const auto &[owner, tables] : g_tables)
        if (const int local = lookUpIn(tables, address, port); local >= 0)
            found = local;
    return found;
}

// Searches only the tables of the tunnel started with this stop flag, and returns -1 when it has
// none or no entry matches.
int vpn_query_local_port(const std::atomic<bool> *stop, const std::string &address, int port)
{
    std::lock_guard lock(g_tableMutex);
    const auto tables = g_tables.find(stop);
    return tables == g_tables.end() ? -1 : lookUpIn(tables->second, address, port);
}
