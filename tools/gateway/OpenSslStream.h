#pragma once

#include "GatewayStream.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

// OpenSSL's standard TLS 1.0 server (AES128-SHA) for the gateway: a client
// certificate is asked for, and checked against the CA when one is shown.
class OpenSslServerContext {
public:
    // PEM files; nullptr with the reason in error when one cannot be used.
    static std::unique_ptr<OpenSslServerContext> create(const std::string &certFile, const std::string &keyFile,
                                                        const std::string &caFile, std::string *error);
    ~OpenSslServerContext();
    // Runs the handshake on an accepted socket, which the stream then owns;
    // nullptr (socket closed) when it fails.
    std::unique_ptr<GatewayStream> accept(int fd, std::string *error);

private:
    SSL_CTX *m_context = nullptr;
};
