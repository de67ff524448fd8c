#pragma once

#include "GatewayStream.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class GatewayCa;

// What the gateway answers, read from the script file at each connection.
struct GatewayScript {
    struct Resource {
        std::string eip;
        std::uint32_t eipPort = 0;
        std::string ip;
        std::uint32_t ipPort = 0;
        // Where a proxy request for it is connected; empty: eip:eipPort when
        // that is a loopback address, else the request is refused.
        std::string target;
    };
    std::uint32_t authCode = 0;
    std::vector<Resource> resources;
    std::string certFormat = "aes"; // or "legacy"
    std::string certPassword = "123456";
    std::string certSubject = "/C=CN/O=Org/CN=dev1";
    bool certForeign = false; // signed by an authority the device does not trust
    bool certSm2 = false;     // an SM2 key signed by the SM2 authority (for the national suites)
    bool certEmpty = false;   // a certificate response of length 0
    int heartbeatMs = 0;      // 0: none
    int proxyStatus = -1;     // -1: 0 when the target answers, else 1
    bool silent = false;      // read and answer nothing
    bool logData = false;     // a log line per data packet

    // Reads the JSON script; the defaults when the file is missing.
    static GatewayScript load(const std::string &path, std::string *error);
};

// JSON lines of what the gateway received, to a file and to standard output.
class GatewayLog {
public:
    explicit GatewayLog(const std::string &path);
    ~GatewayLog();
    void write(const std::string &jsonObject);

private:
    std::mutex m_mutex;
    FILE *m_file = nullptr;
};

// Serves one device until either side closes. Runs on the caller's thread.
void runGatewaySession(GatewayStream &stream, const GatewayScript &script, GatewayLog &log, int connection,
                       GatewayCa &ca, GatewayCa &sm2Ca, GatewayCa &foreignCa);
