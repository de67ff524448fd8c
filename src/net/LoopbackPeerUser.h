#pragma once

#include <sys/types.h>

// Whose is the other end of a TCP connection accepted on this machine: the
// user that owns the connecting socket, from the kernel's socket table.
// sock_diag is asked for exactly that connection; where the kernel offers no
// sock_diag, /proc/net/tcp or tcp6 is read. One lookup per object at a time
// (it keeps its netlink socket); any thread.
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

    LoopbackPeerUser();
    ~LoopbackPeerUser();
    LoopbackPeerUser(const LoopbackPeerUser &) = delete;
    LoopbackPeerUser &operator=(const LoopbackPeerUser &) = delete;

    // For the connection on this socket descriptor.
    Result of(int descriptor);

    // Each way alone (tests).
    Result bySockDiag(int descriptor);
    static Result byProcNet(int descriptor);

private:
    int m_netlink = -1;
    unsigned m_sequence = 0;
};
