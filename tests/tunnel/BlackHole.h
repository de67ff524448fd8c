#pragma once

// An address and port on loopback that never answers a connect: a listener
// whose one-place queue is already taken, so the kernel drops every further
// SYN and the connect waits, as it would for a host that is down.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace TunnelTest {

class BlackHole {
public:
    // On the given loopback address; port 0 takes a free one.
    explicit BlackHole(const std::string &address = "127.0.0.1", std::uint16_t wanted = 0)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(wanted);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        socklen_t size = sizeof at;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            return;
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_filler, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
            return;
        port = ntohs(at.sin_port);
    }
    ~BlackHole()
    {
        for (const int fd : {m_filler, m_listener})
            if (fd >= 0)
                ::close(fd);
    }
    BlackHole(const BlackHole &) = delete;
    BlackHole &operator=(const BlackHole &) = delete;

    // 0 when the address could not be set up.
    std::uint16_t port = 0;

private:
    int m_listener = -1;
    int m_filler = -1;
};

} // namespace TunnelTest
