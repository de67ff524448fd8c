/*
 * Checks the SM2 signing, encryption, Z-input, key-derivation and key-import functions from sm2.h,
 * using OpenSSL's SM2 as the reference wherever a cross-check is possible. Keys come from
 * SM2Key::generate. They are carried to OpenSSL with toOpenSsl, or brought back with
 * keyFromOpenSsl, so that a signature or ciphertext made on one side is checked on the other.
 * Small helpers draw random messages, build OpenSSL digest contexts with SM3 and a fixed
 * distinguishing id, and size the buffers for SM2_encrypt. Results follow a three-way convention:
 * 1 for valid, 0 for a well-formed but wrong signature, and -1 for malformed input or a failed
 * operation.
 */
#include "sm2.h"
#include "OpenSslSm2.h"
#include "TunnelTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

using namespace TunnelTest;

namespace {

// The 16-byte distinguishing id hashed into Z on both sides. Its length gives ENTL = 16 * 8 = 128
// = 0x0080 in the Z input.
constexpr char kDistId[] = "1234567812345678";

std::vector<std::uint8_t> message(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// EVP_DigestSign/Verify with SM3 and the distinguishing id set explicitly.
MdCtx openSslDigestCtx(EVP_PKEY *pkey, bool sign)
{
    MdCtx md(EVP_MD_CTX_new());
    // The id is set on a pkey context that Init then uses, so the Z that OpenSSL prepends to the
    // message is computed from kDistId.
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, kDistId, 16);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx);
    const int ok = sign ? EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, pkey)
                        : EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, pkey);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; a failed init still returns the context.
    EXPECT_EQ(ok, 1);
    return md;
}

int openSslVerifyMessage(EVP_PKEY *pkey, const std::vector<std::uint8_t> &data, const std::vector<std::uint8_t> &sig)
{
    MdCtx md = openSslDigestCtx(pkey, false);
    const int rc = EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size());
    // EVP_MD_CTX_set_pkey_ctx leaves the pkey context owned by the caller, so it is freed here; md
    // itself is freed when it leaves scope.
    EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(md.get()));
    return rc;
}

std::vector<std::uint8_t> openSslSignMessage(EVP_PKEY *pkey, const std::vector<std::uint8_t> &data)
{
    MdCtx md = openSslDigestCtx(pkey, true);
    std::size_t length = 0;
    // The first call, with a null buffer, asks for the maximum length. The second returns the
    // actual DER length, which can be shorter when r or s has leading zero bytes, hence the
    // resize.
    EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &length, data.data(), data.size()), 1);
    std::vector<std::uint8_t> sig(length);
    EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &length, data.data(), data.size()), 1);
    sig.resize(length);
    EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(md.get()));
    return sig;
}

std::vector<std::uint8_t> sm3(const std::vector<std::uint8_t> &data)
{
    std::vector<std::uint8_t> out(32);
    sm3_digest(data.data(), static_cast<int>(data.size()), out.data());
    return out;
}

// Sizes the buffer with SM2_ciphertext_length (97 + plaintext length, as the tests below assert)
// and expects SM2_encrypt to fill exactly that many bytes.
std::vector<std::uint8_t> encrypt(const SM2Key &key, const std::vector<std::uint8_t> &plain)
{
    std::vector<std::uint8_t> out(SM2_ciphertext_length(plain.size()));
    EXPECT_EQ(SM2_encrypt(key.group(), plain.data(), plain.size(), key.publicPoint(), out.data(), out.size()),
              static_cast<long>(out.size()));
    return out;
}

// Generates keys until the predicate holds on the 65-byte encoding 04 || x || y, and gives up with
// nullptr after 20000 tries. A leading zero byte in x or y appears in about one key in 256, so the
// search ends early.
std::unique_ptr<SM2Key> keyWhose(bool (*holds)(const std::vector<std::uint8_t> &pub))
{
    for (int i = 0; i < 20000; ++i) {
        auto key = SM2Key::generate();
        if (holds(key->publicOctets()))
            return key;
    }
    return nullptr;
}

} // namespace

