#pragma once

#include "XmppElement.h"

#include <QVarLengthArray>
#include <QXmlStreamReader>

#include <functional>

namespace xmpp {

// Reads an XML stream as it arrives in pieces and hands out its top-level
// elements (stanzas, features, TLS answers) one by one. Pure: no socket.
//
// The bytes are checked before Qt's XML reader sees them: the reader gets
// only whole stanzas that stay within the bounds below, so that no tag, text
// or stanza a server sends can make it buffer, rescan or compare without end
// (its check for repeated attributes is quadratic, and it starts a token over
// whenever a piece ends inside it).
class StreamParser {
public:
    enum class Event { StreamOpened, Element, StreamClosed, Malformed };
    // For StreamOpened the element is the stream header (its attributes);
    // for Malformed its text is the reason.
    using Sink = std::function<void(Event, const Element &)>;

    // What the server may send; a push server's traffic stays far below each
    // (its own limit on a client's stanza is 256 KiB). Beyond them the stream
    // is reported Malformed.
    static constexpr int kMaxDepth = 128;                    // elements inside a stanza, itself included
    static constexpr qsizetype kMaxStanzaBytes = 512 * 1024; // one stanza, its start tag included
    static constexpr qsizetype kMaxTagBytes = 4096;          // one tag or declaration, '<' to '>'
    static constexpr int kMaxAttributes = 32;                // on one element, namespace declarations included
    static constexpr int kMaxNamespaces = 64;                // namespace declarations in scope at once
    static constexpr int kMaxStanzaItems = 2048;             // elements and attributes in one stanza

    explicit StreamParser(Sink sink);

    // Takes the bytes and parses all that is pending.
    void feed(const QByteArray &bytes);
    // Takes the bytes for a later parse().
    void append(const QByteArray &bytes);
    // Parses pending bytes until `maxElements` top-level elements have been
    // handed out. True when bytes are left that were not looked at yet.
    bool parse(int maxElements);
    // Bytes taken and not yet handed out as elements (a stanza still
    // incomplete, and what was not looked at yet).
    qsizetype pendingBytes() const { return m_buffer.size() - m_unitStart; }
    bool hasUnparsed() const { return m_pos < m_buffer.size(); }
    // Starts over for a new stream (after STARTTLS or a new connection).
    // After a Malformed event the parser ignores input until then.
    void reset();

private:
    enum class Lex { Text, Reference, Open, Bang, CData, Declaration, StartTag, Quoted, EndTag };

    // False when the byte ends the stream (Malformed, or a reset by the sink).
    bool scan(char c);
    bool checkUtf8(unsigned char c);
    bool startTagEnded(bool empty);
    bool endTagEnded();
    bool referenceEnded();
    bool tooManyItems();
    bool declarationEnded();
    // Hands [m_unitStart, m_pos] to the XML reader; false as scan().
    bool unitEnded();
    bool readUnit();
    bool fail(const QString &error);

    Sink m_sink;
    QXmlStreamReader m_reader;
    QList<Element> m_open; // the elements being read, outermost stanza first
    int m_readerDepth = 0;
    bool m_failed = false;
    bool m_closed = false;
    quint64 m_generation = 0; // changes on every reset and failure
    int m_handedOut = 0;      // elements of the current parse()

    // What the check has seen of the bytes.
    QByteArray m_buffer;
    qsizetype m_pos = 0;       // the next byte to check
    qsizetype m_unitStart = 0; // where the stanza (or header) under way starts
    Lex m_lex = Lex::Text;
    Lex m_afterReference = Lex::Text;
    int m_depth = 0;          // open elements, the stream's own included
    bool m_opened = false;    // the stream header was seen
    qsizetype m_tagBytes = 0; // of the tag under way
    int m_attributes = 0;
    int m_tagNamespaces = 0;
    int m_namespaces = 0;              // in scope, the open tag's not included
    int m_items = 0;                   // elements and attributes of the stanza under way
    QVarLengthArray<int, 16> m_scopes; // namespace declarations per open element
    char m_quote = 0;
    char m_last = 0;           // the last byte of a tag outside quotes
    QByteArray m_token;        // an attribute name (its head) or a reference
    bool m_tokenEnded = false; // blank after the name
    int m_match = 0;           // bytes of "[CDATA[" matched, or ']' seen in CDATA
    int m_utf8Left = 0;        // continuation bytes still due
    unsigned char m_utf8Low = 0x80, m_utf8High = 0xBF;
};

} // namespace xmpp
