/*
 * Checks an XML stream byte by byte and passes only whole, bounded units to a QXmlStreamReader,
 * which builds Element trees that go out to the sink. append() buffers bytes, and parse() runs
 * scan() over each unchecked byte. In scan(), the lexer state in m_lex tracks tags, quoted values,
 * references, CDATA and the declaration, while counters bound depth, sizes, attributes and
 * namespace declarations. When a stanza or the stream header closes at depth one, unitEnded()
 * hands those bytes to the reader and readUnit() turns them into events. fail() and reset() both
 * change m_generation, so readUnit() can tell when the sink restarted the parser during a
 * callback.
 */
#include "XmppStreamParser.h"

#include <limits>

namespace xmpp {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of the declaration's encoding, empty when it names none.
QByteArray declaredEncoding(const QByteArray &declaration)
{
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    // Skips the 8 bytes of "encoding", then optional blanks, '=', more blanks and an opening
    // quote. Any other byte yields "?", which declarationEnded() rejects because it is not utf-8.
    qsizetype i = at + 8;
    while (i < declaration.size() && isBlank(declaration[i]))
        ++i;
    if (i >= declaration.size() || declaration[i] != '=')
        return "?";
    ++i;
    while (i < declaration.size() && isBlank(declaration[i]))
        ++i;
    if (i >= declaration.size() || (declaration[i] != '\'' && declaration[i] != '"'))
        return "?";
    // The closing quote must be the same byte as the opening one. For encoding='UTF-8' this
    // returns UTF-8 without the quotes.
    const qsizetype end = declaration.indexOf(declaration[i], i + 1);
    return end < 0 ? QByteArray("?") : declaration.mid(i + 1, end - i - 1);
}

} // namespace

StreamParser::StreamParser(Sink sink) : m_sink(std::move(sink))
{
    // reset() sets every piece of parsing state, so construction and a restart begin from the same
    // state.
    reset();
}

void StreamParser::reset()
{
    // Changing the generation lets a readUnit() that is still on the stack (the sink called
    // reset() from a callback) see that the state it was using is gone.
    ++m_generation;
    m_reader.clear();
    // Set after clear() so that every stream is read with namespace processing on, which supplies
    // the namespaceUri stored in each Element.
    m_reader.setNamespaceProcessing(true);
    m_open.clear();
    m_readerDepth = 0;
    m_failed = false;
    m_closed = false;
    m_buffer.clear();
    m_pos = 0;
    m_unitStart = 0;
    m_lex = Lex::Text;
    m_depth = 0;
    m_opened = false;
    m_namespaces = 0;
    m_items = 0;
    m_scopes.clear();
    // The UTF-8 check starts outside any sequence, with the default continuation range 0x80..0xBF.
    m_utf8Left = 0;
    m_utf8Low = 0x80;
    m_utf8High = 0xBF;
}

bool StreamParser::fail(const QString &error)
{
    // m_reader is left as it is here; only reset() clears it. Until then, append() and parse() do
    // nothing because m_failed is set.
    ++m_generation;
    m_failed = true;
    m_open.clear();
    m_buffer.clear();
    m_pos = 0;
    m_unitStart = 0;
    Element e;
    e.text = error;
    // The reason goes out as the text of an otherwise empty Element. fail() returns false so that
    // callers can write return fail(...).
    m_sink(Event::Malformed, e);
    return false;
}

void StreamParser::append(const QByteArray &bytes)
{
    if (m_failed || m_closed)
        return;
    m_buffer += bytes;
}

void StreamParser::feed(const QByteArray &bytes)
{
    append(bytes);
    // No element limit, so every buffered byte is checked and every complete stanza is handed out.
    parse(std::numeric_limits<int>::max());
}

