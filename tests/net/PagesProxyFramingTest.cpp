// Plain http requests through the pages' proxy to a node's server that
// answers as a broken or hostile one does, and keeps its connection open:
// the client gets one answer, written anew by the proxy's grammar, and is
// closed after it, or gets a 502; nothing the server sends after the
// answer's end reaches the client. A request's body goes to the server as
// far as its one stated length and no further, and one without such a
// length is refused before any server is reached. The node's address is a
// documentation address that only the stand-in for the tunnel's port
// reaches.

#include "ProxyFraming.h"
#include "ProxyPeers.h"
#include "ScopedOverride.h"
#include "ScriptedNode.h"
#include "TestKit.h"

#include "AppPaths.h"
#include "GlobalData.h"
#include "HttpAnswerFramer.h"
#include "KZTunnelRoute.h"
#include "KZWebTunnelProxy.h"

#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QSemaphore>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using TestKit::ProxyPeer;

const QByteArray kNode = "192.0.2.1:8080";
using proxytest::kClose;
using proxytest::kSmuggled;

class PagesProxyFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the app's start makes it.
        ASSERT_TRUE(QDir().mkpath(AppPaths::tmp()));
        KZTunnelRoute::reset();
        KZNodeDirectoryModel &node = GlobalData::shareInstance().currentNode;
        node.needSafeConnect = true;
        node.appConnectAddress = QStringLiteral("192.0.2.1");
        node.appConnectPort = QStringLiteral("8080");
        KZTunnelRoute::granted(node.appConnectAddress, node.appConnectPort, server.port());
        // Read on this thread for the proxy's.
        ASSERT_EQ(KZTunnelRoute::route(QNetworkRequest(QUrl(QString::fromLatin1(url("/"))))).kind,
                  KZTunnelRoute::Decision::Kind::Tunnel);
        proxyPort = KZWebTunnelProxy::start();
        ASSERT_NE(proxyPort, 0);
    }
    void TearDown() override
    {
        GlobalData::shareInstance().currentNode.needSafeConnect = false;
        KZTunnelRoute::reset();
    }

    static QByteArray url(const QByteArray &path) { return "http://" + kNode + path; }
    // A request for the node's `path` with the run's password; `fields` are
    // whole lines.
    static QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &fields = {})
    {
        const auto [user, password] = KZWebTunnelProxy::credential();
        return method + ' ' + url(path) + " HTTP/1.1\r\nHost: node\r\n" + fields + "Proxy-Authorization: Basic " +
               (user + QLatin1Char(':') + password).toLatin1().toBase64() + "\r\n\r\n";
    }

    TestKit::ScriptedNode server;
    quint16 proxyPort = 0;
};

// A connection to the proxy by plain system calls, which tell a reset from
// a close: what it was sent, and how it ended.
class RawPeer {
public:
    enum class End { Open, Closed, Reset };

    explicit RawPeer(quint16 port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_socket >= 0 && ::connect(m_socket, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0;
    }
    ~RawPeer()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    // A request's few bytes go at once.
    bool send(const QByteArray &bytes) const
    {
        return m_connected && ::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    bool waitEnd()
    {
        return TestKit::waitUntil([this] { return read() != End::Open; }, std::chrono::seconds(5));
    }
    bool waitAnswer(qsizetype bytes)
    {
        return TestKit::waitUntil([this, bytes] { return read() != End::Open || m_answer.size() >= bytes; });
    }
    QByteArray answer() const { return m_answer; }
    End end() const { return m_end; }
    int descriptor() const { return m_socket; }
    quint16 localPort() const
    {
        sockaddr_in at{};
        socklen_t size = sizeof(at);
        return ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&at), &size) == 0 ? ntohs(at.sin_port) : 0;
    }

private:
    End read()
    {
        char bytes[64 * 1024];
        while (m_end == End::Open) {
            const ssize_t got = ::recv(m_socket, bytes, sizeof(bytes), MSG_DONTWAIT);
            if (got > 0)
                m_answer.append(bytes, got);
            else if (got == 0)
                m_end = End::Closed;
            else if (errno == ECONNRESET)
                m_end = End::Reset;
            else
                break;
        }
        return m_end;
    }

