// Forwarding: local clients accepted and read into data packets, the
// gateways' records written and read, and queued bytes written back to the
// local clients.

#include "vpncontext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace vpn;

namespace {

// Closes the socket through closeLocal and erases the client from its listener, which invalidates
// the iterator and any reference to the client. Callers that loop therefore move their iterator
// past the client first, or return right after the call.
void closeClient(LocalListener *listener, std::list<std::unique_ptr<LocalClient>>::iterator it, bool reset = false)
{
    VPN_LOG(4, "client closed sid=%d", (*it)->sid);
    closeLocal((*it)->fd, reset);
    listener->clients.erase(it);
}

// A session id that no other local client of this gateway holds.
std::uint16_t freshSid(VpnContext *context, GatewayConn *gateway)
{
    // Draws random 16-bit ids until one is held by no client of any listener that shares this
    // gateway. Uniqueness is checked per gateway, across all of that gateway's listeners.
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

// The gateway's PKT_PROXY_RESPONSE for the same port and sid later decides, in ProcessPacket,
// whether the client stays open.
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

// Only queued on the gateway, so it goes out with that gateway's next write, after any data queued
// before it.
void sendClose(LocalListener *listener, std::uint16_t sid)
{
    Packet packet;
    packet.kind = PKT_CLOSE;
    packet.port = listener->grantedPort;
    packet.sid = sid;
    enqueue(listener->gateway->queue, packet);
}

} // namespace

namespace vpn {

// The most bytes any local client's queue held, in the tunnel started last.
std::atomic<std::uint64_t> g_clientQueuePeak{0};

// A packet that cannot be marshalled is logged and dropped, and the caller is not told.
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
bool sendControl(int fd, const Packet &packet, std::string *why)
{
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (fd < 0) {
        reason = "no control socket";
    } else if (const int rc = marshal_outgoing_packet(packet, bytes); rc != PROTO_OK) {
        reason = "the packet cannot be written (" + std::to_string(rc) + ")";
    } else {
        // MSG_DONTWAIT keeps a full socket from blocking the caller, and MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE. A short send counts as failure, because
        // the rest is never sent.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes.size()))
            return true;
        reason = sent < 0 ? std::strerror(errno)
                          : "only " + std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes taken";
    }
    // The reason is handed back only when the caller passes a string to receive it.
    if (why)
        *why = reason;
    return false;
}

// Closes a local connection: with a reset, so that the local end cannot take
// a cut-off stream for a whole one, unless the gateway ended the session.
void closeLocal(int fd, bool reset)
{
    // SO_LINGER set to on with a zero time-out makes close() drop unsent bytes and send a reset
    // instead of a normal end of stream.
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
}

// Whether a local client of the gateway holds more than its mark.
bool clientsFull(VpnContext *context, GatewayConn *gateway)
{
    // One client at or above kClientHighWater is enough. WaitEvents then stops asking for this
    // gateway's input until every one of its clients is below the mark.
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
    // A session is named by the listener's granted port plus the sid, and only the first match is
    // acted on.
    for (auto &listener : context->listeners) {
        if (listener->grantedPort != port)
            continue;
        for (auto it = listener->clients.begin(); it != listener->clients.end(); ++it) {
            if ((*it)->sid == sid) {
                // With bytes still queued, the client is only marked closing, and
                // ProcessClientWrite closes it once the queue is empty. A refused proxy request
                // passes afterQueue false and is closed at once.
                if (afterQueue && !(*it)->queue.empty())
                    (*it)->closing = true;
                else
                    closeClient(listener.get(), it);
                // Returning here also matters because closeClient has just erased the element that
                // the loop iterator points at.
                return;
            }
        }
    }
}

void ProcessAccept(VpnContext *context)
{
    for (auto &listener : context->listeners) {
        if (!listener->readable)
            continue;
        // Only one accept runs for each readable listener in a turn. A connection still pending
        // keeps the listening socket readable for the next poll.
        const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN here means nothing was left to accept, which is not logged.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                VPN_LOG(1, "local listen error:%s", std::strerror(errno));
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto client = std::make_unique<LocalClient>();
        client->listener = listener.get();
        client->fd = fd;
        client->queue.spares = &context->spares;
        // The sid is drawn before the client joins the list. The client is listed before the
        // request is queued, so a reply handled later can find it by port and sid.
        client->sid = freshSid(context, listener->gateway);
        VPN_LOG(4, "Processing new client connection. sid=%d", client->sid);
        LocalClient *made = client.get();
        listener->clients.push_front(std::move(client));
        SendProxyRequest(made, listener->gateway);
    }
}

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
            // Cleared before the read, so each client gets at most one recv of kClientReadChunk
            // bytes per turn until poll marks it readable again.
            client.readable = false;
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
            VPN_LOG(4, "Processing client read: %d", static_cast<int>(n));
            // A read that would block or was interrupted leaves the client open for the next turn.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                ++it;
                continue;
            }
            // On end of stream (n == 0) or a hard error, PKT_CLOSE is queued for the gateway
            // before the client and its sid are erased.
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
            // Each read becomes one PKT_DATA packet: a recv of 500 bytes gives one packet of 500
            // bytes for this port and sid.
            packet.bytes.assign(buffer, buffer + n);
            enqueue(listener->gateway->queue, packet);
            ++it;
        }
    }
}

