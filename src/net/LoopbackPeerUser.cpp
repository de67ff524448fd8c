#include "LoopbackPeerUser.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

using Kind = LoopbackPeerUser::Result::Kind;
using Ends = LoopbackPeerUser::Ends;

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

// One question to sock_diag: the connecting socket, whose own end is our peer.
struct DiagQuestion {
    nlmsghdr header;
    inet_diag_req_v2 request;
};
static_assert(sizeof(DiagQuestion) == NLMSG_ALIGN(sizeof(DiagQuestion)), "questions are sent back to back");

DiagQuestion diagQuestion(const Ends &ends, unsigned sequence)
{
    DiagQuestion message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = ends.local.ss_family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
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
    return message;
}

// The kernel's answer to one question; nothing when it is not one.
std::optional<LoopbackPeerUser::Result> diagAnswer(const nlmsghdr &header, const DiagQuestion &question)
{
    if (header.nlmsg_type == NLMSG_ERROR) {
        if (header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
            return LoopbackPeerUser::Result{};
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(&header));
        return LoopbackPeerUser::Result{.kind = error->error == -ENOENT ? Kind::Gone : Kind::Unknowable};
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return LoopbackPeerUser::Result{};
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(&header));
    const inet_diag_sockid &id = question.request.id;
    // A lookup falls back to a listener on the same port: only the very
    // connection counts. One its owner has closed has no inode any more, and
    // the kernel names root as its user.
    // The addresses as the kernel gives them for the socket it found: a
    // dual-stack IPv6 socket's IPv4 connection in its v4-mapped form.
    const bool asked4 = question.request.sdiag_family == AF_INET;
    const auto expected = [&](const __be32 *asked) {
        std::array<__be32, 4> words{};
        const bool mapped = !asked4 && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr *>(asked));
        if (found->idiag_family == AF_INET)
            words[0] = asked4 ? asked[0] : mapped ? asked[3] : ~0U;
        else if (asked4)
            words = {0, 0, htonl(0xffff), asked[0]};
        else
            std::memcpy(words.data(), asked, sizeof(words));
        return words;
    };
    if (found->id.idiag_sport != id.idiag_sport || found->id.idiag_dport != id.idiag_dport ||
        std::memcmp(found->id.idiag_src, expected(id.idiag_src).data(), 16) != 0 ||
        std::memcmp(found->id.idiag_dst, expected(id.idiag_dst).data(), 16) != 0 ||
        !connectingState(found->idiag_state) || found->idiag_inode == 0)
        return LoopbackPeerUser::Result{.kind = Kind::Gone};
    return LoopbackPeerUser::Result{.kind = Kind::Known, .user = uid_t(found->idiag_uid)};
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

// The connections wanted from one table: by the connecting socket's local
// and remote ends as the table prints them.
using Wanted = std::unordered_map<std::string, std::vector<size_t>>;

std::string wantedKey(std::string_view local, std::string_view remote)
{
    std::string key;
    key.reserve(local.size() + 1 + remote.size());
    return key.append(local).append(1, ' ').append(remote);
}

// Reads one table once and answers every wanted connection found in it.
// False when the table cannot be read.
// `held`: the table already open, read from its start; -1: opened here.
bool searchProcTable(const char *path, int held, const Wanted &wanted, std::vector<LoopbackPeerUser::Result> &results,
                     std::vector<bool> &found)
{
    const int table = held >= 0 ? held : ::open(path, O_RDONLY | O_CLOEXEC);
    if (table < 0 || (held >= 0 && ::lseek(table, 0, SEEK_SET) != 0))
        return false;
    const auto done = [table, held] {
        if (held < 0)
            ::close(table);
    };
    std::string text;
    std::vector<char> chunk(256 * 1024);
    bool first = true;
    for (;;) {
        const ssize_t got = ::read(table, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            done();
            return false;
        }
        text.append(chunk.data(), size_t(got));
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(text.data() + start, end - start);
            if (std::exchange(first, false))
                continue; // the column names
            // sl local remote st tx:rx tr:when retransmits uid timeout inode
            std::string_view fields[10];
            size_t count = 0;
            for (size_t at = 0; count < std::size(fields);) {
                at = line.find_first_not_of(' ', at);
                if (at == std::string_view::npos)
                    break;
                const size_t stop = std::min(line.find(' ', at), line.size());
                fields[count++] = line.substr(at, stop - at);
                at = stop;
            }
            if (count < std::size(fields))
                continue;
            const auto match = wanted.find(wantedKey(fields[1], fields[2]));
            if (match == wanted.end())
                continue;
            const unsigned long state = std::strtoul(std::string(fields[3]).c_str(), nullptr, 16);
            const unsigned long user = std::strtoul(std::string(fields[7]).c_str(), nullptr, 10);
            // Closed by its owner (no inode), the kernel names root as its user.
            const bool live = fields[9] != "0" && connectingState(unsigned(state));
            for (size_t index : match->second) {
                if (found[index] && results[index].kind == Kind::Known)
                    continue;
                found[index] = true;
                results[index] = live ? LoopbackPeerUser::Result{.kind = Kind::Known, .user = uid_t(user)}
                                      : LoopbackPeerUser::Result{.kind = Kind::Gone};
            }
        }
        text.erase(0, start);
        if (got == 0)
            break;
    }
    done();
    return true;
}

