// The stream's pieces without a server: elements, the incremental parser,
// addresses and the login query.

#include "LegacyIqAuth.h"
#include "TestKit.h"
#include "XmppElement.h"
#include "XmppJid.h"
#include "XmppStreamParser.h"

#include <algorithm>

using xmpp::Element;
using xmpp::StreamParser;

namespace {

// The stream header declares the default namespace and the stream prefix, two namespace
// declarations that the namespace limit cases count; tests put it in front so stanzas parse as the
// stream's children.
const QByteArray kHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                           "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' version='1.0'>";

// Holds every event in order, the elements apart from the other events, and the text of a
// Malformed event.
struct Parsed {
    QList<StreamParser::Event> events;
    QList<Element> elements;
    QString error;
};

// Feeds bytes in pieces of pieceSize, so results can be compared however the input is split; the
// last piece may be shorter, for example 10 bytes in pieces of 4 go in as 4, 4 and 2.
Parsed parseInPieces(const QByteArray &bytes, int pieceSize)
{
    Parsed out;
    StreamParser parser([&out](StreamParser::Event event, const Element &e) {
        out.events.append(event);
        if (event == StreamParser::Event::Element)
            out.elements.append(e);
        // A Malformed event carries its message in the element's text.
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
    // The id holds all five characters that need escaping inside an attribute.
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set")).setAttribute(QStringLiteral("id"), "a'<&>\"");
    Element &query = iq.addChild(Element(QStringLiteral("query"), QStringLiteral("urn:x")));
    query.addTextChild(QStringLiteral("b"), QStringLiteral("1 < 2 & \"3\""));
    query.addTextChild(QStringLiteral("a"), QStringLiteral("中文"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("get")); // replaced in place
    // Attributes use single quotes with both quote kinds escaped, text is escaped the same way,
    // non-ASCII text is written as raw UTF-8, and the outer iq's client namespace is left out
    // while query's own namespace is written.
    EXPECT_EQ(iq.toXml(),
              QByteArray("<iq type='get' id='a&apos;&lt;&amp;&gt;&quot;'><query xmlns='urn:x'>"
                         "<b>1 &lt; 2 &amp; &quot;3&quot;</b><a>\xe4\xb8\xad\xe6\x96\x87</a></query></iq>"));
    EXPECT_EQ(iq.child(QStringLiteral("query"))->childText(QStringLiteral("a")), QStringLiteral("中文"));
    // With a namespace filter, a child whose name matches but whose namespace differs gives null.
    EXPECT_EQ(iq.child(QStringLiteral("query"), QStringLiteral("urn:other")), nullptr);
}

TEST(StanzaTest, ParserGivesTheSameElementsWhateverThePieces)
{
    const QByteArray stream = kHeader +
                              "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
                              "  <message id='m1' to='d@h'><subjecttype>1</subjecttype><body>电费 &amp; 通知</body>"
                              "<x xmlns='urn:y'><z/></x></message>\n"
                              "<iq type='result' id='i1'/></stream:stream>";
    // Pieces of 1 and 2 bytes split every multi-byte character and entity; the last size feeds the
    // whole stream at once.
    for (int pieceSize : {1, 2, 7, 64, int(stream.size())}) {
        SCOPED_TRACE(pieceSize);
        const Parsed parsed = parseInPieces(stream, pieceSize);
        ASSERT_EQ(parsed.events,
                  (QList<StreamParser::Event>{StreamParser::Event::StreamOpened, StreamParser::Event::Element,
                                              StreamParser::Event::Element, StreamParser::Event::Element,
                                              StreamParser::Event::StreamClosed}));
        // The features element takes the stream namespace from its prefix.
        EXPECT_EQ(parsed.elements[0].xmlns, QStringLiteral("http://etherx.jabber.org/streams"));
        EXPECT_TRUE(
            parsed.elements[0].child(QStringLiteral("starttls"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-tls")));
        const Element &message = parsed.elements[1];
        EXPECT_EQ(message.attribute(QStringLiteral("id")), QStringLiteral("m1"));
        EXPECT_EQ(message.childText(QStringLiteral("body")), QStringLiteral("电费 & 通知"));
        EXPECT_EQ(message.child(QStringLiteral("x"))->xmlns, QStringLiteral("urn:y"));
        // Writing the parsed message out again gives its source bytes back: the ampersand is
        // escaped again, x keeps its own xmlns, and the inherited client namespace is left out.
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
        // Pieces of 5 bytes let the bad bytes fall across two feeds.
        const Parsed parsed = parseInPieces(kHeader + c.tail, 5);
        ASSERT_FALSE(parsed.events.isEmpty());
        EXPECT_EQ(parsed.events.last(), StreamParser::Event::Malformed);
        EXPECT_EQ(parsed.events.count(StreamParser::Event::Malformed), 1);
        EXPECT_FALSE(parsed.error.isEmpty());
        // Nothing after the fault is handed out: the iq that follows each bad stanza never
        // appears.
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
    // Each address either parses to the expected full form or is refused; user and domain are
    // lowercased. An empty user, an empty domain, an empty resource after a slash, and a space or
    // a double quote in the user part are all refused.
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
    // The query lists username, resource, password and sea in that order, with the password in
    // clear and no digest element.
    EXPECT_EQ(auth.start(*jid).toXml(),
              QByteArray("<iq type='set'><query xmlns='jabber:iq:auth'><username>dev1</username>"
                         "<resource>kzmp</resource><password>480372</password><sea>ABC-DEF</sea></query></iq>"));
    // Without a resource a fresh one is made.
    const Element generated = auth.start(xmpp::Jid{QStringLiteral("dev1"), QStringLiteral("localhost"), QString()});
    // Without a resource one is generated; only its length, 36 characters, is checked.
    EXPECT_EQ(generated.child(QStringLiteral("query"))->childText(QStringLiteral("resource")).size(), 36);

    Element answer(QStringLiteral("iq"));
    // Every answer type except error counts as success, an empty type included.
    for (const char *type : {"result", "set", ""}) {
        answer.setAttribute(QStringLiteral("type"), QString::fromLatin1(type));
        EXPECT_TRUE(auth.handleAnswer(answer)) << type;
    }
    answer.setAttribute(QStringLiteral("type"), QStringLiteral("error"));
    // An error answer counts as a refused login.
    EXPECT_FALSE(auth.handleAnswer(answer));
}

// Whatever a server relays, no tag, text or stanza may make the XML reader
// buffer, rescan or compare without end, nor the element tree outgrow the
// stack or the memory: beyond each bound the stream ends as malformed, once,
// before the reader sees the bytes; at the bound nothing changes, in whatever
// pieces it comes.
TEST(StanzaTest, StanzasBeyondABoundEndTheStream)
{
    // The stanza's depth is levels, counting message, so nested(kMaxDepth) is exactly at the bound
    // and one more level goes past it; the trailing iq with id 'after' shows whether parsing went
    // on.
    const auto nested = [](int levels) {
        return "<message id='deep'>" + QByteArray("<a>").repeated(levels - 1) + "x" +
               QByteArray("</a>").repeated(levels - 1) + "</message><iq id='after'/>";
    };
    // One message tag with count empty attributes named a0 up to a(count-1).
    const auto attributes = [](int count) {
        QByteArray tag = "<message";
        for (int i = 0; i < count; ++i)
            tag += " a" + QByteArray::number(i) + "=''";
        return tag + "/><iq id='after'/>";
    };
    // Prefixes declared on nested elements, 16 on each.
    const auto namespaces = [](int count) {
        QByteArray tags = "<message>";
        int levels = 0;
        // Each x opens with up to 16 declarations; for count 20 the first x gets p0 to p15 and the
        // second p16 to p19, leaving levels at 2.
        for (int i = 0; i < count; ++levels) {
            tags += "<x";
            for (const int end = std::min(count, i + 16); i < end; ++i)
                tags += " xmlns:p" + QByteArray::number(i) + "='urn:p'";
            tags += ">";
        }
        // As many x elements are closed as were opened.
        return tags + QByteArray("</x>").repeated(levels) + "</message><iq id='after'/>";
    };
    // The message plus count-1 empty children makes count elements in all.
    const auto elements = [](int count) {
        return "<message>" + QByteArray("<a/>").repeated(count - 1) + "</message><iq id='after'/>";
    };
    // The whole message tag is exactly bytes long: the 13-byte head, the filler and the 3 bytes
    // that close the attribute and the tag.
    const auto tagOfSize = [](qsizetype bytes) {
        const QByteArray head = "<message id='";
        return head + QByteArray(bytes - head.size() - 3, 'v') + "'/><iq id='after'/>";
    };
    // From its start tag to its end tag the message is exactly bytes long: a 15-byte head, the
    // filler and a 17-byte tail.
    const auto stanzaOfSize = [](qsizetype bytes) {
        const QByteArray head = "<message><body>", tail = "</body></message>";
        return head + QByteArray(bytes - head.size() - tail.size(), 'z') + tail + "<iq id='after'/>";
    };
    // Each character takes 3 bytes in UTF-8, so 153,600 characters come to 460,800 bytes, under
    // the stanza bound since the case is expected to pass.
    const QString chinese = QString(QStringLiteral("电")).repeated(150 * 1024); // 450 KB as UTF-8
    // Each stanza is 22 + 1000 + 17 = 1,039 bytes, so 3,000 of them come to 3,117,000 bytes, given
    // to the parser as one piece.
    const QByteArray burst = QByteArray("<message id='m'><body>" + QByteArray(1000, 'b') + "</body></message>")
                                 .repeated(3000); // 3 MB of normal stanzas at once
    const struct {
        const char *name;
        QByteArray tail;
        // The feed size: 8 << 20 (8 MiB) is larger than any tail, so the input arrives in one
        // feed, while pieces of 1 or 3 bytes split tags and multi-byte characters.
        int piece;
        const char *error; // none: allowed
    } cases[] = {
        {.name = "1,000,000 levels (7 MB)", .tail = nested(1000000), .piece = 64 * 1024, .error = "nested deeper"},
        {.name = "1,000,000 levels in one piece", .tail = nested(1000000), .piece = 8 << 20, .error = "nested deeper"},
        {.name = "one level too deep",
         .tail = nested(StreamParser::kMaxDepth + 1),
         .piece = 7,
         .error = "nested deeper"},
        {.name = "as deep as allowed", .tail = nested(StreamParser::kMaxDepth), .piece = 7, .error = nullptr},
        {.name = "a stanza one byte too large",
         .tail = stanzaOfSize(StreamParser::kMaxStanzaBytes + 1),
         .piece = 1400,
         .error = "a stanza is larger than"},
        {.name = "a stanza as large as allowed",
         .tail = stanzaOfSize(StreamParser::kMaxStanzaBytes),
         .piece = 1400,
         .error = nullptr},
        {.name = "a start tag of 600,000 bytes",
         .tail = "<message><body a='" + QByteArray(600000, 's') + "'/></message>",
         .piece = 8 << 20,
         .error = "a tag is larger than"},
        {.name = "a body of 3 MB never closed",
         .tail = "<message><body>" + QByteArray(3 << 20, 'z'),
         .piece = 64 * 1024,
         .error = "a stanza is larger than"},
        {.name = "an attribute of 3 MB never closed",
         .tail = "<message id='" + QByteArray(3 << 20, 'q'),
         .piece = 64 * 1024,
         .error = "a tag is larger than"},
        {.name = "a tag one byte too large",
         .tail = tagOfSize(StreamParser::kMaxTagBytes + 1),
         .piece = 100,
         .error = "a tag is larger than"},
        {.name = "a tag as large as allowed",
         .tail = tagOfSize(StreamParser::kMaxTagBytes),
         .piece = 100,
         .error = nullptr},
        {.name = "an end tag of 5,000 bytes",
         .tail = "<message></message" + QByteArray(5000, ' ') + "><iq id='after'/>",
         .piece = 100,
         .error = "a tag is larger than"},
        {.name = "22,000 attributes (231 KB)",
         .tail = attributes(22000),
         .piece = 1400,
         .error = "more than 32 attributes"},
        {.name = "one attribute too many",
         .tail = attributes(StreamParser::kMaxAttributes + 1),
         .piece = 3,
         .error = "more than 32 attributes"},
        {.name = "as many attributes as allowed",
         .tail = attributes(StreamParser::kMaxAttributes),
         .piece = 3,
         .error = nullptr},
        // The stream header declares two.
        {.name = "one namespace declaration too many",
         .tail = namespaces(StreamParser::kMaxNamespaces - 1),
         .piece = 5,
         .error = "namespace declarations"},
        {.name = "as many namespace declarations as allowed",
         .tail = namespaces(StreamParser::kMaxNamespaces - 2),
         .piece = 5,
         .error = nullptr},
        {.name = "one element too many",
         .tail = elements(StreamParser::kMaxStanzaItems + 1),
         .piece = 1400,
         .error = "elements and attributes"},
        {.name = "as many elements as allowed",
         .tail = elements(StreamParser::kMaxStanzaItems),
         .piece = 1400,
         .error = nullptr},
        {.name = "a document type",
         .tail = "<!DOCTYPE m [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;'>]><message>&b;</message>",
         .piece = 4,
         .error = "document type"},
        {.name = "a document type inside a stanza",
         .tail = "<message><!DOCTYPE m [<!ENTITY a 'a'>]>&a;</message><iq id='after'/>",
         .piece = 4,
         .error = "document type"},
        {.name = "an undeclared entity", .tail = "<message>&ent;</message>", .piece = 4, .error = "entity reference"},
        {.name = "an entity in an attribute",
         .tail = "<message id='&ent;'/><iq id='after'/>",
         .piece = 4,
         .error = "entity reference"},
        {.name = "a comment", .tail = "<message><!-- c --></message>", .piece = 4, .error = "comment"},
        {.name = "a processing instruction",
         .tail = "<?pi x?><message/>",
         .piece = 4,
         .error = "processing instruction"},
        {.name = "text between stanzas", .tail = "<iq/>text<iq id='after'/>", .piece = 4, .error = "text outside"},
        {.name = "invalid UTF-8", .tail = "<message>\xff</message>", .piece = 4, .error = "not valid UTF-8"},
        {.name = "an overlong UTF-8 form of '<'", .tail = "<message>\xc0\xbc</message>", .piece = 1, .error = "UTF-8"},
        {.name = "a UTF-16 surrogate in UTF-8",
         .tail = "<message>\xed\xa0\x80</message>",
         .piece = 1,
         .error = "UTF-8"},
        {.name = "a control character", .tail = "<message>\x01</message>", .piece = 4, .error = "control character"},
        {.name = "predefined and character references, CDATA and blanks",
         .tail = "\n <message id='&apos;&#x4E2D;&#20013;'><body>&lt;&amp;&gt;&quot;<![CDATA[<x>]]]]></body></message>"
                 "  \n<iq id='after'/>",
         .piece = 1,
         .error = nullptr},
        {.name = "150,000 Chinese characters",
         .tail = "<message><body>" + chinese.toUtf8() + "</body></message><iq id='after'/>",
         .piece = 1400,
         .error = nullptr},
        {.name = "3 MB of normal stanzas in one piece",
         .tail = burst + "<iq id='after'/>",
         .piece = 8 << 20,
         .error = nullptr},
    };
    // Past a bound the error must contain the expected words, come once and last, and no element
    // with id 'after' may appear; at a bound there must be no Malformed event and the last element
    // must be the 'after' iq, which shows the stanza before it ended cleanly.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseInPieces(kHeader + c.tail, c.piece);
        if (c.error) {
            ASSERT_FALSE(parsed.events.isEmpty());
            EXPECT_EQ(parsed.events.last(), StreamParser::Event::Malformed);
            EXPECT_EQ(parsed.events.count(StreamParser::Event::Malformed), 1);
            EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error))) << parsed.error.toStdString();
            for (const Element &e : parsed.elements)
                EXPECT_NE(e.attribute(QStringLiteral("id")), QStringLiteral("after"));
        } else {
            EXPECT_EQ(parsed.events.count(StreamParser::Event::Malformed), 0) << parsed.error.toStdString();
            ASSERT_FALSE(parsed.elements.isEmpty());
            EXPECT_EQ(parsed.elements.last().attribute(QStringLiteral("id")), QStringLiteral("after"));
        }
    }
}

// The stream header is checked as a stanza is: only the XML declaration
// before it, in UTF-8.
TEST(StanzaTest, StreamHeaderMustBeUtf8AndAlone)
{
    // The root has no id or from, and one iq follows it; a header that is accepted gives exactly
    // that iq.
    const QByteArray root = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
                            "<iq id='after'/>";
    const struct {
        const char *name;
        QByteArray head;
        const char *error;
    } cases[] = {
        {.name = "no declaration", .head = "", .error = nullptr},
        {.name = "declared UTF-8", .head = "<?xml version='1.0' encoding=\"utf-8\"?>\n", .error = nullptr},
        {.name = "declared UTF-16", .head = "<?xml version='1.0' encoding='UTF-16'?>", .error = "not in UTF-8"},
        {.name = "declared Latin-1", .head = "<?xml version='1.0' encoding='ISO-8859-1'?>", .error = "not in UTF-8"},
        {.name = "another instruction", .head = "<?xml-stylesheet href='x'?>", .error = "processing instruction"},
        {.name = "two declarations", .head = "<?xml version='1.0'?><?xml version='1.0'?>", .error = "processing"},
        {.name = "a document type", .head = "<!DOCTYPE stream:stream>", .error = "document type"},
        {.name = "a comment", .head = "<!-- hello -->", .error = "comment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of 3 bytes split every declaration across feeds.
        const Parsed parsed = parseInPieces(c.head + root, 3);
        if (c.error) {
            EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error))) << parsed.error.toStdString();
            // A rejected header yields no element at all.
            EXPECT_FALSE(parsed.events.contains(StreamParser::Event::Element));
        } else {
            EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
            ASSERT_EQ(parsed.elements.size(), 1);
        }
    }
}

// Pending bytes are parsed a few stanzas at a time, and the rest waits.
TEST(StanzaTest, ParseHandsOutAtMostTheAskedNumberOfStanzas)
{
    QList<QString> ids;
    StreamParser parser([&ids](StreamParser::Event event, const Element &e) {
        if (event == StreamParser::Event::Element)
            ids.append(e.attribute(QStringLiteral("id")));
    });
    QByteArray stanzas;
    for (int i = 0; i < 10; ++i)
        stanzas += "<iq id='" + QByteArray::number(i) + "'/> ";
    // All bytes are buffered here: ten whole stanzas with blanks between them, then an iq cut off
    // before its end.
    parser.append(kHeader + stanzas + "<iq id='10'");
    // parse returns true after handing out the full 4 it was asked for, and false once it runs out
    // of whole stanzas first, as in the third call, which finds only 2.
    EXPECT_TRUE(parser.parse(4));
    EXPECT_EQ(ids.size(), 4);
    EXPECT_TRUE(parser.parse(4));
    EXPECT_EQ(ids.size(), 8);
    EXPECT_FALSE(parser.parse(4)); // two more; the last one incomplete
    EXPECT_EQ(ids.size(), 10);
    // The unfinished tag stays pending byte for byte, while the blank after the last whole stanza
    // has been used up.
    EXPECT_EQ(parser.pendingBytes(), QByteArray("<iq id='10'").size());
    parser.append("/>");
    // Once the tag is finished it is handed out; only one stanza was there, fewer than 4, so parse
    // returns false and nothing stays pending.
    EXPECT_FALSE(parser.parse(4));
    EXPECT_EQ(ids.last(), QStringLiteral("10"));
    EXPECT_EQ(parser.pendingBytes(), 0);
}
