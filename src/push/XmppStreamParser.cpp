#include "XmppStreamParser.h"

namespace xmpp {

StreamParser::StreamParser(Sink sink) : m_sink(std::move(sink))
{
    reset();
}

void StreamParser::reset()
{
    m_reader.clear();
    m_reader.setNamespaceProcessing(true);
    m_open.clear();
    m_depth = 0;
    m_failed = false;
    m_stanzaStart = 0;
    m_unread = 0;
}

void StreamParser::fail(const QString &error)
{
    m_failed = true;
    m_open.clear();
    Element e;
    e.text = error;
    m_sink(Event::Malformed, e);
}

void StreamParser::feed(const QByteArray &bytes)
{
    if (m_failed)
        return;
    m_unread += bytes.size();
    m_reader.addData(bytes);
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (m_depth >= 2 && m_reader.characterOffset() - m_stanzaStart > kMaxStanzaSize) {
            fail(QStringLiteral("a stanza is larger than %1 characters").arg(kMaxStanzaSize));
            return;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (m_depth > kMaxDepth) {
                fail(QStringLiteral("a stanza is nested deeper than %1 elements").arg(kMaxDepth));
                return;
            }
            if (m_depth == 1)
                m_stanzaStart = m_reader.characterOffset();
            Element e(m_reader.name().toString(), m_reader.namespaceUri().toString());
            const QXmlStreamAttributes attrs = m_reader.attributes();
            for (const QXmlStreamAttribute &a : attrs)
                e.attributes.append({a.qualifiedName().toString(), a.value().toString()});
            if (m_depth == 0) {
                m_unread = 0;
                m_sink(Event::StreamOpened, e);
            } else {
                m_open.append(e);
            }
            ++m_depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            --m_depth;
            if (m_depth == 0) {
                m_sink(Event::StreamClosed, Element());
            } else if (!m_open.isEmpty()) {
                Element done = m_open.takeLast();
                if (m_open.isEmpty()) {
                    m_unread = 0;
                    m_sink(Event::Element, done);
                } else
                    m_open.last().children.append(std::move(done));
            }
            break;
        case QXmlStreamReader::Characters:
            if (!m_open.isEmpty())
                m_open.last().text += m_reader.text();
            break;
        default:
            break;
        }
    }
    if (m_reader.hasError() && m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        fail(m_reader.errorString());
        return;
    }
    // Whole pieces that ended no stanza belong to the one being read; this
    // also counts a token the reader is still waiting to end (in bytes: up
    // to four a character).
    if (m_unread > 4 * kMaxStanzaSize)
        fail(QStringLiteral("a stanza is larger than %1 characters").arg(kMaxStanzaSize));
}

} // namespace xmpp
