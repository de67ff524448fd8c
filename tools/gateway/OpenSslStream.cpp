/*
 * Provides the OpenSSL TLS server for the gateway. create builds one SSL_CTX with the certificate,
 * key and CA, and asks for client certificates. accept runs the handshake on a socket and wraps
 * the SSL and socket in a stream that owns both. The stream maps OpenSSL's results onto
 * GatewayStream's read, write, pending and peer-subject rules.
 */
#include "OpenSslStream.h"

#include "OpenSslErrorScope.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <unistd.h>

namespace {

// Takes the oldest queued error and clears the rest, so the next call starts clean.
std::string lastError()
{
    char buffer[256] = {};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    ERR_clear_error();
    return buffer;
}

class OpenSslStream : public GatewayStream {
public:
    OpenSslStream(SSL *ssl, int fd) : m_ssl(ssl), m_fd(fd) {}
    ~OpenSslStream() override { close(); }

    long read(void *buffer, std::size_t capacity) override
    {
        if (!m_ssl)
            return -1;
        const int n = SSL_read(m_ssl, buffer, static_cast<int>(capacity));
        if (n > 0)
            return n;
        const int error = SSL_get_error(m_ssl, n);
        ERR_clear_error();
        // A close_notify, or a connection dropped without one, both count as a peer close (0).
        // Anything else is -1.
        return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL ? 0 : -1;
    }
    bool write(const void *bytes, std::size_t count) override
    {
        if (!m_ssl)
            return false;
        const auto *p = static_cast<const unsigned char *>(bytes);
        // Loops because a write may take fewer bytes than asked.
        while (count > 0) {
            const int n = SSL_write(m_ssl, p, static_cast<int>(count));
            if (n <= 0) {
                ERR_clear_error();
                return false;
            }
            p += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void close() override
    {
        const OpenSslErrorScope clean;
        if (m_ssl) {
            // Sends close_notify before freeing. The nulled members make a second close, such as
            // the one in the destructor, do nothing.
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    int fd() const override { return m_fd; }
    std::size_t pending() const override
    {
        if (!m_ssl)
            return 0;
        // With read-ahead, records may wait undeciphered in OpenSSL's buffer,
        // where the socket would not say so.
        const int plain = SSL_pending(m_ssl);
        // Decrypted bytes give their count. Undecrypted records give 1, which is enough to make
        // the caller read without polling.
        return plain > 0 ? static_cast<std::size_t>(plain) : SSL_has_pending(m_ssl) ? 1 : 0;
    }
    std::string peerSubject() const override
    {
        if (!m_ssl)
            return {};
        X509 *peer = SSL_get1_peer_certificate(m_ssl);
        if (!peer)
            return {};
        char line[256] = {};
        // A subject longer than the buffer is cut at 255 characters.
        X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
        X509_free(peer);
        return line;
    }

private:
    SSL *m_ssl;
    int m_fd;
};

} // namespace

std::unique_ptr<OpenSslServerContext> OpenSslServerContext::create(const std::string &certFile,
                                                                   const std::string &keyFile,
                                                                   const std::string &caFile, std::string *error)
{
    const OpenSslErrorScope clean;
    auto made = std::unique_ptr<OpenSslServerContext>(new OpenSslServerContext);
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    made->m_context = context;
    // On an early failure, made goes out of scope and its destructor frees the context.
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what + ": " + lastError();
        return nullptr;
    };
    if (!context)
        return fail("SSL_CTX_new");
    // The tunnel speaks TLS 1.0 with AES128-SHA, which needs security level 0.
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
    if (SSL_CTX_set_cipher_list(context, "AES128-SHA:@SECLEVEL=0") != 1)
        return fail("cipher list");
    if (SSL_CTX_use_certificate_file(context, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return fail("server certificate");
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1)
        return fail("CA file");
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(caFile.c_str()));
    // Devices without a certificate yet (plugin mode) come in without one.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // With caching off, every connection runs a full handshake.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // One read takes what the socket holds, rather than each record's header
    // and body apart.
    SSL_CTX_set_read_ahead(context, 1);
    return made;
}

OpenSslServerContext::~OpenSslServerContext()
{
    SSL_CTX_free(m_context);
}

std::unique_ptr<GatewayStream> OpenSslServerContext::accept(int fd, std::string *error)
{
    const OpenSslErrorScope clean;
    SSL *ssl = SSL_new(m_context);
    // On any failure the SSL is freed and the socket closed, so the caller never owns fd
    // afterwards.
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        if (error)
            *error = "handshake: " + lastError();
        SSL_free(ssl);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<OpenSslStream>(ssl, fd);
}