// Both tables read once for the connections; `held`: tcp and tcp6 already
// open, or -1.
std::vector<LoopbackPeerUser::Result> searchProcNet(const std::vector<Ends> &connections, const int (&held)[2])
{
    std::vector<LoopbackPeerUser::Result> results(connections.size());
    Wanted v4, v6;
    for (size_t i = 0; i < connections.size(); ++i) {
        const Ends &ends = connections[i];
        if (ends.local.ss_family == AF_INET) {
            const unsigned peerPort = ntohs(inet4(ends.peer).sin_port);
            const unsigned localPort = ntohs(inet4(ends.local).sin_port);
            v4[wantedKey(procAddress(&inet4(ends.peer).sin_addr, 1, peerPort),
                         procAddress(&inet4(ends.local).sin_addr, 1, localPort))]
                .push_back(i);
            // A dual-stack IPv6 client's is in the IPv6 table, v4-mapped.
            in6_addr peer{}, local{};
            peer.s6_addr[10] = peer.s6_addr[11] = local.s6_addr[10] = local.s6_addr[11] = 0xff;
            std::memcpy(peer.s6_addr + 12, &inet4(ends.peer).sin_addr, 4);
            std::memcpy(local.s6_addr + 12, &inet4(ends.local).sin_addr, 4);
            v6[wantedKey(procAddress(&peer, 4, peerPort), procAddress(&local, 4, localPort))].push_back(i);
            continue;
        }
        const in6_addr &peer = inet6(ends.peer).sin6_addr;
        const in6_addr &local = inet6(ends.local).sin6_addr;
        const unsigned peerPort = ntohs(inet6(ends.peer).sin6_port);
        const unsigned localPort = ntohs(inet6(ends.local).sin6_port);
        v6[wantedKey(procAddress(&peer, 4, peerPort), procAddress(&local, 4, localPort))].push_back(i);
        // An IPv4 client of a socket that takes both is in the IPv4 table.
        if (IN6_IS_ADDR_V4MAPPED(&peer) && IN6_IS_ADDR_V4MAPPED(&local))
            v4[wantedKey(procAddress(peer.s6_addr + 12, 1, peerPort), procAddress(local.s6_addr + 12, 1, localPort))]
                .push_back(i);
    }
    std::vector<bool> found(connections.size(), false);
    std::vector<bool> read(connections.size(), false);
    const std::pair<const char *, const Wanted *> tables[] = {{"/proc/net/tcp", &v4}, {"/proc/net/tcp6", &v6}};
    for (size_t t = 0; t < std::size(tables); ++t) {
        const auto &[path, wanted] = tables[t];
        if (wanted->empty() || !searchProcTable(path, held[t], *wanted, results, found))
            continue;
        for (const auto &[key, indices] : *wanted) {
            for (size_t index : indices)
                read[index] = true;
        }
    }
    // Not in a table that was read: no such connection any more.
    for (size_t i = 0; i < results.size(); ++i) {
        if (!found[i] && read[i])
            results[i] = {.kind = Kind::Gone};
    }
    return results;
}

} // namespace

bool LoopbackPeerUser::endsOf(int descriptor, Ends &ends)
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

LoopbackPeerUser::LoopbackPeerUser()
    : m_netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)),
      m_tcp(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC)), m_tcp6(::open("/proc/net/tcp6", O_RDONLY | O_CLOEXEC))
{}

LoopbackPeerUser::~LoopbackPeerUser()
{
    for (const int descriptor : {m_netlink, m_tcp, m_tcp6}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

LoopbackPeerUser::Result LoopbackPeerUser::of(int descriptor)
{
    Ends ends;
    if (!endsOf(descriptor, ends))
        return {.kind = Kind::Gone};
    return of(std::vector<Ends>{ends}).front();
}

std::vector<LoopbackPeerUser::Result> LoopbackPeerUser::of(const std::vector<Ends> &connections)
{
    std::vector<Result> results = bySockDiag(connections);
    std::vector<Ends> unanswered;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].kind == Kind::Unknowable)
            unanswered.push_back(connections[i]);
    }
    if (unanswered.empty())
        return results;
    const std::vector<Result> read = byOpenProcNet(unanswered);
    for (size_t i = 0, next = 0; i < results.size(); ++i) {
        if (results[i].kind == Kind::Unknowable)
            results[i] = read[next++];
    }
    return results;
}

