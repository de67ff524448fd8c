// What a web server sends the pages' proxy for a plain request: the first
// byte's low bit says whether the request was HEAD, the second byte where to
// cut the server's bytes in two, and the rest is the server's side of the
// connection. The answer is framed from one read, from one read a byte and
// from the two pieces: each must give the same. What the framer passes must
// be exactly one framed answer, read back here by a strict reader of its own
// (CRLF alone, the proxy's connection fields, nothing after the answer's
// end), or the start of one when the framer refused or wants more. The same
// bytes read as a request head must read the same once written anew.

#include "FuzzTarget.h"

#include "HttpAnswerFramer.h"

#include <QList>

#include <optional>

namespace {

struct Framed {
    bool passed = true;
    bool done = false;
    bool headPassed = false;
    QByteArray client;
};

Framed frame(bool toHead, const QList<QByteArray> &reads)
{
    http::AnswerFramer framer(toHead);
    Framed framed;
    for (const QByteArray &read : reads)
        framed.passed = framer.pass(read, framed.client) && framed.passed;
    FUZZ_CHECK(framer.refused() == !framed.passed);
    framed.done = framer.done();
    framed.headPassed = framer.headPassed();
    return framed;
}

// The lines of a head as the proxy writes it (`head` ends with its last
// line's CRLF); nothing when it is not written so.
std::optional<QList<QByteArray>> writtenLines(const QByteArray &head)
{
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '\r' && (i + 1 == head.size() || head[i + 1] != '\n'))
            return std::nullopt;
        if (c == '\n' && (i == 0 || head[i - 1] != '\r'))
            return std::nullopt;
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f)
            return std::nullopt;
    }
    QList<QByteArray> lines = head.split('\n');
    lines.removeLast(); // after the last line end
    for (QByteArray &line : lines)
        line.chop(1);
    return lines;
}

// Checks that `client` is the start of one framed answer (all of it when
// `whole`): interim heads, a final head, its body by its framing, and
// nothing after.
void checkOneAnswer(const QByteArray &client, bool toHead, bool whole, bool headPassed)
{
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = client.indexOf("\r\n\r\n", at);
        if (end < 0) {
            // Heads are passed whole or not at all.
            FUZZ_CHECK(at == client.size());
            FUZZ_CHECK(!whole && !headPassed);
            return;
        }
        const std::optional<QList<QByteArray>> lines = writtenLines(client.mid(at, end + 2 - at));
        FUZZ_CHECK(lines && lines->size() >= 3);
        at = end + 4;
        const QByteArray &status = lines->first();
        FUZZ_CHECK(status.startsWith("HTTP/1.") && status.size() >= 12 && status[8] == ' ');
        FUZZ_CHECK(lines->at(lines->size() - 2) == "Connection: close");
        FUZZ_CHECK(lines->last() == "Proxy-Connection: close");
        std::optional<qint64> length;
        bool codings = false, chunked = false;
        for (qsizetype i = 1; i < lines->size() - 2; ++i) {
            const qsizetype colon = lines->at(i).indexOf(':');
            const QByteArray name = lines->at(i).left(colon).toLower();
            FUZZ_CHECK(colon > 0 && name != "connection" && name != "proxy-connection" && name != "keep-alive");
            // A name right before its colon, and no folding left.
            FUZZ_CHECK(!name.contains(' ') && !name.contains('\t'));
            const QByteArray value = lines->at(i).mid(name.size() + 1).trimmed();
            if (name == "content-length") {
                // One length, once.
                bool digits = !value.isEmpty();
                for (char c : value)
                    digits = digits && c >= '0' && c <= '9';
                FUZZ_CHECK(digits && !length);
                length = value.toLongLong();
            }
            if (name == "transfer-encoding") {
                // Written once; a body chunked where chunked is the last
                // coding, else until the close.
                FUZZ_CHECK(!codings);
                codings = true;
                chunked = value.split(',').last().trimmed().toLower() == "chunked";
            }
        }
        FUZZ_CHECK(!(length && codings));
        const int code = status.mid(9, 3).toInt();
        FUZZ_CHECK(code >= 100 && code != 101);
        if (code < 200)
            continue;
        FUZZ_CHECK(headPassed);
        const QByteArray body = client.mid(at);
        if (toHead || code == 204 || code == 304) {
            FUZZ_CHECK(body.isEmpty() && whole);
        } else if (chunked) {
            // Chunks as the proxy writes them: the size in hex, its data,
            // and the last chunk with no trailer.
            qsizetype in = 0;
            bool last = false;
            while (in < body.size() && !last) {
                const qsizetype lineEnd = body.indexOf("\r\n", in);
                if (lineEnd < 0) {
                    FUZZ_CHECK(false); // sizes are passed whole
                    return;
                }
                bool number = false;
                const qint64 size = body.mid(in, lineEnd - in).toLongLong(&number, 16);
                FUZZ_CHECK(number && size >= 0 && body.mid(in, lineEnd - in) == QByteArray::number(size, 16));
                in = lineEnd + 2;
                if (size == 0) {
                    FUZZ_CHECK(body.mid(in) == "\r\n");
                    in += 2;
                    last = true;
                    break;
                }
                const qsizetype data = qsizetype(std::min<qint64>(size, body.size() - in));
                in += data;
                if (data == size && in < body.size()) {
                    FUZZ_CHECK(body.mid(in, 2) == "\r\n");
                    in += 2;
                }
            }
            FUZZ_CHECK(in == body.size());
            FUZZ_CHECK(last == whole);
        } else if (length) {
            FUZZ_CHECK(body.size() <= *length);
            FUZZ_CHECK((body.size() == *length) == whole);
        } else {
            FUZZ_CHECK(!whole); // until the server's close
        }
        return;
    }
}

