#include "LoopbackPeerUser.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string_view>
#include <sys/uio.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

using Kind = LoopbackPeerUser::Result::Kind;
using Ends = LoopbackPeerUser::Ends;

// Walks and read calls of tcp ([0]) and tcp6 ([1]).
std::atomic<std::uint64_t> g_walks[2];
std::atomic<std::uint64_t> g_reads[2];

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

// One end of a connection as /proc/net/tcp{,6} prints it: the address's
// stored words, the port.
struct TableEnd {
    std::array<std::uint32_t, 4> words{};
    std::uint16_t port = 0;
    friend auto operator<=>(const TableEnd &, const TableEnd &) = default;
};

TableEnd tableEnd(const void *address, int words, in_port_t port)
{
    TableEnd end;
    std::memcpy(end.words.data(), address, size_t(4 * words));
    end.port = ntohs(port);
    return end;
}

// An IPv4 end as one number: its address and port.
std::uint64_t endKey(const TableEnd &end)
{
    return std::uint64_t(end.words[0]) << 16 | end.port;
}

std::uint64_t endKey(const sockaddr_in &address)
{
    return endKey(tableEnd(&address.sin_addr, 1, address.sin_port));
}

// A connecting socket's line: its own end (the peer of an accepted
// connection) and the end it reached; which connection is asked for.
struct WantedLine {
    TableEnd own;
    TableEnd reached;
    size_t index;
    bool operator<(const WantedLine &other) const
    {
        return std::tie(own, reached) < std::tie(other.own, other.reached);
    }
};

// Exactly the field's digits, upper-case hex as the kernel prints them.
template <typename Number> bool hexField(std::string_view text, Number &value)
{
    if (text.empty() || text.size() > 2 * sizeof(Number))
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = Number(value << 4 | Number(digit));
    }
    return true;
}

