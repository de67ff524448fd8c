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
}

void StreamParser::feed(const QByteArray &bytes)
{
    if (m_failed)
        return;
    m_reader.addData(bytes);
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            Element e(m_reader.name().toString(), m_reader.namespaceUri().toString());
            const QXmlStreamAttributes attrs = m_reader.attributes();
            for (const QXmlStreamAttribute &a : attrs)
                e.attributes.append({a.qualifiedName().toString(), a.value().toString()});
            if (m_depth == 0)
                m_sink(Event::StreamOpened, e);
            else
                m_open.append(e);
            ++m_depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            --m_depth;
            if (m_depth == 0) {
                m_sink(Event::StreamClosed, Element());
            } else if (!m_open.isEmpty()) {
                Element done = m_open.takeLast();
                if (m_open.isEmpty())
                    m_sink(Event::Element, done);
                else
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
        m_failed = true;
        Element error;
        error.text = m_reader.errorString();
        m_sink(Event::Malformed, error);
    }
}

} // namespace xmpp
