// The tunnel's event loop: one poll() over every socket, the packets from
// the gateways and the control socket, and the end of the tunnel.

#include "vpncontext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vpn;

namespace {

// Kinds accepted only from the control socket; ProcessPacket drops them when a gateway sends one.
bool isControlKind(PacketKind kind)
{
    return kind == PKT_CONTROL_CONNECT || kind == PKT_CONTROL_VALUE || kind == PKT_CONTROL_DISCONNECT ||
           kind == PKT_CONTROL_TEXT || kind == PKT_TERMINAL_INFO;
}

// 1 when sockets are ready, 0 after a time-out or an error.
int WaitEvents(VpnContext *context)
{
    // fds is filled in a fixed order: each gateway, the wake pipe, the control socket, then each
    // listener followed by its clients. It is read back in that same order after poll, so no
    // socket may be added or removed in between.
    std::vector<pollfd> fds;
    const std::int64_t before = nowMs();
    // -1 means no time-out. With no gateways it stays -1, and poll waits until some socket or the
    // wake pipe is ready.
    std::int64_t wait = -1;
    bool pendingPlaintext = false;
    for (auto &gateway : context->gateways) {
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
        gateway->paused = clientsFull(context, gateway.get());
        if (gateway->paused) {
            // Silence while we do not read is not the gateway's.
            gateway->receive.reset(before);
        }
        short events = gateway->paused ? 0 : POLLIN;
        if (!gateway->queue.empty() || gateway->tls->hasPendingOutput())
            events |= POLLOUT;
        fds.push_back({gateway->fd, events, 0});
        // Takes the shortest of the idle timer, the receive timer and the time left until
        // answerDue. For example, with 3000, 20000 and 500 ms left, this gateway's next is 500.
        std::int64_t next = std::min(gateway->sendIdle.remaining, gateway->receive.remaining);
        if (gateway->answerDue > 0)
            next = std::min(next, std::max<std::int64_t>(0, gateway->answerDue - before));
        wait = wait < 0 ? next : std::min(wait, next);
        // Plaintext the engine already holds will not make the socket readable again, so any
        // unpaused gateway with some forces a zero time-out.
        pendingPlaintext =
            pendingPlaintext || (!gateway->paused && (gateway->readAgain || gateway->tls->pendingPlaintext() > 0));
    }
    fds.push_back({context->wake[0], POLLIN, 0});
    // A closed control socket is passed as -1, which poll skips and leaves with revents 0.
    fds.push_back({context->control.closed ? -1 : context->control.fd, POLLIN, 0});
    for (auto &listener : context->listeners) {
        fds.push_back({listener->fd, POLLIN, 0});
        // While the gateway's send queue is at kQueueHighWater, its clients are not polled for
        // input, so local reads stop until that queue drains.
        const bool full = listener->gateway->queue.queued >= kQueueHighWater;
        for (auto &client : listener->clients)
            fds.push_back(
                {client->fd, static_cast<short>((full ? 0 : POLLIN) | (client->queue.empty() ? 0 : POLLOUT)), 0});
    }
    if (pendingPlaintext)
        wait = 0;
    // The wait is capped at 2^30 ms so it fits poll's int argument.
    const int result = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(wait, 1 << 30)));
    const std::int64_t after = nowMs();
    if (result < 0) {
        // An interrupted wait returns 0 without an error code, and VPNLoop checks the stop flag
        // before waiting again.
        if (errno == EINTR)
            return 0;
        VPN_LOG(1, "poll() failed:%d,%s", result, std::strerror(errno));
        context->error_code = VPN_LISTEN_FAILED;
        return 0;
    }
    std::size_t i = 0;
    for (auto &gateway : context->gateways) {
        const short revents = fds[i++].revents;
        // A gateway counts as readable on socket input, hangup or error, or when plaintext is held
        // or reading was cut short, unless it is paused.
        gateway->readable = !gateway->paused && ((revents & (POLLIN | POLLHUP | POLLERR)) || gateway->readAgain ||
                                                 gateway->tls->pendingPlaintext() > 0);
        gateway->writable = revents & (POLLOUT | POLLERR);
        // The receive timer keeps restarting while input arrives or reading is paused, so only
        // real silence runs it down.
        if (gateway->readable || gateway->paused)
            gateway->receive.reset(after);
        else
            gateway->receive.update(after);
        if (gateway->writable)
            gateway->sendIdle.reset(after);
        else
            gateway->sendIdle.update(after);
    }
    // The wake pipe is emptied so a single stop request wakes only one wait.
    if (fds[i++].revents) {
        char drain[64];
        while (::read(context->wake[0], drain, sizeof drain) > 0) {
        }
    }
    context->control.readable = fds[i++].revents != 0;
    for (auto &listener : context->listeners) {
        listener->readable = fds[i++].revents & POLLIN;
        for (auto &client : listener->clients) {
            const short revents = fds[i++].revents;
            client->readable = revents & (POLLIN | POLLHUP | POLLERR);
            client->writable = revents & (POLLOUT | POLLERR);
        }
    }
    for (auto &gateway : context->gateways) {
        // answerDue is cleared in ProcessPacket when the log-in answer arrives; reaching it first
        // ends the tunnel.
        if (gateway->answerDue > 0 && after >= gateway->answerDue) {
            // Connected, yet the gateway does not let us in: another try
            // beats waiting out the receive limit.
            VPN_LOG(1, "no answer from gateway %s to the log-in request in %lld ms", gateway->host.c_str(),
                    static_cast<long long>(context->environment.answerMs));
            context->error_code = VPN_LISTEN_FAILED;
            return 0;
        }
        if (gateway->receive.remaining <= 0) {
            VPN_LOG(1, "no word from gateway %s for %lld ms", gateway->host.c_str(),
                    static_cast<long long>(gateway->receive.period));
            context->error_code = VPN_LISTEN_FAILED;
            return 0;
        }
    }
    // With plaintext pending, the turn runs even though poll reported nothing ready.
    return result > 0 || pendingPlaintext ? 1 : 0;
}

