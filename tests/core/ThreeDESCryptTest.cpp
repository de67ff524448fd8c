/*
 * Tests KZThreeDESCrypt, which enciphers UTF-8 text with triple DES in CBC mode and gives base64.
 * The encrypted text must match answers made with openssl under the default key and IV, and text
 * must round-trip under each configured key. Only the first 24 key bytes count, every failure
 * gives empty text, plain bytes that are not UTF-8 give nothing, and one reused KZThreeDESDecipher
 * gives what separate calls give. Each test resets AppConfig, so every key starts from its
 * default.
 */
#include "AppConfig.h"
#include "KZThreeDESCrypt.h"
#include "KZThreeDESDecipher.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

namespace {

class ThreeDESCryptTest : public ::testing::Test {
protected:
    // Resets the shared configuration before each test, so a key changed by an earlier test cannot
    // affect this one.
    void SetUp() override { AppConfig::shared().reset(); }
};

// A plain text paired with the base64 cipher text that openssl produced for it.
struct KnownAnswer {
    const char *plain;
    const char *base64;
};

// From `openssl enc -des-ede3-cbc -a -A` with the default key and IV.
const KnownAnswer kDefaultKeyAnswers[] = {
    {"", "wYV78aI48U0="},
    {"hello", "WN8B2HvL/DI="},
    {"中文密码测试", "ItwBAqjO3gRlNSEQUUp5JFZe0BPXvtoN"},
    {"The quick brown fox jumps over the lazy dog, 0123456789!",
     "ScvZWunESw/tk5dSF449gfsX7CpfzNBP/8gM3mNw+Upzg1CAuDnkBEAs41OPiFYLAC4BnvKah++xoiqgPdHFhA=="},
};

} // namespace

TEST_F(ThreeDESCryptTest, MatchesOpenSslWithTheDefaultKey)
{
    for (const KnownAnswer &answer : kDefaultKeyAnswers) {
        const QString plain = QString::fromUtf8(answer.plain);
        SCOPED_TRACE(answer.plain);
        // With no key given, encrypt uses the default key, and decrypt must turn the answer back
        // into the plain text.
        EXPECT_EQ(KZThreeDESCrypt::encrypt(plain), QLatin1String(answer.base64));
        EXPECT_EQ(KZThreeDESCrypt::decrypt(QLatin1String(answer.base64)), plain);
    }
}

TEST_F(ThreeDESCryptTest, RoundTripsAnyTextWithEveryKey)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("8"),
        QStringLiteral("exactly8"),
        QString::fromUtf8("用户名：张三 😀"),
        QString(QChar(0xfeff)) + QStringLiteral("after a BOM"),
        QString(1000, QLatin1Char('x')),
    };
    const QString keys[] = {AppConfig::shared().desDefaultKey(), AppConfig::shared().desPasswordKey(),
                            AppConfig::shared().desIdentityKey()};
    for (const QString &key : keys) {
        for (const QString &text : texts) {
            const QString cipher = KZThreeDESCrypt::encrypt(text, key);
            // The base64 output is padded, so its length is always a multiple of four.
            EXPECT_EQ(cipher.size() % 4, 0);
            const std::optional<QString> back = KZThreeDESCrypt::decrypt(cipher, key);
            ASSERT_TRUE(back.has_value());
            // A null input comes back as an empty text, not as null.
            EXPECT_EQ(*back, text.isNull() ? QString("") : text);
        }
    }
}

TEST_F(ThreeDESCryptTest, EmptyTextIsOneBlock)
{
    // Even empty input gets one full 8-byte padding block, and 8 bytes take 12 base64 characters.
    EXPECT_EQ(KZThreeDESCrypt::encrypt(QString()).size(), 12);
    EXPECT_EQ(KZThreeDESCrypt::encrypt(QString()), KZThreeDESCrypt::encrypt(QStringLiteral("")));
    const std::optional<QString> back = KZThreeDESCrypt::decrypt(KZThreeDESCrypt::encrypt(QString()));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->isEmpty());
}

TEST_F(ThreeDESCryptTest, OnlyTheFirst24KeyBytesCount)
{
    const QString passwordKey = AppConfig::shared().desPasswordKey();
    const QString identityKey = AppConfig::shared().desIdentityKey();
    // Both keys are longer than 24 bytes. Triple DES takes 24 key bytes, so the rest of each key
    // must be ignored.
    ASSERT_GT(passwordKey.toUtf8().size(), 24);
    ASSERT_GT(identityKey.toUtf8().size(), 24);
    // From openssl with the keys' 24-byte prefixes.
    EXPECT_EQ(KZThreeDESCrypt::encrypt(QStringLiteral("secret"), passwordKey), QStringLiteral("t/D99qldEXc="));
    EXPECT_EQ(KZThreeDESCrypt::encrypt(QStringLiteral("secret"), identityKey), QStringLiteral("ykVQsnxukJU="));
    // Passing only the first 24 characters of each key gives the same cipher text as the full key.
    EXPECT_EQ(KZThreeDESCrypt::encrypt(QStringLiteral("secret"), passwordKey.left(24)), QStringLiteral("t/D99qldEXc="));
    EXPECT_EQ(KZThreeDESCrypt::encrypt(QStringLiteral("secret"), identityKey.left(24)), QStringLiteral("ykVQsnxukJU="));
}