void ProcessClientWrite(VpnContext *context)
{
    for (auto &listener : context->listeners) {
        for (auto it = listener->clients.begin(); it != listener->clients.end();) {
            LocalClient &client = **it;
            bool failed = false;
            // Keeps sending while the socket takes bytes. A partial send leaves the remainder at
            // the queue's cursor for the next pass.
            while (client.writable && !client.queue.empty()) {
                // Several queued packets in one call.
                iovec parts[kWriteBatch];
                int count = 0;
                // Only the first buffer starts at the cursor. With cursor 10 on a 100-byte first
                // buffer, the first part is 90 bytes and later buffers are whole, up to
                // kWriteBatch parts.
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
                    // advance moves the cursor by n, which may end partway through a buffer.
                    client.queue.advance(static_cast<std::size_t>(n));
                    continue;
                }
                // A full socket ends the batch without error; poll's POLLOUT or a non-empty queue
                // brings the client back.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    break;
                VPN_LOG(1, "Processing client write error: %d ", errno);
                failed = true;
                break;
            }
            // Cleared so the next send waits until poll reports POLLOUT or VPNLoop sets it again
            // for a non-empty queue.
            client.writable = false;
            // A session the gateway ended closes once its bytes are all out, with no PKT_CLOSE
            // back, because the gateway already knows.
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

void ProcessServerRead(VpnContext *context, GatewayConn *gateway)
{
    // A write that stopped for want of a read can go on now that a read is running, so the gateway
    // is marked writable.
    if (gateway->writeWantsRead) {
        gateway->writeWantsRead = false;
        gateway->writable = true;
    }
    gateway->readWantsWrite = false;
    gateway->readAgain = false;
    // Each round takes one deciphered record. Reading ends on any error code, on a pause, after 64
    // rounds, or when the engine reports WantRead or WantWrite.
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
        // Packets are cut from the record where it was deciphered.
        const std::uint8_t *data = nullptr;
        std::size_t count = 0;
        const TlsIo result = gateway->tls->readView(data, count);
        if (result == TlsIo::Ok) {
            std::vector<Packet> &packets = gateway->packets;
            packets.clear();
            // A parse failure sets VPN_PARSE_FAILED, but the packets parsed before it are still
            // handled below; the loop condition then stops reading.
            if (gateway->parser.parser_parse(data, static_cast<std::ptrdiff_t>(count), packets) != PROTO_OK)
                context->error_code = VPN_PARSE_FAILED;
            // A record of heartbeats alone ends no run of empty records or
            // warnings: a gateway cannot keep us busy with them in between.
            if (!packets.empty() && std::all_of(packets.begin(), packets.end(),
                                                [](const Packet &packet) { return packet.kind == PKT_HEARTBEAT; }))
                gateway->tls->lastRecordWasKeepAlive();
            for (Packet &packet : packets) {
                // A handler that sets any other error code stops the rest of this record.
                if (context->error_code != 0 && context->error_code != VPN_PARSE_FAILED)
                    break;
                ProcessPacket(context, gateway, packet, false);
            }
            // The socket is empty: the next wait says when more comes,
            // without a read that finds nothing.
            if (gateway->tls->inputDrained())
                return;
            continue;
        }
        if (result == TlsIo::WantRead)
            return;
        if (result == TlsIo::WantWrite) {
            // The engine must write before it can read; VPNLoop calls this function again while
            // readWantsWrite is set.
            gateway->readWantsWrite = true;
            return;
        }
        if (result == TlsIo::Closed) {
            VPN_LOG(2, "the connection has been disconnected.");
        } else {
            VPN_LOG(1, "SSL_read: the connection has some error and the connection has been disconnected:%s",
                    gateway->tls->lastError().c_str());
        }
        // A clean close and an engine error both end the tunnel with the same code; only the log
        // level tells them apart.
        context->error_code = VPN_READ_FAILED;
        return;
    }
}

void ProcessServerWrite(VpnContext *context, GatewayConn *gateway)
{
    while (context->error_code == 0) {
        TlsIo result;
        std::size_t count = 0;
        // With nothing queued, only bytes the engine already holds are flushed.
        if (gateway->queue.empty()) {
            if (!gateway->tls->hasPendingOutput())
                return;
            result = gateway->tls->flush();
        } else {
            const std::vector<std::uint8_t> &front = gateway->queue.buffers.front();
            result =
                gateway->tls->write(front.data() + gateway->queue.cursor, front.size() - gateway->queue.cursor, count);
            VPN_LOG(4, "Processing server write: %d", static_cast<int>(count));
            // Bytes the engine took leave the queue and restart the idle timer, which WaitEvents
            // uses to decide when a heartbeat is due.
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
        if (result == TlsIo::WantRead) {
            // The next ProcessServerRead sees this flag and marks the gateway writable again.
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

} // namespace vpn

std::uint64_t vpn_client_queue_peak()
{
    // Returns the peak that ProcessPacket records; nothing here resets it.
    return g_clientQueuePeak.load();
}
