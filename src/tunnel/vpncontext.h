#pragma once

// Inside the tunnel core: the context of one tunnel, its gateways, local
// listeners and clients, and what the start, the loop and the forwarding
// share. Included by the vpn files only.

#include "tlsclient.h"
#include "vpncore.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vpn {

constexpr std::size_t kReadChunk = 4096;
// What one read from a local client may take: a data packet (10 bytes of
// header) that fills one TLS record.
constexpr std::size_t kClientReadChunk = TLS_MAX_PLAINTEXT - 10;
// Local clients' buffers written by one writev().
constexpr int kWriteBatch = 64;
constexpr std::size_t kTableSize = 1000;
// Ports tried for one grant before it fails.
constexpr int kPortTries = 1000;
// A gateway queue holding this much stops reading from its local clients
// until it drains.
constexpr std::uint64_t kQueueHighWater = 1 << 20;
// A local client's queue holding this much stops reading from its gateway
// (whose sessions share one stream) until it drains.
constexpr std::uint64_t kClientHighWater = 1 << 20;

inline std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Written buffers kept for the next packets' bytes: a steady stream then
// neither allocates nor grows and trims the heap. At most a high-water
// mark's worth of record-sized buffers.
constexpr std::size_t kSpareBuffers = 64;
constexpr std::size_t kSpareCapacity = TLS_MAX_PLAINTEXT;
using SpareBuffers = std::vector<std::vector<std::uint8_t>>;

struct SendQueue {
    std::deque<std::vector<std::uint8_t>> buffers;
    std::size_t cursor = 0;         // into the first buffer
    std::uint64_t total = 0;        // ever queued
    std::uint64_t queued = 0;       // waiting now
    SpareBuffers *spares = nullptr; // where written buffers go, when set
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
        queued -= count;
        while (count > 0) {
            const std::size_t left = buffers.front().size() - cursor;
            if (count < left) {
                cursor += count;
                return;
            }
            count -= left;
            if (spares && spares->size() < kSpareBuffers && buffers.front().capacity() <= kSpareCapacity)
                spares->push_back(std::move(buffers.front()));
            buffers.pop_front();
            cursor = 0;
        }
    }
};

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

struct GatewayConn {
    VpnContext *context = nullptr;
    std::unique_ptr<TlsClient> tls;
    int fd = -1;
    std::string host;
    std::uint16_t port = 0;
    SendQueue queue;
    PacketParser parser;
    std::vector<Packet> packets; // one record's, kept for its room
    bool readable = false, writable = false;
    bool readWantsWrite = false, writeWantsRead = false;
    // Records may wait inside the TLS engine after a turn of reads; the
    // socket would not say so.
    bool readAgain = false;
    // A local client of this gateway holds more than its high-water mark:
    // nothing is read from the gateway until it drains.
    bool paused = false;
    Timer sendIdle, receive;
    // When the answer to the log-in request (or the certificate request) is
    // due; 0 once it came.
    std::int64_t answerDue = 0;
};

struct LocalClient {
    LocalListener *listener = nullptr;
    int fd = -1;
    SendQueue queue;
    bool readable = false, writable = false;
    bool closing = false; // the gateway closed: ends once the queue is written
    std::uint16_t sid = 0;
};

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

struct VpnContext {
    // Whose tunnel this is: the stop flag its start was given (none for a
    // start without one). Port lookups and stops of one owner reach only
    // its own tunnel.
    const std::atomic<bool> *owner = nullptr;
    // Shared by the gateways' parsers and the local clients' queues; the
    // loop's thread only.
    SpareBuffers spares;
    std::string p12_password;
    std::string terminal_info;
    std::string p12_path;
    VpnOptions options;
    ControlChannel control;
    std::vector<std::unique_ptr<GatewayConn>> gateways;
    int error_code = 0;
    std::list<std::unique_ptr<LocalListener>> listeners;
    std::uint16_t next_local_port = 0;
    VpnEnvironment environment;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopRequested{false};
    bool started = false;
    std::mt19937 random{std::random_device{}()};
};

struct PortEntry {
    std::string address;
    int grantedPort = 0;
    int localPort = 0;
};

// Tables 0 and 1 of one tunnel: the grants of its first and its second
// gateway to be granted.
using PortTables = std::array<std::vector<PortEntry>, 2>;

// The tunnels running now, in the order they started (several may run side
// by side, each on its own thread), and the one started last.
extern std::mutex g_currentMutex;
extern std::vector<VpnContext *> g_running;
extern VpnContext *g_current;
// The tunnel this thread started last, for its VPNLoop.
extern thread_local VpnContext *t_started;
// The ports granted, per owner.
extern std::mutex g_tableMutex;
extern std::map<const std::atomic<bool> *, PortTables> g_tables;

// Plugin-mode starts since the last certificate-mode one.
extern std::atomic<int> g_pluginRuns;
// The most bytes any local client's queue held, in the tunnel started last.
extern std::atomic<std::uint64_t> g_clientQueuePeak;

// Start (vpnstart.cpp).
void handleAuthResponse(VpnContext *context, GatewayConn *gateway, const Packet &packet);
void handleCertificateResponse(VpnContext *context, const Packet &packet);

// The loop (vpnloop.cpp).
void ProcessPacket(VpnContext *context, GatewayConn *gateway, Packet &packet, bool fromControl);

// Forwarding (vpnforward.cpp).
void enqueue(SendQueue &queue, const Packet &packet);
// Writes a packet straight to the control socket, without waiting; false
// with the reason in why (when given) when it did not go out whole.
bool sendControl(int fd, const Packet &packet, std::string *why = nullptr);
// Closes a local connection: with a reset, so that the local end cannot take
// a cut-off stream for a whole one, unless the gateway ended the session.
void closeLocal(int fd, bool reset);
// Whether a local client of the gateway holds more than its mark.
bool clientsFull(VpnContext *context, GatewayConn *gateway);
// The gateway closed the session (or refused it): bytes it sent before are
// still written to the local end, then that closes.
void closeMatchingClient(VpnContext *context, std::uint16_t port, std::uint16_t sid, bool afterQueue);
void ProcessAccept(VpnContext *context);
void ProcessClientRead(VpnContext *context);
void ProcessClientWrite(VpnContext *context);
void ProcessServerRead(VpnContext *context, GatewayConn *gateway);
void ProcessServerWrite(VpnContext *context, GatewayConn *gateway);

} // namespace vpn
