/*
 * Runs one tunnel from start to teardown. VPNStart builds a VpnContext, publishes it in g_current,
 * parses the options, opens TLS to one or two gateways and queues the log-in or certificate
 * request. VPNLoop then polls the gateway sockets, the wake pipe, the control socket, the local
 * listeners and their clients, and moves bytes between local clients and gateways as packets keyed
 * by granted port and session id. VPNDisconnect reaches the loop from another thread through the
 * stop flag and the wake pipe. A failed start leaves the context published; a following VPNLoop
 * skips its loop because started is false, returns the recorded code and runs VPNCleanup, which
 * deletes the context. Grants from log-in answers are kept in g_tables for vpn_query_local_port.
 */
#include "vpncore.h"

#include "AtomicFile.h"
#include "tlsclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <new>
#include <random>

extern std::atomic<bool> g_vpn_fatal;

namespace {

// Size of one read from the control socket.
constexpr std::size_t kReadChunk = 4096;
// What one read from a local client may take: a data packet (10 bytes of
// header) that fills one TLS record.
constexpr std::size_t kClientReadChunk = TLS_MAX_PLAINTEXT - 10;
// Local clients' buffers written by one writev().
constexpr int kWriteBatch = 64;
// Most grants recorded in one table; any beyond this still get a listener but cannot be found by
// vpn_query_local_port.
constexpr std::size_t kTableSize = 1000;
// Loopback ports are handed out upward from here, one per grant, across the tunnel's lifetime.
constexpr std::uint16_t kFirstLocalPort = 30000;
// Ports tried for one grant before it fails.
constexpr int kPortTries = 1000;
// A gateway queue holding this much stops reading from its local clients
// until it drains.
constexpr std::uint64_t kQueueHighWater = 1 << 20;
// A local client's queue holding this much stops reading from its gateway
// (whose sessions share one stream) until it drains.
constexpr std::uint64_t kClientHighWater = 1 << 20;

// The most bytes any local client's queue held, in the tunnel started last.
std::atomic<std::uint64_t> g_clientQueuePeak{0};

// Steady clock, so the heartbeat and silence timers are unaffected by changes to the wall clock.
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes waiting for one socket, kept as whole packets. cursor marks how much of the front buffer
// is already sent, so a partial write needs no copy; queued is the unsent byte count across all
// buffers.
struct SendQueue {
    std::deque<std::vector<std::uint8_t>> buffers;
    std::size_t cursor = 0;   // into the first buffer
    std::uint64_t total = 0;  // ever queued
    std::uint64_t queued = 0; // waiting now
    bool empty() const { return buffers.empty(); }
    void append(std::vector<std::uint8_t> bytes)
    {
        total += bytes.size();
        queued += bytes.size();
        buffers.push_back(std::move(bytes));
    }
    // Drops count sent bytes, which may span several buffers.
    void advance(std::size_t count)
    {
        // count must not exceed queued. Example: buffers of 100 and 50 bytes with cursor 30,
        // advance(90): left is 70, so count drops to 20 and the first buffer is popped; then left
        // is 50, so cursor becomes 20 and queued falls by 90.
        queued -= count;
        while (count > 0) {
            const std::size_t left = buffers.front().size() - cursor;
            if (count < left) {
                cursor += count;
                return;
            }
            count -= left;
            buffers.pop_front();
            cursor = 0;
        }
    }
};

// remaining is what is left of period since the last reset, never below zero. Example: period
// 30000, last 1000, now 25000 gives remaining 6000.
struct Timer {
    std::int64_t period = 0;
    std::int64_t last = 0;
    std::int64_t remaining = 0;
    void reset(std::int64_t now)
    {
        last = now;
        remaining = period;
    }
    void update(std::int64_t now) { remaining = std::max<std::int64_t>(0, period - (now - last)); }
};

struct VpnContext;
struct LocalListener;

// One TLS connection to a gateway and its outgoing packet queue. readWantsWrite and writeWantsRead
// record that the TLS engine needs the opposite direction, so the loop retries that call when the
// flag is set, whatever poll reported.
struct GatewayConn {
    VpnContext *context = nullptr;
    std::unique_ptr<TlsClient> tls;
    int fd = -1;
    std::string host;
    std::uint16_t port = 0;
    SendQueue queue;
    PacketParser parser;
    bool readable = false, writable = false;
    bool readWantsWrite = false, writeWantsRead = false;
    // Records may wait inside the TLS engine after a turn of reads; the
    // socket would not say so.
    bool readAgain = false;
    // A local client of this gateway holds more than its high-water mark:
    // nothing is read from the gateway until it drains.
    bool paused = false;
    // sendIdle times the heartbeat that follows a quiet send side; receive times how long the
    // gateway may stay silent before the tunnel fails.
    Timer sendIdle, receive;
};

// A connection accepted on a local listener. Its sid is unique among the clients of the same
// gateway and, together with the listener's grantedPort, names its session in every packet.
struct LocalClient {
    LocalListener *listener = nullptr;
    int fd = -1;
    SendQueue queue;
    bool readable = false, writable = false;
    bool closing = false; // the gateway closed: ends once the queue is written
    std::uint16_t sid = 0;
};

// A loopback listener for one granted resource. grantedAddress and grantedPort are what the proxy
// request names on the gateway side; localPort is the loopback port the local app connects to.
struct LocalListener {
    VpnContext *context = nullptr;
    std::list<std::unique_ptr<LocalClient>> clients;
    GatewayConn *gateway = nullptr;
    bool readable = false;
    std::uint16_t grantedPort = 0;
    std::uint16_t localPort = 0;
    int fd = -1;
    std::string grantedAddress;
};

struct ControlChannel {
    int fd = -1;
    PacketParser parser;
    bool readable = false;
    bool closed = false;
};

// State of one tunnel, created by VPNStart and deleted by VPNCleanup. The wake pipe lets another
// thread interrupt the loop's poll, a connect or a back-off pause.
struct VpnContext {
    std::string p12_password;
    std::string terminal_info;
    std::string p12_path;
    VpnOptions options;
    ControlChannel control;
    std::vector<std::unique_ptr<GatewayConn>> gateways;
    int error_code = 0;
    std::list<std::unique_ptr<LocalListener>> listeners;
    // Next loopback port to try; being 16 bits, it becomes 0 after 65535, which ListenLocalPort
    // treats as no ports left.
    std::uint16_t next_local_port = kFirstLocalPort;
    VpnEnvironment environment;
    int wake[2] = {-1, -1};
    // Set by VPNDisconnect, or at start when the caller's stop flag is already up; read by the
    // loop and by ConnectGateway.
    std::atomic<bool> stopRequested{false};
    bool started = false;
    std::mt19937 random{std::random_device{}()};
};

struct PortEntry {
    std::string address;
    int grantedPort = 0;
    int localPort = 0;
};

// Guards g_current, which VPNLoop, VPNDisconnect and VPNCleanup read or change from different
// threads.
std::mutex g_currentMutex;
VpnContext *g_current = nullptr;

// Guards g_tables, which lookups may read from another thread while the loop fills or clears them.
std::mutex g_tableMutex;
// Grants of successive log-in answers: the first goes to table 0, the next to table 1, and an
// answer that finds both filled clears them first.
std::vector<PortEntry> g_tables[2];

// Plugin-mode starts since the last certificate-mode one.
std::atomic<int> g_pluginRuns{0};

// Splits at ';' and keeps empty pieces: "a;;b" gives "a", "", "b", and an empty text gives one
// empty piece, so the host count is never zero.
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

// Marshals a packet and appends it; a packet that fails to marshal is logged and dropped, leaving
// the queue unchanged.
void enqueue(SendQueue &queue, const Packet &packet)
{
    std::vector<std::uint8_t> bytes;
    const int result = marshal_outgoing_packet(packet, bytes);
    if (result != PROTO_OK) {
        VPN_LOG(1, "cannot marshal packet kind %u: %d", static_cast<unsigned>(packet.kind), result);
        return;
    }
    queue.append(std::move(bytes));
}

// Writes a packet straight to the control socket, without waiting.
bool sendControl(int fd, const Packet &packet)
{
    // True only when one non-blocking send took every byte; a full socket gives false rather than
    // a wait, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    std::vector<std::uint8_t> bytes;
    if (fd < 0 || marshal_outgoing_packet(packet, bytes) != PROTO_OK)
        return false;
    return ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Maps the names in a ':' or ',' separated list to suite ids, knowing just the two AES names.
// Empty pieces are skipped; an unknown name clears ok but the known ones are still returned.
// Example: "AES128-SHA:FOO" gives one suite with ok false, which ConnectGateway rejects.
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

// Plugin mode asks for a certificate and sends no terminal text. Otherwise the log-in request
// carries terminal_info, rebuilt from the certificate's serial and subject when a PKCS12 file is
// set, else left as the control channel last set it. ConnectGateway fills the serial and subject
// before calling this.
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

// Returns 1 once TLS is up and the first request is queued, or 0 with error_code set. The client
// is configured and created before connecting, and the certificate's subject and serial are read
// before the request that uses them is built.
int ConnectGateway(VpnContext *context, GatewayConn *gateway)
{
    const VpnOptions &options = context->options;
    TlsClientConfig config;
    config.caFile = options.ca;
    // A gateway certificate without the server role must at least name the gateway.
    config.serverHost = gateway->host;
    if (options.pkcs12_set) {
        config.pkcs12File = options.pkcs12;
        config.pkcs12Password = context->p12_password;
    }
    // A suite list that names nothing known, or anything unknown, ends the connect instead of
    // falling back to the engine's defaults.
    if (options.cipher_set) {
        bool ok = false;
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
    // Fills subject_text and serial_text, which SendAuthRequest puts into the terminal info.
    if (options.pkcs12_set)
        p12_SubjectAndSerial(options.pkcs12, context->p12_password, context->options.subject_text,
                             context->options.serial_text);
    if (!gateway->tls->connect(gateway->host, gateway->port)) {
        // A stop writes to wake[0], the cancel descriptor, which ends the connect; that case is
        // reported as the user's disconnect rather than a connect failure.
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
    // Both timers start at the connect, so the first heartbeat and the first silence limit count
    // from here.
    const std::int64_t now = nowMs();
    gateway->sendIdle.reset(now);
    gateway->receive.reset(now);
    SendAuthRequest(context, gateway);
    return 1;
}

// Chooses the mode: certificate mode when client.p12 exists in the documents folder and verifies
// against the CA with the stored password, otherwise plugin mode, deleting a file that fails so a
// fresh one can be fetched. It then builds an argument list for the options parser and creates one
// gateway per host, a second only when exactly two hosts were given.
void VPNInit(VpnContext *context, int hostCount, int controlSocket, const std::string &hosts, const std::string &ports)
{
    context->control.fd = controlSocket;
    context->error_code = 0;
    context->next_local_port = kFirstLocalPort;
    const VpnEnvironment &environment = context->environment;

    context->p12_path = environment.documents + "/client.p12";
    VPN_LOG(4, "Document Path:%s", environment.documents.c_str());
    // Paths of 1028 characters or more stop the setup here, before any options or gateways exist.
    if (context->p12_path.size() >= 1028) {
        vpn_log(VPN_LOG_FATAL, "the path of client.p12 is too long");
        return;
    }
    // At most 19 characters are kept, the same limit a control connect applies to the password it
    // sends.
    context->p12_password = environment.certificatePassword.substr(0, 19);

    bool pluginMode = false;
    struct stat info {};
    if (::stat(context->p12_path.c_str(), &info) == 0) {
        if (p12_Verify(environment.caFile, context->p12_path, context->p12_password) != 0) {
            VPN_LOG(4, "PKCS12 file '%s' Verify Failed and will be reloaded.", context->p12_path.c_str());
            ::unlink(context->p12_path.c_str());
            pluginMode = true;
        }
    } else {
        pluginMode = true;
    }

    // The first entry stands in the program-name slot that an argument parser skips.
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
    if (hostCount == 2) {
        auto second = std::make_unique<GatewayConn>();
        second->host = context->options.host[1];
        second->port = context->options.port[1];
        context->gateways.push_back(std::move(second));
    }
    // Each gateway gets a back pointer and its timer periods from the environment.
    for (auto &gateway : context->gateways) {
        gateway->context = context;
        gateway->sendIdle.period = environment.sendIdleMs;
        gateway->receive.period = environment.receiveMs;
    }
}

// Waits on the wake pipe; true when the time passed, false when woken.
bool pauseUnlessWoken(VpnContext *context, int milliseconds)
{
    // True only when poll timed out; a wake byte or a poll error both give false. With wake[0] at
    // -1 poll ignores the entry and the call simply sleeps.
    pollfd wake{context->wake[0], POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) == 0;
}

// Closes a local connection: with a reset, so that the local end cannot take
// a cut-off stream for a whole one, unless the gateway ended the session.
void closeLocal(int fd, bool reset)
{
    // SO_LINGER with a zero timeout makes close send a reset and drop unsent bytes instead of a
    // normal end of stream.
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
}

// Erases the client, so callers step their iterator past it first (gone = it++). The reset is off
// by default.
void closeClient(LocalListener *listener, std::list<std::unique_ptr<LocalClient>>::iterator it, bool reset = false)
{
    VPN_LOG(4, "client closed sid=%d", (*it)->sid);
    closeLocal((*it)->fd, reset);
    listener->clients.erase(it);
}

// Whether a local client of the gateway holds more than its mark.
bool clientsFull(VpnContext *context, GatewayConn *gateway)
{
    // Used each turn to pause or resume reads from the gateway; any one full client pauses all of
    // that gateway's sessions, since they share one stream.
    for (auto &listener : context->listeners)
        if (listener->gateway == gateway)
            for (auto &client : listener->clients)
                if (client->queue.queued >= kClientHighWater)
                    return true;
    return false;
}

// The gateway closed the session (or refused it): bytes it sent before are
// still written to the local end, then that closes.
void closeMatchingClient(VpnContext *context, std::uint16_t port, std::uint16_t sid, bool afterQueue)
{
    // Matches on granted port and sid over every listener, whatever its gateway, and acts on the
    // first match only. With afterQueue and bytes still queued the client is only marked closing,
    // and ProcessClientWrite closes it once drained; otherwise it closes at once without a reset.
    for (auto &listener : context->listeners) {
        if (listener->grantedPort != port)
            continue;
        for (auto it = listener->clients.begin(); it != listener->clients.end(); ++it) {
            if ((*it)->sid == sid) {
                if (afterQueue && !(*it)->queue.empty())
                    (*it)->closing = true;
                else
                    closeClient(listener.get(), it);
                return;
            }
        }
    }
}

// A session id that no other local client of this gateway holds.
std::uint16_t freshSid(VpnContext *context, GatewayConn *gateway)
{
    // Draws random 16-bit ids until one is unused among this gateway's clients; any value, 0
    // included, may be drawn.
    for (;;) {
        const auto sid = static_cast<std::uint16_t>(context->random());
        bool used = false;
        for (auto &listener : context->listeners)
            if (listener->gateway == gateway)
                for (auto &client : listener->clients)
                    used = used || client->sid == sid;
        if (!used)
            return sid;
    }
}

// Opens a non-blocking loopback listener for one grant. Ports are tried upward from
// next_local_port, skipping those in use, up to kPortTries; every port tried is consumed, so later
// grants continue past them. Returns nullptr with the socket closed on failure.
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
        // The zero check catches the wrap after 65535.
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
    // A backlog of 5 pending connections per granted resource.
    if (::listen(listener->fd, 5) != 0) {
        VPN_LOG(1 | VPN_LOG_ERRNO, "failed to listen on local port %d", listener->localPort);
        ::close(listener->fd);
        return nullptr;
    }
    return listener;
}

// Forwards the answer to the control socket first, so the local app learns the result even when it
// is a refusal. A non-zero code is stored as error_code, which ends the loop. On success one
// listener is opened per granted resource, and the grants are published in the next free table.
void handleAuthResponse(VpnContext *context, GatewayConn *gateway, const Packet &packet)
{
    if (!sendControl(context->control.fd, packet))
        VPN_LOG(1, "local app send err: %s", std::strerror(errno));
    std::vector<PortEntry> grants;
    {
        std::lock_guard lock(g_tableMutex);
        // Runs before the code is checked. Example: the first gateway's answer fills table 0 and
        // the second's table 1; any later answer clears both and starts again at table 0.
        if (!g_tables[0].empty() && !g_tables[1].empty()) {
            g_tables[0].clear();
            g_tables[1].clear();
            VPN_LOG(4, "ipPort clear.");
        }
    }
    if (packet.code != 0) {
        error_code_to_string(static_cast<int>(packet.code));
        context->error_code = static_cast<int>(packet.code);
        return;
    }
    // A successful certificate-mode log-in restarts the plugin-mode back-off count.
    if (!context->options.plugin_mode)
        g_pluginRuns.store(0);
    for (const GrantedResource &resource : packet.resources) {
        std::unique_ptr<LocalListener> listener = ListenLocalPort(context, resource, gateway);
        if (!listener) {
            VPN_LOG(1, "local app port %u listen err: %s", resource.eip_port, std::strerror(errno));
            // Recording after the loop lets lookups still find the listeners that did open.
            break; // the listeners opened so far stay, and are recorded below
        }
        if (grants.size() < kTableSize)
            grants.push_back({resource.eip, static_cast<int>(resource.eip_port), listener->localPort});
        VPN_LOG(4, "VESK Server Configurated IP:Port(%s:%u) ActualPort:%d", resource.eip.c_str(), resource.eip_port,
                listener->localPort);
        VPN_LOG(4, "local app listen success IP:Port(%s:%u), ActualPort:%d", resource.eip.c_str(), resource.eip_port,
                listener->localPort);
        // Newest listener first; WaitEvents and the handlers walk listeners in this order.
        context->listeners.push_front(std::move(listener));
    }
    {
        std::lock_guard lock(g_tableMutex);
        // Table 0 when it is empty, else table 1.
        g_tables[g_tables[0].empty() ? 0 : 1] = std::move(grants);
    }
    VPN_LOG(4, "client has connected successfully with port model");
}

// Writes the received PKCS12 bytes to client.p12 with mode 0600, then re-encrypts it from the
// received password to the local one. A file whose password cannot be changed is deleted, so the
// next start returns to plugin mode.
void handleCertificateResponse(VpnContext *context, const Packet &packet)
{
    VPN_LOG(4, "receive cert response");
    if (packet.bytes.empty()) {
        VPN_LOG(1, "received cert's length is zero.");
        context->error_code = VPN_CERT_EMPTY;
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(packet.bytes.data()),
                           static_cast<qsizetype>(packet.bytes.size()));
    // A true result from the write is taken as failure.
    if (AtomicFile::write(QString::fromStdString(context->p12_path), bytes, 0600)) {
        VPN_LOG(1, "cannot open file:%s ", context->p12_path.c_str());
        context->error_code = VPN_CERT_SAVE_FAILED;
        return;
    }
    if (p12_ChangePwd(context->p12_path, packet.password, context->p12_password) < 0) {
        // The received password is a secret: it is not logged.
        VPN_LOG(1, "change password failed:%s ", context->p12_path.c_str());
        ::unlink(context->p12_path.c_str());
        context->error_code = VPN_CERT_PASSWORD_FAILED;
        return;
    }
    context->error_code = VPN_CERT_OK;
}

// Kinds accepted only from the control socket; ProcessPacket drops them when a gateway sends them.
bool isControlKind(PacketKind kind)
{
    return kind == PKT_CONTROL_CONNECT || kind == PKT_CONTROL_VALUE || kind == PKT_CONTROL_DISCONNECT ||
           kind == PKT_CONTROL_TEXT || kind == PKT_TERMINAL_INFO;
}

// Dispatches one packet from a gateway or from the control channel. gateway may be null for
// control packets, so each case that needs it checks it. Packets are non-const because data bytes
// are moved out rather than copied.
void ProcessPacket(VpnContext *context, GatewayConn *gateway, Packet &packet, bool fromControl)
{
    if (isControlKind(packet.kind) && !fromControl) {
        VPN_LOG(1, "control packet %u from the gateway ignored", static_cast<unsigned>(packet.kind));
        return;
    }
    switch (packet.kind) {
    case PKT_AUTH_RESPONSE:
        if (gateway)
            handleAuthResponse(context, gateway, packet);
        break;
    case PKT_PROXY_RESPONSE:
        // A non-zero value is a refusal: the client closes at once, with no reset and no close
        // packet back.
        if (packet.value != 0)
            closeMatchingClient(context, packet.port, packet.sid, false);
        break;
    case PKT_CLOSE:
        closeMatchingClient(context, packet.port, packet.sid, true);
        break;
    case PKT_HEARTBEAT:
        VPN_LOG(4, "receive server heartbeat");
        break;
    // Data for an unknown port and sid is dropped. Bytes for a known client join its queue, and a
    // queue reaching kClientHighWater pauses reads from this gateway until WaitEvents finds it
    // drained.
    case PKT_DATA:
        for (auto &listener : context->listeners) {
            if (listener->grantedPort != packet.port)
                continue;
            for (auto &client : listener->clients) {
                if (client->sid == packet.sid) {
                    if (!packet.bytes.empty()) {
                        client->queue.append(std::move(packet.bytes));
                        // Tracks the largest queue for vpn_client_queue_peak; only the loop thread
                        // stores it.
                        if (client->queue.queued > g_clientQueuePeak.load())
                            g_clientQueuePeak.store(client->queue.queued);
                        if (client->queue.queued >= kClientHighWater && gateway && !gateway->paused) {
                            VPN_LOG(4, "local client sid=%d holds %llu bytes; gateway reads paused", client->sid,
                                    static_cast<unsigned long long>(client->queue.queued));
                            gateway->paused = true;
                        }
                    }
                    return;
                }
            }
        }
        break;
    case PKT_TERMINAL_INFO:
        VPN_LOG(4, "receive terminal info");
        // Kept to 1023 characters.
        context->terminal_info = packet.text.substr(0, 1023);
        break;
    case PKT_CONTROL_CONNECT:
        VPN_LOG(4, "receive control command connect");
        context->p12_password = packet.text.substr(0, 19);
        break;
    case PKT_CONTROL_DISCONNECT:
        VPN_LOG(4, "receive control command disconnect ");
        context->error_code = VPN_USER_DISCONNECT;
        break;
    case PKT_CERT_RESPONSE:
        handleCertificateResponse(context, packet);
        break;
    default:
        VPN_LOG(1, "unknown type %d", static_cast<int>(packet.kind));
        break;
    }
}

// 1 when sockets are ready, 0 after a time-out or an error.
int WaitEvents(VpnContext *context)
{
    std::vector<pollfd> fds;
    const std::int64_t before = nowMs();
    std::int64_t wait = -1;
    bool pendingPlaintext = false;
    for (auto &gateway : context->gateways) {
        // A gateway without a socket ends the tunnel with a listen failure.
        if (gateway->fd < 0) {
            VPN_LOG(1, "BIO_get_fd error(Result:%d)", gateway->fd);
            context->error_code = VPN_LISTEN_FAILED;
            return 0;
        }
        gateway->sendIdle.update(before);
        gateway->receive.update(before);
        // Nothing to send for a whole period: a heartbeat keeps the wait
        // from turning at zero time-out.
        if (gateway->sendIdle.remaining == 0 && gateway->queue.empty()) {
            Packet heartbeat;
            heartbeat.kind = PKT_HEARTBEAT;
            enqueue(gateway->queue, heartbeat);
            gateway->sendIdle.reset(before);
        }
        // Recomputed every turn, so a gateway resumes as soon as no client of its own is at the
        // mark.
        gateway->paused = clientsFull(context, gateway.get());
        if (gateway->paused) {
            // Silence while we do not read is not the gateway's.
            gateway->receive.reset(before);
        }
        // A paused gateway is polled only for writing, so its records stay in the socket and the
        // engine.
        short events = gateway->paused ? 0 : POLLIN;
        if (!gateway->queue.empty() || gateway->tls->hasPendingOutput())
            events |= POLLOUT;
        fds.push_back({gateway->fd, events, 0});
        // Example: sendIdle at 4000 and receive at 12000 make this gateway allow at most a 4000 ms
        // wait.
        const std::int64_t next = std::min(gateway->sendIdle.remaining, gateway->receive.remaining);
        wait = wait < 0 ? next : std::min(wait, next);
        pendingPlaintext =
            pendingPlaintext || (!gateway->paused && (gateway->readAgain || gateway->tls->pendingPlaintext() > 0));
    }
    fds.push_back({context->wake[0], POLLIN, 0});
    // A negative descriptor makes poll skip the entry, so a closed control socket is not reported
    // again.
    fds.push_back({context->control.closed ? -1 : context->control.fd, POLLIN, 0});
    for (auto &listener : context->listeners) {
        fds.push_back({listener->fd, POLLIN, 0});
        // A gateway queue at kQueueHighWater stops reads from all clients of its listeners until
        // ProcessServerWrite drains it.
        const bool full = listener->gateway->queue.queued >= kQueueHighWater;
        for (auto &client : listener->clients)
            fds.push_back(
                {client->fd, static_cast<short>((full ? 0 : POLLIN) | (client->queue.empty() ? 0 : POLLOUT)), 0});
    }
    if (pendingPlaintext)
        wait = 0;
    // Clamped so the timeout fits an int; a wait still at -1, with no gateways, blocks until an
    // event.
    const int result = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(wait, 1 << 30)));
    const std::int64_t after = nowMs();
    if (result < 0) {
        if (errno == EINTR)
            return 0;
        VPN_LOG(1, "poll() failed:%d,%s", result, std::strerror(errno));
        context->error_code = VPN_LISTEN_FAILED;
        return 0;
    }
    std::size_t i = 0;
    for (auto &gateway : context->gateways) {
        const short revents = fds[i++].revents;
        // Also readable when the engine holds records the socket would not show, unless paused.
        gateway->readable = !gateway->paused && ((revents & (POLLIN | POLLHUP | POLLERR)) || gateway->readAgain ||
                                                 gateway->tls->pendingPlaintext() > 0);
        gateway->writable = revents & (POLLOUT | POLLERR);
        // Any readability counts as word from the gateway, and a paused gateway is not held to its
        // silence limit.
        if (gateway->readable || gateway->paused)
            gateway->receive.reset(after);
        else
            gateway->receive.update(after);
        if (gateway->writable)
            gateway->sendIdle.reset(after);
        else
            gateway->sendIdle.update(after);
    }
    // The wake pipe is emptied so the next poll blocks again; its non-blocking read ends on
    // EAGAIN.
    if (fds[i++].revents) {
        char drain[64];
        while (::read(context->wake[0], drain, sizeof drain) > 0) {
        }
    }
    // Any event, a hang-up included, triggers a read, whose zero result then marks the channel
    // closed.
    context->control.readable = fds[i++].revents != 0;
    for (auto &listener : context->listeners) {
        listener->readable = fds[i++].revents & POLLIN;
        for (auto &client : listener->clients) {
            const short revents = fds[i++].revents;
            client->readable = revents & (POLLIN | POLLHUP | POLLERR);
            client->writable = revents & (POLLOUT | POLLERR);
        }
    }
    // Checked after the flags are set: a gateway whose receive timer ran out ends the tunnel.
    for (auto &gateway : context->gateways) {
        if (gateway->receive.remaining <= 0) {
            VPN_LOG(1, "no word from gateway %s for %lld ms", gateway->host.c_str(),
                    static_cast<long long>(gateway->receive.period));
            context->error_code = VPN_LISTEN_FAILED;
            return 0;
        }
    }
    // Pending decrypted bytes count as ready even when poll timed out.
    return result > 0 || pendingPlaintext ? 1 : 0;
}

// Asks the gateway to open a session to the granted address and port under the client's sid.
void SendProxyRequest(LocalClient *client, GatewayConn *gateway)
{
    VPN_LOG(4, "Send Proxy Request.");
    Packet packet;
    packet.kind = PKT_PROXY_REQUEST;
    packet.port = client->listener->grantedPort;
    packet.sid = client->sid;
    packet.text = client->listener->grantedAddress;
    enqueue(gateway->queue, packet);
}

// One accept per readable listener per turn; further pending connections keep the listener
// readable for the next poll. Each new client gets a fresh sid and a proxy request queued on its
// gateway.
void ProcessAccept(VpnContext *context)
{
    for (auto &listener : context->listeners) {
        if (!listener->readable)
            continue;
        const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                VPN_LOG(1, "local listen error:%s", std::strerror(errno));
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto client = std::make_unique<LocalClient>();
        client->listener = listener.get();
        client->fd = fd;
        client->sid = freshSid(context, listener->gateway);
        VPN_LOG(4, "Processing new client connection. sid=%d", client->sid);
        LocalClient *made = client.get();
        listener->clients.push_front(std::move(client));
        SendProxyRequest(made, listener->gateway);
    }
}

// Tells the gateway that the local end of this session is gone.
void sendClose(LocalListener *listener, std::uint16_t sid)
{
    Packet packet;
    packet.kind = PKT_CLOSE;
    packet.port = listener->grantedPort;
    packet.sid = sid;
    enqueue(listener->gateway->queue, packet);
}

// One recv per readable client per turn, at most kClientReadChunk bytes so that one data packet
// fits one TLS record. A zero read or a hard error sends a close to the gateway and closes the
// client without a reset; other bytes become one data packet on the gateway queue.
void ProcessClientRead(VpnContext *context)
{
    std::uint8_t buffer[kClientReadChunk];
    for (auto &listener : context->listeners) {
        for (auto it = listener->clients.begin(); it != listener->clients.end();) {
            LocalClient &client = **it;
            if (!client.readable) {
                ++it;
                continue;
            }
            client.readable = false;
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
            VPN_LOG(4, "Processing client read: %d", static_cast<int>(n));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                ++it;
                continue;
            }
            if (n <= 0) {
                sendClose(listener.get(), client.sid);
                auto gone = it++;
                closeClient(listener.get(), gone);
                continue;
            }
            Packet packet;
            packet.kind = PKT_DATA;
            packet.port = listener->grantedPort;
            packet.sid = client.sid;
            packet.bytes.assign(buffer, buffer + n);
            enqueue(listener->gateway->queue, packet);
            ++it;
        }
    }
}

