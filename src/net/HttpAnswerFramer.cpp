#include "HttpAnswerFramer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace http {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isToken(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// What a line may hold: HTAB, and every byte from SP on but DEL.
bool isText(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool all(QByteArrayView bytes, bool (*test)(char))
{
    return std::all_of(bytes.begin(), bytes.end(), test);
}

QByteArrayView withoutBlanks(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && isBlank(bytes.front()))
        bytes = bytes.sliced(1);
    while (!bytes.isEmpty() && isBlank(bytes.back()))
        bytes.chop(1);
    return bytes;
}

// A line without its end (LF, and one CR before it).
QByteArrayView lineOf(QByteArrayView line)
{
    if (!line.isEmpty() && line.back() == '\n')
        line.chop(1);
    if (!line.isEmpty() && line.back() == '\r')
        line.chop(1);
    return line;
}

// `name: value`; false when the line is no field. An answer's name may
// have blanks before its colon, which are not part of it.
bool readField(QByteArrayView line, HeadOf of, Head::Field *field)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    QByteArrayView name = line.first(colon);
    if (of == HeadOf::Answer)
        while (!name.isEmpty() && isBlank(name.back()))
            name.chop(1);
    if (name.isEmpty() || !all(name, isToken))
        return false;
    if (field)
        *field = {name.toByteArray(), withoutBlanks(line.sliced(colon + 1)).toByteArray()};
    return true;
}

// A line folded onto the field before it: it starts with a blank.
bool folded(QByteArrayView line)
{
    return !line.isEmpty() && isBlank(line.front());
}

// The folding (the blanks around the line end) is one space.
void unfold(QByteArray &value, QByteArrayView line)
{
    const QByteArrayView more = withoutBlanks(line);
    if (!more.isEmpty())
        value += (value.isEmpty() ? QByteArray() : QByteArray(" ")) + more.toByteArray();
}

// The elements of a list field's values, in their order, each without the
// blanks around it and empty ones dropped (as HTTP/1.1 tells a recipient);
// a comma inside a quoted string splits nothing. Nothing when a quoted
// string does not end.
std::optional<QList<QByteArray>> listElements(const QList<QByteArray> &values)
{
    QList<QByteArray> elements;
    for (const QByteArray &value : values) {
        qsizetype start = 0;
        bool quoted = false;
        for (qsizetype at = 0; at <= value.size(); ++at) {
            if (at < value.size()) {
                const char c = value[at];
                if (quoted && c == '\\') {
                    ++at;
                    continue;
                }
                if (c == '"')
                    quoted = !quoted;
                if (quoted || c != ',')
                    continue;
            }
            if (quoted)
                return std::nullopt;
            const QByteArrayView element = withoutBlanks(QByteArrayView(value).sliced(start, at - start));
            if (!element.isEmpty())
                elements.append(element.toByteArray());
            start = at + 1;
        }
    }
    return elements;
}

// The one length that the values of the length fields state: each all
// digits, and all the same. `lists`: a value may be a list of them.
std::optional<qint64> statedLength(const QList<QByteArray> &values, bool lists)
{
    QList<QByteArray> lengths = values;
    if (lists) {
        lengths.clear();
        for (const QByteArray &value : values) {
            const QList<QByteArray> each = value.split(',');
            for (const QByteArray &length : each)
                lengths.append(withoutBlanks(length).toByteArray());
        }
    }
    const QByteArray &first = lengths.first();
    // Eighteen digits fit a qint64.
    if (first.isEmpty() || first.size() > 18 || !all(first, isDigit) ||
        !std::all_of(lengths.cbegin(), lengths.cend(), [&first](const QByteArray &other) { return other == first; }))
        return std::nullopt;
    return first.toLongLong();
}

// A transfer coding: a token, then parameters `; name=value` (a value a
// token or a quoted string). Its name, lower case; nothing when it is not one.
std::optional<QByteArray> codingName(QByteArrayView coding)
{
    qsizetype at = 0;
    const auto token = [&coding, &at] {
        const qsizetype from = at;
        while (at < coding.size() && isToken(coding[at]))
            ++at;
        return coding.sliced(from, at - from);
    };
    const auto blanks = [&coding, &at] {
        while (at < coding.size() && isBlank(coding[at]))
            ++at;
    };
    const QByteArrayView name = token();
    if (name.isEmpty())
        return std::nullopt;
    for (blanks(); at < coding.size(); blanks()) {
        if (coding[at++] != ';')
            return std::nullopt;
        blanks();
        if (at == coding.size() || coding[at] == ';')
            continue; // an empty parameter
        if (token().isEmpty() || at == coding.size() || coding[at++] != '=')
            return std::nullopt;
        if (at < coding.size() && coding[at] == '"') {
            for (++at; at < coding.size() && coding[at] != '"'; ++at)
                at += coding[at] == '\\' ? 1 : 0;
            if (at >= coding.size())
                return std::nullopt;
            ++at;
        } else if (token().isEmpty()) {
            return std::nullopt;
        }
    }
    return name.toByteArray().toLower();
}

