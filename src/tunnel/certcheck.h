#pragma once

// Certificate chains of the tunnel: the gateway's, checked by the TLS client,
// and the device's own, checked before a start, under one rule for SM2.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

class SM2Key;

// Whether the key is on the SM2 curve (as an SM2 or an EC key).
bool isSm2Key(EVP_PKEY *key);
// The key's public point as our SM2 key; none when it is no SM2 key.
std::unique_ptr<SM2Key> sm2PublicKey(EVP_PKEY *key);

// Adds every certificate and revocation list of a PEM file to the store.
// false when the file cannot be read or holds none.
bool tunnel_load_authorities(X509_STORE *store, const std::string &path);

// Hears each step of a check: the depth, whether it held, and the error
// (X509_V_ERR_*) when it did not.
using TunnelVerifyReport = std::function<void(int depth, bool ok, int error)>;

// Checks the certificate's chain to the store's authorities, with untrusted
// intermediates (may be null) and an OpenSSL purpose ("ssl_server"; null:
// none). OpenSSL checks SM2 signatures with an empty distinguishing id while
// certificates are signed under "1234567812345678", so an SM2 signature it
// refuses is checked again with our SM2. X509_V_OK, or the error.
int tunnel_verify_certificate(X509_STORE *store, X509 *certificate, STACK_OF(X509) * untrusted, const char *purpose,
                              const TunnelVerifyReport &report = {});
