// SM2 against an independent implementation that speaks the raw ciphertext
// layout: the npm package sm-crypto under Node.js (tools/smpeer).

#include "TunnelTestUtil.h"
#include "sm2.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <openssl/rand.h>

using namespace TunnelTest;

namespace {

QString hexText(const std::vector<std::uint8_t> &bytes)
{
    return QString::fromStdString(hex(bytes));
}

std::vector<std::uint8_t> bytesFrom(const QJsonValue &value)
{
    return fromHex(value.toString().toStdString());
}

std::vector<std::uint8_t> randomBytes(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(length));
    return bytes;
}

// Order of the ciphertext parts in sm-crypto: 0 is C1C2C3 (ours without the
// leading 04), 1 is C1C3C2.
std::vector<std::uint8_t> toPeerLayout(const std::vector<std::uint8_t> &raw, int mode)
{
    // Mode 0 is the raw bytes without the leading 04. For mode 1, C3 moves to 64..95 and C2
    // follows from 96. For example, a 48-byte message gives 145 raw bytes and 144 peer bytes, with
    // C2 at 96..143. raw must hold at least 97 bytes, since n is unsigned.
    std::vector<std::uint8_t> out(raw.begin() + 1, raw.end());
    if (mode == 1) {
        const std::size_t n = raw.size() - 97;
        std::copy(raw.end() - 32, raw.end(), out.begin() + 64);
        std::copy(raw.begin() + 65, raw.begin() + 65 + n, out.begin() + 96);
    }
    return out;
}

std::vector<std::uint8_t> fromPeerLayout(const std::vector<std::uint8_t> &peer, int mode)
{
    // Reverses toPeerLayout by prepending 04. For mode 1 it copies C2 (peer bytes from 96) and C3
    // (peer bytes 64..95) back from peer, not from raw, so the overlapping moves cannot overwrite
    // each other.
    std::vector<std::uint8_t> raw{0x04};
    raw.insert(raw.end(), peer.begin(), peer.end());
    if (mode == 1) {
        const std::size_t n = peer.size() - 96;
        std::copy(peer.begin() + 96, peer.end(), raw.begin() + 65);
        std::copy(peer.begin() + 64, peer.begin() + 96, raw.begin() + 65 + n);
    }
    return raw;
}

class SmCryptoPeerTest : public ::testing::Test {
protected:
    // Runs the peer once with all requests; the answers in the same order.
    QJsonArray run(const QJsonArray &requests)
    {
        // All requests go to one node process as a compact JSON array on stdin, and the answers
        // come back as an array on stdout. When node or the package is missing, the test fails and
        // an empty array is returned, which the callers' size assertions then stop on. Each answer
        // must carry ok = true, and its value holds the result or an error text.
        const QString script = QStringLiteral(SMPEER_DIR "/peer.js");
        if (QStringLiteral(NODE_EXECUTABLE).isEmpty() ||
            !QFile::exists(QStringLiteral(SMPEER_DIR "/node_modules/sm-crypto"))) {
            ADD_FAILURE() << "node or the sm-crypto peer is missing; configuring the build installs it";
            return {};
        }
        QProcess node;
        node.start(QStringLiteral(NODE_EXECUTABLE), {script});
        node.write(QJsonDocument(requests).toJson(QJsonDocument::Compact));
        node.closeWriteChannel();
        EXPECT_TRUE(node.waitForFinished(30000));
        EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
        const QJsonArray answers = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
        EXPECT_EQ(answers.size(), requests.size());
        for (const QJsonValue &answer : answers)
            EXPECT_TRUE(answer[QStringLiteral("ok")].toBool())
                << answer[QStringLiteral("value")].toString().toStdString();
        return answers;
    }
};

} // namespace

// Each message yields a verify request at index 2i and a sign request at 2i + 1, from the empty
// message up to 777 bytes. The peer's signatures are then checked with SM2_verify_message.
TEST_F(SmCryptoPeerTest, SignaturesBothWays)
{
    const auto key = SM2Key::generate();
    const QString pub = hexText(key->publicOctets());
    const QString priv = hexText(key->privateOctets());
    const std::vector<std::vector<std::uint8_t>> messages = {{}, randomBytes(1), randomBytes(64), randomBytes(777)};

    QJsonArray requests;
    for (const auto &m : messages) {
        std::vector<std::uint8_t> ours;
        ASSERT_EQ(SM2_sign_message(m.data(), m.size(), ours, *key), 1);
        requests.append(QJsonObject{{"op", "verify"}, {"msg", hexText(m)}, {"sig", hexText(ours)}, {"pub", pub}});
        requests.append(QJsonObject{{"op", "sign"}, {"msg", hexText(m)}, {"priv", priv}, {"pub", pub}});
    }
    const QJsonArray answers = run(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].size());
        EXPECT_TRUE(answers[int(2 * i)][QStringLiteral("value")].toBool());
        const auto theirs = bytesFrom(answers[int(2 * i + 1)][QStringLiteral("value")]);
        EXPECT_EQ(SM2_verify_message(messages[i].data(), messages[i].size(), theirs.data(), theirs.size(), *key), 1);
    }
}

// Requests are built per mode and per message: a decrypt of our ciphertext, then an encrypt by the
// peer. The answers are read back with at++ in that same order.
TEST_F(SmCryptoPeerTest, CiphertextsBothWaysInEitherOrder)
{
    const auto key = SM2Key::generate();
    const QString pub = hexText(key->publicOctets());
    const QString priv = hexText(key->privateOctets());
    const std::vector<std::vector<std::uint8_t>> messages = {randomBytes(1), randomBytes(48), randomBytes(100)};

    QJsonArray requests;
    for (int mode : {0, 1}) {
        for (const auto &m : messages) {
            std::vector<std::uint8_t> ours(SM2_ciphertext_length(m.size()));
            ASSERT_EQ(SM2_encrypt(key->group(), m.data(), m.size(), key->publicPoint(), ours.data(), ours.size()),
                      static_cast<long>(ours.size()));
            requests.append(QJsonObject{
                {"op", "decrypt"}, {"ct", hexText(toPeerLayout(ours, mode))}, {"priv", priv}, {"mode", mode}});
            requests.append(QJsonObject{{"op", "encrypt"}, {"msg", hexText(m)}, {"pub", pub}, {"mode", mode}});
        }
    }
    const QJsonArray answers = run(requests);
    ASSERT_EQ(answers.size(), requests.size());
    int at = 0;
    for (int mode : {0, 1}) {
        for (const auto &m : messages) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << m.size() << " bytes");
            EXPECT_EQ(bytesFrom(answers[at++][QStringLiteral("value")]), m);
            const auto raw = fromPeerLayout(bytesFrom(answers[at++][QStringLiteral("value")]), mode);
            // 04 + C1 (64) + C3 (32) + the message; fromPeerLayout restores the 04.
            ASSERT_EQ(raw.size(), 97 + m.size());
            // The peer does not draw again when the key stream t = C2 ^ m
            // is all zero bits (one 1-byte message in 256), which a decrypter
            // must refuse.
            bool zeroStream = true;
            for (std::size_t i = 0; i < m.size(); ++i)
                zeroStream = zeroStream && (raw[65 + i] ^ m[i]) == 0;
            std::vector<std::uint8_t> plain(m.size());
            const long opened = SM2_decrypt(*key, raw.data(), raw.size(), plain.data(), plain.size());
            if (zeroStream) {
                EXPECT_EQ(opened, -1);
                continue;
            }
            EXPECT_EQ(opened, long(m.size()));
            EXPECT_EQ(plain, m);
        }
    }
}
