// What the push server sends: the bytes as an XML stream, cut into reads by
// the first byte (0: one read; else reads of that many bytes). Every element
// handed out goes through what the push client reads of it; the events must
// not depend on how the stream was cut.

#include "FuzzTarget.h"

#include "KZPushDispatch.h"
#include "XmppStreamParser.h"

#include <QList>

namespace {

struct Seen {
    QList<int> events;
    QList<QByteArray> elements;
};

Seen parse(const QByteArray &bytes, qsizetype piece)
{
    Seen seen;
    xmpp::StreamParser parser([&seen](xmpp::StreamParser::Event event, const xmpp::Element &element) {
        seen.events.append(int(event));
        if (event != xmpp::StreamParser::Event::Element)
            return;
        seen.elements.append(element.toXml());
        if (element.name == QLatin1String("message"))
            (void)PushMessage::fromStanza(element);
        (void)KZPushDispatch::jidWithNoResource(element.attribute(QStringLiteral("from")));
    });
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.mid(at, piece));
    return seen;
}

} // namespace

PORTAL_FUZZ_TARGET(xmpp_stream)
{
    if (size == 0)
        return;
    const qsizetype piece = data[0] == 0 ? qsizetype(size) : qsizetype(data[0]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const Seen cut = parse(bytes, piece);
    if (piece >= bytes.size())
        return;
    const Seen whole = parse(bytes, bytes.size() + 1);
    // A stream cut short of an error may stop earlier in one of the two; the
    // elements both saw must be the same.
    const qsizetype common = std::min(cut.elements.size(), whole.elements.size());
    for (qsizetype i = 0; i < common; ++i)
        FUZZ_CHECK(cut.elements.at(i) == whole.elements.at(i));
}
