// TLS 1.0 key derivation against answers computed elsewhere: Python's hmac
// and hashlib, and OpenSSL's own TLS1-PRF from the command line.

#include "tlsprf.h"
#include "OpenSslServer.h"
#include "TunnelTestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <openssl/rand.h>

using namespace TunnelTest;

namespace {

// TLS 1.0's PRF written out from its definition.
const char *kPythonPrf = R"(
import hashlib, hmac, json, sys
def p_hash(name, secret, seed, n):
    out, a = b'', seed
    while len(out) < n:
        a = hmac.new(secret, a, name).digest()
        out += hmac.new(secret, a + seed, name).digest()
    return out[:n]
def prf(secret, label, seed, n):
    half = (len(secret) + 1) // 2
    s1, s2 = secret[:half], secret[len(secret) - half:]
    x = p_hash('md5', s1, label + seed, n)
    y = p_hash('sha1', s2, label + seed, n)
    return bytes(i ^ j for i, j in zip(x, y))
answers = []
for case in json.load(sys.stdin):
    h = bytes.fromhex
    if case['kind'] == 'prf':
        out = prf(h(case['secret']), case['label'].encode(), h(case['seed']), case['length'])
    elif case['kind'] == 'master':
        out = prf(h(case['secret']), b'master secret', h(case['client']) + h(case['server']), 48)
    elif case['kind'] == 'keys':
        out = prf(h(case['secret']), b'key expansion', h(case['server']) + h(case['client']), case['length'])
    else:
        m = h(case['messages'])
        hashes = hashlib.md5(m).digest() + hashlib.sha1(m).digest()
        out = prf(h(case['secret']), case['label'].encode(), hashes, 12)
    answers.append(out.hex())
print(json.dumps(answers))
)";

TlsBytes randomBytes(std::size_t length)
{
    TlsBytes bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(length));
    return bytes;
}

QString hexOf(const TlsBytes &bytes)
{
    return QString::fromStdString(hex(bytes));
}

QJsonArray runPython(const QJsonArray &cases)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPythonPrf)});
    python.write(QJsonDocument(cases).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

TEST(TlsPrfTest, DerivationsMatchAnIndependentPrf)
{
    const TlsBytes premaster = randomBytes(48);
    const TlsBytes oddSecret = randomBytes(33); // halves share a byte
    const TlsBytes clientRandom = randomBytes(32), serverRandom = randomBytes(32);
    const TlsBytes seed = randomBytes(40), messages = randomBytes(900);
    const TlsBytes master = tls1_master_secret(premaster, clientRandom.data(), serverRandom.data());

    struct Case {
        const char *name;
        QJsonObject input;
        TlsBytes ours;
    };
    auto prf = [&](const TlsBytes &secret, std::size_t length) {
        TlsBytes out(length);
        EXPECT_TRUE(tls1_prf(secret.data(), secret.size(), "test label", seed.data(), seed.size(), out.data(), length));
        return out;
    };
    const std::vector<Case> cases = {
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
    QJsonArray inputs;
    for (const Case &c : cases)
        inputs.append(c.input);
    const QJsonArray answers = runPython(inputs);
    ASSERT_EQ(answers.size(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(hex(cases[i].ours), answers[static_cast<int>(i)].toString().toStdString()) << cases[i].name;
}

TEST(TlsPrfTest, MatchesOpenSslTls1Prf)
{
    const TlsBytes secret = randomBytes(48), seed = randomBytes(64);
    TlsBytes ours(12);
    ASSERT_TRUE(tls1_prf(secret.data(), secret.size(), "client finished", seed.data(), seed.size(), ours.data(), 12));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"kdf", "-keylen", "12", "-kdfopt", "digest:MD5-SHA1", "-kdfopt", "hexsecret:" + hexOf(secret),
                   "-kdfopt", "seed:client finished", "-kdfopt", "hexseed:" + hexOf(seed), "TLS1-PRF"});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    const std::string answer = openssl.readAllStandardOutput().trimmed().toStdString();
    EXPECT_EQ(hex(ours), hex(fromHex(answer))) << answer;
}

} // namespace
