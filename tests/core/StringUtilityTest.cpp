/*
 * Tests the StringUtility helpers: blankness of variants, JSON values and text; SQL escaping of
 * apostrophes; compact JSON text; random upper-case UUIDs and millisecond stamps; and turning a
 * stamp into time text. It also checks that login identity codes decipher with the AppConfig
 * identity key into compact JSON, that text of a given font and width is measured, and that host
 * names resolve to addresses.
 */
#include "StringUtility.h"
#include "AppConfig.h"
#include "KZThreeDESCrypt.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StringUtilityTest, BlankTest)
{
    const struct {
        QVariant value;
        bool blank;
    } cases[] = {
        {.value = QVariant(), .blank = true},
        {.value = QVariant::fromValue(nullptr), .blank = true},
        {.value = QVariant::fromValue(QJsonValue(QJsonValue::Null)), .blank = true},
        {.value = QVariant::fromValue(QJsonValue(QJsonValue::Undefined)), .blank = true},
        {.value = QString(), .blank = true},
        {.value = QStringLiteral(""), .blank = true},
        {.value = QStringLiteral("   "), .blank = true},
        {.value = QStringLiteral("\t"), .blank = true},
        {.value = QStringLiteral(" \u00a0\u3000\t"), .blank = true}, // Unicode space separators
        {.value = QStringLiteral("\n"), .blank = false},
        {.value = QStringLiteral(" a "), .blank = false},
        {.value = QStringLiteral("0"), .blank = false},
        {.value = QVariant::fromValue(QJsonValue(QStringLiteral(" "))), .blank = true},
        {.value = QVariant::fromValue(QJsonValue(0)), .blank = false},
        {.value = QVariant::fromValue(QJsonValue(false)), .blank = false},
        {.value = 0, .blank = false},
        {.value = QVariantMap(), .blank = false},
    };
    // Traced from the table, these count as blank: an invalid variant, nullptr, JSON null or
    // undefined, and any text made only of spaces and tabs, including non-breaking and ideographic
    // spaces. A line break does not count as blank, and neither do zero, false or an empty map. A
    // JSON string is judged by its text.
    for (const auto &c : cases)
        EXPECT_EQ(StringUtility::isBlankString(c.value), c.blank)
            << c.value.typeName() << " " << c.value.toString().toStdString();

    // The text and JSON overloads agree with the variant one.
    EXPECT_TRUE(StringUtility::isBlankString(QJsonValue()));
    // Looking up a missing member gives an undefined QJsonValue, which counts as blank.
    EXPECT_TRUE(StringUtility::isBlankString(QJsonObject().value(QStringLiteral("missing"))));
    // An empty JSON object is not blank, just as the empty QVariantMap in the table is not.
    EXPECT_FALSE(StringUtility::isBlankString(QJsonValue(QJsonObject())));
    EXPECT_TRUE(StringUtility::isBlankString(QString(" \t ")));
    // A line break is not blank here either, matching the QString case in the table.
    EXPECT_FALSE(StringUtility::isBlankString("\n"));
}

TEST(StringUtilityTest, SqlEscapeDoublesApostrophes)
{
    // Each apostrophe is doubled, and every other character passes through unchanged.
    EXPECT_EQ(StringUtility::stringSqlEscape(QStringLiteral("it's 'x'")), QStringLiteral("it''s ''x''"));
    EXPECT_EQ(StringUtility::stringSqlEscape(QStringLiteral("plain")), QStringLiteral("plain"));
    // A null input stays null; it does not become an empty string.
    EXPECT_TRUE(StringUtility::stringSqlEscape(QString()).isNull());
}

TEST(StringUtilityTest, JsonTextIsCompactForObjectsAndArraysOnly)
{
    const QJsonObject object{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QJsonArray{QStringLiteral("x y")}}};
    // Objects and arrays come back as compact text with no spaces between tokens. Spaces inside
    // string values are kept.
    EXPECT_EQ(StringUtility::getJsonStringWith(QJsonValue(object)), QStringLiteral(R"({"a":1,"b":["x y"]})"));
    EXPECT_EQ(StringUtility::getJsonStringWith(QVariant(QVariantList{1, QStringLiteral("t")})),
              QStringLiteral(R"([1,"t"])"));
    // A scalar gives no text, whether it is passed as a JSON value or as a variant.
    EXPECT_EQ(StringUtility::getJsonStringWith(QJsonValue(QStringLiteral("text"))), std::nullopt);
    EXPECT_EQ(StringUtility::getJsonStringWith(QVariant(42)), std::nullopt);
    // An array that holds NaN gives no text either.
    EXPECT_EQ(StringUtility::getJsonStringWith(QJsonValue(QJsonArray{qQNaN()})), std::nullopt);
}

TEST(StringUtilityTest, RandomStringIsUpperCaseUuid)
{
    const QString id = StringUtility::createRandomString();
    // The result must be in the 8-4-4-4-12 layout with upper-case hex digits and no braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    // Two calls in a row must give different strings.
    EXPECT_NE(id, StringUtility::createRandomString());
}

TEST(StringUtilityTest, MillisecondStampHasThirteenDigits)
{
    const QString stamp = StringUtility::createCurrentMilliSecond();
    // A millisecond count since 1970 has thirteen digits from late 2001 until the year 2286.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{13}$")).match(stamp).hasMatch()) << stamp.toStdString();
}

