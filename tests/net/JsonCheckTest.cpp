// Shape checks of decoded answers and how loosely typed members are read.

#include "KZBaseHttpRequest.h"
#include "KZJsonValue.h"
#include "TestKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Wrapping the text in brackets and taking the array's first element lets bare scalars such as 1,
// null or "text" be parsed as well as objects and arrays.
QJsonValue json(const char *text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return document.array().first();
}

// The cases show the rules checkJson is expected to keep: a value must have its validator's type;
// extra object members are ignored; a null member passes; each array element is checked against
// the validator array's first element; and an empty validator array accepts any array.
TEST(CheckJson, ComparesShapes)
{
    struct Case {
        const char *value;
        const char *validator;
        bool expected;
    };
    const Case cases[] = {
        {.value = "{}", .validator = "{}", .expected = true},
        {.value = "[]", .validator = "{}", .expected = false},
        {.value = "\"text\"", .validator = "{}", .expected = false},
        {.value = "{\"a\":\"x\",\"b\":1,\"extra\":[]}", .validator = "{\"a\":\"\",\"b\":0}", .expected = true},
        {.value = "{\"a\":1}", .validator = "{\"a\":\"\"}", .expected = false},
        {.value = "{\"a\":null}", .validator = "{\"a\":\"\"}", .expected = true},
        {.value = "{}", .validator = "{\"a\":\"\"}", .expected = true},        // a missing member passes
        {.value = "{\"a\":true}", .validator = "{\"a\":0}", .expected = true}, // Booleans are numbers
        {.value = "{\"a\":{\"b\":1}}", .validator = "{\"a\":{\"b\":\"\"}}", .expected = false},
        {.value = "{\"a\":[\"x\",\"y\"]}", .validator = "{\"a\":[\"\"]}", .expected = true},
        {.value = "{\"a\":[\"x\",2]}", .validator = "{\"a\":[\"\"]}", .expected = false},
        {.value = "[1,2]", .validator = "[]", .expected = true},
        {.value = "[1,\"2\"]", .validator = "[0]", .expected = false},
        {.value = "{\"a\":\"x\"}", .validator = "{\"a\":{}}", .expected = false},
        {.value = "1", .validator = "2", .expected = true},
        {.value = "\"1\"", .validator = "2", .expected = false},
    };
    // Streaming both texts names the failing case, since one EXPECT covers every row.
    for (const Case &c : cases)
        EXPECT_EQ(KZBaseHttpRequest::checkJson(json(c.value), json(c.validator)), c.expected)
            << c.value << " against " << c.validator;
}

// The text, boolean and integer readings of each loosely typed value are checked side by side;
// null and objects have no text and read as false and zero.
TEST(JsonValue, ReadsLooselyTypedMembers)
{
    struct Case {
        const char *value;
        std::optional<QString> text;
        bool boolean;
        // The default of zero is the expected integer for every row that leaves it out, such as
        // "Yes" or "000000".
        qint64 integer = {};
    };
    const Case cases[] = {
        {.value = "\"000000\"", .text = QStringLiteral("000000"), .boolean = false},
        {.value = "0", .text = QStringLiteral("0"), .boolean = false},
        {.value = "12", .text = QStringLiteral("12"), .boolean = true, .integer = 12},
        {.value = "1.5", .text = QStringLiteral("1.5"), .boolean = true, .integer = 1},
        {.value = "true", .text = QStringLiteral("1"), .boolean = true, .integer = 1},
        {.value = "\" 42abc\"", .text = QStringLiteral(" 42abc"), .boolean = true, .integer = 42},
        {.value = "\"Yes\"", .text = QStringLiteral("Yes"), .boolean = true},
        {.value = "\"false\"", .text = QStringLiteral("false"), .boolean = false},
        {.value = "\"-007\"", .text = QStringLiteral("-007"), .boolean = true, .integer = -7},
        {.value = "null", .text = std::nullopt, .boolean = false},
        {.value = "{}", .text = std::nullopt, .boolean = false},
    };
    for (const Case &c : cases) {
        // The trace labels each failure with its input, because the three checks below share one
        // loop body.
        SCOPED_TRACE(c.value);
        const QJsonValue value = json(c.value);
        EXPECT_EQ(KZJsonValue::text(value), c.text);
        EXPECT_EQ(KZJsonValue::boolValue(value), c.boolean);
        EXPECT_EQ(KZJsonValue::integerValue(value), c.integer);
    }
    // Parsing never yields Undefined, so that value is built directly to show it has no text
    // either.
    EXPECT_FALSE(KZJsonValue::text(QJsonValue(QJsonValue::Undefined)).has_value());
}

} // namespace