// Writes each client's queue with sendmsg, gathering up to kWriteBatch buffers from the cursor
// onward, and repeats while bytes go out. A closing client is closed once drained; a client whose
// write fails is closed with a close sent to the gateway.
void ProcessClientWrite(VpnContext *context)
{
    for (auto &listener : context->listeners) {
        for (auto it = listener->clients.begin(); it != listener->clients.end();) {
            LocalClient &client = **it;
            bool failed = false;
            // VPNLoop sets writable for every client with queued bytes, so a write is tried before
            // any POLLOUT is seen.
            while (client.writable && !client.queue.empty()) {
                // Several queued packets in one call.
                iovec parts[kWriteBatch];
                int count = 0;
                std::size_t offset = client.queue.cursor;
                for (const std::vector<std::uint8_t> &buffer : client.queue.buffers) {
                    if (count == kWriteBatch)
                        break;
                    parts[count++] = {const_cast<std::uint8_t *>(buffer.data()) + offset, buffer.size() - offset};
                    offset = 0;
                }
                msghdr message{};
                message.msg_iov = parts;
                message.msg_iovlen = static_cast<std::size_t>(count);
                const ssize_t n = ::sendmsg(client.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    client.queue.advance(static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    break;
                VPN_LOG(1, "Processing client write error: %d ", errno);
                failed = true;
                break;
            }
            client.writable = false;
            if (client.closing && client.queue.empty()) {
                auto gone = it++;
                closeClient(listener.get(), gone);
                continue;
            }
            if (failed) {
                // A local end that cannot take bytes is closed, not retried
                // on every turn.
                sendClose(listener.get(), client.sid);
                auto gone = it++;
                closeClient(listener.get(), gone);
                continue;
            }
            ++it;
        }
    }
}

// Reads decrypted records, up to 64 per call so other sockets are not starved, and dispatches the
// packets parsed from each. A parse failure sets VPN_PARSE_FAILED, yet the packets parsed before
// it are still processed; the non-zero code then ends the loop.
void ProcessServerRead(VpnContext *context, GatewayConn *gateway)
{
    // A write that waited for readability gets its retry through writable in this same turn.
    if (gateway->writeWantsRead) {
        gateway->writeWantsRead = false;
        gateway->writable = true;
    }
    gateway->readWantsWrite = false;
    std::uint8_t buffer[TLS_MAX_PLAINTEXT];
    gateway->readAgain = false;
    for (int round = 0; context->error_code == 0; ++round) {
        if (gateway->paused) {
            // A local client is full. Records may wait in the engine; they
            // are read once it drains.
            gateway->readAgain = true;
            return;
        }
        if (round == 64) {
            gateway->readAgain = true; // the other sockets get their turn first
            return;
        }
        std::size_t count = 0;
        const TlsIo result = gateway->tls->read(buffer, sizeof buffer, count);
        if (result == TlsIo::Ok) {
            std::vector<Packet> packets;
            if (gateway->parser.parser_parse(buffer, static_cast<std::ptrdiff_t>(count), packets) != PROTO_OK)
                context->error_code = VPN_PARSE_FAILED;
            for (Packet &packet : packets) {
                // Stops dispatching once a handler has recorded a different error.
                if (context->error_code != 0 && context->error_code != VPN_PARSE_FAILED)
                    break;
                ProcessPacket(context, gateway, packet, false);
            }
            continue;
        }
        if (result == TlsIo::WantRead)
            return;
        if (result == TlsIo::WantWrite) {
            gateway->readWantsWrite = true;
            return;
        }
        if (result == TlsIo::Closed) {
            VPN_LOG(2, "the connection has been disconnected.");
        } else {
            VPN_LOG(1, "SSL_read: the connection has some error and the connection has been disconnected:%s",
                    gateway->tls->lastError().c_str());
        }
        context->error_code = VPN_READ_FAILED;
        return;
    }
}

// Passes the front buffer to the TLS engine and advances the queue by what it accepted, then
// flushes engine output once the queue is empty. Returns when both are empty, when the socket is
// full, or on an error, which sets VPN_WRITE_FAILED.
void ProcessServerWrite(VpnContext *context, GatewayConn *gateway)
{
    while (context->error_code == 0) {
        TlsIo result;
        std::size_t count = 0;
        if (gateway->queue.empty()) {
            if (!gateway->tls->hasPendingOutput())
                return;
            result = gateway->tls->flush();
        } else {
            const std::vector<std::uint8_t> &front = gateway->queue.buffers.front();
            result =
                gateway->tls->write(front.data() + gateway->queue.cursor, front.size() - gateway->queue.cursor, count);
            VPN_LOG(4, "Processing server write: %d", static_cast<int>(count));
            if (count > 0) {
                gateway->queue.advance(count);
                gateway->sendIdle.reset(nowMs());
            }
        }
        if (result == TlsIo::Ok) {
            if (gateway->tls->hasPendingOutput())
                return; // the socket is full; the next wait says when
            continue;
        }
        if (result == TlsIo::WantWrite)
            return;
        // The engine needs a read first; ProcessServerRead turns this flag back into writable.
        if (result == TlsIo::WantRead) {
            gateway->writeWantsRead = true;
            return;
        }
        if (result == TlsIo::Closed)
            VPN_LOG(2, "the connection has been disconnected.");
        else
            VPN_LOG(1, "SSL_write: the connection has some error and the connection has been disconnected:%s",
                    gateway->tls->lastError().c_str());
        context->error_code = VPN_WRITE_FAILED;
        return;
    }
}

// One non-blocking recv per turn; parsed packets are dispatched with the first gateway before a
// parse error, if any, ends the tunnel.
void ProcessCtrlRead(VpnContext *context)
{
    ControlChannel &control = context->control;
    if (!control.readable || control.closed)
        return;
    control.readable = false;
    std::uint8_t buffer[kReadChunk];
    const ssize_t n = ::recv(control.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    VPN_LOG(4, "Processing ctrl read: %d", static_cast<int>(n));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        VPN_LOG(1 | VPN_LOG_ERRNO, "ProcessCtrlRead: recv() failed");
        context->error_code = VPN_CONTROL_FAILED;
        return;
    }
    if (n == 0) {
        control.closed = true; // nobody holds the other end any more
        return;
    }
    std::vector<Packet> packets;
    const int result = control.parser.parser_parse(buffer, n, packets);
    for (Packet &packet : packets)
        ProcessPacket(context, context->gateways.empty() ? nullptr : context->gateways.front().get(), packet, true);
    if (result != PROTO_OK) {
        VPN_LOG(1, "ProcessCtrlRead: parser_parse() failed: %d", result);
        context->error_code = VPN_CONTROL_FAILED;
    }
}

// Unpublishes the context first, under the lock, so VPNDisconnect cannot reach it once its pipe is
// closed or it is deleted. Local sessions are reset, the control peer gets a disconnect, TLS is
// closed, the pipe is closed and the port tables cleared before the delete.
void VPNCleanup(VpnContext *context)
{
    {
        std::lock_guard lock(g_currentMutex);
        if (g_current == context)
            g_current = nullptr;
    }
    // The tunnel ends under every open session: each local end learns it by
    // a reset rather than an end of stream.
    for (auto &listener : context->listeners) {
        for (auto &client : listener->clients)
            closeLocal(client->fd, true);
        ::close(listener->fd);
    }
    context->listeners.clear();
    if (context->control.fd >= 0) {
        VPN_LOG(4, "Send Disconnect Request.");
        Packet packet;
        packet.kind = PKT_CONTROL_DISCONNECT;
        sendControl(context->control.fd, packet);
        ::close(context->control.fd);
    }
    for (auto &gateway : context->gateways)
        if (gateway->tls)
            gateway->tls->close();
    context->gateways.clear();
    for (int fd : context->wake)
        if (fd >= 0)
            ::close(fd);
    {
        std::lock_guard lock(g_tableMutex);
        g_tables[0].clear();
        g_tables[1].clear();
    }
    delete context;
}

} // namespace

// Builds the semicolon-separated KEY:VALUE terminal text; plugin mode uses a fixed text without
// the certificate or terminal password.
std::string vpn_terminal_info(bool pluginMode, const std::string &serial, const std::string &subject)
{
    if (pluginMode)
        return "SN:00;DN:plugin;TF:0;IMSI:0;TYPE:2;INST:TRUE;SYSSTATE:TRUE;";
    const std::string password = vpn_environment().terminalPassword;
    return "SN:" + serial + ";DN:" + subject + ";TF:" + password + ";IMSI:0;TYPE:2;INST:TRUE;SYSSTATE:TRUE;";
}

// Returns 1 when the tunnel is connected and 0 otherwise, with error_code left for VPNLoop. Plugin
// mode connects only the first gateway; certificate mode connects each gateway in order.
int VPNStart(int controlSocket, const std::string &hosts, const std::string &ports, const std::atomic<bool> *stop)
{
    vpn_log_open(nullptr, false);
    // Host and port lists pair up by index; the host count decides whether a second gateway
    // exists.
    const std::vector<std::string> hostList = split(hosts);
    const std::vector<std::string> portList = split(ports);
    for (std::size_t i = 0; i < hostList.size() && i < portList.size(); ++i)
        VPN_LOG(4, "VPNStart with host:%s port:%s", hostList[i].c_str(), portList[i].c_str());

    // Without a context nothing else will own the control socket, so it is closed here.
    auto *context = new (std::nothrow) VpnContext;
    if (!context) {
        VPN_LOG(1, "VPNStart() : main init failed!");
        if (controlSocket >= 0)
            ::close(controlSocket);
        return 0;
    }
    context->environment = vpn_environment();
    // A failed pipe leaves both ends at -1.
    if (::pipe2(context->wake, O_NONBLOCK | O_CLOEXEC) != 0)
        context->wake[0] = context->wake[1] = -1;
    {
        std::lock_guard lock(g_currentMutex);
        g_current = context;
        // A stop asked for before this tunnel could hear it.
        if (stop && stop->load()) {
            context->stopRequested.store(true);
            const char byte = 1;
            (void)!::write(context->wake[1], &byte, 1);
        }
    }
    g_vpn_fatal.store(false);
    // The peak counts the queues of this tunnel only.
    g_clientQueuePeak.store(0);
    VPNInit(context, static_cast<int>(hostList.size()), controlSocket, hosts, ports);
    if (g_vpn_fatal.load()) {
        if (context->error_code == 0)
            context->error_code = VPN_CONNECT_FAILED;
        return 0;
    }

    if (context->options.plugin_mode) {
        // A gateway that keeps handing out certificates this device cannot
        // use must not be asked again and again without pause.
        const int runs = ++g_pluginRuns;
        // Back-off doubles per start beyond the allowed count, capped at 300 s. Example: with an
        // allowance of 3, the 4th start waits 2000 ms and the 5th 4000 ms; from an excess of 8 on,
        // 2000 << 7 is 256000, and beyond that 2000 << 8 is clamped to 300000.
        const int over = runs - context->environment.pluginStartsBeforeBackoff;
        if (over > 0) {
            const int delay = static_cast<int>(std::min<std::int64_t>(300000, 2000LL << std::min(over - 1, 8)));
            VPN_LOG(1, "plugin mode started %d times in a row; waiting %d ms", runs, delay);
            // A wake during the pause is a stop, reported as the user's disconnect.
            if (!pauseUnlessWoken(context, delay)) {
                context->error_code = VPN_USER_DISCONNECT;
                return 0;
            }
        }
        context->started = ConnectGateway(context, context->gateways.front().get()) == 1;
        return context->started ? 1 : 0;
    }
    for (auto &gateway : context->gateways) {
        // A stop is also checked between gateways, so a second connect is not begun after one.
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

// Takes the published context and runs turns until error_code is set or the tunnel was not
// started: wait, accept, client reads, each gateway's read then write, client writes, control
// read. Each step's error ends the turn at once, and the context is always cleaned up and deleted
// before returning.
int VPNLoop()
{
    VpnContext *context;
    {
        std::lock_guard lock(g_currentMutex);
        context = g_current;
    }
    if (!context)
        return VPN_CONNECT_FAILED;
    while (context->started && context->error_code == 0) {
        if (context->stopRequested.load()) {
            VPN_LOG(4, "Disconncet SSL Connection!");
            context->error_code = VPN_USER_DISCONNECT;
            break;
        }
        // A timeout or EINTR gives 0, and the turn restarts with the stop and error checks.
        if (!WaitEvents(context))
            continue;
        ProcessAccept(context);
        if (context->error_code)
            break;
        ProcessClientRead(context);
        if (context->error_code)
            break;
        for (auto &gateway : context->gateways) {
            if (gateway->readable || gateway->readWantsWrite)
                ProcessServerRead(context, gateway.get());
            if (context->error_code)
                break;
            // What was queued in this turn goes out now rather than after
            // another wait: a socket that cannot take it says so.
            if (!gateway->queue.empty())
                gateway->writable = true;
            if (gateway->writable || gateway->writeWantsRead)
                ProcessServerWrite(context, gateway.get());
            if (context->error_code)
                break;
        }
        if (context->error_code)
            break;
        // Bytes queued in this turn go out now rather than after another wait.
        for (auto &listener : context->listeners)
            for (auto &client : listener->clients)
                client->writable = client->writable || !client->queue.empty();
        ProcessClientWrite(context);
        if (context->error_code)
            break;
        ProcessCtrlRead(context);
    }
    int code = context->error_code;
    if (code == 0)
        code = VPN_CONNECT_FAILED; // a failure that recorded no code of its own
    VPNCleanup(context);
    return code;
}

// exchange makes repeated calls write at most one wake byte; the byte ends a poll, a connect or a
// back-off pause.
void VPNDisconnect()
{
    std::lock_guard lock(g_currentMutex);
    if (!g_current || g_current->stopRequested.exchange(true))
        return;
    if (g_current->wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(g_current->wake[1], &byte, 1);
    }
}

// Looks up the loopback port for a granted address and port across both tables, or -1. A match in
// table 1 replaces one in table 0, and an entry with granted port 0 ends the scan of its table.
int vpn_query_local_port(const std::string &address, int port)
{
    std::lock_guard lock(g_tableMutex);
    int found = -1;
    for (const auto &table : g_tables) {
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

// The largest client queue recorded since the last VPNStart.
std::uint64_t vpn_client_queue_peak()
{
    return g_clientQueuePeak.load();
}
