#pragma once

// Connections to a loopback port from another user of this machine: child
// processes that drop to `nobody` and then make only system calls (they are
// forked from a process with threads). Needs root, as the tests run in CI.

#include <QtGlobal>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TestKit {

class OtherUserPeers {
public:
    static constexpr uid_t kNobody = 65534;

    enum class Mode {
        // Connects `perSecond` times a second (spread over the processes)
        // and keeps the newest `keep` of each process open, sending nothing.
        Flood,
        // Opens `keep` connections once, sends nothing, and counts those
        // the other end closes.
        Hold,
        // Listens on `keep` ports of the address, from its port on (those
        // it cannot take, it leaves), and counts them as connected.
        Listen,
    };

    enum class Processors {
        // Any processor, whichever the test is bound to, as another user's would.
        Any,
        // The test's own: what they take, the test's processes lack.
        Same,
    };

    // Whether this process may start them.
    static bool possible() { return geteuid() == 0; }

    OtherUserPeers(const sockaddr_storage &to, Mode mode, int keep, int processes = 1, long perSecond = 0,
                   Processors processors = Processors::Any)
    {
        m_shared = static_cast<Shared *>(
            mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (m_shared == MAP_FAILED) {
            m_shared = nullptr;
            return;
        }
        new (m_shared) Shared;
        // Made before the fork: the children allocate nothing.
        std::vector<int> ring(static_cast<size_t>(keep), -1);
        std::vector<pollfd> polled(static_cast<size_t>(keep));
        const pid_t parent = getpid();
        for (int i = 0; i < processes; ++i) {
            const pid_t child = fork();
            if (child == 0)
                run(parent, to, mode, ring.data(), polled.data(), keep, perSecond / processes, processors);
            if (child > 0)
                m_children.push_back(child);
        }
    }

    static sockaddr_storage loopbackV4(quint16 port)
    {
        sockaddr_storage to{};
        auto &in = reinterpret_cast<sockaddr_in &>(to);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    static sockaddr_storage loopbackV6(quint16 port)
    {
        sockaddr_storage to{};
        auto &in = reinterpret_cast<sockaddr_in6 &>(to);
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(port);
        in.sin6_addr = in6addr_loopback;
        return to;
    }

    // 127.0.0.1 as a dual-stack IPv6 socket reaches it.
    static sockaddr_storage loopbackV4Mapped(quint16 port)
    {
        sockaddr_storage to{};
        auto &in = reinterpret_cast<sockaddr_in6 &>(to);
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(port);
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &in.sin6_addr);
        return to;
    }

    ~OtherUserPeers()
    {
        for (pid_t child : m_children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (m_shared)
            munmap(m_shared, sizeof(Shared));
    }
    OtherUserPeers(const OtherUserPeers &) = delete;
    OtherUserPeers &operator=(const OtherUserPeers &) = delete;

    bool started() const { return m_shared && !m_children.empty(); }
    // Children that run as `nobody` and have begun.
    int running() const { return m_shared ? m_shared->running.load() : 0; }
    int failed() const { return m_shared ? m_shared->failed.load() : 0; }
    long connected() const { return m_shared ? m_shared->connected.load() : 0; }
    long closedByPeer() const { return m_shared ? m_shared->closedByPeer.load() : 0; }
    // Listen: children that have tried all their ports.
    int settled() const { return m_shared ? m_shared->settled.load() : 0; }

private:
    struct Shared {
        std::atomic<int> running{0};
        std::atomic<int> failed{0};
        std::atomic<long> connected{0};
        std::atomic<long> closedByPeer{0};
        std::atomic<int> settled{0};
    };

    static long nanosecondsSince(const timespec &start)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
    }

    [[noreturn]] void run(pid_t parent, const sockaddr_storage &to, Mode mode, int *ring, pollfd *polled, int keep,
                          long perSecond, Processors processors)
    {
        // Nothing of the test process's: its sockets, its pipes.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        const rlimit files{.rlim_cur = rlim_t(keep) + 64, .rlim_max = rlim_t(keep) + 64};
        setrlimit(RLIMIT_NOFILE, &files);
        if (processors == Processors::Any) {
            cpu_set_t anywhere;
            std::memset(&anywhere, 0xff, sizeof(anywhere));
            syscall(SYS_sched_setaffinity, 0, sizeof(anywhere), &anywhere);
        }
        // The raw calls: this process has one thread, whatever glibc thinks.
        const gid_t noGroups[1] = {kNobody};
        if (syscall(SYS_setgroups, 1, noGroups) != 0 || syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
            syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0 || geteuid() != kNobody) {
            ++m_shared->failed;
            _exit(1);
        }
        // Set after the change of user, which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        ++m_shared->running;
        const socklen_t size = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const auto *address = reinterpret_cast<const sockaddr *>(&to);
        if (mode == Mode::Flood) {
            timespec start{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            long made = 0;
            for (int next = 0;;) {
                // Behind the pace: catch up; ahead of it: wait a little.
                if (made >= nanosecondsSince(start) / 1000 * perSecond / 1000000) {
                    const timespec pause{.tv_sec = 0, .tv_nsec = 200 * 1000};
                    nanosleep(&pause, nullptr);
                    continue;
                }
                const int s = socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (s < 0)
                    continue;
                connect(s, address, size);
                if (ring[next] >= 0)
                    close(ring[next]);
                ring[next] = s;
                next = (next + 1) % keep;
                ++made;
                ++m_shared->connected;
            }
        }
        if (mode == Mode::Listen) {
            sockaddr_storage at = to;
            auto &port = reinterpret_cast<sockaddr_in &>(at).sin_port; // where IPv6 keeps it too
            for (int i = 0; i < keep; ++i) {
                port = htons(quint16(ntohs(reinterpret_cast<const sockaddr_in &>(to).sin_port) + i));
                const int s = socket(to.ss_family, SOCK_STREAM, 0);
                if (s >= 0 && bind(s, reinterpret_cast<const sockaddr *>(&at), size) == 0 && listen(s, 1) == 0)
                    ++m_shared->connected;
            }
            ++m_shared->settled;
            for (;;)
                pause();
        }
        for (int i = 0; i < keep; ++i) {
            polled[i] = {.fd = socket(to.ss_family, SOCK_STREAM, 0), .events = POLLIN, .revents = 0};
            if (polled[i].fd >= 0 && connect(polled[i].fd, address, size) == 0)
                ++m_shared->connected;
        }
        for (;;) {
            if (poll(polled, nfds_t(keep), -1) <= 0)
                continue;
            for (int i = 0; i < keep; ++i) {
                char byte;
                if (polled[i].revents == 0 || polled[i].fd < 0)
                    continue;
                if (read(polled[i].fd, &byte, 1) <= 0) {
                    ++m_shared->closedByPeer;
                    close(polled[i].fd);
                    polled[i].fd = -1; // poll skips it from now on
                }
            }
        }
    }

    Shared *m_shared = nullptr;
    std::vector<pid_t> m_children;
};

// A busy machine's socket table: connections of another user's that send
// nothing, each waiting in a queue nobody takes from, a line of the table on
// both its ends. Needs root, as OtherUserPeers does.
class IdleConnections {
public:
    explicit IdleConnections(int count)
    {
        constexpr int kEach = 3000; // well within a listen queue
        for (int made = 0; made < count; made += kEach) {
            sockaddr_storage at = OtherUserPeers::loopbackV4(0);
            socklen_t size = sizeof(sockaddr_in);
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&at), size) != 0 ||
                ::listen(listener, kEach) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
                if (listener >= 0)
                    ::close(listener);
                m_failed = true;
                return;
            }
            const int here = std::min(kEach, count - made);
            m_listeners.push_back(listener);
            m_holders.push_back(std::make_unique<OtherUserPeers>(at, OtherUserPeers::Mode::Hold, here));
            m_count += here;
        }
    }
    ~IdleConnections()
    {
        m_holders.clear();
        for (const int listener : m_listeners)
            ::close(listener);
    }
    IdleConnections(const IdleConnections &) = delete;
    IdleConnections &operator=(const IdleConnections &) = delete;

    // Every connection made (wait for it); or one could not be.
    bool made() const
    {
        long connected = 0;
        for (const auto &holder : m_holders)
            connected += holder->connected();
        return !failed() && connected == m_count;
    }
    bool failed() const
    {
        return m_failed || std::any_of(m_holders.cbegin(), m_holders.cend(),
                                       [](const auto &holder) { return !holder->started() || holder->failed() > 0; });
    }

private:
    std::vector<int> m_listeners;
    std::vector<std::unique_ptr<OtherUserPeers>> m_holders;
    long m_count = 0;
    bool m_failed = false;
};

} // namespace TestKit