bool StreamParser::parse(int maxElements)
{
    if (m_failed || m_closed)
        return false;
    // Counts the elements that readUnit() hands out during this call. Once the count reaches
    // maxElements the loop stops, leaving m_pos at the next unchecked byte for a later parse().
    m_handedOut = 0;
    while (m_pos < m_buffer.size() && m_handedOut < maxElements) {
        // False: failed, closed, or started over by the sink; nothing to go on with.
        if (!scan(m_buffer.at(m_pos)))
            return false;
        ++m_pos;
    }
    // Bytes before m_unitStart have already gone to the reader or were skipped keep-alives, so
    // they are dropped and the positions shifted. E.g. with 100 bytes buffered, m_unitStart 60 and
    // m_pos 100, the result is 40 bytes, m_pos 40 and m_unitStart 0.
    if (m_unitStart > 0) {
        m_buffer.remove(0, m_unitStart);
        m_pos -= m_unitStart;
        m_unitStart = 0;
    }
    return m_pos < m_buffer.size();
}

bool StreamParser::checkUtf8(unsigned char c)
{
    // Inside a multi-byte sequence each byte must fall in [m_utf8Low, m_utf8High]. A narrowed
    // range applies only to the first continuation byte; after it the range widens back to
    // 0x80..0xBF.
    if (m_utf8Left > 0) {
        if (c < m_utf8Low || c > m_utf8High)
            return fail(QStringLiteral("the stream is not valid UTF-8"));
        --m_utf8Left;
        m_utf8Low = 0x80;
        m_utf8High = 0xBF;
        return true;
    }
    // ASCII control bytes other than tab, LF and CR are refused, NUL included.
    if (c < 0x80) {
        if (c < 0x20 && !isBlank(char(c)))
            return fail(QStringLiteral("a control character in the stream"));
        return true;
    }
    // 0xC0 and 0xC1 only start overlong two-byte forms, and 0xF5 and above lie past U+10FFFF, so
    // both fall to the failure branch.
    if (c >= 0xC2 && c <= 0xDF) {
        m_utf8Left = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        m_utf8Left = 2;
        if (c == 0xE0)
            m_utf8Low = 0xA0; // no overlong forms
        else if (c == 0xED)
            m_utf8High = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        m_utf8Left = 3;
        if (c == 0xF0)
            m_utf8Low = 0x90;
        else if (c == 0xF4)
            m_utf8High = 0x8F; // nothing beyond U+10FFFF
    } else {
        return fail(QStringLiteral("the stream is not valid UTF-8"));
    }
    return true;
}

