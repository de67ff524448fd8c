// SM2 signatures and verifications per second: ours beside OpenSSL's own SM2
// on the same key and inputs. Over a raw 32-byte digest (the TLS hooks), and
// over a 64-byte message with the signer's Z (what the certificate verify of
// a handshake costs).

#include "sm2.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace {

constexpr char kDistId[] = "1234567812345678";

struct Fixture {
    std::unique_ptr<SM2Key> key = SM2Key::generate();
    EVP_PKEY *pkey = nullptr;
    std::vector<std::uint8_t> digest = std::vector<std::uint8_t>(32);
    std::vector<std::uint8_t> message = std::vector<std::uint8_t>(64);

    Fixture()
    {
        RAND_bytes(digest.data(), 32);
        RAND_bytes(message.data(), 64);
        const auto pub = key->publicOctets();
        OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, key->privateScalar());
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        EVP_PKEY_fromdata_init(ctx);
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(builder);
    }
    ~Fixture() { EVP_PKEY_free(pkey); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

std::vector<std::uint8_t> ourDigestSignature()
{
    std::vector<std::uint8_t> sig;
    SM2_sign_digest(0, fixture().digest.data(), 32, sig, *fixture().key);
    return sig;
}

void BM_SM2_SignDigest_Ours(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<std::uint8_t> sig;
    for (auto _ : state) {
        if (SM2_sign_digest(0, f.digest.data(), f.digest.size(), sig, *f.key) != 1)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SM2_SignDigest_OpenSSL(benchmark::State &state)
{
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[80];
    for (auto _ : state) {
        std::size_t length = sizeof sig;
        if (EVP_PKEY_sign(ctx, sig, &length, f.digest.data(), f.digest.size()) != 1)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

void BM_SM2_VerifyDigest_Ours(benchmark::State &state)
{
    Fixture &f = fixture();
    const auto sig = ourDigestSignature();
    for (auto _ : state) {
        if (SM2_verify_digest(0, f.digest.data(), f.digest.size(), sig.data(), sig.size(), *f.key) != 1)
            state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SM2_VerifyDigest_OpenSSL(benchmark::State &state)
{
    Fixture &f = fixture();
    const auto sig = ourDigestSignature();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_verify_init(ctx);
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, sig.data(), sig.size(), f.digest.data(), f.digest.size()) != 1)
            state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

void BM_SM2_SignMessage_Ours(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<std::uint8_t> sig;
    for (auto _ : state) {
        if (SM2_sign_message(f.message.data(), f.message.size(), sig, *f.key) != 1)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// SM3 with Z and the distinguishing id set, as a TLS stack would do it.
bool openSslMessage(EVP_PKEY *pkey, bool sign, const std::vector<std::uint8_t> &message, unsigned char *sig,
                    std::size_t *length)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, kDistId, 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    bool ok;
    if (sign)
        ok = EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, pkey) == 1 &&
             EVP_DigestSign(md, sig, length, message.data(), message.size()) == 1;
    else
        ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, pkey) == 1 &&
             EVP_DigestVerify(md, sig, *length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

void BM_SM2_SignMessage_OpenSSL(benchmark::State &state)
{
    Fixture &f = fixture();
    unsigned char sig[80];
    for (auto _ : state) {
        std::size_t length = sizeof sig;
        if (!openSslMessage(f.pkey, true, f.message, sig, &length))
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SM2_VerifyMessage_Ours(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<std::uint8_t> sig;
    SM2_sign_message(f.message.data(), f.message.size(), sig, *f.key);
    for (auto _ : state) {
        if (SM2_verify_message(f.message.data(), f.message.size(), sig.data(), sig.size(), *f.key) != 1)
            state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SM2_VerifyMessage_OpenSSL(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<std::uint8_t> sig;
    SM2_sign_message(f.message.data(), f.message.size(), sig, *f.key);
    for (auto _ : state) {
        std::size_t length = sig.size();
        if (!openSslMessage(f.pkey, false, f.message, sig.data(), &length))
            state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_SM2_SignDigest_Ours);
BENCHMARK(BM_SM2_SignDigest_OpenSSL);
BENCHMARK(BM_SM2_VerifyDigest_Ours);
BENCHMARK(BM_SM2_VerifyDigest_OpenSSL);
BENCHMARK(BM_SM2_SignMessage_Ours);
BENCHMARK(BM_SM2_SignMessage_OpenSSL);
BENCHMARK(BM_SM2_VerifyMessage_Ours);
BENCHMARK(BM_SM2_VerifyMessage_OpenSSL);

BENCHMARK_MAIN();