// Eight rounds with message lengths 0, 37, ..., 259: our signatures must verify in OpenSSL and in
// our code, and OpenSSL's signatures must verify in ours.
TEST(SM2Test, MessageSignaturesCrossVerifyWithOpenSsl)
{
    for (int round = 0; round < 8; ++round) {
        const auto key = SM2Key::generate();
        ASSERT_TRUE(key);
        const EvpKey pkey = toOpenSsl(*key);
        ASSERT_TRUE(pkey);
        const auto data = message(static_cast<std::size_t>(round * 37));

        std::vector<std::uint8_t> ours;
        ASSERT_EQ(SM2_sign_message(data.data(), data.size(), ours, *key), 1);
        EXPECT_EQ(openSslVerifyMessage(pkey.get(), data, ours), 1);
        EXPECT_EQ(SM2_verify_message(data.data(), data.size(), ours.data(), ours.size(), *key), 1);

        const auto theirs = openSslSignMessage(pkey.get(), data);
        EXPECT_EQ(SM2_verify_message(data.data(), data.size(), theirs.data(), theirs.size(), *key), 1);

        // Another message, or another key, does not verify.
        auto other = data;
        // One extra byte changes the hashed message, so both sides must report 0 (invalid) rather
        // than -1.
        other.push_back(1);
        EXPECT_EQ(SM2_verify_message(other.data(), other.size(), theirs.data(), theirs.size(), *key), 0);
        EXPECT_EQ(openSslVerifyMessage(pkey.get(), other, ours), 0);
        const auto stranger = SM2Key::generate();
        EXPECT_EQ(SM2_verify_message(data.data(), data.size(), ours.data(), ours.size(), *stranger), 0);
    }
}

// The reverse of toOpenSsl: a pair generated by OpenSSL and imported with keyFromOpenSsl must
// verify OpenSSL's own message signature.
TEST(SM2Test, KeysMadeByOpenSslWorkWithOurs)
{
    const EvpKey pkey = openSslKeyPair();
    const auto key = keyFromOpenSsl(pkey.get());
    ASSERT_TRUE(key);
    const auto data = message(100);
    const auto theirs = openSslSignMessage(pkey.get(), data);
    EXPECT_EQ(SM2_verify_message(data.data(), data.size(), theirs.data(), theirs.size(), *key), 1);
}

// Digest-level signing skips Z and the message hash and signs a 32-byte value as given. OpenSSL's
// EVP_PKEY_sign and EVP_PKEY_verify on an SM2 key do the same.
TEST(SM2Test, RawDigestSignaturesCrossVerifyWithOpenSsl)
{
    const auto key = SM2Key::generate();
    const EvpKey pkey = toOpenSsl(*key);
    const auto digest = message(32);

    std::vector<std::uint8_t> ours;
    ASSERT_EQ(SM2_sign_digest(0, digest.data(), digest.size(), ours, *key), 1);
    EVP_PKEY_CTX *verify = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(verify), 1);
    EXPECT_EQ(EVP_PKEY_verify(verify, ours.data(), ours.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(verify);

    EVP_PKEY_CTX *sign = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(sign), 1);
    std::size_t length = 0;
    ASSERT_EQ(EVP_PKEY_sign(sign, nullptr, &length, digest.data(), digest.size()), 1);
    std::vector<std::uint8_t> theirs(length);
    ASSERT_EQ(EVP_PKEY_sign(sign, theirs.data(), &length, digest.data(), digest.size()), 1);
    theirs.resize(length);
    EVP_PKEY_CTX_free(sign);
    EXPECT_EQ(SM2_verify_digest(0, digest.data(), digest.size(), theirs.data(), theirs.size(), *key), 1);

    // A digest above 32 bytes, and a signature that is not DER, are errors.
    const auto longDigest = message(33);
    EXPECT_EQ(SM2_verify_digest(0, longDigest.data(), longDigest.size(), theirs.data(), theirs.size(), *key), -1);
    auto trailing = theirs;
    trailing.push_back(0);
    EXPECT_EQ(SM2_verify_digest(0, digest.data(), digest.size(), trailing.data(), trailing.size(), *key), -1);
    EXPECT_EQ(SM2_verify_digest(0, digest.data(), digest.size(), digest.data(), digest.size(), *key), -1);
}