bool StreamParser::scan(char c)
{
    if (!checkUtf8(static_cast<unsigned char>(c)))
        return false;
    // Measured from the start of the unit under way, so the 524289th byte of one stanza fails. The
    // stream header, together with any declaration before it, is a unit too.
    if (m_pos - m_unitStart >= kMaxStanzaBytes)
        return fail(QStringLiteral("a stanza is larger than %1 bytes").arg(kMaxStanzaBytes));

    switch (m_lex) {
    case Lex::Text:
        if (c == '<') {
            m_lex = Lex::Open;
            // m_tagBytes counts from the '<', so kMaxTagBytes covers the whole tag.
            m_tagBytes = 1;
        } else if (m_depth <= 1) {
            // Between stanzas only blanks (keep-alives), which the reader need not see.
            if (!isBlank(c))
                return fail(QStringLiteral("text outside a stanza"));
            // A blank at the very start of the unit moves m_unitStart past itself. Keep-alives
            // thus never reach the reader and do not count toward the stanza size.
            if (m_pos == m_unitStart)
                ++m_unitStart;
        } else if (c == '&') {
            m_afterReference = Lex::Text;
            m_lex = Lex::Reference;
            m_token.clear();
        }
        return true;

    case Lex::Reference:
        // Inside a tag a reference counts toward the tag size. In text it is bounded only by the
        // 8-byte token limit and the stanza size.
        if (m_afterReference != Lex::Text && ++m_tagBytes > kMaxTagBytes)
            return fail(QStringLiteral("a tag is larger than %1 bytes").arg(kMaxTagBytes));
        if (c == ';') {
            m_lex = m_afterReference;
            return referenceEnded();
        }
        if (m_token.size() >= 8) // "#x10FFFF" is the longest there is
            return fail(QStringLiteral("an entity reference other than the predefined ones"));
        m_token += c;
        return true;

    case Lex::Open:
        ++m_tagBytes;
        if (c == '/') {
            // m_depth counts the stream header, so an end tag at depth 0 has nothing to close.
            if (m_depth == 0)
                return fail(QStringLiteral("an end tag before the stream header"));
            m_lex = Lex::EndTag;
        } else if (c == '?') {
            // Only the XML declaration, and only first.
            if (m_opened || m_pos - 1 != m_unitStart)
                return fail(QStringLiteral("a processing instruction in the stream"));
            m_lex = Lex::Declaration;
            m_last = c;
        } else if (c == '!') {
            // '<!' is allowed only inside a stanza (depth 2 or more), and there only as the start
            // of CDATA.
            if (m_depth < 2)
                return fail(QStringLiteral("a comment or a document type declaration"));
            m_lex = Lex::Bang;
            m_match = 0;
        } else {
            // m_depth includes the stream element. A tag opening at m_depth 129 (the stream plus
            // 128 stanza levels) fails, so a stanza may be 128 levels deep.
            if (m_depth > kMaxDepth)
                return fail(QStringLiteral("a stanza is nested deeper than %1 elements").arg(kMaxDepth));
            // Each element counts once here and each attribute once at its '='. The count restarts
            // in unitEnded().
            if (++m_items > kMaxStanzaItems)
                return tooManyItems();
            m_lex = Lex::StartTag;
            m_attributes = 0;
            m_tagNamespaces = 0;
            m_last = c;
            // The element name starts the token. The blank after it marks the token ended, so the
            // first attribute name replaces it.
            m_token = QByteArray(1, c);
            m_tokenEnded = false;
        }
        return true;

    case Lex::Bang: {
        static constexpr char kCData[] = "[CDATA[";
        ++m_tagBytes;
        // m_match indexes into "[CDATA[" and any byte off that sequence fails, which rules out
        // comments and DOCTYPE.
        if (c != kCData[m_match])
            return fail(QStringLiteral("a comment or a document type declaration"));
        if (++m_match == int(sizeof kCData) - 1) {
            m_lex = Lex::CData;
            m_match = 0;
        }
        return true;
    }

    case Lex::CData:
        // m_match counts consecutive ']' bytes, so "]]>" ends the section. "]]]>" ends it as well,
        // since only two or more are needed.
        if (c == '>' && m_match >= 2)
            m_lex = Lex::Text;
        m_match = c == ']' ? m_match + 1 : 0;
        return true;

    case Lex::Declaration:
        if (++m_tagBytes > kMaxTagBytes)
            return fail(QStringLiteral("a tag is larger than %1 bytes").arg(kMaxTagBytes));
        // The declaration ends at "?>", with m_last holding the byte before the '>'.
        if (c == '>' && m_last == '?') {
            m_lex = Lex::Text;
            return declarationEnded();
        }
        m_last = c;
        return true;

    case Lex::StartTag:
        if (++m_tagBytes > kMaxTagBytes)
            return fail(QStringLiteral("a tag is larger than %1 bytes").arg(kMaxTagBytes));
        // An empty-element tag is one whose '>' directly follows '/', since m_last also records
        // blanks.
        if (c == '>')
            return startTagEnded(m_last == '/');
        if (c == '\'' || c == '"') {
            m_quote = c;
            m_lex = Lex::Quoted;
        } else if (c == '=') {
            // '=' closes an attribute name. The name counts as an attribute and as an item, and
            // its head in m_token tells whether it declares a namespace.
            if (++m_attributes > kMaxAttributes)
                return fail(QStringLiteral("an element has more than %1 attributes").arg(kMaxAttributes));
            if (++m_items > kMaxStanzaItems)
                return tooManyItems();
            // Only six bytes of the name are kept, which is enough to match "xmlns" or a "xmlns:"
            // prefix. E.g. xmlnsfoo is cut to "xmlnsf" and is not counted.
            if (m_token == "xmlns" || m_token.startsWith("xmlns:")) {
                ++m_tagNamespaces;
                // m_namespaces holds the declarations of the enclosing open elements. Adding this
                // tag's own checks the total in scope.
                if (m_namespaces + m_tagNamespaces > kMaxNamespaces)
                    return fail(QStringLiteral("more than %1 namespace declarations").arg(kMaxNamespaces));
            }
            m_token.clear();
            m_tokenEnded = false;
        } else if (isBlank(c)) {
            // A blank after a name marks the name ended, so the next non-blank byte starts a fresh
            // name instead of extending it.
            m_tokenEnded = !m_token.isEmpty();
        } else {
            if (m_tokenEnded) {
                m_token.clear();
                m_tokenEnded = false;
            }
            if (m_token.size() < 6) // enough to tell "xmlns" and "xmlns:"
                m_token += c;
        }
        m_last = c;
        return true;

    case Lex::Quoted:
        if (++m_tagBytes > kMaxTagBytes)
            return fail(QStringLiteral("a tag is larger than %1 bytes").arg(kMaxTagBytes));
        // Only the same quote byte closes the value; the other quote kind is ordinary content
        // here.
        if (c == m_quote) {
            m_lex = Lex::StartTag;
            m_last = c;
            m_token.clear();
            m_tokenEnded = false;
        } else if (c == '&') {
            // References inside values are checked too, and lexing returns to Quoted after the
            // ';'.
            m_afterReference = Lex::Quoted;
            m_lex = Lex::Reference;
            m_token.clear();
        }
        return true;

    case Lex::EndTag:
        if (++m_tagBytes > kMaxTagBytes)
            return fail(QStringLiteral("a tag is larger than %1 bytes").arg(kMaxTagBytes));
        if (c == '>')
            return endTagEnded();
        return true;
    }
    return true;
}

