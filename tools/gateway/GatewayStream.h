#pragma once

// One established, already authenticated TLS connection as the gateway's
// packet side sees it: blocking reads and writes of application data. Any TLS
// server can stand behind it.

#include <cstddef>
#include <string>

class GatewayStream {
public:
    virtual ~GatewayStream() = default;
    // Blocks until some bytes arrive: their count, 0 when the peer closed,
    // -1 on an error.
    virtual long read(void *buffer, std::size_t capacity) = 0;
    // Blocks until every byte is taken; false on an error.
    virtual bool write(const void *bytes, std::size_t count) = 0;
    virtual void close() = 0;
    // The socket below, to wait for readability beside other sockets, and
    // the bytes that read() can hand out without waiting on it.
    virtual int fd() const = 0;
    virtual std::size_t pending() const = 0;
    // The peer's certificate subject in one line; empty without one.
    virtual std::string peerSubject() const = 0;
};