// The bytes as a request head: read alike in one piece and in two, and
// read the same once written anew.
void checkRequestHead(const QByteArray &bytes, qsizetype cut)
{
    const qsizetype end = http::headEnd(bytes);
    const qsizetype firstPart = http::headEnd(bytes.left(cut));
    FUZZ_CHECK((firstPart < 0 ? http::headEnd(bytes, cut) : firstPart) == end);
    if (end < 0)
        return;
    const std::optional<http::Head> head = http::readHead(bytes.left(end));
    if (!head)
        return;
    const QByteArray written = head->start + "\r\n" + head->fieldLines({}) + "\r\n";
    FUZZ_CHECK(http::headEnd(written) == written.size());
    const std::optional<http::Head> again = http::readHead(written);
    FUZZ_CHECK(again && again->start == head->start && again->fields.size() == head->fields.size());
    for (qsizetype i = 0; i < head->fields.size(); ++i)
        FUZZ_CHECK(again->fields[i].name == head->fields[i].name && again->fields[i].value == head->fields[i].value);
    FUZZ_CHECK(http::requestBodyLength(*again) == http::requestBodyLength(*head));
    (void)http::readRequestLine(head->start);
}

} // namespace

PORTAL_FUZZ_TARGET(http_answer)
{
    if (size < 2)
        return;
    const bool toHead = (data[0] & 1) != 0;
    const QByteArray server(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const qsizetype cut = server.isEmpty() ? 0 : qsizetype(data[1]) % server.size();

    const Framed whole = frame(toHead, {server});
    QList<QByteArray> bytes;
    for (char byte : server)
        bytes.append(QByteArray(1, byte));
    for (const Framed &other : {frame(toHead, bytes), frame(toHead, {server.left(cut), server.mid(cut)})}) {
        FUZZ_CHECK(other.passed == whole.passed && other.done == whole.done);
        FUZZ_CHECK(other.headPassed == whole.headPassed && other.client == whole.client);
    }
    checkOneAnswer(whole.client, toHead, whole.done, whole.headPassed);
    checkRequestHead(server, cut);
}
