#pragma once

#include "GatewayStream.h"
#include "GmTlsServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The national suites' TLS server for the gateway: a client certificate is
// asked for, and one that does not chain to the CA ends the connection.
class GmTlsServerContext {
public:
    GmTlsServerContext(std::vector<std::uint16_t> suites, std::string certFile, std::string keyFile,
                       std::string caFile);
    // Runs the handshake on an accepted socket, which the stream then owns;
    // nullptr (socket closed) when it fails.
    std::unique_ptr<GatewayStream> accept(int fd, std::string *error);

    // Suites from "ECC-SM1-SM3,0xE009,...": names or wire values. Empty with
    // the reason when an item is neither, or when the list is empty.
    static std::vector<std::uint16_t> parseSuites(const std::string &list, std::string *error);
    // Whether the suite authenticates with SM2 (and so needs an SM2 certificate).
    static bool needsSm2(std::uint16_t suite);

private:
    gmtls::Script m_script;
};
