// SM2 signatures and verifications per second: ours beside OpenSSL's own SM2
// on the same key and inputs. Over a raw 32-byte digest (the TLS hooks), and
// over a 64-byte message with the signer's Z (what the certificate verify of
// a handshake costs). The sides alternate round by round; every signature
// and verification must succeed.

#include "sm2.h"

#include "SideBySide.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace {

// The distinguishing id that openSslMessage hands to OpenSSL, passed with length 16, the whole
// string without its terminator.
constexpr char kDistId[] = "1234567812345678";

// One generated key held two ways: as our SM2Key and, loaded from its public octets and private
// scalar, as OpenSSL's EVP_PKEY. Both sides sign and verify with it, over the same random digest
// and message.
struct Fixture {
    std::unique_ptr<SM2Key> key = SM2Key::generate();
    EVP_PKEY *pkey = nullptr;
    std::vector<std::uint8_t> digest = std::vector<std::uint8_t>(32);
    std::vector<std::uint8_t> message = std::vector<std::uint8_t>(64);

    // No OpenSSL step here is checked. A failure only leaves pkey null, which main tests before
    // any round.
    Fixture()
    {
        RAND_bytes(digest.data(), 32);
        RAND_bytes(message.data(), 64);
        const auto pub = key->publicOctets();
        OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
        // Pushing the private scalar as well as the public point lets the key load as
        // EVP_PKEY_KEYPAIR, so OpenSSL can sign with it and not only verify.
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

// A function-local static, built on the first call, so every caller sees the same key, digest and
// message.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Made once, before any timing, so the verify rounds time verification alone.
std::vector<std::uint8_t> ourDigestSignature()
{
    std::vector<std::uint8_t> sig;
    SM2_sign_digest(0, fixture().digest.data(), 32, sig, *fixture().key);
    return sig;
}

// SM3 with Z and the distinguishing id set, as a TLS stack would do it.
bool openSslMessage(EVP_PKEY *pkey, bool sign, const std::vector<std::uint8_t> &message, unsigned char *sig,
                    std::size_t *length)
{
    // The key context goes onto the digest context so that the id set on it is used when the init
    // call computes Z. It is freed separately after md, since the digest context does not take it
    // over.
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, kDistId, 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    bool ok;
    // When signing, *length is the room in sig and comes back as the signature's size. When
    // verifying, it is read as the size of the signature to check.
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

// Each timed round runs 200 operations. The unit 1e6 / 200 turns a round's seconds into µs each: a
// 0.02 s round reads as 100 µs.
constexpr int kRepeats = 200;

void compare(const std::string &path, const std::function<bool()> &ours, const std::function<bool()> &theirs,
             const std::string &method)
{
    // The inner lambda holds operation by reference. This holds because compare's arguments
    // outlive bench::alternate. A round gives false at its first failed operation.
    auto repeated = [](const std::function<bool()> &operation) {
        return [&operation]() -> std::optional<double> {
            return bench::timed([&] {
                for (int i = 0; i < kRepeats; ++i)
                    if (!operation())
                        return false;
                return true;
            });
        };
    };
    const bench::Rounds rounds = bench::alternate(path, 7, repeated(ours), repeated(theirs));
    bench::report(path, "OpenSSL SM2", rounds, {"µs each", 1e6 / kRepeats}, bench::Ratio::SpeedOfOurs, 0.3, method);
}

} // namespace

int main()
{
    Fixture &f = fixture();
    if (!f.pkey)
        bench::fail("SM2", "OpenSSL cannot load the key");
    std::vector<std::uint8_t> sig;
    // Room for OpenSSL's signature. Each call resets length to its size, because the sign call
    // overwrites it.
    unsigned char theirs[80];
    // The two contexts are set up once, outside the rounds, so the digest rounds time only sign
    // and verify.
    EVP_PKEY_CTX *signer = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_CTX *verifier = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_sign_init(signer);
    EVP_PKEY_verify_init(verifier);
    // OpenSSL verifies these same signatures of ours, so its side also checks that it accepts our
    // signatures.
    const std::vector<std::uint8_t> digestSignature = ourDigestSignature();
    std::vector<std::uint8_t> messageSignature;
    SM2_sign_message(f.message.data(), f.message.size(), messageSignature, *f.key);

    compare(
        "SM2 sign digest", [&] { return SM2_sign_digest(0, f.digest.data(), f.digest.size(), sig, *f.key) == 1; },
        [&] {
            std::size_t length = sizeof theirs;
            return EVP_PKEY_sign(signer, theirs, &length, f.digest.data(), f.digest.size()) == 1;
        },
        "signing a raw 32-byte digest with one key, beside OpenSSL's SM2 on the same key");
    compare(
        "SM2 verify digest",
        [&] {
            return SM2_verify_digest(0, f.digest.data(), f.digest.size(), digestSignature.data(),
                                     digestSignature.size(), *f.key) == 1;
        },
        [&] {
            return EVP_PKEY_verify(verifier, digestSignature.data(), digestSignature.size(), f.digest.data(),
                                   f.digest.size()) == 1;
        },
        "verifying a signature over a raw 32-byte digest, beside OpenSSL's SM2 on the same key");
    compare(
        "SM2 sign message", [&] { return SM2_sign_message(f.message.data(), f.message.size(), sig, *f.key) == 1; },
        [&] {
            std::size_t length = sizeof theirs;
            return openSslMessage(f.pkey, true, f.message, theirs, &length);
        },
        "signing a 64-byte message with the signer's Z (SM3), beside OpenSSL's SM2 with the same id");
    compare(
        "SM2 verify message",
        [&] {
            return SM2_verify_message(f.message.data(), f.message.size(), messageSignature.data(),
                                      messageSignature.size(), *f.key) == 1;
        },
        [&] {
            // The verify path of openSslMessage reads this as the signature's size.
            std::size_t length = messageSignature.size();
            return openSslMessage(f.pkey, false, f.message, messageSignature.data(), &length);
        },
        "verifying a signature over a 64-byte message with the signer's Z, beside OpenSSL's SM2");
    EVP_PKEY_CTX_free(signer);
    EVP_PKEY_CTX_free(verifier);
    return 0;
}
