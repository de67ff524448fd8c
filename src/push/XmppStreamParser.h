#pragma once

#include "XmppElement.h"

#include <QXmlStreamReader>

#include <functional>

namespace xmpp {

// Reads an XML stream as it arrives in pieces and hands out its top-level
// elements (stanzas, features, TLS answers) one by one. Pure: no socket.
class StreamParser {
public:
    enum class Event { StreamOpened, Element, StreamClosed, Malformed };
    // For StreamOpened the element is the stream header (its attributes);
    // for Malformed its text is the reader's error.
    using Sink = std::function<void(Event, const Element &)>;

    explicit StreamParser(Sink sink);

    // Parses what the bytes complete; an incomplete tail waits for more.
    // After a Malformed event the parser ignores input until reset().
    void feed(const QByteArray &bytes);
    // Starts over for a new stream (after STARTTLS or a new connection).
    void reset();

private:
    Sink m_sink;
    QXmlStreamReader m_reader;
    QList<Element> m_open; // the elements being read, outermost stanza first
    int m_depth = 0;
    bool m_failed = false;
};

} // namespace xmpp
