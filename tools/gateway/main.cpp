// testgateway: a secure-access gateway for tests and the run command. It
// accepts devices over TLS 1.0 on loopback, hands out certificates, grants
// the resources of its script and forwards proxy sessions to loopback
// targets, logging what it receives as JSON lines.
//
//   testgateway [--port N] --data DIR [--script FILE] [--log FILE] [--suites LIST]
//
// Without --suites it speaks OpenSSL's stock TLS (AES128-SHA); with it, the
// national suites of LIST ("ECC-SM1-SM3,RSA-SM1-SM3" or "0xE003,..."), in
// that order of preference, with an SM2 certificate when the first of them
// authenticates with SM2 and an RSA one otherwise.
//
// DIR receives ca.crt (give it to the device), server.crt/server.key and
// foreign-ca.crt, and keeps its authorities there (authority-rsa.*,
// authority-sm2.*) for its next start. With an SM2 certificate, an SM2 authority of its own signs
// it and ca.crt holds both authorities; devices are issued RSA certificates,
// or SM2 ones from that authority when the script asks ("sm2"). The first
// line on standard output is "testgateway listening on 127.0.0.1:PORT".

#include "GatewayCa.h"
#include "GatewaySession.h"
#include "GmTlsStream.h"
#include "OpenSslStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    std::string data = ".";
    std::string script;
    std::string logPath;
    std::string suiteList;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port")
            port = std::atoi(argv[i + 1]);
        else if (name == "--data")
            data = argv[i + 1];
        else if (name == "--script")
            script = argv[i + 1];
        else if (name == "--log")
            logPath = argv[i + 1];
        else if (name == "--suites")
            suiteList = argv[i + 1];
    }
    std::vector<std::uint16_t> suites;
    if (!suiteList.empty()) {
        std::string error;
        suites = GmTlsServerContext::parseSuites(suiteList, &error);
        if (suites.empty()) {
            std::fprintf(stderr, "testgateway: --suites: %s\n", error.c_str());
            return 1;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir(data.c_str(), 0700);

    // The national suites authenticated with SM2 want the server's chain
    // signed with SM2 too.
    const bool sm2 = !suites.empty() && GmTlsServerContext::needsSm2(suites[0]);
    // The authorities are kept in DIR: a device's certificate stays valid
    // when the gateway starts again on the same folder.
    GatewayCa ca("Test Gateway CA", false, data + "/authority-rsa");
    GatewayCa sm2Ca("Test Gateway SM2 CA", true, data + "/authority-sm2");
    GatewayCa foreignCa("Foreign CA");
    const std::string caFile = data + "/ca.crt";
    const std::string certFile = data + "/server.crt";
    const std::string keyFile = data + "/server.key";
    bool written = ca.valid() && ca.writeCertificate(caFile) && foreignCa.writeCertificate(data + "/foreign-ca.crt");
    if (written && sm2)
        written = sm2Ca.valid() && sm2Ca.writeCertificate(caFile, true) &&
                  sm2Ca.writeSignedPair(certFile, keyFile, "localhost", true);
    else if (written)
        written = ca.writeSignedPair(certFile, keyFile, "localhost");
    if (!written) {
        std::fprintf(stderr, "testgateway: cannot write the certificates into %s\n", data.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<OpenSslServerContext> tls;
    std::unique_ptr<GmTlsServerContext> gm;
    if (suites.empty())
        tls = OpenSslServerContext::create(certFile, keyFile, caFile, &error);
    else
        gm = std::make_unique<GmTlsServerContext>(suites, certFile, keyFile, caFile);
    if (!tls && !gm) {
        std::fprintf(stderr, "testgateway: %s\n", error.c_str());
        return 1;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::fprintf(stderr, "testgateway: cannot listen on port %d: %s\n", port, std::strerror(errno));
        return 1;
    }
    std::printf("testgateway listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    GatewayLog log(logPath);
    for (int connection = 1;; ++connection) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([&, fd, connection] {
            std::string failure;
            std::unique_ptr<GatewayStream> stream = tls ? tls->accept(fd, &failure) : gm->accept(fd, &failure);
            if (!stream) {
                log.write("{\"conn\":" + std::to_string(connection) + ",\"event\":\"handshake_failed\"}");
                return;
            }
            std::string scriptError;
            const GatewayScript loaded = GatewayScript::load(script, &scriptError);
            if (!scriptError.empty())
                std::fprintf(stderr, "testgateway: script: %s\n", scriptError.c_str());
            runGatewaySession(*stream, loaded, log, connection, ca, sm2Ca, foreignCa);
        }).detach();
    }
}