bool StreamParser::tooManyItems()
{
    return fail(QStringLiteral("a stanza has more than %1 elements and attributes").arg(kMaxStanzaItems));
}

bool StreamParser::referenceEnded()
{
    const QByteArray &name = m_token;
    // Accepts the five predefined names, or a character reference: "#x" followed by one or more
    // hex digits, or "#" followed by one or more decimal digits.
    bool ok = name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot";
    if (!ok && name.startsWith("#x") && name.size() > 2) {
        ok = true;
        for (qsizetype i = 2; i < name.size(); ++i)
            ok = ok && isHex(name[i]);
    } else if (!ok && name.startsWith('#') && name.size() > 1) {
        ok = true;
        for (qsizetype i = 1; i < name.size(); ++i)
            ok = ok && name[i] >= '0' && name[i] <= '9';
    }
    m_token.clear();
    if (!ok)
        return fail(QStringLiteral("an entity reference other than the predefined ones"));
    return true;
}

bool StreamParser::declarationEnded()
{
    // The unit so far is the declaration itself, from the '<' at m_unitStart through the '>' at
    // m_pos.
    const QByteArray declaration = m_buffer.mid(m_unitStart, m_pos + 1 - m_unitStart);
    // "<?xml" must be followed by a blank, so "<?xmlfoo" fails. At least 8 bytes are required,
    // which rules out the 7-byte "<?xml?>" while "<?xml ?>" passes.
    if (!declaration.startsWith("<?xml") || declaration.size() < 8 || !isBlank(declaration[5]))
        return fail(QStringLiteral("a processing instruction in the stream"));
    const QByteArray encoding = declaredEncoding(declaration);
    // A declaration naming no encoding passes. Any value other than utf-8 in any letter case
    // fails, including the "?" from a malformed pseudo-attribute.
    if (!encoding.isEmpty() && encoding.toLower() != "utf-8")
        return fail(QStringLiteral("a stream not in UTF-8"));
    // m_unitStart stays where it is, so the declaration goes to the reader together with the
    // stream header that follows.
    return true;
}

