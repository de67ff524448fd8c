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

    // What one stanza may hold; normal push traffic stays far below both.
    // Beyond them the stream is reported Malformed: a peer must not make the
    // element tree outgrow the stack or the memory.
    static constexpr int kMaxDepth = 128;                // elements inside a stanza, itself included
    static constexpr qint64 kMaxStanzaSize = 512 * 1024; // characters of one stanza, from its start tag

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
    void fail(const QString &error);

    int m_depth = 0;
    bool m_failed = false;
    qint64 m_stanzaStart = 0; // the reader's character offset at the stanza's start tag
    qint64 m_unread = 0;      // bytes fed since the last top-level boundary
};

} // namespace xmpp
