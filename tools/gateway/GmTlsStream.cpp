/*
 * Adapts a gmtls::Server to the GatewayStream interface and builds one server per accepted socket.
 * The context holds the gmtls script (suites, certificate, key, CA, client-certificate request).
 * It also turns suite lists given by name or wire value into numbers.
 */
#include "GmTlsStream.h"

#include <cstdlib>

namespace {

class GmTlsStream : public GatewayStream {
public:
    explicit GmTlsStream(std::unique_ptr<gmtls::Server> server) : m_server(std::move(server)) {}
    ~GmTlsStream() override { m_server->close(); }

    long read(void *buffer, std::size_t capacity) override
    {
        return m_server->read(static_cast<std::uint8_t *>(buffer), capacity);
    }
    bool write(const void *bytes, std::size_t count) override
    {
        return m_server->write(static_cast<const std::uint8_t *>(bytes), count);
    }
    void close() override { m_server->close(); }
    int fd() const override { return m_server->socket(); }
    std::size_t pending() const override { return m_server->pending(); }
    std::string peerSubject() const override { return m_server->peerSubject(); }

private:
    std::unique_ptr<gmtls::Server> m_server;
};

} // namespace

GmTlsServerContext::GmTlsServerContext(std::vector<std::uint16_t> suites, std::string certFile, std::string keyFile,
                                       std::string caFile)
{
    m_script.suites = std::move(suites);
    m_script.certFile = std::move(certFile);
    m_script.keyFile = std::move(keyFile);
    m_script.caFile = std::move(caFile);
    // Devices without a certificate yet (plugin mode) come in without one.
    m_script.requestClientCert = true;
}

std::unique_ptr<GatewayStream> GmTlsServerContext::accept(int fd, std::string *error)
{
    // Each connection gets its own server built from the shared script.
    auto server = std::make_unique<gmtls::Server>(m_script);
    if (!server->handshake(fd)) {
        if (error)
            *error = "handshake: " + server->error();
        server->close();
        return nullptr;
    }
    // A device without a certificate is let through. One that presents a certificate must have it
    // verified against the CA.
    if (!server->peerSubject().empty() && !server->peerVerified()) {
        if (error)
            *error = "handshake: the client certificate does not chain to the CA";
        server->close();
        return nullptr;
    }
    return std::make_unique<GmTlsStream>(std::move(server));
}

std::vector<std::uint16_t> GmTlsServerContext::parseSuites(const std::string &list, std::string *error)
{
    std::vector<std::uint16_t> suites;
    std::size_t start = 0;
    // The <= check lets the final item after the last separator be read. Empty items, as in
    // "a,,b", are skipped.
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(",:", start);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        std::uint16_t suite = gmtls::suiteByName(item);
        // Only exact six-character hex forms are accepted, in the range 0xE001 to 0xE00A without
        // 0xE005 to 0xE008. So "0xE009" passes and "0xE005" is rejected.
        if (!suite && item.size() == 6 && (item.rfind("0x", 0) == 0 || item.rfind("0X", 0) == 0)) {
            char *rest = nullptr;
            const unsigned long value = std::strtoul(item.c_str() + 2, &rest, 16);
            if (rest && *rest == '\0' && value >= 0xE001 && value <= 0xE00A && value != 0xE005 && value != 0xE006 &&
                value != 0xE007 && value != 0xE008)
                suite = static_cast<std::uint16_t>(value);
        }
        if (!suite) {
            if (error)
                *error = "unknown suite '" + item + "'";
            return {};
        }
        suites.push_back(suite);
    }
    if (suites.empty() && error)
        *error = "no suite given";
    return suites;
}

bool GmTlsServerContext::needsSm2(std::uint16_t suite)
{
    return suite >= 0xE001 && suite <= 0xE004;
}
