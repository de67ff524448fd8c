// The stream's pieces without a server: elements, the incremental parser,
// addresses and the login query.

#include "LegacyIqAuth.h"
#include "TestKit.h"
#include "XmppElement.h"
#include "XmppJid.h"
#include "XmppStreamParser.h"

using xmpp::Element;
using xmpp::StreamParser;

namespace {

const QByteArray kHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                           "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' version='1.0'>";

struct Parsed {
    QList<StreamParser::Event> events;
    QList<Element> elements;
    QString error;
};

Parsed parseInPieces(const QByteArray &bytes, int pieceSize)
{
    Parsed out;
    StreamParser parser([&out](StreamParser::Event event, const Element &e) {
        out.events.append(event);
        if (event == StreamParser::Event::Element)
            out.elements.append(e);
        if (event == StreamParser::Event::Malformed)
            out.error = e.text;
    });
    for (int at = 0; at < bytes.size(); at += pieceSize)
        parser.feed(bytes.mid(at, pieceSize));
    return out;
}

} // namespace

TEST(StanzaTest, ElementsKeepAttributeAndChildOrderAndEscapeText)
{
    Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set")).setAttribute(QStringLiteral("id"), "a'<&>\"");
    Element &query = iq.addChild(Element(QStringLiteral("query"), QStringLiteral("urn:x")));
    query.addTextChild(QStringLiteral("b"), QStringLiteral("1 < 2 & \"3\""));
    query.addTextChild(QStringLiteral("a"), QStringLiteral("中文"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("get")); // replaced in place
    EXPECT_EQ(iq.toXml(),
              QByteArray("<iq type='get' id='a&apos;&lt;&amp;&gt;&quot;'><query xmlns='urn:x'>"
                         "<b>1 &lt; 2 &amp; &quot;3&quot;</b><a>\xe4\xb8\xad\xe6\x96\x87</a></query></iq>"));
    EXPECT_EQ(iq.child(QStringLiteral("query"))->childText(QStringLiteral("a")), QStringLiteral("中文"));
    EXPECT_EQ(iq.child(QStringLiteral("query"), QStringLiteral("urn:other")), nullptr);
}

TEST(StanzaTest, ParserGivesTheSameElementsWhateverThePieces)
{
    const QByteArray stream = kHeader +
                              "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
                              "  <message id='m1' to='d@h'><subjecttype>1</subjecttype><body>电费 &amp; 通知</body>"
                              "<x xmlns='urn:y'><z/></x></message>\n"
                              "<iq type='result' id='i1'/></stream:stream>";
    for (int pieceSize : {1, 2, 7, 64, int(stream.size())}) {
        SCOPED_TRACE(pieceSize);
        const Parsed parsed = parseInPieces(stream, pieceSize);
        ASSERT_EQ(parsed.events,
                  (QList<StreamParser::Event>{StreamParser::Event::StreamOpened, StreamParser::Event::Element,
                                              StreamParser::Event::Element, StreamParser::Event::Element,
                                              StreamParser::Event::StreamClosed}));
        EXPECT_EQ(parsed.elements[0].xmlns, QStringLiteral("http://etherx.jabber.org/streams"));
        EXPECT_TRUE(
            parsed.elements[0].child(QStringLiteral("starttls"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-tls")));
        const Element &message = parsed.elements[1];
        EXPECT_EQ(message.attribute(QStringLiteral("id")), QStringLiteral("m1"));
        EXPECT_EQ(message.childText(QStringLiteral("body")), QStringLiteral("电费 & 通知"));
        EXPECT_EQ(message.child(QStringLiteral("x"))->xmlns, QStringLiteral("urn:y"));
        EXPECT_EQ(message.toXml(), QByteArray("<message id='m1' to='d@h'><subjecttype>1</subjecttype>"
                                              "<body>\xe7\x94\xb5\xe8\xb4\xb9 &amp; \xe9\x80\x9a\xe7\x9f\xa5</body>"
                                              "<x xmlns='urn:y'><z/></x></message>"));
        EXPECT_EQ(parsed.elements[2].name, QStringLiteral("iq"));
    }
}

TEST(StanzaTest, MalformedStreamIsReportedOnceAndNothingFollows)
{
    const struct {
        const char *name;
        QByteArray tail;
    } cases[] = {
        {.name = "mismatched end tag", .tail = "<message><body>x</subject></message><iq/>"},
        {.name = "undeclared prefix", .tail = "<foo:message/><iq/>"},
        {.name = "bad character reference", .tail = "<message>&#0;</message><iq/>"},
        {.name = "unquoted attribute", .tail = "<message id=1/><iq/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseInPieces(kHeader + c.tail, 5);
        ASSERT_FALSE(parsed.events.isEmpty());
        EXPECT_EQ(parsed.events.last(), StreamParser::Event::Malformed);
        EXPECT_EQ(parsed.events.count(StreamParser::Event::Malformed), 1);
        EXPECT_FALSE(parsed.error.isEmpty());
        for (const Element &e : parsed.elements)
            EXPECT_NE(e.name, QStringLiteral("iq"));
    }
}

TEST(StanzaTest, AddressesArePreparedOrRefused)
{
    const struct {
        const char *text;
        std::optional<QString> full;
    } cases[] = {
        {"3F2A9C1E-7B4D@Push.Example.COM/kzmp", QStringLiteral("3f2a9c1e-7b4d@push.example.com/kzmp")},
        {"push@127.0.0.1", QStringLiteral("push@127.0.0.1")},
        {"localhost", QStringLiteral("localhost")},
        {"@localhost", std::nullopt},
        {"a@", std::nullopt},
        {"a@localhost/", std::nullopt},
        {"a b@localhost", std::nullopt}, // space is prohibited in a user part
        {"a\"b@localhost", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto jid = xmpp::Jid::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(jid.has_value(), c.full.has_value());
        if (jid) {
            EXPECT_EQ(jid->full(), *c.full);
        }
    }
}

TEST(StanzaTest, LoginQueryCarriesItsMembersInOrderWithoutDigest)
{
    LegacyIqAuth auth(QStringLiteral("480372"), QStringLiteral("ABC-DEF"));
    const auto jid = xmpp::Jid::parse(QStringLiteral("dev1@localhost/kzmp"));
    ASSERT_TRUE(jid);
    EXPECT_EQ(auth.start(*jid).toXml(),
              QByteArray("<iq type='set'><query xmlns='jabber:iq:auth'><username>dev1</username>"
                         "<resource>kzmp</resource><password>480372</password><sea>ABC-DEF</sea></query></iq>"));
    // Without a resource a fresh one is made.
    const Element generated = auth.start(xmpp::Jid{QStringLiteral("dev1"), QStringLiteral("localhost"), QString()});
    EXPECT_EQ(generated.child(QStringLiteral("query"))->childText(QStringLiteral("resource")).size(), 36);

    Element answer(QStringLiteral("iq"));
    for (const char *type : {"result", "set", ""}) {
        answer.setAttribute(QStringLiteral("type"), QString::fromLatin1(type));
        EXPECT_TRUE(auth.handleAnswer(answer)) << type;
    }
    answer.setAttribute(QStringLiteral("type"), QStringLiteral("error"));
    EXPECT_FALSE(auth.handleAnswer(answer));
}

// Whatever a server relays, one stanza may not outgrow the stack (the element
// tree is recursive) or the memory: beyond the bounds the stream ends as
// malformed, once; within them nothing changes, in whatever pieces it comes.
TEST(StanzaTest, StanzasBeyondTheDepthOrSizeBoundEndTheStream)
{
    const auto nested = [](int levels) {
        return "<message id='deep'>" + QByteArray("<a>").repeated(levels - 1) + "x" +
               QByteArray("</a>").repeated(levels - 1) + "</message><iq id='after'/>";
    };
    const QString chinese = QString(QStringLiteral("电")).repeated(200 * 1024); // 600 KB as UTF-8
    const QByteArray burst = QByteArray("<message id='m'><body>" + QByteArray(1000, 'b') + "</body></message>")
                                 .repeated(3000); // 3 MB of normal stanzas at once
    const struct {
        const char *name;
        QByteArray tail;
        int piece;
        bool ends;
    } cases[] = {
        {.name = "1,000,000 levels (7 MB)", .tail = nested(1000000), .piece = 64 * 1024, .ends = true},
        {.name = "1,000,000 levels in one piece", .tail = nested(1000000), .piece = 8 << 20, .ends = true},
        {.name = "one level too deep", .tail = nested(StreamParser::kMaxDepth + 1), .piece = 7, .ends = true},
        {.name = "as deep as allowed", .tail = nested(StreamParser::kMaxDepth), .piece = 7, .ends = false},
        {.name = "a body of 600,000 characters",
         .tail = "<message><body>" + QByteArray(600000, 'z') + "</body></message><iq id='after'/>",
         .piece = 1400,
         .ends = true},
        {.name = "an attribute of 3 MB never closed",
         .tail = "<message id='" + QByteArray(3 << 20, 'q'),
         .piece = 64 * 1024,
         .ends = true},
        {.name = "200,000 Chinese characters",
         .tail = "<message><body>" + chinese.toUtf8() + "</body></message><iq id='after'/>",
         .piece = 1400,
         .ends = false},
        {.name = "3 MB of normal stanzas in one piece",
         .tail = burst + "<iq id='after'/>",
         .piece = 8 << 20,
         .ends = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseInPieces(kHeader + c.tail, c.piece);
        if (c.ends) {
            ASSERT_FALSE(parsed.events.isEmpty());
            EXPECT_EQ(parsed.events.last(), StreamParser::Event::Malformed);
            EXPECT_EQ(parsed.events.count(StreamParser::Event::Malformed), 1);
            EXPECT_TRUE(parsed.error.contains(QStringLiteral("deeper")) ||
                        parsed.error.contains(QStringLiteral("larger")))
                << parsed.error.toStdString();
            for (const Element &e : parsed.elements)
                EXPECT_NE(e.attribute(QStringLiteral("id")), QStringLiteral("after"));
        } else {
            EXPECT_EQ(parsed.events.count(StreamParser::Event::Malformed), 0) << parsed.error.toStdString();
            ASSERT_FALSE(parsed.elements.isEmpty());
            EXPECT_EQ(parsed.elements.last().attribute(QStringLiteral("id")), QStringLiteral("after"));
        }
    }
}