TEST_F(ThreeDESCryptTest, FailuresGiveTheEmptyText)
{
    const QString longCipher = QLatin1String(kDefaultKeyAnswers[3].base64);
    struct Case {
        const char *what;
        QString base64;
        QString key;
    };
    const Case cases[] = {
        {.what = "wrong key", .base64 = longCipher, .key = QStringLiteral("abcdefghijklmnopqrstuvwx")},
        {.what = "key differing in its last byte",
         .base64 = longCipher,
         .key = QStringLiteral("201408157362950184736252")},
        {.what = "decoding not a multiple of 8 bytes",
         .base64 = QStringLiteral("hello"),
         .key = AppConfig::shared().desDefaultKey()},
        {.what = "one block cut off",
         .base64 = longCipher.left(longCipher.size() - 12),
         .key = AppConfig::shared().desDefaultKey()},
        {.what = "nothing to decode", .base64 = QString(), .key = AppConfig::shared().desDefaultKey()},
        {.what = "key shorter than 24 bytes", .base64 = longCipher, .key = QStringLiteral("20140815736295018473625")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case here returns a present but empty text, not nullopt. A missing value is
        // reserved for plain bytes that are not UTF-8, as tested below.
        const std::optional<QString> plain = KZThreeDESCrypt::decrypt(c.base64, c.key);
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(plain->isEmpty());
        // A failure leaves nothing behind for the next TLS call on this thread.
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
    // Encrypting with a key shorter than 24 bytes gives the empty text.
    EXPECT_TRUE(KZThreeDESCrypt::encrypt(QStringLiteral("hello"), QStringLiteral("short")).isEmpty());
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(ThreeDESCryptTest, DecodingSkipsCharactersOutsideTheAlphabet)
{
    // Spaces and line breaks inside the base64 text are skipped, not treated as errors.
    EXPECT_EQ(KZThreeDESCrypt::decrypt(QStringLiteral(" WN8B\n2HvL/DI=\r\n")), QStringLiteral("hello"));
}

TEST_F(ThreeDESCryptTest, PlainBytesThatAreNotUtf8GiveNoText)
{
    // openssl enc of byte strings that are not UTF-8.
    const KnownAnswer cases[] = {
        {.plain = "ff fe 80 'abc'", .base64 = "T4yA0lISHGo="},
        {.plain = "'ab' e4 b8 (cut off at the end)", .base64 = "2locWs4bWDc="},
        {.plain = "ed a0 80 (a surrogate)", .base64 = "tgUbbeGVaN8="},
        {.plain = "c0 af (overlong)", .base64 = "JYDg7MSJqbE="},
    };
    for (const KnownAnswer &c : cases) {
        SCOPED_TRACE(c.plain);
        // Deciphering works, but the plain bytes are not valid UTF-8, so the result is nullopt
        // instead of the empty text that a failure gives.
        EXPECT_EQ(KZThreeDESCrypt::decrypt(QLatin1String(c.base64)), std::nullopt);
    }
}

TEST_F(ThreeDESCryptTest, OneDecipherForManyTextsGivesWhatEachGivesAlone)
{
    // Good texts between failures: nothing of one text's state reaches the next.
    const QString texts[] = {
        QLatin1String(kDefaultKeyAnswers[3].base64),
        QStringLiteral("hello"),
        QLatin1String(kDefaultKeyAnswers[1].base64),
        QLatin1String(kDefaultKeyAnswers[3].base64).left(20),
        QLatin1String(kDefaultKeyAnswers[2].base64),
        QStringLiteral("T4yA0lISHGo="),
        QString(),
        QLatin1String(kDefaultKeyAnswers[0].base64),
        QStringLiteral(" WN8B\n2HvL/DI=\r\n"),
    };
    const QString keys[] = {AppConfig::shared().desDefaultKey(), AppConfig::shared().desPasswordKey(),
                            QStringLiteral("short")};
    for (const QString &key : keys) {
        // A single decipher is reused for the whole list, mixing good texts with failures. Each
        // result must match a fresh decrypt of the same text.
        KZThreeDESDecipher decipher(key);
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString());
            const std::optional<QString> alone = KZThreeDESCrypt::decrypt(text, key);
            const std::optional<QString> inTurn = decipher.decrypt(text);
            EXPECT_EQ(inTurn, alone);
            // QString compares null and empty as equal, so this line also checks that both results
            // are null, or both are not.
            EXPECT_EQ(inTurn && inTurn->isNull(), alone && alone->isNull());
            EXPECT_EQ(ERR_peek_error(), 0UL);
        }
    }
    // A default-constructed decipher uses the default key.
    KZThreeDESDecipher withDefaultKey;
    EXPECT_EQ(withDefaultKey.decrypt(QLatin1String(kDefaultKeyAnswers[2].base64)),
              QString::fromUtf8(kDefaultKeyAnswers[2].plain));
}