// SM2_do_verify takes an already parsed r and s, so out-of-range values reach the range checks
// directly. Each case must give 0, the result for a wrong signature, not -1.
TEST(SM2Test, SignaturesOutOfRangeAreInvalidNotErrors)
{
    const auto key = SM2Key::generate();
    const auto digest = message(32);
    const BIGNUM *n = EC_GROUP_get0_order(sm2_group());
    struct Case {
        const char *name;
        bool rZero;
        bool sIsN;
    };
    for (const Case c : {Case{.name = "r_zero", .rZero = true, .sIsN = false},
                         Case{.name = "s_equals_n", .rZero = false, .sIsN = true}}) {
        SCOPED_TRACE(c.name);
        SM2Signature signature;
        // Both values start at 1, which is in range, so each case breaks exactly one bound: r = 0
        // lies below [1, n-1] and s = n lies just above it.
        BN_one(signature.r);
        BN_one(signature.s);
        if (c.rZero)
            BN_zero(signature.r);
        if (c.sIsN)
            BN_copy(signature.s, n);
        EXPECT_EQ(SM2_do_verify(digest.data(), digest.size(), signature, *key), 0);
    }
    // r + s = n gives t = 0: invalid.
    SM2Signature signature;
    BN_one(signature.r);
    BN_sub(signature.s, n, signature.r);
    EXPECT_EQ(SM2_do_verify(digest.data(), digest.size(), signature, *key), 0);
}

// When k is supplied together with x1, the x-coordinate of kG, signing draws no randomness. Two
// calls must therefore give identical r and s, and the result must verify.
TEST(SM2Test, SignWithGivenKAndX1)
{
    const auto key = SM2Key::generate();
    const auto digest = message(32);
    BIGNUM *k = BN_new();
    BN_set_word(k, 0x1234567);
    EC_POINT *kG = EC_POINT_new(sm2_group());
    BIGNUM *x1 = BN_new();
    EC_POINT_mul(sm2_group(), kG, k, nullptr, nullptr, nullptr);
    EC_POINT_get_affine_coordinates(sm2_group(), kG, x1, nullptr, nullptr);

    const auto first = SM2_do_sign(digest.data(), digest.size(), k, x1, *key);
    const auto second = SM2_do_sign(digest.data(), digest.size(), k, x1, *key);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(BN_cmp(first->r, second->r), 0);
    EXPECT_EQ(BN_cmp(first->s, second->s), 0);
    EXPECT_EQ(SM2_do_verify(digest.data(), digest.size(), *first, *key), 1);
    // k without x1 is refused; so is signing without a private key.
    EXPECT_FALSE(SM2_do_sign(digest.data(), digest.size(), k, nullptr, *key));
    const auto publicOnly = SM2Key::fromPublic(key->publicOctets().data(), 65);
    EXPECT_FALSE(SM2_do_sign(digest.data(), digest.size(), nullptr, nullptr, *publicOnly));
    BN_free(k);
    BN_free(x1);
    EC_POINT_free(kG);
}

// Z's input, ENTL || ID || a || b || xG || yG || xA || yA, is 2 + 16 + 6 * 32 = 210 bytes. A
// coordinate with a leading zero byte must still fill all 32 bytes, so keys are searched for where
// x or y begins with 00.
TEST(SM2Test, ZInputIs210BytesAlsoWithLeadingZeroCoordinates)
{
    struct Case {
        const char *name;
        bool (*holds)(const std::vector<std::uint8_t> &pub);
    };
    for (const Case &c : {Case{.name = "x_begins_with_00", .holds = [](const auto &pub) { return pub[1] == 0; }},
                          Case{.name = "y_begins_with_00", .holds = [](const auto &pub) { return pub[33] == 0; }}}) {
        SCOPED_TRACE(c.name);
        const auto key = keyWhose(c.holds);
        ASSERT_TRUE(key);
        std::uint8_t input[210];
        ASSERT_EQ(SM2_z_input(*key, input), 1);
        EXPECT_EQ(hex(input, 18), "0080" + hex(bytesOf(kDistId)));
        EXPECT_EQ(hex(input + 18, 32), "fffffffeffffffffffffffffffffffffffffffff00000000fffffffffffffffc");
        // Offset 18 starts the four 32-byte curve parameters, of which only the first is compared
        // above. 18 + 4 * 32 = 146 is where the key's x and y begin, and they run to 210.
        EXPECT_EQ(hex(input + 146, 64), hex(key->publicOctets().data() + 1, 64));

        // OpenSSL hashes the same Z: its signature over a message verifies here.
        const EvpKey pkey = toOpenSsl(*key);
        const auto data = message(20);
        const auto theirs = openSslSignMessage(pkey.get(), data);
        EXPECT_EQ(SM2_verify_message(data.data(), data.size(), theirs.data(), theirs.size(), *key), 1);
    }
}

