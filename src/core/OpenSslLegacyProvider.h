#pragma once

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

// OpenSSL 3 reads and writes the RC2-protected PKCS #12 files of older tools
// only with its legacy provider (beside the default one, which loading any
// provider would otherwise replace). Loaded once, when a file needs it.
//
// Each load holds the provider until it is unloaded; OpenSSL's own clean-up
// at exit does not drop that hold, and the provider's objects would outlive
// it, held only by each other. So they are unloaded at exit first: at-exit
// handlers run last-in first-out, and this one goes in after OpenSSL's.
inline void loadOpenSslLegacyProvider()
{
    static std::once_flag once;
    static OSSL_PROVIDER *legacy = nullptr;
    static OSSL_PROVIDER *standard = nullptr;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        standard = OSSL_PROVIDER_load(nullptr, "default");
        std::atexit([] {
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
            if (standard)
                OSSL_PROVIDER_unload(standard);
        });
    });
}
