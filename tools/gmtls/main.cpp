// gmtlsd: the national-suite TLS server on a loopback port, for tests.
//
//   gmtlsd PORT SCRIPT.json
//
// Listens on 127.0.0.1:PORT (0: any free port) and prints "LISTENING <port>"
// once it accepts. Connections are served one after the other; the script is
// read again for each, so a test can change it between connections. After
// the handshake every byte received is sent back, until the client closes.
// Each connection ends with "DONE" on a line of its own.

#include "GmTlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gmtlsd PORT SCRIPT.json\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("gmtlsd: listen");
        return 1;
    }
    std::printf("LISTENING %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::ifstream file(argv[2]);
        std::stringstream text;
        text << file.rdbuf();
        std::string error;
        const std::optional<gmtls::Script> script = gmtls::Script::fromJson(text.str(), &error);
        if (!script) {
            std::fprintf(stderr, "gmtlsd: %s\n", error.c_str());
            ::close(fd);
            continue;
        }
        gmtls::Server server(*script);
        if (!server.handshake(fd)) {
            std::printf("FAILED %s\nDONE\n", server.error().c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("ESTABLISHED %04X\n", server.suite());
        std::fflush(stdout);
        std::uint8_t buffer[16384];
        long n;
        while ((n = server.read(buffer, sizeof buffer)) > 0)
            if (!server.write(buffer, static_cast<std::size_t>(n)))
                break;
        server.close();
        std::printf("CLOSED\nDONE\n");
        std::fflush(stdout);
    }
}
