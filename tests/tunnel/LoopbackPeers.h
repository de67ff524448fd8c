#pragma once

// Loopback peers for the forwarding tests and the benchmark: an echo server
// and a plain client socket with blocking helpers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace TunnelTest {

// A listening socket on a free loopback port; the port goes to *port.
inline int listenOnLoopback(int backlog, std::uint16_t *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(fd, backlog);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

// The first of count loopback ports from first on that another program
// holds, or 0 when all can be bound (a closed session lingering on one is no
// hold).
inline std::uint16_t busyLoopbackPort(std::uint16_t first, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto port = static_cast<std::uint16_t>(first + i);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (!bound)
            return port;
    }
    return 0;
}

// The first of count loopback ports in a row that all can be bound now,
// below the range the system hands out for outgoing connections; where the
// search starts depends on the process, so that test programs run side by
// side look in different places. 0 when none is found.
inline std::uint16_t freeLoopbackPorts(int count)
{
    constexpr int kLow = 20000, kHigh = 32000;
    const int start = kLow + static_cast<int>(::getpid() % 113) * 100;
    for (int step = 0; step < kHigh - kLow; step += count) {
        const int first = kLow + (start - kLow + step) % (kHigh - kLow - count);
        if (busyLoopbackPort(static_cast<std::uint16_t>(first), count) == 0)
            return static_cast<std::uint16_t>(first);
    }
    return 0;
}

// Accepts connections on a free loopback port and sends every byte back;
// with closeAtOnce it sends "bye" and closes each connection instead.
class EchoServer {
public:
    explicit EchoServer(bool closeAtOnce = false) : m_closeAtOnce(closeAtOnce)
    {
        m_fd = listenOnLoopback(16, &port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EchoServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
        for (std::thread &t : m_sessions)
            t.join();
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    std::uint16_t port = 0;

private:
    void serve()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_sessions.emplace_back([this, fd] {
                if (m_closeAtOnce) {
                    (void)!::send(fd, "bye", 3, MSG_NOSIGNAL);
                    ::close(fd);
                    return;
                }
                char buffer[16384];
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                    ssize_t sent = 0;
                    while (sent < n) {
                        const ssize_t m = ::send(fd, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                        if (m <= 0)
                            break;
                        sent += m;
                    }
                }
                ::close(fd);
            });
        }
    }
    bool m_closeAtOnce;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_sessions;
};

// A connected loopback client socket; -1 when the port refuses.
inline int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The byte at offset i of a SourceServer's stream.
inline char sourceByte(std::size_t i)
{
    return static_cast<char>(i * 7 + i / 4099);
}

// Accepts connections on a free loopback port and sends each one count bytes
// of sourceByte(), then closes it.
class SourceServer {
public:
    explicit SourceServer(std::size_t count) : m_count(count)
    {
        m_fd = listenOnLoopback(4, &port);
        m_thread = std::thread([this] {
            std::string block(65536, '\0');
            for (;;) {
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                for (std::size_t sent = 0; sent < m_count;) {
                    const std::size_t n = std::min(block.size(), m_count - sent);
                    for (std::size_t i = 0; i < n; ++i)
                        block[i] = sourceByte(sent + i);
                    if (!sendAll(fd, block.substr(0, n)))
                        break;
                    sent += n;
                }
                ::close(fd);
            }
        });
    }
    ~SourceServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    std::uint16_t port = 0;

private:
    std::size_t m_count;
    int m_fd = -1;
    std::thread m_thread;
};

// Reads until count bytes came, the peer closed or timeoutMs passed without a byte.
inline std::string receive(int fd, std::size_t count, int timeoutMs = 10000)
{
    std::string out;
    char buffer[16384];
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// True when the peer closed (end of file) within timeoutMs.
inline bool closedByPeer(int fd, int timeoutMs = 10000)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

} // namespace TunnelTest