void ProcessCtrlRead(VpnContext *context)
{
    ControlChannel &control = context->control;
    if (!control.readable || control.closed)
        return;
    // One recv per turn; poll marks the socket readable again while more is waiting.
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
        // The socket stays open but is left out of later polls through control.closed.
        control.closed = true; // nobody holds the other end any more
        return;
    }
    std::vector<Packet> packets;
    // Packets parsed before a failure are still handled, all against the first gateway, or against
    // none when there is no gateway; the failure then ends the loop.
    const int result = control.parser.parser_parse(buffer, n, packets);
    for (Packet &packet : packets)
        ProcessPacket(context, context->gateways.empty() ? nullptr : context->gateways.front().get(), packet, true);
    if (result != PROTO_OK) {
        VPN_LOG(1, "ProcessCtrlRead: parser_parse() failed: %d", result);
        context->error_code = VPN_CONTROL_FAILED;
    }
}

void VPNCleanup(VpnContext *context)
{
    {
        std::lock_guard lock(g_currentMutex);
        // Removed from g_running first, so no disconnect call can reach this context while it is
        // torn down. g_current passes to the most recently added context still running.
        g_running.erase(std::remove(g_running.begin(), g_running.end(), context), g_running.end());
        if (g_current == context)
            g_current = g_running.empty() ? nullptr : g_running.back();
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
        // Sent without waiting, and the outcome is not checked, since the socket is closed right
        // after.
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
        // The tables are keyed by the owner's stop flag, the same key vpn_disconnect matches.
        g_tables.erase(context->owner);
    }
    // The context is freed here; the caller must not touch it afterwards, which is why VPNLoop
    // copies the code first.
    delete context;
}

} // namespace

