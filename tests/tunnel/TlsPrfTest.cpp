// TLS 1.0 key derivation against answers computed elsewhere: Python's hmac
// and hashlib, and OpenSSL's own TLS1-PRF from the command line.

#include "tlsprf.h"
#include "OpenSslServer.h"
#include "PythonPrf.h"
#include "TunnelTestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

using namespace TunnelTest;

namespace {

// Each run draws new random bytes, so the comparisons cover different secrets, seeds and randoms
// every time rather than one fixed vector.
TlsBytes randomTlsBytes(std::size_t length)
{
    TlsBytes bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(length));
    return bytes;
}

// hex() gives a std::string, while the JSON inputs handed to runPython need QString values.
QString hexOf(const TlsBytes &bytes)
{
    return QString::fromStdString(hex(bytes));
}

// Each case pairs a JSON description of a derivation with the bytes our code derived from the same
// inputs; runPython must return one hex answer per input, in the same order, which the loop at the
// end compares.
TEST(TlsPrfTest, DerivationsMatchAnIndependentPrf)
{
    const TlsBytes premaster = randomTlsBytes(48);
    // With 33 bytes, the TLS 1.0 PRF splits the secret into two halves of ceil(33/2) = 17 bytes
    // each, so byte 16 ends one half and starts the other; this checks the odd split.
    const TlsBytes oddSecret = randomTlsBytes(33); // halves share a byte
    const TlsBytes clientRandom = randomTlsBytes(32), serverRandom = randomTlsBytes(32);
    const TlsBytes seed = randomTlsBytes(40), messages = randomTlsBytes(900);
    // Derived once and reused as the secret of the key-block and finished cases, whose JSON
    // carries it in hex, so an error here also shows up in those cases.
    const TlsBytes master = tls1_master_secret(premaster, clientRandom.data(), serverRandom.data());

    struct Case {
        const char *name;
        QJsonObject input;
        TlsBytes ours;
    };
    // Every plain PRF case uses the label "test label" and the shared 40-byte seed; only the
    // secret and the output length vary. EXPECT_TRUE records a failure but the buffer is still
    // returned.
    auto prf = [&](const TlsBytes &secret, std::size_t length) {
        TlsBytes out(length);
        EXPECT_TRUE(tls1_prf(secret.data(), secret.size(), "test label", seed.data(), seed.size(), out.data(), length));
        return out;
    };
    // Six stock cases: two raw PRF outputs, the master secret, a 104-byte key block and both
    // finished values over the same 900 bytes of messages.
    std::vector<Case> cases = {
        {"prf, even secret, 100 bytes",
         {{"kind", "prf"},
          {"secret", hexOf(premaster)},
          {"label", "test label"},
          {"seed", hexOf(seed)},
          {"length", 100}},
         prf(premaster, 100)},
        {"prf, odd secret, 7 bytes",
         {{"kind", "prf"}, {"secret", hexOf(oddSecret)}, {"label", "test label"}, {"seed", hexOf(seed)}, {"length", 7}},
         prf(oddSecret, 7)},
        {"master secret",
         {{"kind", "master"},
          {"secret", hexOf(premaster)},
          {"client", hexOf(clientRandom)},
          {"server", hexOf(serverRandom)}},
         master},
        {"key block",
         {{"kind", "keys"},
          {"secret", hexOf(master)},
          {"client", hexOf(clientRandom)},
          {"server", hexOf(serverRandom)},
          {"length", 104}},
         tls1_key_block(master, clientRandom.data(), serverRandom.data(), 104)},
        {"client finished",
         {{"kind", "finished"}, {"secret", hexOf(master)}, {"label", "client finished"}, {"messages", hexOf(messages)}},
         tls1_finished(master, true, messages)},
        {"server finished",
         {{"kind", "finished"}, {"secret", hexOf(master)}, {"label", "server finished"}, {"messages", hexOf(messages)}},
         tls1_finished(master, false, messages)},
    };
    // The same derivations in the national suites' three-hash form.
    const TlsBytes shortPremaster = randomTlsBytes(32);
    // Same 48-byte premaster and randoms as the stock master, so the two forms differ only in the
    // PRF they use.
    const TlsBytes master3 = tls1_master_secret(premaster, clientRandom.data(), serverRandom.data(), TlsPrf::ThreeHash);
    auto prf3 = [&](const TlsBytes &secret, std::size_t length) {
        TlsBytes out(length);
        EXPECT_TRUE(tls_three_hash_prf(secret.data(), secret.size(), "test label", seed.data(), seed.size(), out.data(),
                                       length));
        return out;
    };
    // Takes the input by value, so the stock case keeps its JSON and only the copy is marked with
    // "three".
    auto three = [](QJsonObject input) {
        input.insert("three", true);
        return input;
    };
    // The size is captured before the loop because the loop appends to cases; bounding it by
    // cases.size() would reach the appended copies. The reference input is not used after the
    // push_back, which may move the elements.
    const std::size_t stock = cases.size();
    for (std::size_t i = 0; i < stock; ++i) {
        const QJsonObject &input = cases[i].input;
        const QString kind = input["kind"].toString();
        TlsBytes ours;
        QJsonObject changed = three(input);
        // The secret is read back from the case's own hex, so both the 48-byte and the 33-byte
        // secret get a three-hash twin, with lengths 100 and 7.
        if (kind == "prf")
            ours = prf3(fromHex(input["secret"].toString().toStdString()), input["length"].toInt());
        else if (kind == "master")
            ours = master3;
        else {
            // Key block and finished values derive from the master secret, so their JSON secret is
            // replaced with the three-hash master and our side recomputes from it. The label
            // chooses the side: true for "client finished".
            changed.insert("secret", hexOf(master3));
            ours = kind == "keys"
                       ? tls1_key_block(master3, clientRandom.data(), serverRandom.data(), 104, TlsPrf::ThreeHash)
                       : tls1_finished(master3, input["label"].toString() == "client finished", messages,
                                       TlsPrf::ThreeHash);
        }
        // Every copy has the same name; the index printed with each failure tells them apart.
        // After the loop there are 12 cases.
        cases.push_back({"three-hash form", changed, ours});
    }
    // The 13th case: a master secret from a 32-byte premaster, the length whose split
    // ThreeHashSplitOfTheSecret checks byte by byte.
    cases.push_back({"three-hash master secret from a 32-byte premaster",
                     three({{"kind", "master"},
                            {"secret", hexOf(shortPremaster)},
                            {"client", hexOf(clientRandom)},
                            {"server", hexOf(serverRandom)}}),
                     tls1_master_secret(shortPremaster, clientRandom.data(), serverRandom.data(), TlsPrf::ThreeHash)});

    // Inputs are appended in case order, so answers[i] belongs to cases[i].
    QJsonArray inputs;
    for (const Case &c : cases)
        inputs.append(c.input);
    const QJsonArray answers = runPython(inputs);
    // An assertion, not an expectation, so the loop below never indexes past the end of answers.
    ASSERT_EQ(answers.size(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(hex(cases[i].ours), answers[static_cast<int>(i)].toString().toStdString())
            << cases[i].name << " " << i;
}

// Checks which bytes of the secret the three-hash PRF reads, by changing bytes and seeing whether
// the 48-byte output changes.
TEST(TlsPrfTest, ThreeHashSplitOfTheSecret)
{
    const TlsBytes seed = randomTlsBytes(64);
    auto run = [&](const TlsBytes &secret) {
        TlsBytes out(48);
        EXPECT_TRUE(tls_three_hash_prf(secret.data(), secret.size(), "master secret", seed.data(), seed.size(),
                                       out.data(), out.size()));
        return out;
    };
    // A 32-byte premaster uses bytes 0 to 29 only.
    TlsBytes secret = randomTlsBytes(32);
    const TlsBytes before = run(secret);
    // Flipping bytes 30 and 31 must leave the output as it was, so those bytes are not read;
    // flipping byte 29 must change it, so byte 29 is read.
    secret[30] ^= 0xFF;
    secret[31] ^= 0xFF;
    EXPECT_EQ(run(secret), before);
    secret[29] ^= 0xFF;
    EXPECT_NE(run(secret), before);
    // Odd lengths never reach past the secret (its last part is shorter).
    for (std::size_t length : {1u, 3u, 33u, 47u})
        EXPECT_EQ(run(randomTlsBytes(length)).size(), 48u) << length;
}

// Odd secrets (the premasters of 163- and 193-bit curves): the thirds start
// at 0, n/3 and 2n/3 (rounded down) and take one byte more, overlapping by a
// byte; 21 bytes: 0-7, 7-14, 14-20; 25: 0-8, 8-16, 16-24; 47: 0-15, 15-30,
// 30-45, leaving byte 46 unused.
TEST(TlsPrfTest, ThreeHashVectorsForOddSecrets)
{
    // A fixed pattern instead of random bytes, so the expected outputs below stay valid. Its first
    // and last 32 bytes also serve as the two randoms at the master-secret check.
    TlsBytes seed(64);
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(i * 11 + 3);
    const struct {
        std::size_t length;
        const char *expected;
    } vectors[] = {
        {21, "c52dc355cccab31bbe336eda4cecc37b475fc11e31d67d4ad3d60c6fa24bcbfde3fcf053498ee1ec6c920a715720edbe"},
        {25, "466df0b8de3da94c960bca301ad3eb5758797a50217aedded6a970d6de62426a0f4418ab88c15df0c69b378df6833e07"},
        {47, "f4b523288cd746cfe99c7bfe46b243dbf421a17a84c8e436f391af35c1576b898a213190d8f5a3180ff85592a45c0065"},
    };
    for (const auto &v : vectors) {
        TlsBytes secret(v.length);
        for (std::size_t i = 0; i < secret.size(); ++i)
            secret[i] = static_cast<std::uint8_t>(i * 37 + 5);
        TlsBytes out(48);
        // ASSERT stops the loop, so a failed derivation is not compared against the vector.
        ASSERT_TRUE(tls_three_hash_prf(secret.data(), secret.size(), "master secret", seed.data(), seed.size(),
                                       out.data(), out.size()));
        EXPECT_EQ(hex(out), v.expected) << v.length;
        // The master secret is the PRF with label "master secret" over client random then server
        // random; passing the seed's two halves as the randoms gives the same input as the call
        // above, so the same expected value must come out.
        const TlsBytes master = tls1_master_secret(secret, seed.data(), seed.data() + 32, TlsPrf::ThreeHash);
        EXPECT_EQ(hex(master), v.expected) << "the master secret of a " << v.length << "-byte premaster";
    }
}

// Key lengths around SM3's 64-byte block: empty, shorter, 32 bytes, exactly one block, one byte
// over and far over. HMAC hashes keys longer than the block first, so 65 and 200 take that path.
TEST(TlsPrfTest, HmacSm3MatchesOpenSsl)
{
    for (std::size_t keyLength : {0u, 20u, 32u, 64u, 65u, 200u}) {
        const TlsBytes key = randomTlsBytes(keyLength), data = randomTlsBytes(300);
        std::uint8_t ours[32];
        hmac_sm3(key.data(), key.size(), data.data(), data.size(), ours);
        std::uint8_t theirs[32];
        // Filled in by HMAC; only the 32 bytes of an SM3 digest are compared.
        unsigned int length = 0;
        ASSERT_TRUE(
            HMAC(EVP_sm3(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), theirs, &length));
        EXPECT_EQ(hex(ours, 32), hex(theirs, 32)) << keyLength;
    }
}

// OpenSSL's TLS1-PRF with the MD5-SHA1 digest is the TLS 1.0 PRF. Its seed options are joined in
// order, so the text seed then the hex seed form label followed by seed, as in tls1_prf.
TEST(TlsPrfTest, MatchesOpenSslTls1Prf)
{
    const TlsBytes secret = randomTlsBytes(48), seed = randomTlsBytes(64);
    TlsBytes ours(12);
    ASSERT_TRUE(tls1_prf(secret.data(), secret.size(), "client finished", seed.data(), seed.size(), ours.data(), 12));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"kdf", "-keylen", "12", "-kdfopt", "digest:MD5-SHA1", "-kdfopt", "hexsecret:" + hexOf(secret),
                   "-kdfopt", "seed:client finished", "-kdfopt", "hexseed:" + hexOf(seed), "TLS1-PRF"});
    // Needs an openssl binary on the path; the wait gives up after 30 seconds.
    ASSERT_TRUE(openssl.waitForFinished(30000));
    // The raw answer is printed with any mismatch.
    const std::string answer = openssl.readAllStandardOutput().trimmed().toStdString();
    EXPECT_EQ(hex(ours), hex(fromHex(answer))) << answer;
}

} // namespace
