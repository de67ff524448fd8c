// Turning away another user's connections to the pages' proxy, beside the
// floor: a bare accept loop that resets each connection without asking
// whose it is. Each round a process of user `nobody` fills a loopback
// listener's queue with 2,000 connections that send nothing; a side then
// drains the queue 256 at a time, as the proxy does, and resets each one.
// The proxy's ways ask the kernel once per batch: sock_diag questions in one
// message, or one read of /proc/net/tcp, which, while connections still
// wait, also names whose those are, so that they are turned away with no
// read of their own. Beside them the ways of the earlier trees: a question
// or a read per connection, and a read of /proc/net for each batch. Every
// side must take all 2,000 and every lookup must name `nobody`; the other
// process must see all 2,000 reset.
//
// The program runs in a network namespace of its own, so that the socket
// table holds its own connections only (the 2,000, both ends), and measures
// the /proc ways again with the table of a busy machine: 9,000 more
// connections of another user's, idle (18,000 more lines). Needs root.

#include "BenchWait.h"
#include "OtherUserPeers.h"
#include "SideBySide.h"

#include "LoopbackPeerUser.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kWaiting = 2000;
constexpr int kIdle = 9000;
constexpr size_t kBatch = 256;

enum class Way { Floor, DiagBatch, DiagEach, ProcQueue, ProcBatch, ProcEach };

struct Listener {
    int descriptor = -1;
    sockaddr_storage address{};
};

// A network of its own with its loopback up.
void isolate()
{
    if (unshare(CLONE_NEWNET) != 0)
        bench::fail("proxy refusal", "no network namespace of its own");
    const int any = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", sizeof(loopback.ifr_name) - 1);
    const bool up = any >= 0 && ioctl(any, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ioctl(any, SIOCSIFFLAGS, &loopback) == 0);
    if (any >= 0)
        close(any);
    if (!up)
        bench::fail("proxy refusal", "the loopback interface did not come up");
}