template <typename Number> bool decimalField(std::string_view text, Number &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the words of the address, a colon, the port.
bool parseEnd(std::string_view text, int words, TableEnd &end)
{
    const size_t colon = size_t(8 * words);
    if (text.size() != colon + 5 || text[colon] != ':')
        return false;
    for (int i = 0; i < words; ++i) {
        if (!hexField(text.substr(size_t(8 * i), 8), end.words[size_t(i)]))
            return false;
    }
    return hexField(text.substr(colon + 1), end.port);
}

// What one lookup knows so far, over both tables.
struct Search {
    explicit Search(size_t count) : results(count), found(count, false), known(count, false), read(count, false) {}
    std::vector<LoopbackPeerUser::Result> results;
    std::vector<bool> found;
    std::vector<bool> known; // found live: no other line changes it
    std::vector<bool> read;  // a table that would hold it was read
};

// What a read of /proc/net/tcp also sees of an IPv4 listener's queue.
struct QueueWatch {
    TableEnd listener;
    std::vector<std::uint64_t> &waiting;
    std::vector<std::pair<std::uint64_t, LoopbackPeerUser::Result>> &clients;
};

// One line of a table: an answer for the connections wanted, and what it
// tells of the watched queue. A line outside the table's grammar is passed
// over (a connection found nowhere is gone).
// sl local remote st tx:rx tr:when retransmits uid timeout inode
void readLine(std::string_view line, int words, const std::vector<WantedLine> &wanted, Search &search, size_t &unknown,
              QueueWatch *queue)
{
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
    WantedLine seen{};
    if (count < std::size(fields) || !parseEnd(fields[1], words, seen.own) || !parseEnd(fields[2], words, seen.reached))
        return;
    const auto [first, last] = std::equal_range(wanted.cbegin(), wanted.cend(), seen);
    const bool toListener = queue && seen.reached == queue->listener;
    const bool ofListener = queue && seen.own == queue->listener;
    if (first == last && !toListener && !ofListener)
        return;
    unsigned state = 0;
    uid_t user = 0;
    unsigned long inode = 0;
    if (!hexField(fields[3], state) || !decimalField(fields[7], user) || !decimalField(fields[9], inode))
        return;
    // Closed by its owner (no inode), the kernel names root as its user.
    const bool live = inode != 0 && connectingState(state);
    const LoopbackPeerUser::Result answer = live ? LoopbackPeerUser::Result{.kind = Kind::Known, .user = user}
                                                 : LoopbackPeerUser::Result{.kind = Kind::Gone};
    for (auto match = first; match != last; ++match) {
        if (search.known[match->index])
            continue;
        search.found[match->index] = true;
        search.results[match->index] = answer;
        if (live) {
            search.known[match->index] = true;
            --unknown;
        }
    }
    if (toListener)
        queue->clients.emplace_back(endKey(seen.own), answer);
    // The listener's side of a connection not accepted yet has no
    // descriptor, so no inode: established, or its client has closed.
    if (ofListener && inode == 0 && (state == TCP_ESTABLISHED || state == TCP_CLOSE_WAIT))
        queue->waiting.push_back(endKey(seen.reached));
}

// Reads one table from its start and answers the wanted connections found
// in it; it stops once each of them is known, unless it watches a queue.
// False when the table cannot be read.
// `held`: the table already open; -1: opened here. `text`: room to read in.
bool searchProcTable(const char *path, int held, int words, const std::vector<WantedLine> &wanted, Search &search,
                     QueueWatch *queue, std::vector<char> &text)
{
    const int table = held >= 0 ? held : ::open(path, O_RDONLY | O_CLOEXEC);
    if (table < 0 || (held >= 0 && ::lseek(table, 0, SEEK_SET) != 0))
        return false;
    const size_t counted = words == 1 ? 0 : 1;
    g_walks[counted].fetch_add(1, std::memory_order_relaxed);
    const auto done = [table, held](bool read) {
        if (held < 0)
            ::close(table);
        return read;
    };
    size_t unknown = wanted.size(); // each connection is in a table once
    // The kernel writes a page of lines at a time and less only at the
    // table's end; a read past it walks the whole table again from its start
    // (and, while connections come and go, finds lines there again).
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    text.resize(std::max<size_t>(64 * 1024, 2 * page));
    size_t kept = 0;
    bool first = true;
    for (;;) {
        if (kept == text.size())
            return done(false); // no line is that long
        g_reads[counted].fetch_add(1, std::memory_order_relaxed);
        const ssize_t got = ::read(table, text.data() + kept, text.size() - kept);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done(false);
        const std::string_view chunk(text.data(), kept + size_t(got));
        size_t start = 0;
        for (size_t end; (end = chunk.find('\n', start)) != std::string_view::npos; start = end + 1) {
            if (std::exchange(first, false))
                continue; // the column names
            readLine(chunk.substr(start, end - start), words, wanted, search, unknown, queue);
            if (unknown == 0 && !queue)
                return done(true);
        }
        kept = chunk.size() - start;
        std::memmove(text.data(), text.data() + start, kept);
        if (size_t(got) < page / 2)
            return done(true);
    }
}

// Both tables for the connections, each read no further than it must be:
// /proc/net/tcp first, where an IPv4 connection's client is unless it is a
// dual-stack IPv6 socket, and tcp6 only for what is not known by then.
// `held`: tcp and tcp6 already open, or -1. `queue`: watched in tcp; false
// when that read failed.
std::vector<LoopbackPeerUser::Result> searchProcNet(const std::vector<Ends> &connections, const int (&held)[2],
                                                    std::vector<char> &text, QueueWatch *queue, bool &watched)
{
    Search search(connections.size());
    std::vector<WantedLine> v4, v6;
    for (size_t i = 0; i < connections.size(); ++i) {
        const Ends &ends = connections[i];
        if (ends.local.ss_family == AF_INET) {
            const sockaddr_in &peer = inet4(ends.peer), &local = inet4(ends.local);
            v4.push_back({tableEnd(&peer.sin_addr, 1, peer.sin_port), tableEnd(&local.sin_addr, 1, local.sin_port), i});
            // A dual-stack IPv6 client's is in the IPv6 table, v4-mapped.
            in6_addr peer6{}, local6{};
            peer6.s6_addr[10] = peer6.s6_addr[11] = local6.s6_addr[10] = local6.s6_addr[11] = 0xff;
            std::memcpy(peer6.s6_addr + 12, &peer.sin_addr, 4);
            std::memcpy(local6.s6_addr + 12, &local.sin_addr, 4);
            v6.push_back({tableEnd(&peer6, 4, peer.sin_port), tableEnd(&local6, 4, local.sin_port), i});
            continue;
        }
        const sockaddr_in6 &peer = inet6(ends.peer), &local = inet6(ends.local);
        v6.push_back({tableEnd(&peer.sin6_addr, 4, peer.sin6_port), tableEnd(&local.sin6_addr, 4, local.sin6_port), i});
        // An IPv4 client of a socket that takes both is in the IPv4 table.
        if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&local.sin6_addr))
            v4.push_back({tableEnd(peer.sin6_addr.s6_addr + 12, 1, peer.sin6_port),
                          tableEnd(local.sin6_addr.s6_addr + 12, 1, local.sin6_port), i});
    }
    const auto search1 = [&](const char *path, int held, int words, std::vector<WantedLine> &wanted,
                             QueueWatch *watch) {
        std::sort(wanted.begin(), wanted.end());
        if (!searchProcTable(path, held, words, wanted, search, watch, text))
            return false;
        for (const WantedLine &line : wanted)
            search.read[line.index] = true;
        return true;
    };
    watched = false;
    if (!v4.empty() || queue)
        watched = search1("/proc/net/tcp", held[0], 1, v4, queue) && queue;
    std::erase_if(v6, [&search](const WantedLine &line) { return search.known[line.index]; });
    if (!v6.empty())
        search1("/proc/net/tcp6", held[1], 4, v6, nullptr);
    // Not in a table that was read: no such connection any more.
    for (size_t i = 0; i < connections.size(); ++i) {
        if (!search.found[i] && search.read[i])
            search.results[i] = {.kind = Kind::Gone};
    }
    return std::move(search.results);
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