// A body's transfer codings, the codings fields listed in their order, and
// how the body is framed by them: by its chunks where chunked is the last,
// else until the server closes (as HTTP/1.1 tells a recipient of an answer).
// Nothing when a coding is no coding, or chunked is named twice or with
// parameters.
struct Codings {
    QList<QByteArray> list;
    bool chunked = false;
};
std::optional<Codings> codingsOf(const QList<QByteArray> &values)
{
    const std::optional<QList<QByteArray>> codings = listElements(values);
    if (!codings || codings->isEmpty())
        return std::nullopt;
    int chunked = 0;
    for (const QByteArray &coding : *codings) {
        const std::optional<QByteArray> name = codingName(coding);
        if (!name)
            return std::nullopt;
        if (*name == "chunked" && (++chunked > 1 || coding.compare("chunked", Qt::CaseInsensitive) != 0))
            return std::nullopt;
    }
    return Codings{.list = *codings, .chunked = codings->last().compare("chunked", Qt::CaseInsensitive) == 0};
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QList<QByteArray> Head::values(QByteArrayView name) const
{
    QList<QByteArray> found;
    for (const Field &field : fields)
        if (field.name.compare(name, Qt::CaseInsensitive) == 0)
            found.append(field.value);
    return found;
}

QByteArray Head::fieldLines(std::initializer_list<QByteArrayView> dropped) const
{
    QByteArray lines;
    for (const Field &field : fields) {
        if (std::any_of(dropped.begin(), dropped.end(),
                        [&field](QByteArrayView name) { return field.name.compare(name, Qt::CaseInsensitive) == 0; }))
            continue;
        lines += field.name + ": " + field.value + "\r\n";
    }
    return lines;
}

qsizetype headEnd(QByteArrayView bytes, qsizetype from)
{
    for (qsizetype at = bytes.indexOf('\n', from); at >= 0; at = bytes.indexOf('\n', at + 1)) {
        // The line this LF ends is empty: it starts the bytes or follows an LF.
        const qsizetype start = at > 0 && bytes[at - 1] == '\r' ? at - 1 : at;
        if (start == 0 || bytes[start - 1] == '\n')
            return at + 1;
    }
    return -1;
}

std::optional<Head> readHead(QByteArrayView whole, HeadOf of)
{
    Head head;
    for (qsizetype at = 0; at < whole.size();) {
        const qsizetype end = whole.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = lineOf(whole.sliced(at, end + 1 - at));
        const bool first = at == 0;
        at = end + 1;
        if (!all(line, isText))
            return std::nullopt;
        if (line.isEmpty()) {
            if (first || at != whole.size())
                return std::nullopt;
            return head;
        }
        if (first) {
            head.start = line.toByteArray();
            continue;
        }
        if (folded(line)) {
            // Only onto a field of an answer's.
            if (of != HeadOf::Answer || head.fields.isEmpty())
                return std::nullopt;
            unfold(head.fields.last().value, line);
            continue;
        }
        Head::Field field;
        if (!readField(line, of, &field))
            return std::nullopt;
        head.fields.append(std::move(field));
    }
    return std::nullopt;
}

std::optional<RequestLine> readRequestLine(QByteArrayView start)
{
    const qsizetype first = start.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : start.indexOf(' ', first + 1);
    if (second < 0)
        return std::nullopt;
    RequestLine line{.method = start.first(first).toByteArray(),
                     .target = start.sliced(first + 1, second - first - 1).toByteArray(),
                     .version = start.sliced(second + 1).toByteArray()};
    const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
    if (line.method.isEmpty() || !all(line.method, isToken) || line.target.isEmpty() ||
        !std::all_of(line.target.cbegin(), line.target.cend(), visible) || line.version.size() != 8 ||
        !line.version.startsWith("HTTP/1.") || !isDigit(line.version.back()))
        return std::nullopt;
    return line;
}

std::optional<qint64> requestBodyLength(const Head &head)
{
    if (!head.values("transfer-encoding").isEmpty())
        return std::nullopt;
    const QList<QByteArray> lengths = head.values("content-length");
    return lengths.isEmpty() ? 0 : statedLength(lengths, false);
}

bool AnswerFramer::pass(const QByteArray &bytes, QByteArray &out)
{
    // Most reads are a body's, passed on as they came.
    if (m_step == Step::UntilClose || (m_step == Step::Body && bytes.size() < m_left)) {
        if (m_step == Step::Body)
            m_left -= bytes.size();
        out += bytes;
        return true;
    }
    QByteArray rest; // what follows a head in the same read
    QByteArrayView left(bytes);
    while (!left.isEmpty()) {
        switch (m_step) {
        case Step::Refused:
            return false;
        case Step::Done:
            return true; // the rest is not the client's
        case Step::UntilClose:
            out += left;
            return true;
        case Step::Body:
        case Step::ChunkData: {
            const qsizetype take = qsizetype(std::min<qint64>(m_left, left.size()));
            out += left.first(take);
            left = left.sliced(take);
            m_left -= take;
            if (m_left == 0)
                m_step = m_step == Step::Body ? Step::Done : Step::ChunkDataEnd;
            break;
        }
        case Step::Head: {
            QByteArray after;
            if (!takeHead(left, out, after))
                return false;
            rest = std::move(after);
            left = rest;
            break;
        }
        case Step::ChunkSize:
        case Step::ChunkDataEnd:
        case Step::Trailer: {
            const qsizetype most = m_step == Step::Trailer     ? kMaxHeadBytes - m_trailer
                                   : m_step == Step::ChunkSize ? kMaxChunkLineBytes
                                                               : 1; // the CR of the data's line end
            const qsizetype end = left.indexOf('\n');
            m_line += end < 0 ? left : left.first(end + 1);
            left = end < 0 ? QByteArrayView() : left.sliced(end + 1);
            if (m_line.size() - (end < 0 ? 0 : 1) > most)
                return refuse(m_step == Step::ChunkDataEnd
                                  ? QStringLiteral("a chunk of the server's answer does not end where its size says")
                                  : QStringLiteral("a line of the server's chunked body is too long"));
            if (end >= 0 && !chunkLine(std::exchange(m_line, {}), out))
                return false;
            break;
        }
        }
    }
    return m_step != Step::Refused;
}

bool AnswerFramer::closed()
{
    if (m_step == Step::UntilClose)
        m_step = Step::Done;
    return m_step == Step::Done;
}

bool AnswerFramer::refuse(const QString &why)
{
    m_step = Step::Refused;
    m_why = why;
    m_line.clear();
    return false;
}

bool AnswerFramer::takeHead(QByteArrayView bytes, QByteArray &out, QByteArray &rest)
{
    const qsizetype looked = m_line.size();
    m_line += bytes;
    // Refused as soon as its first bytes show that it is no status line.
    constexpr QByteArrayView kVersion("HTTP/1.");
    if (!kVersion.startsWith(QByteArrayView(m_line).first(std::min(m_line.size(), kVersion.size()))))
        return refuse(QStringLiteral("the server's answer does not start with an HTTP/1 status line"));
    const qsizetype end = headEnd(m_line, looked);
    const qsizetype most = kMaxHeadBytes - m_headBytes;
    if (end < 0 ? m_line.size() > most : end > most)
        return refuse(QStringLiteral("the server's answer head is larger than %1 KiB").arg(kMaxHeadBytes / 1024));
    if (end < 0)
        return true;
    m_headBytes += end;
    rest = m_line.mid(end);
    m_line.truncate(end);
    return head(out);
}

bool AnswerFramer::head(QByteArray &out)
{
    const std::optional<Head> head = readHead(std::exchange(m_line, {}), HeadOf::Answer);
    if (!head)
        return refuse(QStringLiteral("the server's answer head is not HTTP/1"));
    // HTTP/1.x SP 3DIGIT, then the end or SP and the reason.
    const QByteArray &start = head->start;
    if (start.size() < 12 || !start.startsWith("HTTP/1.") || !isDigit(start[7]) || start[8] != ' ' ||
        !all(start.mid(9, 3), isDigit) || (start.size() > 12 && start[12] != ' '))
        return refuse(QStringLiteral("the server's status line is not HTTP/1.x and a three-digit status"));
    const int status = start.mid(9, 3).toInt();
    if (status < 100)
        return refuse(QStringLiteral("the server's status is below 100"));
    // The proxy passes on no Upgrade: a switch is nothing it carries.
    if (status == 101)
        return refuse(QStringLiteral("the server switches protocols"));
    if (status < 200 && ++m_interimHeads > kMaxInterimHeads)
        return refuse(QStringLiteral("the server sends more than %1 interim answers").arg(kMaxInterimHeads));
    const QList<QByteArray> lengths = head->values("content-length");
    const QList<QByteArray> codingValues = head->values("transfer-encoding");
    // -1: none stated.
    const qint64 length = lengths.isEmpty() ? -1 : statedLength(lengths, true).value_or(-2);
    if (length == -2)
        return refuse(QStringLiteral("the server's answer states no one length"));
    if (!codingValues.isEmpty() && !lengths.isEmpty())
        return refuse(QStringLiteral("the server's answer states a length beside a transfer coding"));
    // HTTP/1.0 knows no transfer coding.
    const std::optional<Codings> codings =
        codingValues.isEmpty() || start[7] == '0' ? std::nullopt : codingsOf(codingValues);
    if (!codingValues.isEmpty() && !codings)
        return refuse(QStringLiteral("the server's answer has transfer codings that are none, or chunked twice"));
    // The framing fields once each, where the first stood.
    out += start + "\r\n";
    bool lengthWritten = false, codingsWritten = false;
    for (const Head::Field &field : head->fields) {
        const auto named = [&field](const char *name) { return field.name.compare(name, Qt::CaseInsensitive) == 0; };
        if (named("connection") || named("proxy-connection") || named("keep-alive"))
            continue;
        if (named("content-length")) {
            if (!std::exchange(lengthWritten, true))
                out += field.name + ": " + QByteArray::number(length) + "\r\n";
        } else if (named("transfer-encoding")) {
            if (!std::exchange(codingsWritten, true))
                out += field.name + ": " + codings->list.join(", ") + "\r\n";
        } else {
            out += field.name + ": " + field.value + "\r\n";
        }
    }
    out += "Connection: close\r\nProxy-Connection: close\r\n\r\n";
    if (status < 200)
        return true; // an interim answer: the final one follows
    m_headPassed = true;
    if (m_toHead || status == 204 || status == 304) {
        m_step = Step::Done;
    } else if (codings) {
        // A last coding other than chunked: the body runs until the close.
        m_step = codings->chunked ? Step::ChunkSize : Step::UntilClose;
    } else if (length >= 0) {
        m_left = length;
        m_step = m_left == 0 ? Step::Done : Step::Body;
    } else {
        m_step = Step::UntilClose;
    }
    return true;
}

bool AnswerFramer::chunkLine(QByteArrayView whole, QByteArray &out)
{
    const QByteArrayView line = lineOf(whole);
    if (!all(line, isText))
        return refuse(QStringLiteral("a line of the server's chunked body is not HTTP/1"));
    // A chunk's data ends with CRLF, never a bare LF: a CR before it would
    // be the data's or the line end's.
    if (m_step == Step::ChunkDataEnd) {
        if (whole != "\r\n")
            return refuse(QStringLiteral("a chunk of the server's answer does not end where its size says"));
        out += "\r\n";
        m_step = Step::ChunkSize;
        return true;
    }
    if (m_step == Step::Trailer) {
        // Folded onto a field only: every line before was one, or its fold.
        const bool afterField = m_trailer > 0;
        m_trailer += whole.size();
        if (line.isEmpty()) {
            out += "0\r\n\r\n";
            m_step = Step::Done;
            return true;
        }
        if (folded(line) ? !afterField : !readField(line, HeadOf::Answer, nullptr))
            return refuse(QStringLiteral("a trailer line of the server's answer is no field"));
        return true;
    }
    // The size in hex, then blanks and extensions after a semicolon.
    qint64 size = 0;
    qsizetype digits = 0;
    for (; digits < line.size() && hexValue(line[digits]) >= 0; ++digits) {
        if (size > std::numeric_limits<qint64>::max() / 16)
            return refuse(QStringLiteral("a chunk's size of the server's answer is too large"));
        size = size * 16 + hexValue(line[digits]);
    }
    const QByteArrayView extensions = withoutBlanks(line.sliced(digits));
    if (digits == 0 || (!extensions.isEmpty() && extensions.front() != ';'))
        return refuse(QStringLiteral("a chunk's size of the server's answer is not a number"));
    if (size == 0) {
        m_step = Step::Trailer;
        return true;
    }
    out += QByteArray::number(size, 16) + "\r\n";
    m_left = size;
    m_step = Step::ChunkData;
    return true;
}

} // namespace http