    int m_socket;
    bool m_connected = false;
    QByteArray m_answer;
    End m_end = End::Open;
};

// Whether this process has a file in `folder` open (a file of no name
// there reads as `#number (deleted)`).
bool holdsAFileIn(const QString &folder)
{
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(), [&](const QString &entry) {
        char target[4096];
        const ssize_t size = ::readlink(("/proc/self/fd/" + entry.toLatin1()).constData(), target, sizeof(target) - 1);
        return size > 0 && QByteArrayView(target, size).startsWith(prefix);
    });
}

struct FramingCase {
    const char *name;
    QByteArray answer; // what the server sends, its connection kept open
    QByteArray client; // what the client gets; empty: a 502
    QByteArray method = "GET";
    bool serverCloses = false;
};

TEST_F(PagesProxyFraming, TheClientGetsOneFramedAnswerOrA502AndIsClosedAfterIt)
{
    const QByteArray page = "<html><title>page</title></html>";
    const QByteArray pageLength = QByteArray::number(page.size());
    const QByteArray status = "HTTP/1.1 200 OK\r\nX: ", end = "\r\nContent-Length: 8\r\n\r\n";
    const QByteArray headOver =
        status + QByteArray(http::AnswerFramer::kMaxHeadBytes + 64 - status.size() - end.size(), 'x') + end;
    const FramingCase cases[] = {
        {.name = "StatusLineInLowerCase",
         .answer = "http/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = {}},
        {.name = "StatusLineAfterALineEnd", .answer = "\r\n" + kSmuggled, .client = {}},
        {.name = "ABodyWithNoHead", .answer = "<html><title>smuggled</title></html>", .client = {}},
        {.name = "TheSecondVersionsPreface", .answer = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", .client = {}},
        {.name = "ALoneCarriageReturn",
         .answer = "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 0\r\n\r\n" + kSmuggled,
         .client = {}},
        {.name = "BareLineFeedsThroughout",
         .answer = "HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: " + pageLength + "\n\n" + page,
         .client =
             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + pageLength + "\r\n" + kClose + page},
        {.name = "ABareLineFeedHeadBeforeAChunkedAnswer",
         .answer = "HTTP/1.1 200 OK\nContent-Length: 0\n\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "8\r\nsmuggled\r\n0\r\n\r\n",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kClose},
        {.name = "ALengthAndBytesPastIt",
         .answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + kClose + "hello"},
        {.name = "TwoLengths",
         .answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 46\r\n\r\nhello" + kSmuggled,
         .client = {}},
        {.name = "ALengthBesideChunked",
         .answer = "HTTP/1.1 200 OK\r\nContent-Length: 46\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kSmuggled,
         .client = {}},
        {.name = "ChunkedAndAnAnswerBehindIt",
         .answer =
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + kClose + "5\r\nhello\r\n0\r\n\r\n"},
        {.name = "NoContentWithABody",
         .answer = "HTTP/1.1 204 No Content\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = "HTTP/1.1 204 No Content\r\nContent-Length: 8\r\n" + kClose},
        {.name = "NotModifiedWithABody",
         .answer = "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n" + kSmuggled,
         .client = "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n" + kClose},
        {.name = "TheAnswerToHeadWithABody",
         .answer = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n" + kClose,
         .method = "HEAD"},
        {.name = "InterimAnswersBeforeTheFinalOne",
         .answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + kSmuggled,
         .client =
             "HTTP/1.1 100 Continue\r\n" + kClose + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + kClose + "hello"},
        {.name = "ASwitchOfProtocols",
         .answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + kSmuggled,
         .client = {}},
        // Just over: the read that crosses the bound brings the head's end.
        {.name = "AHeadLargerThanTheBound", .answer = headOver + "smuggled", .client = {}},
        {.name = "NoLengthUntilTheServerCloses",
         .answer = "HTTP/1.0 200 OK\r\n\r\nall " + kSmuggled,
         .client = "HTTP/1.0 200 OK\r\n" + kClose + "all " + kSmuggled,
         .serverCloses = true},
        {.name = "NoAnswerBeforeTheServerCloses", .answer = "", .client = {}, .serverCloses = true},
        // A last coding other than chunked: the body runs until the close.
        {.name = "AnotherCodingUntilTheServerCloses",
         .answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nall " + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n" + kClose + "all " + kSmuggled,
         .serverCloses = true},
        {.name = "AnotherCodingAfterChunkedUntilTheServerCloses",
         .answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n8\r\nall\r\n0\r\n\r\n",
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n" + kClose + "8\r\nall\r\n0\r\n\r\n",
         .serverCloses = true},
    };
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = '/' + QByteArray(c.name);
        server.script(path, c.answer, c.serverCloses);
        ProxyPeer peer(proxyPort);
        peer.send(request(c.method, path));
        // By the proxy, while the server keeps its side open.
        ASSERT_TRUE(peer.waitClosed()) << peer.answer().left(200).toStdString();
        if (c.client.isEmpty()) {
            EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 502 ")) << peer.answer().left(200).toStdString();
            EXPECT_FALSE(peer.answer().contains("smuggled"));
        } else {
            EXPECT_EQ(peer.answer(), c.client);
        }
    }
}

// Each answer as the server sends it in one read, and in two: the second
// once the proxy has read the first and passed what it could of it. A legal
// shape reaches the client re-framed either way. A broken one is a 502 and a
// closed connection while the client has had no final head of it, wherever
// in the reads the fault is found (after interim heads too); once the client
// has the head (the fault is in the second read), the connection is reset.
TEST_F(PagesProxyFraming, LegalShapesPassAndBrokenOnesAreToldInEveryRead)
{
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const QByteArray status = "HTTP/1.1 200 OK\r\nX: ";
    const QByteArray large = status + QByteArray(http::AnswerFramer::kMaxHeadBytes / 2, 'x') + "\r\n";
    const struct {
        const char *name;
        QByteArray first, second; // the server's two reads
        QByteArray client;        // what the client gets; empty: a 502
        // Broken after the head: what the client has of the first read
        // before the reset.
        QByteArray passed = {};
    } cases[] = {
        {.name = "AFoldedLine",
         .first = "HTTP/1.1 200 OK\r\nX: a\r\n",
         .second = " b\r\nContent-Length: 2\r\n\r\nok" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nX: a b\r\nContent-Length: 2\r\n" + kClose + "ok"},
        {.name = "ALengthList",
         .first = "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\n",
         .second = "ok" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok"},
        {.name = "ABlankBeforeTheColon",
         .first = "HTTP/1.1 200 OK\r\nContent-Length :",
         .second = " 2\r\n\r\nok" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok"},
        {.name = "AnotherCodingBeforeChunked",
         .first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n",
         .second = "ok\r\n0\r\n\r\n" + kSmuggled,
         .client = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n" + kClose + "2\r\nok\r\n0\r\n\r\n"},
        {.name = "ChunkedAndAnEmptyListElement",
         .first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n",
         .second = "2\r\nok\r\n0\r\n\r\n" + kSmuggled,
         .client = chunkedHead + kClose + "2\r\nok\r\n0\r\n\r\n"},
        {.name = "AListOfTwoLengths",
         .first = "HTTP/1.1 200 OK\r\nContent-Length: 2, 8\r\n",
         .second = "\r\noksmuggled",
         .client = {}},
        {.name = "ChunkedTwiceBeforeAnotherCoding",
         .first = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked, gzip\r\n",
         .second = "\r\n8\r\nsmuggled\r\n0\r\n\r\n",
         .client = {}},
        {.name = "AFoldedLineAfterTheStatusLine",
         .first = "HTTP/1.1 200 OK\r\n",
         .second = " Content-Length: 8\r\n\r\nsmuggled",
         .client = {}},
        {.name = "MoreInterimAnswersThanTheBound",
         .first = interim.repeated(http::AnswerFramer::kMaxInterimHeads),
         .second = interim + "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled",
         .client = {}},
        {.name = "HeadsTogetherOverTheBound",
         .first =
             "HTTP/1.1 103 Early Hints\r\nX: " + QByteArray(http::AnswerFramer::kMaxHeadBytes / 2, 'x') + "\r\n\r\n",
         .second = large + "Content-Length: 8\r\n\r\nsmuggled",
         .client = {}},
        {.name = "AChunkOneLongerThanItsData",
         .first = chunkedHead + "\r\n",
         .second = "8\r\nsmuggle\r\n0\r\n\r\n",
         .client = {},
         .passed = chunkedHead + kClose},
        {.name = "AChunkSizeThatIsNoNumber",
         .first = chunkedHead + "\r\n2\r\nok\r\n",
         .second = "smuggled\r\n",
         .client = {},
         .passed = chunkedHead + kClose + "2\r\nok\r\n"},
        {.name = "AChunkLongerThanItsSize",
         .first = chunkedHead + "\r\n2\r\n",
         .second = "oksmuggled\r\n0\r\n\r\n",
         .client = {},
         .passed = chunkedHead + kClose + "2\r\n"},
        {.name = "ATrailerLineThatIsNoField",
         .first = chunkedHead + "\r\n2\r\nok\r\n0\r\n",
         .second = "smuggled\r\n\r\n",
         .client = {},
         .passed = chunkedHead + kClose + "2\r\nok\r\n"},
    };
    for (const auto &c : cases) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? ", in two reads" : ", in one read"));
            const QByteArray path = '/' + QByteArray(c.name) + (split ? "-split" : "");
            server.script(path, split ? c.first : c.first + c.second);
            const qsizetype connection = server.connections();
            RawPeer peer(proxyPort);
            ASSERT_TRUE(peer.send(request("GET", path)));
            if (split) {
                // The server has had the request and sent the first read, the
                // proxy has read it, and the client has what it passed of it.
                // (An accepted connection alone is not enough: the second read
                // would then go out before the first.)
                ASSERT_TRUE(TestKit::waitUntil([&] {
                    const QList<quint16> ports = server.peerPorts();
                    return ports.size() > connection && server.received()[connection].contains("\r\n\r\n") &&
                           server.flushed() && TestKit::unreadBytes(ports[connection], server.port()) == 0;
                }));
                ASSERT_TRUE(peer.waitAnswer(c.passed.size()));
                server.sendOnEveryOpenConnection(c.second);
            }
            ASSERT_TRUE(peer.waitEnd()) << peer.answer().left(200).toStdString();
            const QByteArray answer = peer.answer();
            if (!c.client.isEmpty()) {
                EXPECT_EQ(answer, c.client);
                EXPECT_EQ(peer.end(), RawPeer::End::Closed);
            } else if (split && !c.passed.isEmpty()) {
                EXPECT_EQ(answer, c.passed);
                EXPECT_EQ(peer.end(), RawPeer::End::Reset);
            } else {
                // After the interim heads that passed in reads before the fault's.
                const qsizetype refusal = answer.indexOf("HTTP/1.1 502 ");
                EXPECT_TRUE(refusal == 0 || (refusal > 0 && answer.left(refusal).count("HTTP/1.1 1") ==
                                                                answer.left(refusal).count("\r\n\r\n")))
                    << answer.left(200).toStdString();
                EXPECT_FALSE(answer.contains("smuggled")) << answer.left(200).toStdString();
                EXPECT_EQ(peer.end(), RawPeer::End::Closed);
            }
        }
    }
}

// A request body whose end the proxy cannot tell is refused before any
// server is reached: a server that took another end would read the rest as
// a request of the page's, with its cookie.
TEST_F(PagesProxyFraming, ARequestBodyWithoutOneLengthIsRefusedBeforeAnyServer)
{
    const QByteArray smuggled =
        "GET " + url("/secret") + " HTTP/1.1\r\nHost: node\r\nCookie: nodesession=SECRET42\r\n\r\n";
    const struct {
        const char *name;
        QByteArray fields;
        QByteArray body;
    } cases[] = {
        {.name = "chunked", .fields = "Transfer-Encoding: chunked\r\n", .body = "5\r\nhello\r\n0\r\n\r\n" + smuggled},
        {.name = "two lengths",
         .fields = "Content-Length: 5\r\nContent-Length: " + QByteArray::number(5 + smuggled.size()) + "\r\n",
         .body = "hello" + smuggled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProxyPeer peer(proxyPort);
        peer.send(request("POST", "/form", c.fields) + c.body);
        ASSERT_TRUE(peer.waitClosed());
        EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 411 ")) << peer.answer().toStdString();
    }
    EXPECT_EQ(server.connections(), 0);
}

// A request head outside the grammar is a 400 and a closed connection
// before any server is reached: a server that read it otherwise would take
// another request, or another length, than the proxy did.
TEST_F(PagesProxyFraming, ARequestHeadOutsideTheGrammarIsA400BeforeAnyServer)
{
    const struct {
        const char *name;
        QByteArray fields;
    } cases[] = {
        {.name = "a blank before a colon", .fields = "Content-Length : 8\r\n"},
        {.name = "a tab before a colon", .fields = "Cookie\t: nodesession=SECRET42\r\n"},
        {.name = "a folded line", .fields = "X-A: a\r\n b\r\n"},
        {.name = "a lone CR", .fields = "X-A: a\rContent-Length: 8\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProxyPeer peer(proxyPort);
        peer.send(request("POST", "/form", c.fields) + "smuggled");
        ASSERT_TRUE(peer.waitClosed());
        EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 400 ")) << peer.answer().toStdString();
    }
    EXPECT_EQ(server.connections(), 0);
}

// A body is passed as far as its length and no further, and only once it is
// whole: what the client sends after it, while the server still holds its
// answer, never reaches the server.
TEST_F(PagesProxyFraming, AServerGetsTheRequestsOwnBodyAndNothingAfterIt)
{
    server.script("/form", {}); // held until the test answers
    ProxyPeer peer(proxyPort);
    ASSERT_TRUE(peer.waitConnected());
    peer.send(request("POST", "/form", "Content-Length: 10\r\n") + "hello");
    // The proxy has read the half body, and holds it.
    ASSERT_TRUE(TestKit::waitUntil([&] { return TestKit::unreadBytes(proxyPort, peer.socket().localPort()) == 0; }));
    TestKit::processEvents();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(TestKit::listenQueue(server.port()), 0);
    peer.send("world" + request("GET", "/secret", "Cookie: nodesession=SECRET42\r\n"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return server.received().value(0).contains("world"); }));
    server.sendOnEveryOpenConnection("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(peer.waitClosed());
    EXPECT_EQ(peer.answer(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.received().value(0), "POST /form HTTP/1.1\r\nHost: " + kNode +
                                              "\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhelloworld");
}

// A body larger than the proxy holds in memory reaches the server whole, in
// its order, and the answer the client.
TEST_F(PagesProxyFraming, ALargeBodyReachesTheServerWhole)
{
    server.script("/upload", {}); // answered once the body has come
    QByteArray body(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char('a' + (i * 7919) % 26);
    RawPeer peer(proxyPort);
    ASSERT_TRUE(
        peer.send(request("POST", "/upload", "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body));
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return server.received().value(0).endsWith(body); }, std::chrono::seconds(30)));
    server.sendOnEveryOpenConnection("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(peer.waitEnd());
    EXPECT_EQ(peer.answer(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kClose + "ok");
    const QByteArray received = server.received().value(0);
    EXPECT_EQ(received.size() - received.indexOf("\r\n\r\n") - 4, body.size());
    EXPECT_EQ(server.connections(), 1);
}

// Qt's socket closes a connection whose client ends its side, so no answer
// could reach a client that half-closes after its request: it is refused at
// once, its request dropped, and the log says why; no server was asked,
// whatever the size of its body (held in memory, and beyond that in a file).
// The end comes at each step towards the server (the proxy's thread held
// there): before the server's connection is made, and once it is made,
// before its first byte; behind bytes the proxy has not read, too.
TEST_F(PagesProxyFraming, AClientThatHalfClosesAfterItsRequestIsRefusedAtOnceAndTheLogSaysWhy)
{
    using Step = KZWebTunnelProxy::RequestStep;
    const TestKit::LogCapture log;
    server.script("/half", {}); // never answered
    const struct {
        qsizetype body;
        Step endsAt;
        qsizetype after = 0; // bytes sent before the end, left unread by the proxy
    } cases[] = {
        {.body = 0, .endsAt = Step::Connecting},
        {.body = 1024 * 1024, .endsAt = Step::Connecting},
        {.body = 3 * 1024 * 1024, .endsAt = Step::Connecting},
        {.body = 0, .endsAt = Step::Connecting, .after = 4096},
        {.body = 0, .endsAt = Step::Connected},
        {.body = 3 * 1024 * 1024, .endsAt = Step::Connected, .after = 4096},
    };
    int told = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.body) + " bytes, step " + std::to_string(int(c.endsAt)) + ", " +
                     std::to_string(c.after) + " after");
        const qsizetype connections = server.connections();
        {
            struct Steps {
                QSemaphore reached, ended;
            };
            const auto steps = std::make_shared<Steps>();
            const TestKit::ScopedOverride hold = TestKit::replaceUntilDefault(
                &KZWebTunnelProxy::setRequestHook, std::function<void(Step)>([steps, at = c.endsAt](Step step) {
                    if (step != at)
                        return;
                    steps->reached.release();
                    steps->ended.tryAcquire(1, 10 * 1000);
                }));
            RawPeer peer(proxyPort);
            const QByteArray fields = c.body ? "Content-Length: " + QByteArray::number(c.body) + "\r\n" : QByteArray();
            // A body larger than the socket's buffers goes beside the proxy's reads.
            std::thread sender(
                [&] { peer.send(request(c.body ? "POST" : "GET", "/half", fields) + QByteArray(c.body, 'b')); });
            const bool reached = steps->reached.tryAcquire(1, 10 * 1000);
            sender.join();
            ASSERT_TRUE(reached);
            // Beyond its first MiB a body is held in a file of no name.
            EXPECT_EQ(holdsAFileIn(AppPaths::tmp()), c.body >= 1024 * 1024);
            ASSERT_TRUE(peer.send(QByteArray(c.after, 'x')));
            ASSERT_EQ(::shutdown(peer.descriptor(), SHUT_WR), 0);
            // The proxy's side has had the end.
            const bool arrived = TestKit::waitUntil(
                [&] { return TestKit::connectionState(proxyPort, peer.localPort()) == TCP_CLOSE_WAIT; });
            steps->ended.release();
            ASSERT_TRUE(arrived);
            ASSERT_TRUE(peer.waitEnd());
            EXPECT_TRUE(peer.answer().isEmpty()) << peer.answer().left(200).toStdString();
        }
        const auto said = [&] { return QString::fromStdString(log.text()).count(QLatin1String("ended its side")); };
        ASSERT_TRUE(TestKit::waitUntil([&] { return said() > told; })) << log.text();
        EXPECT_EQ(said(), ++told) << log.text();
        // A connection the proxy made before it refused is in the queue by now.
        ASSERT_TRUE(TestKit::waitUntil([&] { return TestKit::listenQueue(server.port()) == 0; }));
        TestKit::processEvents();
        // Not a byte reached the server; only at the last step was its
        // connection made.
        EXPECT_EQ(server.connections(), connections + (c.endsAt == Step::Connected ? 1 : 0));
        for (const QByteArray &received : server.received())
            EXPECT_TRUE(received.isEmpty()) << received.left(200).toStdString();
    }
}

} // namespace
