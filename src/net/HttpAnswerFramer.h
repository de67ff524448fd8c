#pragma once

// The one grammar by which the pages' proxy reads HTTP/1 heads, requests and
// answers, and in which it writes them on. Pure: no socket; any thread.
//
// A line ends at LF; one CR right before the LF belongs to the line end. A CR
// anywhere else, and any control byte but HTAB, is outside the grammar. The
// same rule finds a head's end and reads its lines, and what is passed on is
// written with CRLF alone, so the peer on the other side reads the lines the
// proxy read and no others.
//
// A head: a start line, then fields `name: value` (the name a token), then
// an empty line. A request's field names stand right before their colon and
// no line of it is folded onto the one before. An answer may do both, as
// HTTP/1.1 lets a server: the blanks before a colon are dropped and a folded
// line joins the value before it with one space, so what is passed on holds
// neither.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>

namespace http {

struct Head {
    struct Field {
        QByteArray name;  // as sent
        QByteArray value; // without the blanks around it
    };
    QByteArray start; // the first line, without its line end
    QList<Field> fields;

    // The values of the fields named `name` (lower case), in their order.
    QList<QByteArray> values(QByteArrayView name) const;
    // The fields as passed on, `name: value` and CRLF each, but those named in
    // `dropped` (lower case).
    QByteArray fieldLines(std::initializer_list<QByteArrayView> dropped) const;
};

// Where the head at the start of `bytes` ends: the offset past its empty
// line, or -1 while it has not ended. The line ends before `from` have been
// looked at already (a caller that reads a head in pieces passes the size it
// had before the last piece).
qsizetype headEnd(QByteArrayView bytes, qsizetype from = 0);

// Whose head it is: a request's, or an answer's (blanks before a colon and
// folded lines taken).
enum class HeadOf { Request, Answer };

// A whole head, its empty line included; nothing when a line of it is
// outside the grammar.
std::optional<Head> readHead(QByteArrayView whole, HeadOf of = HeadOf::Request);

// `METHOD SP target SP HTTP/1.x`.
struct RequestLine {
    QByteArray method;
    QByteArray target;
    QByteArray version;
};
std::optional<RequestLine> readRequestLine(QByteArrayView start);

// The length of a request's body as its head states it: 0 when it states
// none; nothing when it states none the proxy can keep to (a transfer
// coding, a length that is not digits, two lengths that differ).
std::optional<qint64> requestBodyLength(const Head &head);

// Where a server's answer to the one request of a connection ends, and the
// answer as the client gets it: its head written anew by the grammar,
// saying that the connection closes after it (`Connection: close` in place
// of the server's connection fields), its length once (a list of equal
// lengths is that length), its transfer codings once (empty list elements
// dropped), a chunked body's chunks written anew (their extensions and the
// trailer are not passed; the codings before chunked are passed on as they
// came, for the client, which the engine keeps as the body); a body whose
// last coding is not chunked runs until the server closes, passed as it
// comes. What the server sends after the answer's end is not passed. An
// answer it cannot frame is refused, never passed as it came: a status line
// that is not `HTTP/1.x SP 3DIGIT` at its first byte, a head outside the
// grammar, heads together larger than kMaxHeadBytes, more than
// kMaxInterimHeads interim (1xx) heads, different lengths, a length beside a
// transfer coding, a coding that is none, chunked named twice or with
// parameters (or any coding in an HTTP/1.0 answer), a switch of protocols
// nobody asked for, a broken chunk (one whose data does not end with CRLF
// where its size says).
class AnswerFramer {
public:
    // As much as the engine takes of a server's head; the heads of one
    // answer, its interim ones included, together.
    static constexpr qsizetype kMaxHeadBytes = 256 * 1024;
    // Interim answers before the final one at most: a server sends one or
    // two, and each is passed on.
    static constexpr int kMaxInterimHeads = 16;
    // A chunk's size line, its extensions included, at most (as the engine
    // takes); the trailer counts against kMaxHeadBytes.
    static constexpr qsizetype kMaxChunkLineBytes = 16 * 1024;

    // `toHead`: the answer to a HEAD request, which has no body.
    explicit AnswerFramer(bool toHead = false) : m_toHead(toHead) {}

    // Takes the next bytes the server sent and appends to `out` what the
    // client gets of them. False once they are no framed answer (why() says
    // why); nothing more is passed after that.
    bool pass(const QByteArray &bytes, QByteArray &out);
    // The server closed its side: whether that ends the answer whole (a body
    // that runs until the close, or an answer already done).
    bool closed();

    // The answer has ended; nothing the server sends after it is the client's.
    bool done() const { return m_step == Step::Done; }
    bool refused() const { return m_step == Step::Refused; }
    // The final head is in what pass() handed out (interim heads, 1xx, do
    // not count). Once what a successful pass() handed out has gone to the
    // client, a refusal of the answer cannot be written to it any more.
    bool headPassed() const { return m_headPassed; }
    QString why() const { return m_why; }

private:
    enum class Step { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer, UntilClose, Done, Refused };

    bool refuse(const QString &why);
    bool takeHead(QByteArrayView bytes, QByteArray &out, QByteArray &rest);
    bool head(QByteArray &out);
    bool chunkLine(QByteArrayView line, QByteArray &out);

    bool m_toHead;
    bool m_headPassed = false;
    int m_interimHeads = 0;
    qsizetype m_headBytes = 0; // of the heads taken so far
    Step m_step = Step::Head;
    qint64 m_left = 0;       // of the body or the chunk
    qsizetype m_trailer = 0; // bytes of the trailer so far
    QByteArray m_line;       // a head or line not yet whole
    QString m_why;
};

} // namespace http
