// Answers written as JSON text by hand: the same text QJsonDocument writes,
// whatever the strings hold.

#include "JsonText.h"
#include "PluginResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Serializes the string the reference way. It is wrapped in a one-element array because a
// QJsonDocument holds only an array or an object. It is written compact so that no spacing differs
// from the hand-built form.
QString byDocument(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
}

// Wraps JsonText::appendString in the same one-element array, so the two results can be compared
// character for character, brackets included.
QString byHand(const QString &text)
{
    QString out = QStringLiteral("[");
    JsonText::appendString(out, text);
    out += u']';
    return out;
}

} // namespace

TEST(JsonTextTest, EveryCodeUnitIsWrittenAsQJsonDocumentWritesIt)
{
    // Each code unit alone and between others; surrogates alone, in pairs,
    // reversed and at either end.
    for (char32_t c = 0; c <= 0xffff; ++c) {
        // The counter is a char32_t so the loop can stop after 0xffff; a char16_t counter would
        // wrap to 0 and never end.
        const QChar unit = QChar(char16_t(c));
        // Each unit is tried alone and between an ASCII and a CJK character, so escaping that
        // depends on neighbours is compared as well.
        for (const QString &text : {QString(unit), QStringLiteral("a") + unit + QStringLiteral("长")}) {
            ASSERT_EQ(byHand(text), byDocument(text)) << "code unit " << unsigned(c);
        }
    }
    // These are a high and a low surrogate. The runs below put them in order, reversed, doubled
    // and next to other characters.
    const char16_t high = 0xd83d;
    const char16_t low = 0xde00;
    const QList<QList<char16_t>> runs = {{high, low},  {low, high}, {high, high, low}, {high, low, low},
                                         {u'x', high}, {low, u'x'}, {high, u'"', low}, {high, low, high, low}};
    for (const QList<char16_t> &run : runs) {
        // QChar has the same 16-bit layout as char16_t, so the raw units go into the string
        // unchanged, unpaired ones included.
        const QString text(reinterpret_cast<const QChar *>(run.constData()), run.size());
        EXPECT_EQ(byHand(text), byDocument(text));
    }
    // A null QString must give the same empty quoted string that the document writes.
    EXPECT_EQ(byHand(QString()), byDocument(QString()));
    // One string holds quotes, a backslash, a newline, a closing script tag, U+2028, control and
    // DEL characters, an emoji and 3000 CJK characters.
    const QString hostile = QStringLiteral("引号\"与\\反斜杠\n</script>\u2028\u0001\u007f 😀 ") + QString(3000, u'长');
    EXPECT_EQ(byHand(hostile), byDocument(hostile));
}

TEST(JsonTextTest, AResultWithMessageTextReadsAsTheSameResult)
{
    const QJsonObject message{{"msginfos", QJsonArray{QJsonObject{{"_id", 7}, {"msg_body", "x\"y"}, {"time", "t"}}}}};
    const QString messageText = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (const bool keep : {false, true}) {
        PluginResult built = PluginResult::ok(message);
        PluginResult written = PluginResult::okWithMessageText(messageText);
        built.setKeepCallback(keep);
        written.setKeepCallback(keep);
        // The message parsed back from the text equals the object it came from, whether or not the
        // callback is kept.
        EXPECT_EQ(written.message(), QJsonValue(message));
        EXPECT_EQ(written.toJson(), built.toJson());
        EXPECT_EQ(written.toJsonText(), built.toJsonText());
        EXPECT_EQ(built.toJsonText(), QString::fromUtf8(QJsonDocument(built.toJson()).toJson(QJsonDocument::Compact)));
    }
}