Listener listenOnLoopback()
{
    Listener listener;
    listener.descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto &address = reinterpret_cast<sockaddr_in &>(listener.address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener.descriptor < 0 || bind(listener.descriptor, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(listener.descriptor, 4096) != 0 ||
        getsockname(listener.descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        bench::fail("proxy refusal", "cannot listen on 127.0.0.1");
    return listener;
}

void reset(int descriptor)
{
    const linger now{.l_onoff = 1, .l_linger = 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    close(descriptor);
}

bool isNobody(const LoopbackPeerUser::Result &owner)
{
    return owner.kind == LoopbackPeerUser::Result::Kind::Known && owner.user == TestKit::OtherUserPeers::kNobody;
}

// Drains the queue of `kWaiting` connections one way; its time, or nothing
// when a connection is missing or a lookup does not name `nobody`.
std::optional<double> drain(const Listener &listener, Way way, LoopbackPeerUser &peers)
{
    int taken = 0;
    bool named = true;
    const std::optional<double> time = bench::timed([&] {
        while (taken < kWaiting) {
            std::vector<int> batch;
            std::vector<LoopbackPeerUser::Ends> ends;
            bool drained = false;
            while (batch.size() < kBatch) {
                LoopbackPeerUser::Ends next;
                next.local = listener.address;
                socklen_t size = sizeof(next.peer);
                const int descriptor = accept4(listener.descriptor, reinterpret_cast<sockaddr *>(&next.peer), &size,
                                               SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (descriptor < 0) {
                    drained = errno == EAGAIN || errno == EWOULDBLOCK;
                    break;
                }
                // Named by an earlier read while it waited, as the proxy takes it.
                if (way == Way::ProcQueue) {
                    if (const std::optional<LoopbackPeerUser::Result> owner = peers.takeQueued(next)) {
                        named = named && isNobody(*owner);
                        reset(descriptor);
                        ++taken;
                        continue;
                    }
                }
                batch.push_back(descriptor);
                ends.push_back(next);
            }
            if (batch.empty())
                return drained && taken == kWaiting && named;
            taken += int(batch.size());
            std::vector<LoopbackPeerUser::Result> owners;
            switch (way) {
            case Way::Floor:
                owners.assign(batch.size(), {.kind = LoopbackPeerUser::Result::Kind::Known,
                                             .user = TestKit::OtherUserPeers::kNobody});
                break;
            case Way::DiagBatch:
                owners = peers.bySockDiag(ends);
                break;
            case Way::ProcQueue:
                owners = peers.byOpenProcNet(ends, drained ? nullptr : &listener.address);
                break;
            case Way::ProcBatch:
                owners = peers.byOpenProcNet(ends);
                break;
            case Way::DiagEach:
                for (int descriptor : batch)
                    owners.push_back(peers.bySockDiag(descriptor));
                break;
            case Way::ProcEach:
                for (int descriptor : batch)
                    owners.push_back(LoopbackPeerUser::byProcNet(descriptor));
                break;
            }
            for (size_t i = 0; i < batch.size(); ++i) {
                named = named && isNobody(owners[i]);
                reset(batch[i]);
            }
        }
        return named;
    });
    return taken == kWaiting ? time : std::nullopt;
}

// The lines of a table of /proc/net now, its column names not counted.
long tableLines(const char *path)
{
    FILE *table = std::fopen(path, "re");
    if (!table)
        return -1;
    long lines = -1;
    for (int c; (c = std::fgetc(table)) != EOF;)
        lines += c == '\n';
    std::fclose(table);
    return lines;
}

// The most lines the tables had when a round began to drain.
long g_tcpLines = 0;
long g_tcp6Lines = 0;

// One round of one way: the queue filled by another user, then drained.
std::optional<double> round(const Listener &listener, Way way, LoopbackPeerUser &peers)
{
    const TestKit::OtherUserPeers other(
        TestKit::OtherUserPeers::loopbackV4(ntohs(reinterpret_cast<const sockaddr_in &>(listener.address).sin_port)),
        TestKit::OtherUserPeers::Mode::Hold, kWaiting);
    if (!other.started() ||
        !bench::waitUntil([&] { return other.connected() == kWaiting || other.failed() > 0; }, 30000, 5))
        bench::fail("proxy refusal", "the other user's connections were not all made");
    if (way != Way::Floor) {
        g_tcpLines = std::max(g_tcpLines, tableLines("/proc/net/tcp"));
        g_tcp6Lines = std::max(g_tcp6Lines, tableLines("/proc/net/tcp6"));
    }
    const std::optional<double> time = drain(listener, way, peers);
    if (time && !bench::waitUntil([&] { return other.closedByPeer() == kWaiting; }, 30000, 5))
        return std::nullopt; // not every one was reset
    return time;
}

std::string tablesMeasured()
{
    const std::string tables = "; at most " + std::to_string(g_tcpLines) + " lines in /proc/net/tcp and " +
                               std::to_string(g_tcp6Lines) + " in tcp6 as a round began";
    g_tcpLines = g_tcp6Lines = 0;
    return tables;
}

} // namespace

int main(int argc, char **argv)
{
    if (!TestKit::OtherUserPeers::possible())
        bench::fail("proxy refusal", "another user's connections need root to drop to nobody");
    isolate(); // before any thread
    QCoreApplication app(argc, argv);
    const int rounds = bench::roundsArgument(argc, argv, 5);
    const Listener listener = listenOnLoopback();
    LoopbackPeerUser peers;
    const auto side = [&](Way way) { return [&, way] { return round(listener, way, peers); }; };
    const bench::Unit perConnection{"µs per connection", 1e6 / kWaiting};
    const std::string method = "2,000 connections of user nobody waiting in a loopback queue, accepted 256 at a "
                               "time and reset, beside a bare accept loop that resets them unasked";

    const std::vector<std::vector<double>> kept =
        bench::alternateEach("proxy refusal", rounds,
                             {{"bare accept loop", side(Way::Floor)},
                              {"sock_diag per batch", side(Way::DiagBatch)},
                              {"sock_diag per connection", side(Way::DiagEach)},
                              {"/proc/net/tcp, the queue named", side(Way::ProcQueue)},
                              {"/proc/net/tcp per batch", side(Way::ProcBatch)},
                              {"/proc/net/tcp per connection", side(Way::ProcEach)}});
    bench::report("proxy refusal, sock_diag per batch (the proxy)", "bare accept loop", {kept[1], kept[0]},
                  perConnection, bench::Ratio::OursOverReference, 0, method);
    bench::report("proxy refusal, sock_diag per connection (earlier tree)", "bare accept loop", {kept[2], kept[0]},
                  perConnection, bench::Ratio::OursOverReference, 0, method);
    const std::string tables = tablesMeasured();
    bench::report("proxy refusal, /proc/net/tcp naming the queue (the proxy without sock_diag)", "bare accept loop",
                  {kept[3], kept[0]}, perConnection, bench::Ratio::OursOverReference, 0, method + tables);
    bench::report("proxy refusal, /proc/net/tcp per batch (the proxy's read, nothing named ahead)", "bare accept loop",
                  {kept[4], kept[0]}, perConnection, bench::Ratio::OursOverReference, 0, method + tables);
    bench::report("proxy refusal, /proc/net/tcp per connection (earlier tree)", "bare accept loop", {kept[5], kept[0]},
                  perConnection, bench::Ratio::OursOverReference, 0, method + tables);

    // The table of a busy machine.
    const TestKit::IdleConnections idle(kIdle);
    if (!bench::waitUntil([&] { return idle.made() || idle.failed(); }, 60000, 5) || !idle.made())
        bench::fail("proxy refusal", "the idle connections were not all made");
    const std::vector<std::vector<double>> busy =
        bench::alternateEach("proxy refusal, busy table", rounds,
                             {{"bare accept loop", side(Way::Floor)},
                              {"/proc/net/tcp, the queue named", side(Way::ProcQueue)},
                              {"/proc/net/tcp per batch", side(Way::ProcBatch)}});
    const std::string busyTables = tablesMeasured();
    const std::string busyMethod = method + ", beside 9,000 idle connections of another user's";
    bench::report("proxy refusal, busy table, /proc/net/tcp naming the queue (the proxy without sock_diag)",
                  "bare accept loop", {busy[1], busy[0]}, perConnection, bench::Ratio::OursOverReference, 0,
                  busyMethod + busyTables);
    bench::report("proxy refusal, busy table, /proc/net/tcp per batch (the proxy's read, nothing named ahead)",
                  "bare accept loop", {busy[2], busy[0]}, perConnection, bench::Ratio::OursOverReference, 0,
                  busyMethod + busyTables);
    close(listener.descriptor);
    return 0;
}