LoopbackPeerUser::Result LoopbackPeerUser::bySockDiag(int descriptor)
{
    Ends ends;
    if (!endsOf(descriptor, ends))
        return {.kind = Kind::Gone};
    return bySockDiag(std::vector<Ends>{ends}).front();
}

std::vector<LoopbackPeerUser::Result> LoopbackPeerUser::bySockDiag(const std::vector<Ends> &connections)
{
    std::vector<Result> results(connections.size());
    if (m_netlink < 0)
        return results;
    // Questions go back to back in one message, as many as the socket's
    // receive queue surely holds the answers of.
    constexpr size_t kAtOnce = 64;
    constexpr size_t kAnswerBytes = 2048;
    m_answers.resize(kAtOnce * kAnswerBytes);
    std::vector<DiagQuestion> questions;
    std::vector<bool> answered;
    for (size_t first = 0; first < connections.size(); first += kAtOnce) {
        const size_t count = std::min(kAtOnce, connections.size() - first);
        const unsigned base = m_sequence + 1;
        m_sequence += unsigned(count);
        questions.clear();
        for (size_t i = 0; i < count; ++i)
            questions.push_back(diagQuestion(connections[first + i], base + unsigned(i)));
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        const size_t bytes = count * sizeof(DiagQuestion);
        if (sendto(m_netlink, questions.data(), bytes, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) !=
            ssize_t(bytes))
            return results;
        // The kernel answers each question within the send, once: the
        // socket, or an error. Never wait on it.
        answered.assign(count, false);
        size_t left = count;
        bool retried = false;
        while (left > 0) {
            mmsghdr messages[kAtOnce]{};
            iovec parts[kAtOnce];
            for (size_t i = 0; i < left; ++i) {
                parts[i] = {.iov_base = m_answers.data() + i * kAnswerBytes, .iov_len = kAnswerBytes};
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = recvmmsg(m_netlink, messages, unsigned(left), MSG_DONTWAIT, nullptr);
            if (got < 0 && errno == ENOBUFS && !std::exchange(retried, true))
                continue; // answers were dropped; those left are read as they are
            if (got <= 0)
                break;
            for (int m = 0; m < got; ++m) {
                const char *buffer = m_answers.data() + size_t(m) * kAnswerBytes;
                const size_t length = messages[m].msg_len;
                for (size_t at = 0, step = 0; at + sizeof(nlmsghdr) <= length; at += step) {
                    const auto *header = reinterpret_cast<const nlmsghdr *>(buffer + at);
                    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - at)
                        break;
                    step = NLMSG_ALIGN(header->nlmsg_len);
                    // An answer to an earlier question is not one of these.
                    const unsigned index = header->nlmsg_seq - base;
                    if (index >= count || answered[index])
                        continue;
                    if (const std::optional<Result> answer = diagAnswer(*header, questions[index])) {
                        results[first + index] = *answer;
                        answered[index] = true;
                        --left;
                    }
                }
            }
        }
    }
    return results;
}

LoopbackPeerUser::Result LoopbackPeerUser::byProcNet(int descriptor)
{
    Ends ends;
    if (!endsOf(descriptor, ends))
        return {.kind = Kind::Gone};
    return byProcNet(std::vector<Ends>{ends}).front();
}

std::vector<LoopbackPeerUser::Result> LoopbackPeerUser::byProcNet(const std::vector<Ends> &connections)
{
    return searchProcNet(connections, {-1, -1});
}

std::vector<LoopbackPeerUser::Result> LoopbackPeerUser::byOpenProcNet(const std::vector<Ends> &connections)
{
    return searchProcNet(connections, {m_tcp, m_tcp6});
}

uid_t LoopbackPeerUser::overflowUser()
{
    static const uid_t user = [] {
        uid_t read = 65534;
        if (FILE *file = std::fopen("/proc/sys/kernel/overflowuid", "re")) {
            unsigned long value = 0;
            if (std::fscanf(file, "%lu", &value) == 1)
                read = uid_t(value);
            std::fclose(file);
        }
        return read;
    }();
    return user;
}

bool LoopbackPeerUser::everyUserMapped()
{
    static const bool every = [] {
        FILE *file = std::fopen("/proc/self/uid_map", "re");
        if (!file)
            return false;
        unsigned long inside = 0, outside = 0, count = 0;
        const bool whole = std::fscanf(file, "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 &&
                           outside == 0 && count == 4294967295UL;
        std::fclose(file);
        return whole;
    }();
    return every;
}