bool StreamParser::startTagEnded(bool empty)
{
    m_lex = Lex::Text;
    // At depth 0 the tag is the stream header, which must stay open for the life of the stream.
    if (m_depth == 0) {
        if (empty)
            return fail(QStringLiteral("the stream header closes the stream"));
        m_opened = true;
    } else if (empty) {
        // An empty element at depth 1 is a whole stanza and goes to the reader at once. Deeper
        // empty elements change neither the depth nor the scopes.
        return m_depth == 1 ? unitEnded() : true;
    }
    ++m_depth;
    // Each opened element pushes its own namespace count, so endTagEnded() can take exactly that
    // many back off.
    m_scopes.append(m_tagNamespaces);
    m_namespaces += m_tagNamespaces;
    // Reaching depth 1 means the header just opened. It is a unit of its own, so StreamOpened
    // fires before any stanza.
    return m_depth == 1 ? unitEnded() : true;
}

bool StreamParser::endTagEnded()
{
    m_lex = Lex::Text;
    // Depth drops back to 1 when a stanza closes, or to 0 at the stream's own end tag.
    --m_depth;
    m_namespaces -= m_scopes.last();
    m_scopes.removeLast();
    if (m_depth > 1)
        return true;
    if (!unitEnded())
        return false;
    // The stream's end tag has already gone to the reader above. m_closed then blocks further
    // input, and false stops parse().
    if (m_depth == 0) {
        m_closed = true;
        return false;
    }
    return true;
}

bool StreamParser::unitEnded()
{
    // The unit runs through the current byte, the closing '>' at m_pos.
    const qsizetype end = m_pos + 1;
    m_reader.addData(m_buffer.mid(m_unitStart, end - m_unitStart));
    m_unitStart = end;
    // Items are counted per stanza, so the count restarts for the next unit.
    m_items = 0;
    return readUnit();
}

bool StreamParser::readUnit()
{
    // Taken before any sink call. A different value afterwards means the sink reset the parser, so
    // the reader state in use is gone.
    const quint64 generation = m_generation;
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            Element e(m_reader.name().toString(), m_reader.namespaceUri().toString());
            const QXmlStreamAttributes attrs = m_reader.attributes();
            for (const QXmlStreamAttribute &a : attrs)
                e.attributes.append({a.qualifiedName().toString(), a.value().toString()});
            ++m_readerDepth;
            // m_readerDepth mirrors m_depth from the reader's side. Depth 1 is the stream header,
            // which is reported but not kept in m_open.
            if (m_readerDepth == 1) {
                m_sink(Event::StreamOpened, e);
                if (generation != m_generation)
                    return false;
            } else {
                m_open.append(std::move(e));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --m_readerDepth;
            if (m_readerDepth == 0) {
                m_sink(Event::StreamClosed, Element());
                return generation == m_generation;
            }
            // A closing element is folded into its parent. Once m_open empties, the finished
            // stanza goes to the sink and counts toward parse()'s limit.
            if (!m_open.isEmpty()) {
                Element done = m_open.takeLast();
                if (m_open.isEmpty()) {
                    ++m_handedOut;
                    m_sink(Event::Element, done);
                    if (generation != m_generation)
                        return false;
                } else {
                    m_open.last().children.append(std::move(done));
                }
            }
            break;
        case QXmlStreamReader::Characters:
            // Text outside any stanza element is ignored. Inside one, successive text pieces
            // append to the innermost open element.
            if (!m_open.isEmpty())
                m_open.last().text += m_reader.text();
            break;
        default:
            break;
        }
    }
    // Running out of data is expected at the end of each unit; any other reader error becomes
    // Malformed.
    if (m_reader.hasError() && m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return fail(m_reader.errorString());
    // The reader must stand where the check does, at the end of a whole stanza.
    if (m_readerDepth != m_depth || !m_open.isEmpty())
        return fail(QStringLiteral("the stream is not well-formed"));
    return true;
}

} // namespace xmpp