// 800 bits of output is 100 bytes. Each 32-byte block is SM3(input || counter), with a 4-byte
// big-endian counter starting at 1. Four blocks cover 128 bytes, so for ct = 4 the check compares
// only 100 - 96 = 4 bytes.
TEST(SM2Test, KdfCountsFromOneAndMatchesX963)
{
    const auto input = message(64);
    std::vector<std::uint8_t> out(100);
    SM2_kdf(input.data(), input.size(), 800, out.data());
    for (std::uint8_t ct = 1; ct <= 4; ++ct) {
        auto block = input;
        block.insert(block.end(), {0, 0, 0, ct});
        const auto expected = sm3(block);
        const std::size_t at = 32u * (ct - 1);
        const std::size_t count = std::min<std::size_t>(32, out.size() - at);
        EXPECT_EQ(hex(out.data() + at, count), hex(expected.data(), count)) << "block " << int(ct);
    }

    // The same as ANSI X9.63 with SM3 and no shared info, as OpenSSL does it.
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    ASSERT_TRUE(kdf);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const pointer; a size
    // of 0 lets OpenSSL take the string's length itself.
    char digest[] = "SM3";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", digest, 0),
        OSSL_PARAM_construct_octet_string("key", const_cast<std::uint8_t *>(input.data()), input.size()),
        OSSL_PARAM_construct_end()};
    std::vector<std::uint8_t> theirs(100);
    ASSERT_EQ(EVP_KDF_derive(ctx, theirs.data(), theirs.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    EXPECT_EQ(hex(out), hex(theirs));
}

// Each length goes both ways. Our raw 04 || C1 || C2 || C3 ciphertext is turned into OpenSSL's DER
// form and decrypted there, and OpenSSL's DER ciphertext is turned into raw form and decrypted
// here. The lengths cover one byte, exactly one KDF block, a partial block and many blocks.
TEST(SM2Test, CiphertextsCrossDecryptWithOpenSsl)
{
    const auto key = SM2Key::generate();
    const EvpKey pkey = toOpenSsl(*key);
    for (std::size_t length : {std::size_t(1), std::size_t(32), std::size_t(48), std::size_t(100), std::size_t(1000)}) {
        SCOPED_TRACE(length);
        const auto plain = message(length);
        const auto ours = encrypt(*key, plain);
        // 97 = 1 (04) + 64 (C1's x and y) + 32 (C3).
        ASSERT_EQ(ours.size(), 97 + length);
        EXPECT_EQ(ours[0], 0x04);

        // Ours, in OpenSSL's DER layout, decrypts there.
        const auto der = rawToDer(ours);
        EVP_PKEY_CTX *dec = EVP_PKEY_CTX_new(pkey.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_decrypt_init(dec), 1);
        std::size_t outLength = 0;
        ASSERT_EQ(EVP_PKEY_decrypt(dec, nullptr, &outLength, der.data(), der.size()), 1);
        std::vector<std::uint8_t> back(outLength);
        ASSERT_EQ(EVP_PKEY_decrypt(dec, back.data(), &outLength, der.data(), der.size()), 1);
        back.resize(outLength);
        EVP_PKEY_CTX_free(dec);
        EXPECT_EQ(back, plain);

        // OpenSSL's, in our raw layout, decrypts here.
        EVP_PKEY_CTX *enc = EVP_PKEY_CTX_new(pkey.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_encrypt_init(enc), 1);
        ASSERT_EQ(EVP_PKEY_encrypt(enc, nullptr, &outLength, plain.data(), plain.size()), 1);
        std::vector<std::uint8_t> theirs(outLength);
        ASSERT_EQ(EVP_PKEY_encrypt(enc, theirs.data(), &outLength, plain.data(), plain.size()), 1);
        theirs.resize(outLength);
        EVP_PKEY_CTX_free(enc);
        const auto raw = derToRaw(theirs);
        ASSERT_EQ(raw.size(), 97 + length);
        std::vector<std::uint8_t> mine(length);
        EXPECT_EQ(SM2_decrypt(*key, raw.data(), raw.size(), mine.data(), mine.size()), static_cast<long>(length));
        EXPECT_EQ(mine, plain);
    }
}

// With a null output, SM2_encrypt reports the length it needs (97 + 48 = 145), and it refuses a
// buffer one byte short with -1.
TEST(SM2Test, EncryptionLengthsAndBadCiphertexts)
{
    const auto key = SM2Key::generate();
    const auto plain = message(48);
    EXPECT_EQ(SM2_encrypt(key->group(), plain.data(), plain.size(), key->publicPoint(), nullptr, 0), 145);
    std::vector<std::uint8_t> small(144);
    EXPECT_EQ(SM2_encrypt(key->group(), plain.data(), plain.size(), key->publicPoint(), small.data(), small.size()),
              -1);
    const auto good = encrypt(*key, plain);
    ASSERT_EQ(good.size(), 145u);
    std::vector<std::uint8_t> out(48);
    EXPECT_EQ(SM2_decrypt(*key, good.data(), good.size(), out.data(), out.size()), 48);
    EXPECT_EQ(out, plain);

    struct Case {
        const char *name;
        std::vector<std::uint8_t> ciphertext;
    };
    // Flips the low bit of one byte. For 48 bytes the layout is 04 at 0, C1 at 1..64, C2 at
    // 65..112 and C3 at 113..144. So 70 lands in C2, 64 is the last byte of C1's y (taking C1 off
    // the curve), and the last index falls in C3.
    auto flipped = [&](std::size_t at) {
        auto c = good;
        c[at] ^= 1;
        return c;
    };
    const std::vector<Case> cases = {
        {.name = "tampered_c2", .ciphertext = flipped(70)},
        {.name = "tampered_c3", .ciphertext = flipped(good.size() - 1)},
        {.name = "c1_not_on_curve", .ciphertext = flipped(64)},
        {.name = "no_04_prefix", .ciphertext = flipped(0)},
        {.name = "shorter_than_97", .ciphertext = std::vector<std::uint8_t>(good.begin(), good.begin() + 96)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled with 0xEE so the test can see that a failed decryption writes nothing, not
        // even a partial plaintext.
        std::vector<std::uint8_t> sink(48, 0xEE);
        EXPECT_EQ(SM2_decrypt(*key, c.ciphertext.data(), c.ciphertext.size(), sink.data(), sink.size()), -1);
        EXPECT_EQ(sink, std::vector<std::uint8_t>(48, 0xEE));
        EXPECT_EQ(ERR_peek_error(), 0UL) << "a failure leaves the thread's error queue empty";
    }
    // A decryption needs the private key.
    const auto publicOnly = SM2Key::fromPublic(key->publicOctets().data(), 65);
    EXPECT_EQ(SM2_decrypt(*publicOnly, good.data(), good.size(), out.data(), out.size()), -1);
}

// Private scalars must lie in [1, n - 2]: 0 and n - 1 are refused, 1 and n - 2 are accepted, and
// only a 32-byte encoding is read.
TEST(SM2Test, KeyImportChecksRanges)
{
    const BIGNUM *n = EC_GROUP_get0_order(sm2_group());
    // Returns n + offset as 32 big-endian bytes; only negative offsets are used, so scalar(-2) is
    // n - 2.
    auto scalar = [&](long offset) {
        BIGNUM *v = BN_dup(n);
        if (offset < 0)
            BN_sub_word(v, static_cast<BN_ULONG>(-offset));
        std::vector<std::uint8_t> out(32);
        BN_bn2binpad(v, out.data(), 32);
        BN_free(v);
        return out;
    };
    const std::vector<std::uint8_t> zero(32, 0);
    std::vector<std::uint8_t> one(32, 0);
    one[31] = 1;
    EXPECT_FALSE(SM2Key::fromPrivate(zero.data(), 32));
    EXPECT_FALSE(SM2Key::fromPrivate(scalar(-1).data(), 32));
    EXPECT_FALSE(SM2Key::fromPrivate(one.data(), 31));
    const auto last = SM2Key::fromPrivate(scalar(-2).data(), 32);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->privateOctets(), scalar(-2));
    const auto first = SM2Key::fromPrivate(one.data(), 32);
    ASSERT_TRUE(first);
    // d = 1: the public point is G.
    EXPECT_EQ(hex(first->publicOctets()), "04"
                                          "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
                                          "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0");

    auto offCurve = first->publicOctets();
    // Flipping the last byte of y leaves a point off the curve. The next call passes only 64 of
    // the 65 bytes, which is refused on length alone.
    offCurve[64] ^= 1;
    EXPECT_FALSE(SM2Key::fromPublic(offCurve.data(), offCurve.size()));
    EXPECT_FALSE(SM2Key::fromPublic(offCurve.data(), 64));
    EXPECT_EQ(ERR_peek_error(), 0UL) << "a failure leaves the thread's error queue empty";
}
