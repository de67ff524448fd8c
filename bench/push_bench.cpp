// Stanza handling of the push stream: 10,000 small push messages, in the form
// the push server writes them, parsed from 1,400-byte reads and handed to a
// dispatch hook that reads every field, beside a bare token walk of the same
// bytes with Qt's XML reader (the floor any parser on it has); the sides
// alternate round by round and each must see every message.

#include "XmppStreamParser.h"

#include <QXmlStreamReader>

#include "SideBySide.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kReadSize = 1400;

const char *const kFields[] = {"subjecttype", "body",     "pushtime", "type",       "version",  "appid", "address",
                               "title",       "subtitle", "suburl",   "sendTarget", "namecode", "pkid"};

QByteArray capturedStream()
{
    QByteArray bytes = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' version='1.0' xml:lang='en' "
                       "xmlns:stream='http://etherx.jabber.org/streams' from='127.0.0.1' id='5e1c'>";
    for (int i = 0; i < kMessages; ++i) {
        bytes += "<message xml:lang='en' type='chat' to='3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b@127.0.0.1' "
                 "from='push@127.0.0.1/service' id='m" +
                 QByteArray::number(i) +
                 "'><subjecttype>2</subjecttype><body>\xe6\x82\xa8\xe6\x9c\x89\xe4\xb8\x80\xe6\x9d\xa1\xe6\x96\xb0"
                 "\xe6\xb6\x88\xe6\x81\xaf &amp; more</body><pushtime>1765500000000</pushtime><type>1</type>"
                 "<appid>app" +
                 QByteArray::number(i % 40) +
                 "</appid><title>t</title><sendTarget>ALL</sendTarget><namecode>3f2a9c1e</namecode><pkid>p" +
                 QByteArray::number(i) + "</pkid></message>";
    }
    return bytes;
}

bool parseAndDispatch(const QByteArray &stream)
{
    qint64 dispatched = 0;
    std::size_t fieldBytes = 0;
    xmpp::StreamParser parser([&](xmpp::StreamParser::Event event, const xmpp::Element &e) {
        if (event != xmpp::StreamParser::Event::Element || e.name != QLatin1String("message"))
            return;
        ++dispatched;
        for (const char *field : kFields)
            fieldBytes += std::size_t(e.childText(QLatin1String(field)).size());
    });
    for (int at = 0; at < stream.size(); at += kReadSize)
        parser.feed(stream.mid(at, kReadSize));
    return dispatched == kMessages && fieldBytes > 0;
}

bool tokenWalk(const QByteArray &stream)
{
    qint64 messages = 0;
    QXmlStreamReader reader;
    for (int at = 0; at < stream.size(); at += kReadSize) {
        reader.addData(stream.mid(at, kReadSize));
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("message"))
                ++messages;
        }
    }
    return messages == kMessages;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray stream = capturedStream();
    const bench::Rounds rounds = bench::alternate(
        "push messages", bench::roundsArgument(argc, argv, 9),
        [&] { return bench::timed([&] { return parseAndDispatch(stream); }); },
        [&] { return bench::timed([&] { return tokenWalk(stream); }); });
    bench::report("push messages", "QXmlStreamReader token walk", rounds, {"ms per 10,000", 1000},
                  bench::Ratio::SpeedOfOurs, 0,
                  "10,000 push messages parsed from 1,400-byte reads and dispatched with every field read, beside a "
                  "bare token walk of the same bytes with Qt's XML reader");
    return 0;
}
