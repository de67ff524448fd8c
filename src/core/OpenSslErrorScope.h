#pragma once

#include <openssl/err.h>

// OpenSSL keeps one error queue per thread, shared by every user of libcrypto
// and libssl on it, QSslSocket included: an entry left behind by a failed
// call of ours is read as the failure of the next TLS read on that thread and
// ends the connection. One of these at the top of each entry point that calls
// libcrypto empties the queue on every way out; errors meant for a message are
// read before the scope ends.
class OpenSslErrorScope {
public:
    OpenSslErrorScope() = default;
    ~OpenSslErrorScope() { ERR_clear_error(); }
    OpenSslErrorScope(const OpenSslErrorScope &) = delete;
    OpenSslErrorScope &operator=(const OpenSslErrorScope &) = delete;
};
