// The pages' proxy's grammar for what a server answers and what a client
// asks: each answer framed the same however its bytes are cut into reads,
// passed as exactly one answer written anew, or refused.

#include "HttpAnswerFramer.h"
#include "ProxyFraming.h"
#include "TestKit.h"

#include <gtest/gtest.h>

namespace {

using http::AnswerFramer;

// How an answer's bytes end once the server has sent them all.
enum class Ends {
    Done,       // the answer is whole; what follows is not passed
    UntilClose, // the body runs until the server closes
    // The framer refused; the client keeps only what passed before the refusal.
    Refused,
};

// One server answer and what the framer should write for the client.
struct AnswerCase {
    const char *name;
    QByteArray server;
    QByteArray client; // what the client gets (before a refusal: what passed)
    Ends ends;
    // The answer is to a HEAD request, so its head may announce a body that never comes.
    bool toHead = false;
};

// Cases print as their names.
void PrintTo(const AnswerCase &row, std::ostream *out)
{
    *out << row.name;
}

using proxytest::kClose;
using proxytest::kSmuggled;

// What one run over one cut of the reads produced.
struct Framed {
    // Whether every pass call returned true.
    bool passed = true;
    QByteArray client;
    bool done = false;
};

// Feeds the reads in order to a new framer and gathers all output in one buffer.
Framed frame(const AnswerCase &c, const QList<QByteArray> &reads)
{
    // One framer for the whole answer; toHead tells it the request was HEAD.
    AnswerFramer framer(c.toHead);
    Framed framed;
    for (const QByteArray &read : reads)
        framed.passed = framer.pass(read, framed.client) && framed.passed;
    framed.done = framer.done();
    // refused() must agree with what the pass calls returned.
    EXPECT_EQ(framer.refused(), !framed.passed);
    return framed;
}

class AnswerFraming : public ::testing::TestWithParam<AnswerCase> {};

// The cuts are the whole answer in one read, one read per byte, and every split into two reads; an
// answer of 30 bytes gives 1 + 1 + 29 cuts. Every cut must give the same output, outcome and end.
TEST_P(AnswerFraming, IsTheSameForEveryCutOfTheReads)
{
    const AnswerCase &c = GetParam();
    QList<QList<QByteArray>> cuts = {{c.server}};
    QList<QByteArray> bytes;
    for (char byte : c.server)
        bytes.append(QByteArray(1, byte));
    cuts.append(bytes);
    // Split points run from 1 to size - 1, so neither read is empty.
    for (qsizetype at = 1; at < c.server.size(); ++at)
        cuts.append({c.server.left(at), c.server.mid(at)});
    for (const QList<QByteArray> &reads : cuts) {
        // Names a failing cut by its number of reads and the size of its first read.
        SCOPED_TRACE(std::to_string(reads.size()) + " reads, the first of " + std::to_string(reads.first().size()));
        const Framed framed = frame(c, reads);
        EXPECT_EQ(framed.client, c.client);
        EXPECT_EQ(framed.passed, c.ends != Ends::Refused);
        // Done only when the answer ended by its own framing; an UntilClose answer is never done
        // before the close.
        EXPECT_EQ(framed.done, c.ends == Ends::Done);
    }
}

// Heads are written anew. Bare line feeds become CRLF, and a field is written as its name, a
// colon, one space and its value without outer blanks. Blanks before a colon are dropped, folds
// join the value with one space, and Connection and Keep-Alive are left out. kClose stands where
// the head's blank line was, and kSmuggled marks bytes after an answer's end, which a Done case
// never passes.
std::vector<AnswerCase> answerCases()
{
    // A chunked head without its blank line; cases add that line or further fields.
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    // A length passes that many bytes and ends the answer, so Content-Length 5 passes hello and
    // nothing after it. Equal lengths, even as the list 2, 2, are written once; differing, signed,
    // empty-element or oversized lengths are refused. Chunks are written with their size in
    // lower-case hex and without extensions or trailer, so 00B passes as b with its 11 bytes. A
    // chunk whose data does not end where its size says is refused after the bytes the size
    // covered: size 3 passes hel.
    return {
        {.name = "ALengthAndWhatFollowsIt",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
                   "\r\nhello" +
                   kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + kClose + "hello",
         .ends = Ends::Done},
        {.name = "FieldsWrittenAnew",
         .server = "HTTP/1.0 404 Not  Found\r\nX-A:\tone two \r\nx-b:3\r\nContent-Length: 0\r\n\r\n",
         .client = "HTTP/1.0 404 Not  Found\r\nX-A: one two\r\nx-b: 3\r\nContent-Length: 0\r\n" + kClose,
         .ends = Ends::Done},
        {.name = "AStatusWithoutAReason",
         .server = "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
         .client = "HTTP/1.1 200\r\nContent-Length: 0\r\n" + kClose,
         .ends = Ends::Done},
        {.name = "BareLineFeedsThroughout",
         .server = "HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: 4\n\nbody",
         .client = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n" + kClose + "body",
         .ends = Ends::Done},
        // The client would find this head's end where the proxy does, and
        // the chunked answer behind it is not passed.
        {.name = "ABareLineFeedHeadBeforeAChunkedAnswer",
         .server = "HTTP/1.1 200 OK\nContent-Length: 0\n\n" + chunkedHead + "\r\n8\r\nsmuggled\r\n0\r\n\r\n",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kClose,
         .ends = Ends::Done},
        {.name = "AnEmptyLineOfACarriageReturnAfterALineFeed",
         .server = "HTTP/1.1 200 OK\nContent-Length: 2\n\r\nok",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok",
         .ends = Ends::Done},
        {.name = "ALeadingLineEnd", .server = "\r\n" + kSmuggled, .client = "", .ends = Ends::Refused},
        {.name = "ALowerCaseVersion",
         .server = "http/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ABodyWithNoHead",
         .server = "<html><title>smuggled</title></html>",
         .client = "",
         .ends = Ends::Refused},
        {.name = "TheSecondVersionsPreface",
         .server = QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"),
         .client = "",
         .ends = Ends::Refused},
        {.name = "VersionTwo", .server = "HTTP/2 200 OK\r\n\r\n", .client = "", .ends = Ends::Refused},
        {.name = "ATwoDigitStatus", .server = "HTTP/1.1 20 OK\r\n\r\n", .client = "", .ends = Ends::Refused},
        {.name = "AFourDigitStatus", .server = "HTTP/1.1 2000 OK\r\n\r\n", .client = "", .ends = Ends::Refused},
        {.name = "AStatusBelow100", .server = "HTTP/1.1 099 Early\r\n\r\n", .client = "", .ends = Ends::Refused},
        {.name = "TwoBlanksBeforeTheStatus", .server = "HTTP/1.1  200 OK\r\n\r\n", .client = "", .ends = Ends::Refused},
        // A client that takes a lone CR for a line end would see a length.
        {.name = "ALoneCarriageReturnInALine",
         .server = "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 0\r\n\r\n" + kSmuggled,
         .client = "",
         .ends = Ends::Refused},
        // A folding is one space, and what it folds is the value's.
        {.name = "AFoldedLine",
         .server = "HTTP/1.1 200 OK\r\nX: a\r\n Content-Length: 0\r\n\r\nall",
         .client = "HTTP/1.1 200 OK\r\nX: a Content-Length: 0\r\n" + kClose + "all",
         .ends = Ends::UntilClose},
        {.name = "FoldedLinesWithBlanksAround",
         .server = "HTTP/1.1 200 OK\r\nX: a \r\n\t b\t\r\n  \r\n c\nY:\r\n d\r\nContent-Length: 2\r\n\r\nok",
         .client = "HTTP/1.1 200 OK\r\nX: a b c\r\nY: d\r\nContent-Length: 2\r\n" + kClose + "ok",
         .ends = Ends::Done},
        {.name = "AFoldedLineAfterTheStatusLine",
         .server = "HTTP/1.1 200 OK\r\n Content-Length: 0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ABlankBeforeTheColon",
         .server = "HTTP/1.1 200 OK\r\nContent-Length : 2\r\nX\t \t: y\r\n\r\nok!",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: y\r\n" + kClose + "ok",
         .ends = Ends::Done},
        {.name = "ABlankInAFieldName",
         .server = "HTTP/1.1 200 OK\r\nContent Length: 2\r\n\r\nok",
         .client = "",
         .ends = Ends::Refused},
        {.name = "OnlyABlankBeforeTheColon",
         .server = "HTTP/1.1 200 OK\r\n\t: y\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ALineWithNoColon",
         .server = "HTTP/1.1 200 OK\r\nContent-Length 0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ANulInAValue",
         .server = QByteArray("HTTP/1.1 200 OK\r\nX: a") + '\0' + "b\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "TwoLengths",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 10\r\n\r\nokHTTP/1.1",
         .client = "",
         .ends = Ends::Refused},
        // The length once, where the first stood.
        {.name = "TheSameLengthTwice",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: y\r\ncontent-length: 2\r\n\r\nok!",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: y\r\n" + kClose + "ok",
         .ends = Ends::Done},
        {.name = "ALengthList",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2,2\r\n\r\nok!",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok",
         .ends = Ends::Done},
        {.name = "AListOfTwoLengths",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 2, 10\r\n\r\nokHTTP/1.1",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ALengthListWithAnEmptyElement",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 2,\r\n\r\nok",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ASignedLength",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ALengthPastAnyFile",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 9999999999999999999\r\n\r\nok",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ALengthBesideChunked",
         .server = chunkedHead + "Content-Length: 3\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ChunkedWithExtensionsAndATrailer",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;name=\"a;b\"\r\nhello\r\n00B \r\n"
                   " and more!!\r\n0;last\r\nChecksum: 1\r\n\r\n" +
                   kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n" + kClose +
                   "5\r\nhello\r\nb\r\n and more!!\r\n0\r\n\r\n",
         .ends = Ends::Done},
        {.name = "ChunkedWithBareLineFeeds",
         .server = "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nok\r\n0\n\n" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + kClose + "2\r\nok\r\n0\r\n\r\n",
         .ends = Ends::Done},
        {.name = "AChunkSizePastAnyFile",
         .server = chunkedHead + "\r\n1" + QByteArray(16, '0') + "\r\n",
         .client = chunkedHead + kClose,
         .ends = Ends::Refused},
        {.name = "ANegativeChunkSize",
         .server = chunkedHead + "\r\n-5\r\nhello\r\n0\r\n\r\n",
         .client = chunkedHead + kClose,
         .ends = Ends::Refused},
        {.name = "AChunkLongerThanItsSize",
         .server = chunkedHead + "\r\n3\r\nhello\r\n0\r\n\r\n",
         .client = chunkedHead + kClose + "3\r\nhel",
         .ends = Ends::Refused},
        // Its size takes the CR of the line end into the data.
        {.name = "AChunkOneLongerThanItsData",
         .server = chunkedHead + "\r\n6\r\nhello\r\n0\r\n\r\n",
         .client = chunkedHead + kClose + "6\r\nhello\r",
         .ends = Ends::Refused},
        {.name = "AChunksDataEndedByABareLineFeed",
         .server = chunkedHead + "\r\n5\r\nhello\n0\r\n\r\n",
         .client = chunkedHead + kClose + "5\r\nhello",
         .ends = Ends::Refused},
        // Chunks written anew, the codings before chunked passed on.
        {.name = "AnotherCodingBeforeChunked",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2;x\r\nok\r\n0\r\n\r\n" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n" + kClose + "2\r\nok\r\n0\r\n\r\n",
         .ends = Ends::Done},
        {.name = "CodingsInTwoFieldsWithEmptyElements",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,x-gzip;q=\"a, b\" ,\r\nX: y\r\nTransfer-Encoding: "
                   "Chunked,\t,\r\n\r\n0\r\n\r\n",
         .client =
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-gzip;q=\"a, b\", Chunked\r\nX: y\r\n" + kClose + "0\r\n\r\n",
         .ends = Ends::Done},
        {.name = "ChunkedAndEmptyListElements",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n0\r\n\r\n",
         .client = chunkedHead + kClose + "0\r\n\r\n",
         .ends = Ends::Done},
        // A last coding other than chunked: the body runs until the close.
        {.name = "AnotherCodingAfterChunked",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\nall",
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n" + kClose + "0\r\n\r\nall",
         .ends = Ends::UntilClose},
        {.name = "AnotherCodingAlone",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nall " + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n" + kClose + "all " + kSmuggled,
         .ends = Ends::UntilClose},
        {.name = "CodingsInTwoFieldsNotEndingWithChunked",
         .server = chunkedHead + "Transfer-Encoding: gzip;q=\"a,b\"\r\n\r\nall",
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip;q=\"a,b\"\r\n" + kClose + "all",
         .ends = Ends::UntilClose},
        {.name = "AnotherCodingInTheAnswerToHead",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n" + kClose,
         .ends = Ends::Done,
         .toHead = true},
        {.name = "AnotherCodingBesideALength",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nall",
         .client = "",
         .ends = Ends::Refused},
        {.name = "AnotherCodingInVersionOneNought",
         .server = "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nall",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ChunkedTwiceBeforeAnother",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked, gzip\r\n\r\nall",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ChunkedWithAParameterBeforeAnother",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;x=1, gzip\r\n\r\nall",
         .client = "",
         .ends = Ends::Refused},
        {.name = "NoCodingListed",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\n\r\nsmuggled",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ChunkedWithAParameter",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ACodingThatIsNoToken",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: g(zip, chunked\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ACodingsParameterWithoutAValue",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip;a, chunked\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "AQuotedStringThatDoesNotEnd",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip;a=\"b, chunked\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ChunkedTwice",
         .server = chunkedHead + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ChunkedTwiceInOneField",
         .server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "ACodingInVersionOneNought",
         .server = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         .client = "",
         .ends = Ends::Refused},
        {.name = "NoContentHasNoBody",
         .server = "HTTP/1.1 204 No Content\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = "HTTP/1.1 204 No Content\r\nContent-Length: 8\r\n" + kClose,
         .ends = Ends::Done},
        {.name = "NotModifiedHasNoBody",
         .server = "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n" + kSmuggled,
         .client = "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n" + kClose,
         .ends = Ends::Done},
        {.name = "TheAnswerToHeadHasNoBody",
         .server = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n" + kClose,
         .ends = Ends::Done,
         .toHead = true},
        {.name = "InterimAnswersThenTheFinalOne",
         .server = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" +
                   kSmuggled,
         .client = "HTTP/1.1 100 Continue\r\n" + kClose + "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n" + kClose +
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok",
         .ends = Ends::Done},
        {.name = "ATrailerWithAFoldAndABlankBeforeAColon",
         .server = chunkedHead + "\r\n0\r\nA : 1\r\n 2\r\n\r\n" + kSmuggled,
         .client = chunkedHead + kClose + "0\r\n\r\n",
         .ends = Ends::Done},
        {.name = "ATrailerThatStartsFolded",
         .server = chunkedHead + "\r\n0\r\n A: 1\r\n\r\n",
         .client = chunkedHead + kClose,
         .ends = Ends::Refused},
        {.name = "ASwitchOfProtocols",
         .server = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + kSmuggled,
         .client = "",
         .ends = Ends::Refused},
        {.name = "NoLengthRunsUntilTheClose",
         .server = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall " + kSmuggled,
         .client = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" + kClose + "all " + kSmuggled,
         .ends = Ends::UntilClose},
    };
}

// chunked may appear once and with no parameter. When it is the last coding the body is chunked;
// otherwise the body runs until the close, or is empty in the answer to HEAD. Any coding in
// HTTP/1.0 or beside a length is refused, and codings from two fields are joined into one, without
// empty elements. 204, 304 and the answer to HEAD pass no body, interim 1xx heads pass before the
// final one, and a 101 is refused.
INSTANTIATE_TEST_SUITE_P(ServerAnswers, AnswerFraming, ::testing::ValuesIn(answerCases()), TestKit::RowName());

// The bound on a head holds on every read, also when the head's end comes
// in the same read as the bytes that cross it.
TEST(AnswerFramer, AHeadLargerThanTheBoundIsRefusedInEveryRead)
{
    // headOf(size) builds a head of exactly size bytes: the filler leaves room for the status
    // line, the end, and the 5 bytes of "X: " and its CRLF. With the 17-byte status line and the
    // 21-byte end, headOf(100) has 57 filler bytes.
    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    const QByteArray end = "Content-Length: 0\r\n\r\n";
    const auto headOf = [&](qsizetype size) {
        const qsizetype filler = size - status.size() - end.size() - 5;
        return status + "X: " + QByteArray(filler, 'x') + "\r\n" + end;
    };
    const QByteArray largest = headOf(AnswerFramer::kMaxHeadBytes);
    ASSERT_EQ(largest.size(), AnswerFramer::kMaxHeadBytes);
    // Three read sizes, from 1 MiB down to 1000 bytes, so the same heads arrive whole or in many
    // pieces.
    for (qsizetype piece : {qsizetype(1) << 20, qsizetype(4096), qsizetype(1000)}) {
        SCOPED_TRACE("reads of " + std::to_string(piece));
        const auto frame = [piece](const QByteArray &server, QByteArray &client) {
            AnswerFramer framer;
            bool passed = true;
            // Stops feeding at the first refusal.
            for (qsizetype at = 0; at < server.size() && passed; at += piece)
                passed = framer.pass(server.mid(at, piece), client);
            // Whole only if nothing was refused and the answer ended.
            return passed && framer.done();
        };
        QByteArray client;
        EXPECT_TRUE(frame(largest, client));
        // The largest allowed head passes, with the status line first.
        EXPECT_TRUE(client.startsWith(status));
        client.clear();
        EXPECT_FALSE(frame(headOf(AnswerFramer::kMaxHeadBytes + 1), client));
        EXPECT_FALSE(frame(headOf(300 * 1024), client));
        // client is not cleared between the two refused heads, so this shows neither wrote a byte:
        // a head over the bound is refused before any of it passes.
        EXPECT_TRUE(client.isEmpty());
    }
}

// Interim answers are passed up to a bound in number, and all heads of an
// answer together are bound as one head is: a server cannot make the client
// read heads for ever.
TEST(AnswerFramer, InterimAnswersAreBoundedInNumberAndBytes)
{
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const QByteArray final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Feeds the whole answer in one read.
    const auto frame = [](const QByteArray &server, QByteArray &client) {
        AnswerFramer framer;
        return framer.pass(server, client) && framer.done();
    };
    QByteArray client;
    // kMaxInterimHeads 100 Continue heads followed by the final answer pass, and each interim head
    // reaches the client.
    EXPECT_TRUE(frame(interim.repeated(AnswerFramer::kMaxInterimHeads) + final, client));
    EXPECT_EQ(client.count("HTTP/1.1 100 Continue"), AnswerFramer::kMaxInterimHeads);
    client.clear();
    // One interim head more is refused, and the final answer is never passed.
    EXPECT_FALSE(frame(interim.repeated(AnswerFramer::kMaxInterimHeads + 1) + final, client));
    EXPECT_FALSE(client.contains("200 OK"));
    // Each head within the bound, both together over it.
    const QByteArray large =
        "HTTP/1.1 103 Early Hints\r\nX: " + QByteArray(AnswerFramer::kMaxHeadBytes / 2, 'x') + "\r\n\r\n";
    client.clear();
    // One 103 head whose X value is half the bound passes together with the final answer.
    EXPECT_TRUE(frame(large + final, client));
    client.clear();
    // A second such head pushes the heads' sum over the bound, so the answer is refused before the
    // final head.
    EXPECT_FALSE(frame(large + large + final, client));
    EXPECT_FALSE(client.contains("200 OK"));
}

// A body that runs until the server's close ends whole with it; an answer
// the close cuts short does not.
TEST(AnswerFramer, TheServersCloseEndsOnlyABodyThatRunsUntilIt)
{
    // framer.closed() tells whether the answer is whole at the server's close. A body with neither
    // a length nor chunks is whole, as is a length of 2 with its 2 bytes. 2 of 5 bytes, a chunked
    // body without its last chunk, a head cut short, or nothing at all is not.
    const struct {
        QByteArray server;
        bool whole;
    } cases[] = {
        {.server = "HTTP/1.1 200 OK\r\n\r\npart", .whole = true},
        {.server = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .whole = true},
        {.server = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok", .whole = false},
        {.server = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", .whole = false},
        {.server = "HTTP/1.1 200 OK\r\nContent-Le", .whole = false},
        {.server = "", .whole = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        AnswerFramer framer;
        QByteArray client;
        // None of these is refused; they are only unfinished.
        ASSERT_TRUE(framer.pass(c.server, client));
        EXPECT_EQ(framer.closed(), c.whole);
        // In these cases the head has passed exactly when its blank line has arrived.
        EXPECT_EQ(framer.headPassed(), c.server.contains("\r\n\r\n"));
    }
}

// A request head by the same grammar, and the body length it states.
TEST(RequestGrammar, TheHeadAndTheBodysLength)
{
    // Requests are read more strictly than answers: a fold or a blank before a colon, which an
    // answer's head may hold, makes a request head unreadable. The length list 3, 3, written once
    // in an answer, gives a request no length, as do two lengths, chunked, and chunked beside a
    // length.
    const struct {
        const char *name;
        QByteArray head;
        std::optional<qint64> length = {}; // nothing: no length the proxy keeps to
        bool read = true;                  // the head is in the grammar
    } cases[] = {
        {.name = "no body", .head = "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", .length = 0},
        {.name = "a length", .head = "POST http://a/ HTTP/1.1\r\nContent-Length: 12\r\n\r\n", .length = 12},
        {.name = "bare line feeds", .head = "POST http://a/ HTTP/1.1\ncontent-length: 3\n\n", .length = 3},
        {.name = "the same length twice",
         .head = "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
         .length = 3},
        {.name = "two lengths",
         .head = "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\n",
         .length = std::nullopt},
        {.name = "a length list",
         .head = "POST http://a/ HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n",
         .length = std::nullopt},
        {.name = "chunked",
         .head = "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         .length = std::nullopt},
        {.name = "chunked beside a length",
         .head = "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         .length = std::nullopt},
        {.name = "a lone CR", .head = "GET http://a/ HTTP/1.1\r\nX: a\rCookie: b\r\n\r\n", .read = false},
        {.name = "a folded line", .head = "GET http://a/ HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", .read = false},
        {.name = "a blank before a colon", .head = "GET http://a/ HTTP/1.1\r\nHost : a\r\n\r\n", .read = false},
        {.name = "a tab before a colon",
         .head = "POST http://a/ HTTP/1.1\r\nContent-Length\t: 3\r\n\r\n",
         .read = false},
        {.name = "a leading empty line", .head = "\r\nGET http://a/ HTTP/1.1\r\n\r\n", .read = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // readHead gets the bytes up to the end that headEnd finds.
        const std::optional<http::Head> head = http::readHead(c.head.left(http::headEnd(c.head)));
        ASSERT_EQ(head.has_value(), c.read);
        if (!head)
            continue;
        // Every readable head here starts with a readable request line.
        EXPECT_TRUE(http::readRequestLine(head->start).has_value());
        EXPECT_EQ(http::requestBodyLength(*head), c.length);
    }
}

// The end of a head is found by the rule its lines are read by, read in
// pieces as whole.
TEST(RequestGrammar, AHeadsEndIsWhereItsLinesSayInEveryCut)
{
    // The head ends at the CRLF empty line that follows "A: b" and its bare LF, at 16 + 5 + 2 = 23
    // bytes, so the later CRLFCRLF after body is not the end.
    const QByteArray bytes = "GET / HTTP/1.1\r\nA: b\n\r\nbody\r\n\r\n";
    const qsizetype end = QByteArray("GET / HTTP/1.1\r\nA: b\n\r\n").size();
    EXPECT_EQ(http::headEnd(bytes), end);
    // For each prefix length at, headEnd on the prefix is either -1 or 23; where it is -1, the
    // two-argument form on the whole bytes with at must give 23 as well.
    for (qsizetype at = 0; at <= bytes.size(); ++at) {
        SCOPED_TRACE(at);
        const qsizetype first = http::headEnd(bytes.left(at));
        EXPECT_EQ(first < 0 ? http::headEnd(bytes, at) : first, end);
    }
    // CR CR LF after a line is no empty line, so this head has no end.
    EXPECT_EQ(http::headEnd("GET / HTTP/1.1\r\nA: b\r\r\n"), -1);
}

TEST(RequestGrammar, TheRequestLine)
{
    // A request line is a token method, one space, a target, one space and the version. An extra
    // part, a doubled space, another protocol name, HTTP/2, a ( in the method, a DEL byte in the
    // target, or a method alone is refused.
    const struct {
        QByteArray line;
        bool read;
    } cases[] = {
        {.line = "GET http://a/b?c HTTP/1.1", .read = true},
        {.line = "CONNECT a:443 HTTP/1.1", .read = true},
        {.line = "GET http://a/ HTTP/1.1 x", .read = false},
        {.line = "GET  http://a/ HTTP/1.1", .read = false},
        {.line = "GET http://a/ FOO/1.1", .read = false},
        {.line = "GET http://a/ HTTP/2", .read = false},
        {.line = "G(T http://a/ HTTP/1.1", .read = false},
        {.line = "GET http://a/\x7f HTTP/1.1", .read = false},
        {.line = "GET", .read = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(http::readRequestLine(c.line).has_value(), c.read);
    }
}

} // namespace
