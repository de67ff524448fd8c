#include "LoopbackPeerUser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of a connection, as the socket sees them.
struct ConnectionEnds {
    sockaddr_storage local{};
    sockaddr_storage peer{};
};

bool connectionEnds(int descriptor, ConnectionEnds &ends)
{
    socklen_t size = sizeof(ends.local);
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&ends.local), &size) != 0)
        return false;
    size = sizeof(ends.peer);
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&ends.peer), &size) != 0)
        return false;
    const sa_family_t family = ends.local.ss_family;
    return (family == AF_INET || family == AF_INET6) && ends.peer.ss_family == family;
}

const sockaddr_in &inet4(const sockaddr_storage &address)
{
    return reinterpret_cast<const sockaddr_in &>(address);
}

const sockaddr_in6 &inet6(const sockaddr_storage &address)
{
    return reinterpret_cast<const sockaddr_in6 &>(address);
}

// The connecting socket's states; a listener, a request or a closed one
// found for the same addresses is not it, and a socket in TIME_WAIT has no
// user any more.
bool connectingState(unsigned state)
{
    return state != TCP_LISTEN && state != TCP_TIME_WAIT && state != TCP_SYN_RECV && state != TCP_CLOSE &&
           state != 12 /* TCP_NEW_SYN_RECV */;
}

// An address as /proc/net/tcp{,6} prints it: the stored words in hex.
std::string procAddress(const void *words, int count, unsigned port)
{
    std::string text;
    char part[16];
    for (int i = 0; i < count; ++i) {
        unsigned word = 0;
        std::memcpy(&word, static_cast<const char *>(words) + 4 * i, 4);
        std::snprintf(part, sizeof(part), "%08X", word);
        text += part;
    }
    std::snprintf(part, sizeof(part), ":%04X", port);
    return text + part;
}

// Finds the socket whose local end is `local` and remote end `remote` in one table.
LoopbackPeerUser::Result searchProcTable(const char *path, const std::string &local, const std::string &remote)
{
    std::ifstream table(path);
    if (!table)
        return {};
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues, timer, retransmits;
        unsigned long user = 0;
        unsigned long timeout = 0;
        unsigned long inode = 0;
        if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> user >>
              timeout >> inode))
            continue;
        if (localField != local || remoteField != remote)
            continue;
        // Closed by its owner (no inode), the kernel names root as its user.
        if (inode == 0 || !connectingState(unsigned(std::strtoul(state.c_str(), nullptr, 16))))
            return {.kind = LoopbackPeerUser::Result::Kind::Gone};
        return {.kind = LoopbackPeerUser::Result::Kind::Known, .user = uid_t(user)};
    }
    return {.kind = LoopbackPeerUser::Result::Kind::Gone};
}

} // namespace

LoopbackPeerUser::LoopbackPeerUser() : m_netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

LoopbackPeerUser::~LoopbackPeerUser()
{
    if (m_netlink >= 0)
        ::close(m_netlink);
}

LoopbackPeerUser::Result LoopbackPeerUser::of(int descriptor)
{
    const Result asked = bySockDiag(descriptor);
    return asked.kind == LoopbackPeerUser::Result::Kind::Unknowable ? byProcNet(descriptor) : asked;
}

LoopbackPeerUser::Result LoopbackPeerUser::bySockDiag(int descriptor)
{
    ConnectionEnds ends;
    if (!connectionEnds(descriptor, ends))
        return {.kind = LoopbackPeerUser::Result::Kind::Gone};
    if (m_netlink < 0)
        return {};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++m_sequence;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = ends.local.ss_family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    // The connecting socket: its own end is our peer.
    inet_diag_sockid &id = request.id;
    if (ends.local.ss_family == AF_INET) {
        id.idiag_sport = inet4(ends.peer).sin_port;
        id.idiag_dport = inet4(ends.local).sin_port;
        std::memcpy(id.idiag_src, &inet4(ends.peer).sin_addr, 4);
        std::memcpy(id.idiag_dst, &inet4(ends.local).sin_addr, 4);
    } else {
        id.idiag_sport = inet6(ends.peer).sin6_port;
        id.idiag_dport = inet6(ends.local).sin6_port;
        std::memcpy(id.idiag_src, &inet6(ends.peer).sin6_addr, 16);
        std::memcpy(id.idiag_dst, &inet6(ends.local).sin6_addr, 16);
    }
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_netlink, &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) !=
        ssize_t(sizeof(message)))
        return {};
    // The kernel answers within the send; never wait on it.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t got = recv(m_netlink, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got <= 0)
            return {};
        for (size_t at = 0, step = 0; at + sizeof(nlmsghdr) <= size_t(got); at += step) {
            const auto *header = reinterpret_cast<const nlmsghdr *>(buffer + at);
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size_t(got) - at)
                return {};
            step = NLMSG_ALIGN(header->nlmsg_len);
            if (header->nlmsg_seq != m_sequence)
                continue; // an answer to an earlier question
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                return {.kind = error->error == -ENOENT ? LoopbackPeerUser::Result::Kind::Gone
                                                        : LoopbackPeerUser::Result::Kind::Unknowable};
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return {};
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // A lookup falls back to a listener on the same port: only the
            // very connection counts. One its owner has closed has no inode
            // any more, and the kernel names root as its user.
            const size_t addressBytes = ends.local.ss_family == AF_INET ? 4 : 16;
            if (found->id.idiag_sport != id.idiag_sport || found->id.idiag_dport != id.idiag_dport ||
                std::memcmp(found->id.idiag_src, id.idiag_src, addressBytes) != 0 ||
                std::memcmp(found->id.idiag_dst, id.idiag_dst, addressBytes) != 0 ||
                !connectingState(found->idiag_state) || found->idiag_inode == 0)
                return {.kind = LoopbackPeerUser::Result::Kind::Gone};
            return {.kind = LoopbackPeerUser::Result::Kind::Known, .user = uid_t(found->idiag_uid)};
        }
    }
}

LoopbackPeerUser::Result LoopbackPeerUser::byProcNet(int descriptor)
{
    ConnectionEnds ends;
    if (!connectionEnds(descriptor, ends))
        return {.kind = LoopbackPeerUser::Result::Kind::Gone};
    if (ends.local.ss_family == AF_INET)
        return searchProcTable("/proc/net/tcp",
                               procAddress(&inet4(ends.peer).sin_addr, 1, ntohs(inet4(ends.peer).sin_port)),
                               procAddress(&inet4(ends.local).sin_addr, 1, ntohs(inet4(ends.local).sin_port)));
    const in6_addr &peer = inet6(ends.peer).sin6_addr;
    const in6_addr &local = inet6(ends.local).sin6_addr;
    const Result found = searchProcTable("/proc/net/tcp6", procAddress(&peer, 4, ntohs(inet6(ends.peer).sin6_port)),
                                         procAddress(&local, 4, ntohs(inet6(ends.local).sin6_port)));
    // An IPv4 client of a socket that takes both is in the IPv4 table.
    if (found.kind != LoopbackPeerUser::Result::Kind::Gone || !IN6_IS_ADDR_V4MAPPED(&peer) ||
        !IN6_IS_ADDR_V4MAPPED(&local))
        return found;
    return searchProcTable("/proc/net/tcp", procAddress(peer.s6_addr + 12, 1, ntohs(inet6(ends.peer).sin6_port)),
                           procAddress(local.s6_addr + 12, 1, ntohs(inet6(ends.local).sin6_port)));
}