namespace vpn {

void ProcessPacket(VpnContext *context, GatewayConn *gateway, Packet &packet, bool fromControl)
{
    if (isControlKind(packet.kind) && !fromControl) {
        VPN_LOG(1, "control packet %u from the gateway ignored", static_cast<unsigned>(packet.kind));
        return;
    }
    if (gateway && !fromControl && (packet.kind == PKT_AUTH_RESPONSE || packet.kind == PKT_CERT_RESPONSE))
        gateway->answerDue = 0;
    switch (packet.kind) {
    case PKT_AUTH_RESPONSE:
        if (gateway)
            handleAuthResponse(context, gateway, packet);
        break;
    case PKT_PROXY_RESPONSE:
        // A nonzero value is a refusal, and the local client is closed at once, with no queue to
        // drain.
        if (packet.value != 0)
            closeMatchingClient(context, packet.port, packet.sid, false);
        break;
    case PKT_CLOSE:
        closeMatchingClient(context, packet.port, packet.sid, true);
        break;
    case PKT_HEARTBEAT:
        VPN_LOG(4, "receive server heartbeat");
        break;
    case PKT_DATA:
        for (auto &listener : context->listeners) {
            if (listener->grantedPort != packet.port)
                continue;
            for (auto &client : listener->clients) {
                if (client->sid == packet.sid) {
                    if (!packet.bytes.empty()) {
                        // The bytes are moved into the client's queue, so the packet's buffer is
                        // empty afterwards.
                        client->queue.append(std::move(packet.bytes));
                        if (client->queue.queued > g_clientQueuePeak.load())
                            g_clientQueuePeak.store(client->queue.queued);
                        // Pausing here stops the rest of this read at once instead of waiting for
                        // the next WaitEvents check.
                        if (client->queue.queued >= kClientHighWater && gateway && !gateway->paused) {
                            VPN_LOG(4, "local client sid=%d holds %llu bytes; gateway reads paused", client->sid,
                                    static_cast<unsigned long long>(client->queue.queued));
                            gateway->paused = true;
                        }
                    }
                    // Only the first matching session takes the data; data for an unknown port or
                    // sid is dropped.
                    return;
                }
            }
        }
        break;
    case PKT_TERMINAL_INFO:
        VPN_LOG(4, "receive terminal info");
        // Kept to at most 1023 characters.
        context->terminal_info = packet.text.substr(0, 1023);
        break;
    case PKT_CONTROL_CONNECT:
        VPN_LOG(4, "receive control command connect");
        // Kept to at most 19 characters.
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

} // namespace vpn

int VPNLoop()
{
    // Takes the context started on this thread and clears the slot, so a second call without a new
    // start returns VPN_CONNECT_FAILED.
    VpnContext *const context = t_started;
    t_started = nullptr;
    if (!context)
        return VPN_CONNECT_FAILED;
    while (context->started && context->error_code == 0) {
        if (context->stopRequested.load()) {
            VPN_LOG(4, "Disconncet SSL Connection!");
            context->error_code = VPN_USER_DISCONNECT;
            break;
        }
        // A wait with nothing ready, or one that set an error, skips the turn; the loop condition
        // then checks the error code.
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
    // Cleanup runs on every exit from the loop, including user disconnects.
    VPNCleanup(context);
    return code;
}

namespace {

void requestStop(VpnContext *context)
{
    // exchange lets only the first request write to the wake pipe; later calls return at once.
    if (!context || context->stopRequested.exchange(true))
        return;
    if (context->wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(context->wake[1], &byte, 1);
    }
}

} // namespace

void VPNDisconnect()
{
    std::lock_guard lock(g_currentMutex);
    // Stops only g_current, under g_currentMutex so that VPNCleanup cannot free the context
    // meanwhile.
    requestStop(g_current);
}

void vpn_disconnect(const std::atomic<bool> *stop)
{
    std::lock_guard lock(g_currentMutex);
    // Stops every running context whose owner is this stop flag.
    for (VpnContext *context : g_running)
        if (context->owner == stop)
            requestStop(context);
}
