#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Whose is the other end of a TCP connection accepted on this machine: the
// user that owns the connecting socket, from the kernel's socket table.
// sock_diag is asked for exactly those connections (a batch in one message);
// where the kernel offers no sock_diag, /proc/net/tcp is read once for a
// batch (tcp6 only for what it does not hold), no further than the batch
// needs unless the read also learns who waits in a listener's queue. One
// lookup per object at a time (it keeps its netlink socket and the tables
// open: a lookup needs no new descriptor); any thread.
class LoopbackPeerUser {
public:
    struct Result {
        enum class Kind {
            Known,      // `user` owns the connecting socket
            Gone,       // no such connection any more (closed by its owner, or reset)
            Unknowable, // no table could be read
        };
        Kind kind = Kind::Unknowable;
        uid_t user = 0;
    };

    // Both ends of an accepted connection, as its socket sees them.
    struct Ends {
        sockaddr_storage local{};
        sockaddr_storage peer{};
    };
    // False when the socket has no connected IPv4 or IPv6 peer.
    static bool endsOf(int descriptor, Ends &ends);

    LoopbackPeerUser();
    ~LoopbackPeerUser();
    LoopbackPeerUser(const LoopbackPeerUser &) = delete;
    LoopbackPeerUser &operator=(const LoopbackPeerUser &) = delete;

    // For the connection on this socket descriptor.
    Result of(int descriptor);
    // For each of the connections, in their order; those sock_diag cannot
    // answer are looked up in one read of /proc/net. `queueOf`: an IPv4
    // listener whose queue a read of /proc/net/tcp also learns (takeQueued).
    std::vector<Result> of(const std::vector<Ends> &connections, const sockaddr_storage *queueOf = nullptr);

    // Each way alone (tests, benchmarks).
    Result bySockDiag(int descriptor);
    static Result byProcNet(int descriptor);
    std::vector<Result> bySockDiag(const std::vector<Ends> &connections);
    static std::vector<Result> byProcNet(const std::vector<Ends> &connections);
    // The same through the tables this object keeps open.
    std::vector<Result> byOpenProcNet(const std::vector<Ends> &connections, const sockaddr_storage *queueOf = nullptr);

    // Whose the connection is, as the last read that learnt its listener's
    // queue found it while it waited there, not yet accepted (its client's
    // side and the listener's seen in that read). Those ends are unique
    // while it waits, so the answer belongs to the first connection accepted
    // with them, and is handed out once.
    std::optional<Result> takeQueued(const Ends &connection);

    // The reads of /proc/net this process has made so far (tests): the walks
    // from a table's start, and the read calls, of tcp and of tcp6.
    struct TableReads {
        std::uint64_t tcpWalks = 0;
        std::uint64_t tcpReads = 0;
        std::uint64_t tcp6Walks = 0;
        std::uint64_t tcp6Reads = 0;
    };
    static TableReads tableReads();

    // The kernel's user for an owner it cannot name in this process's user
    // namespace (/proc/sys/kernel/overflowuid), and whether that number can
    // stand for a real user here: only where the namespace maps every id.
    static uid_t overflowUser();
    static bool everyUserMapped();

private:
    // A connection the last learning read found waiting, by its peer's
    // address and port.
    struct Queued {
        std::uint64_t peer;
        Result owner;
        bool taken;
    };

    int m_netlink = -1;
    int m_tcp = -1;
    int m_tcp6 = -1;
    unsigned m_sequence = 0;
    std::vector<char> m_answers; // the kernel's answers to one batch
    std::vector<char> m_text;    // a table's text as it is read
    sockaddr_storage m_queueOf{};
    std::vector<Queued> m_queued; // by peer
    // What one read saw of the listener's queue: the peers of its side not
    // yet accepted, and the connecting sockets' answers by their own ends.
    std::vector<std::uint64_t> m_seenWaiting;
    std::vector<std::pair<std::uint64_t, Result>> m_seenClients;
};