std::vector<LoopbackPeerUser::Result> LoopbackPeerUser::of(const std::vector<Ends> &connections,
                                                           const sockaddr_storage *queueOf)
{
    std::vector<Result> results = bySockDiag(connections);
    std::vector<Ends> unanswered;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].kind == Kind::Unknowable)
            unanswered.push_back(connections[i]);
    }
    if (unanswered.empty())
        return results;
    const std::vector<Result> read = byOpenProcNet(unanswered, queueOf);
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
    std::vector<char> text;
    bool watched = false;
    return searchProcNet(connections, {-1, -1}, text, nullptr, watched);
}

std::vector<LoopbackPeerUser::Result> LoopbackPeerUser::byOpenProcNet(const std::vector<Ends> &connections,
                                                                      const sockaddr_storage *queueOf)
{
    bool watched = false;
    if (!queueOf || queueOf->ss_family != AF_INET)
        return searchProcNet(connections, {m_tcp, m_tcp6}, m_text, nullptr, watched);
    m_seenWaiting.clear();
    m_seenClients.clear();
    QueueWatch queue{.listener = tableEnd(&inet4(*queueOf).sin_addr, 1, inet4(*queueOf).sin_port),
                     .waiting = m_seenWaiting,
                     .clients = m_seenClients};
    std::vector<Result> results = searchProcNet(connections, {m_tcp, m_tcp6}, m_text, &queue, watched);
    if (!watched)
        return results; // what an earlier read named still holds
    // Named: a waiting connection whose client the same read showed, once
    // (two lines for one client's ends name neither).
    std::sort(m_seenWaiting.begin(), m_seenWaiting.end());
    std::sort(m_seenClients.begin(), m_seenClients.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    m_queueOf = *queueOf;
    m_queued.clear();
    for (size_t i = 0; i < m_seenClients.size();) {
        const auto &[peer, owner] = m_seenClients[i];
        size_t next = i + 1;
        while (next < m_seenClients.size() && m_seenClients[next].first == peer)
            ++next;
        if (next == i + 1 && std::binary_search(m_seenWaiting.cbegin(), m_seenWaiting.cend(), peer))
            m_queued.push_back({.peer = peer, .owner = owner, .taken = false});
        i = next;
    }
    return results;
}

std::optional<LoopbackPeerUser::Result> LoopbackPeerUser::takeQueued(const Ends &connection)
{
    if (m_queued.empty() || connection.local.ss_family != AF_INET || connection.peer.ss_family != AF_INET ||
        endKey(inet4(connection.local)) != endKey(inet4(m_queueOf)))
        return std::nullopt;
    const std::uint64_t peer = endKey(inet4(connection.peer));
    const auto named = std::lower_bound(m_queued.begin(), m_queued.end(), peer,
                                        [](const Queued &queued, std::uint64_t key) { return queued.peer < key; });
    if (named == m_queued.end() || named->peer != peer || std::exchange(named->taken, true))
        return std::nullopt;
    return named->owner;
}

LoopbackPeerUser::TableReads LoopbackPeerUser::tableReads()
{
    return {.tcpWalks = g_walks[0].load(std::memory_order_relaxed),
            .tcpReads = g_reads[0].load(std::memory_order_relaxed),
            .tcp6Walks = g_walks[1].load(std::memory_order_relaxed),
            .tcp6Reads = g_reads[1].load(std::memory_order_relaxed)};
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