TEST(StringUtilityTest, TimeTextOfStamp)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const qint64 seconds = 1700000000;
    // The expected text comes from QDateTime in local time, so the check holds in any time zone.
    const QString expected = QDateTime::fromSecsSinceEpoch(seconds).toString(format);
    // The input is in milliseconds and the part below a second is dropped, so ...000 and ...999
    // give the same second.
    EXPECT_EQ(StringUtility::convertIntToTimeString(QStringLiteral("1700000000000")), expected);
    EXPECT_EQ(StringUtility::convertIntToTimeString(QStringLiteral("1700000000999")), expected);
    // Leading spaces, a plus sign and trailing non-digits are accepted; only the leading number is
    // read.
    EXPECT_EQ(StringUtility::convertIntToTimeString(QStringLiteral("  +1700000000500ms")), expected);

    const QString epoch = QDateTime::fromSecsSinceEpoch(0).toString(format);
    // Text with no leading number reads as 0 and so gives the epoch. This covers the empty text,
    // letters, a lone minus sign and a space followed by a letter.
    for (const char *noNumber : {"", "abc", "-", " x12"})
        EXPECT_EQ(StringUtility::convertIntToTimeString(QString::fromLatin1(noNumber)), epoch) << noNumber;
}

TEST(StringUtilityTest, IdentityCodesDecipherToTheirJson)
{
    // Both kinds of identity code must decipher with this key.
    const QString key = AppConfig::shared().desIdentityKey();
    const struct {
        QString code;
        QStringList members;
        QJsonObject given;
    } cases[] = {
        {.code = StringUtility::createLoginIdentiCodeWithNameCode(QStringLiteral("13800000000"),
                                                                  QStringLiteral("pa\"ss word")),
         .members = {QStringLiteral("nameCode"), QStringLiteral("password"), QStringLiteral("random"),
                     QStringLiteral("timestamp")},
         .given = {{QStringLiteral("nameCode"), QStringLiteral("13800000000")},
                   {QStringLiteral("password"), QStringLiteral("pa\"ss word")}}},
        {.code = StringUtility::createLoginIdentiCodeWithAccessToken(QStringLiteral("union-1")),
         .members = {QStringLiteral("random"), QStringLiteral("timestamp"), QStringLiteral("unionId")},
         .given = {{QStringLiteral("unionId"), QStringLiteral("union-1")}}},
    };
    for (const auto &c : cases) {
        const std::optional<QString> json = KZThreeDESCrypt::decrypt(c.code, key);
        ASSERT_TRUE(json && !json->isEmpty());
        const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8());
        ASSERT_TRUE(document.isObject());
        // Exactly the compact text of its members.
        EXPECT_EQ(QString::fromUtf8(document.toJson(QJsonDocument::Compact)), *json);
        const QJsonObject object = document.object();
        // The keys() call returns the keys in sorted order, so each members list is written in
        // alphabetical order.
        EXPECT_EQ(object.keys(), c.members);
        for (auto it = c.given.begin(); it != c.given.end(); ++it)
            EXPECT_EQ(object.value(it.key()), it.value());
        // Both are strings: random is a 36-character UUID text, and timestamp is a 13-digit
        // millisecond stamp.
        EXPECT_EQ(object.value(QStringLiteral("random")).toString().size(), 36);
        EXPECT_EQ(object.value(QStringLiteral("timestamp")).toString().size(), 13);
    }
    // The random member makes two codes for the same name and password differ.
    EXPECT_NE(StringUtility::createLoginIdentiCodeWithNameCode(QStringLiteral("n"), QStringLiteral("p")),
              StringUtility::createLoginIdentiCodeWithNameCode(QStringLiteral("n"), QStringLiteral("p")));
}

TEST(StringUtilityTest, SizeForString)
{
    const QFont font;
    // Empty or all-space text measures 0 by 0, whatever the width and flags.
    for (const char *blank : {"", "   "})
        EXPECT_EQ(StringUtility::sizeForString(QString::fromLatin1(blank), font, Qt::AlignLeft, 100, Qt::TextWordWrap),
                  QSizeF(0, 0));

    const QString text = QStringLiteral("a fairly long line of words that cannot fit in a narrow box");
    const QSizeF size = StringUtility::sizeForString(text, font, Qt::AlignLeft, 60, Qt::TextWordWrap);
    const qreal lineHeight = QFontMetricsF(font).height();
    // The wrapped text must need more than one line in a width of 60, which is checked as a height
    // over 1.5 line heights.
    EXPECT_GT(size.height(), 1.5 * lineHeight);
    // The width must stay within the given width of 60 and must not be zero.
    EXPECT_LE(size.width(), 60);
    EXPECT_GT(size.width(), 0);
}

TEST(StringUtilityTest, HostLookup)
{
    // A numeric address passes through unchanged and localhost resolves to the IPv4 loopback
    // address. A null name gives nothing.
    EXPECT_EQ(StringUtility::getIPWithHostName(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(StringUtility::getIPWithHostName(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(StringUtility::getIPWithHostName(QString()), std::nullopt);
}
