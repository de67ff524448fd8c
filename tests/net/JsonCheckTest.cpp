// Shape checks of decoded answers and how loosely typed members are read.

#include "KZBaseHttpRequest.h"
#include "KZJsonValue.h"
#include "TestKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonValue json(const char *text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return document.array().first();
}

TEST(CheckJson, ComparesShapes)
{
    struct Case {
        const char *value;
        const char *validator;
        bool expected;
    };
    const Case cases[] = {
        {"{}", "{}", true},
        {"[]", "{}", false},
        {"\"text\"", "{}", false},
        {"{\"a\":\"x\",\"b\":1,\"extra\":[]}", "{\"a\":\"\",\"b\":0}", true},
        {"{\"a\":1}", "{\"a\":\"\"}", false},
        {"{\"a\":null}", "{\"a\":\"\"}", true},
        {"{}", "{\"a\":\"\"}", true},        // a missing member passes
        {"{\"a\":true}", "{\"a\":0}", true}, // Booleans are numbers
        {"{\"a\":{\"b\":1}}", "{\"a\":{\"b\":\"\"}}", false},
        {"{\"a\":[\"x\",\"y\"]}", "{\"a\":[\"\"]}", true},
        {"{\"a\":[\"x\",2]}", "{\"a\":[\"\"]}", false},
        {"[1,2]", "[]", true},
        {"[1,\"2\"]", "[0]", false},
        {"{\"a\":\"x\"}", "{\"a\":{}}", false},
        {"1", "2", true},
        {"\"1\"", "2", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KZBaseHttpRequest::checkJson(json(c.value), json(c.validator)), c.expected)
            << c.value << " against " << c.validator;
}

TEST(JsonValue, ReadsLooselyTypedMembers)
{
    struct Case {
        const char *value;
        std::optional<QString> text;
        bool boolean;
        qint64 integer;
    };
    const Case cases[] = {
        {"\"000000\"", QStringLiteral("000000"), false, 0},
        {"0", QStringLiteral("0"), false, 0},
        {"12", QStringLiteral("12"), true, 12},
        {"1.5", QStringLiteral("1.5"), true, 1},
        {"true", QStringLiteral("1"), true, 1},
        {"\" 42abc\"", QStringLiteral(" 42abc"), true, 42},
        {"\"Yes\"", QStringLiteral("Yes"), true, 0},
        {"\"false\"", QStringLiteral("false"), false, 0},
        {"\"-007\"", QStringLiteral("-007"), true, -7},
        {"null", std::nullopt, false, 0},
        {"{}", std::nullopt, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const QJsonValue value = json(c.value);
        EXPECT_EQ(KZJsonValue::text(value), c.text);
        EXPECT_EQ(KZJsonValue::boolValue(value), c.boolean);
        EXPECT_EQ(KZJsonValue::integerValue(value), c.integer);
    }
    EXPECT_FALSE(KZJsonValue::text(QJsonValue(QJsonValue::Undefined)).has_value());
}

} // namespace
