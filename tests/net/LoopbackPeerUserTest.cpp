// Whose is a loopback connection: the kernel's socket table tells, by
// sock_diag and by /proc/net, for this process's user and for another one,
// over IPv4 and IPv6; a connection closed or reset by its client before it
// is looked at is nobody's.

#include "OtherUserPeers.h"
#include "TestKit.h"

#include "LoopbackPeerUser.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <set>

namespace {

using PeerKind = LoopbackPeerUser::Result::Kind;
using TestKit::OtherUserPeers;

// A listener on 127.0.0.1, a port the system chose, and its address; -1
// when one cannot be had.
int listenOnLoopback(int backlog, sockaddr_storage *address)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *address = OtherUserPeers::loopbackV4(0);
    socklen_t size = sizeof(sockaddr_in);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(address), size) != 0 ||
        listen(listener, backlog) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(address), &size) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    return listener;
}

struct PeerLookupWay {
    const char *name;
    std::function<LoopbackPeerUser::Result(LoopbackPeerUser &, int)> ask;
};

const PeerLookupWay kPeerLookupWays[] = {
    {.name = "sock_diag", .ask = [](LoopbackPeerUser &peers, int s) { return peers.bySockDiag(s); }},
    {.name = "/proc/net", .ask = [](LoopbackPeerUser &, int s) { return LoopbackPeerUser::byProcNet(s); }},
    {.name = "either", .ask = [](LoopbackPeerUser &peers, int s) { return peers.of(s); }},
    {.name = "/proc/net kept open",
     .ask =
         [](LoopbackPeerUser &peers, int s) {
             LoopbackPeerUser::Ends ends;
             if (!LoopbackPeerUser::endsOf(s, ends))
                 return LoopbackPeerUser::Result{.kind = PeerKind::Gone};
             return peers.byOpenProcNet({ends}).front();
         }},
};

struct PeerFamily {
    const char *name;
    QHostAddress listen;
    sockaddr_storage (*to)(quint16);
};

const PeerFamily kPeerFamilies[] = {
    {.name = "IPv4", .listen = QHostAddress(QHostAddress::LocalHost), .to = &OtherUserPeers::loopbackV4},
    {.name = "IPv6", .listen = QHostAddress(QHostAddress::LocalHostIPv6), .to = &OtherUserPeers::loopbackV6},
    // An IPv4 listener reached by dual-stack IPv6 sockets: the kernel's
    // tables name their ends in the v4-mapped form.
    {.name = "IPv4 from IPv6 sockets",
     .listen = QHostAddress(QHostAddress::LocalHost),
     .to = &OtherUserPeers::loopbackV4Mapped},
};

// A connection made with a socket of the system's own (Qt may take a
// v4-mapped address for an IPv4 one); closed with the object.
struct RawConnection {
    explicit RawConnection(const sockaddr_storage &to) : descriptor(socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const socklen_t size = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr *>(&to), size) != 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    ~RawConnection()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    int descriptor;
};

// The next connection the server takes.
std::unique_ptr<QTcpSocket> nextAccepted(QTcpServer &server)
{
    if (!TestKit::waitUntil([&] { return server.hasPendingConnections(); }))
        return {};
    return std::unique_ptr<QTcpSocket>(server.nextPendingConnection());
}

TEST(LoopbackPeerUser, TheKernelTellsWhoseEachConnectionIs)
{
    ASSERT_TRUE(OtherUserPeers::possible()) << "another user's connection needs root to drop to nobody";
    ASSERT_NE(geteuid(), OtherUserPeers::kNobody);
    LoopbackPeerUser peers;
    for (const PeerFamily &family : kPeerFamilies) {
        SCOPED_TRACE(family.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(family.listen, 0)) << server.errorString().toStdString();

        const RawConnection mine(family.to(server.serverPort()));
        ASSERT_GE(mine.descriptor, 0);
        const auto ours = nextAccepted(server);
        ASSERT_TRUE(ours);

        const OtherUserPeers other(family.to(server.serverPort()), OtherUserPeers::Mode::Hold, 1);
        ASSERT_TRUE(other.started());
        const auto theirs = nextAccepted(server);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(other.failed(), 0);

        for (const PeerLookupWay &way : kPeerLookupWays) {
            SCOPED_TRACE(way.name);
            const LoopbackPeerUser::Result own = way.ask(peers, int(ours->socketDescriptor()));
            EXPECT_EQ(own.kind, PeerKind::Known);
            EXPECT_EQ(own.user, geteuid());
            const LoopbackPeerUser::Result another = way.ask(peers, int(theirs->socketDescriptor()));
            EXPECT_EQ(another.kind, PeerKind::Known);
            EXPECT_EQ(another.user, OtherUserPeers::kNobody);
            // Not the server's own sockets: the listener's user is ours.
            EXPECT_NE(way.ask(peers, int(server.socketDescriptor())).kind, PeerKind::Known);
        }

        // Closed by its client before anyone looked: the kernel keeps it
        // for a while, as root's.
        QTcpSocket closed;
        closed.connectToHost(family.listen, server.serverPort());
        const auto left = nextAccepted(server);
        ASSERT_TRUE(left);
        // Held here: Qt closes its own once it sees the end.
        const int held = dup(int(left->socketDescriptor()));
        ASSERT_GE(held, 0);
        closed.close();
        ASSERT_TRUE(TestKit::waitUntil([&] { return left->state() == QAbstractSocket::UnconnectedState; }));
        for (const PeerLookupWay &way : kPeerLookupWays) {
            SCOPED_TRACE(way.name);
            EXPECT_EQ(way.ask(peers, held).kind, PeerKind::Gone);
        }
        close(held);

        // Reset by its client before anyone looked.
        const sockaddr_storage to = family.to(server.serverPort());
        const int reset = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(reset, 0);
        ASSERT_EQ(connect(reset, reinterpret_cast<const sockaddr *>(&to),
                          to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)),
                  0);
        const auto gone = nextAccepted(server);
        ASSERT_TRUE(gone);
        const int kept = dup(int(gone->socketDescriptor()));
        ASSERT_GE(kept, 0);
        const linger now{.l_onoff = 1, .l_linger = 0};
        setsockopt(reset, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        close(reset);
        for (const PeerLookupWay &way : kPeerLookupWays) {
            SCOPED_TRACE(way.name);
            EXPECT_EQ(way.ask(peers, kept).kind, PeerKind::Gone);
        }
        close(kept);
    }
}

// Asked for many connections at once (more than one message of questions
// holds), each way answers each connection as it does alone: the app's
// user's, another user's, and one its client closed, mixed.
TEST(LoopbackPeerUser, ABatchIsAnsweredForEachConnection)
{
    ASSERT_TRUE(OtherUserPeers::possible()) << "another user's connection needs root to drop to nobody";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    server.setMaxPendingConnections(1000);
    constexpr int kEach = 80;
    std::vector<std::unique_ptr<QTcpSocket>> mine;
    std::set<quint16> minePorts;
    for (int i = 0; i < kEach; ++i) {
        mine.push_back(std::make_unique<QTcpSocket>());
        mine.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    ASSERT_TRUE(TestKit::waitUntil([&] {
        return std::all_of(mine.cbegin(), mine.cend(),
                           [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    }));
    for (const auto &socket : mine)
        minePorts.insert(socket->localPort());
    const OtherUserPeers other(OtherUserPeers::loopbackV4(server.serverPort()), OtherUserPeers::Mode::Hold, kEach);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(TestKit::waitUntil([&] { return other.connected() == kEach || other.failed(); }));
    QTcpSocket closing;
    closing.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(TestKit::waitUntil([&] { return closing.state() == QAbstractSocket::ConnectedState; }));
    const quint16 closedPort = closing.localPort();

    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    ASSERT_TRUE(TestKit::waitUntil([&] {
        while (QTcpSocket *next = server.nextPendingConnection())
            accepted.emplace_back(next);
        return accepted.size() == size_t(2 * kEach + 1);
    })) << accepted.size();
    std::vector<LoopbackPeerUser::Ends> ends(accepted.size());
    std::vector<int> held; // the closed one's, which Qt lets go once it sees the end
    std::vector<LoopbackPeerUser::Result> expected;
    for (size_t i = 0; i < accepted.size(); ++i) {
        ASSERT_TRUE(LoopbackPeerUser::endsOf(int(accepted[i]->socketDescriptor()), ends[i]));
        const quint16 port = accepted[i]->peerPort();
        if (port == closedPort) {
            held.push_back(dup(int(accepted[i]->socketDescriptor())));
            expected.push_back({.kind = PeerKind::Gone});
        } else if (minePorts.count(port)) {
            expected.push_back({.kind = PeerKind::Known, .user = geteuid()});
        } else {
            expected.push_back({.kind = PeerKind::Known, .user = OtherUserPeers::kNobody});
        }
    }
    closing.close();
    ASSERT_TRUE(TestKit::waitUntil([&] { return LoopbackPeerUser::byProcNet(held.front()).kind == PeerKind::Gone; }));

    LoopbackPeerUser peers;
    const std::pair<const char *, std::function<std::vector<LoopbackPeerUser::Result>()>> ways[] = {
        {"sock_diag", [&] { return peers.bySockDiag(ends); }},
        {"/proc/net", [&] { return LoopbackPeerUser::byProcNet(ends); }},
        {"either", [&] { return peers.of(ends); }},
    };
    for (const auto &[name, ask] : ways) {
        SCOPED_TRACE(name);
        const std::vector<LoopbackPeerUser::Result> found = ask();
        ASSERT_EQ(found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(found[i].kind, expected[i].kind);
            if (expected[i].kind == PeerKind::Known) {
                EXPECT_EQ(found[i].user, expected[i].user);
            }
        }
    }
    for (int descriptor : held)
        close(descriptor);
}

// Where the kernel answers no sock_diag question (here: no socket could be
// made for one), the same answers come from /proc/net.
TEST(LoopbackPeerUser, WithoutSockDiagTheProcTableAnswers)
{
    ASSERT_TRUE(OtherUserPeers::possible()) << "another user's connection needs root to drop to nobody";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const OtherUserPeers other(OtherUserPeers::loopbackV4(server.serverPort()), OtherUserPeers::Mode::Hold, 1);
    ASSERT_TRUE(other.started());
    const auto theirs = nextAccepted(server);
    ASSERT_TRUE(theirs);

    // No descriptor is free while it is made.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit none{.rlim_cur = rlim_t(lowestFree), .rlim_max = files.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    LoopbackPeerUser peers;
    setrlimit(RLIMIT_NOFILE, &files);

    EXPECT_EQ(peers.bySockDiag(int(theirs->socketDescriptor())).kind, PeerKind::Unknowable);
    const LoopbackPeerUser::Result found = peers.of(int(theirs->socketDescriptor()));
    EXPECT_EQ(found.kind, PeerKind::Known);
    EXPECT_EQ(found.user, OtherUserPeers::kNobody);
}

// A lookup in /proc/net reads no further than its answers need: a
// connection is found with the reads that reach its line, not with the
// walk to the table's end, and tcp6 is not read for an IPv4 connection tcp
// named. Counted by the reads, not by the clock; in a network namespace of
// its own, whose table holds the test's connections alone.
TEST(LoopbackPeerUser, AProcTableIsReadNoFurtherThanItsAnswersNeed)
{
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a network namespace of its own needs root";
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                       QStringLiteral("lo"), QStringLiteral("up")}),
              0);
    sockaddr_storage address;
    const int listener = listenOnLoopback(4096, &address);
    ASSERT_GE(listener, 0);
    // Both ends of each: twice as many lines, some 100 pages.
    constexpr int kConnections = 1500;
    std::vector<std::unique_ptr<RawConnection>> clients;
    std::vector<int> accepted;
    std::map<quint16, LoopbackPeerUser::Ends> byClientPort;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<RawConnection>(address));
        ASSERT_GE(clients.back()->descriptor, 0);
        LoopbackPeerUser::Ends ends;
        ends.local = address;
        socklen_t peerSize = sizeof(ends.peer);
        accepted.push_back(accept4(listener, reinterpret_cast<sockaddr *>(&ends.peer), &peerSize, SOCK_CLOEXEC));
        ASSERT_GE(accepted.back(), 0);
        byClientPort[ntohs(reinterpret_cast<const sockaddr_in &>(ends.peer).sin_port)] = ends;
    }
    // The connection whose client's line comes first, and where that line ends.
    QFile table(QStringLiteral("/proc/net/tcp"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray text = table.readAll();
    const QByteArray listenerEnd =
        ':' + QByteArray::number(ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port), 16).toUpper();
    std::optional<LoopbackPeerUser::Ends> first;
    qsizetype lineEnd = 0;
    for (qsizetype at = 0; at < text.size() && !first; at = lineEnd + 1) {
        lineEnd = text.indexOf('\n', at);
        if (lineEnd < 0)
            break;
        const QList<QByteArray> fields = text.mid(at, lineEnd - at).simplified().split(' ');
        if (fields.size() < 3 || !fields[2].endsWith(listenerEnd))
            continue;
        bool number = false;
        const auto client = byClientPort.find(quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUInt(&number, 16)));
        if (number && client != byClientPort.end())
            first = client->second;
    }
    ASSERT_TRUE(first.has_value());
    // The kernel hands out a page of lines a read, less only at the end.
    const std::uint64_t reaching = std::uint64_t(lineEnd) / 4096 + 1;

    const LoopbackPeerUser::TableReads before = LoopbackPeerUser::tableReads();
    const std::vector<LoopbackPeerUser::Result> found = LoopbackPeerUser::byProcNet({*first});
    const LoopbackPeerUser::TableReads early = LoopbackPeerUser::tableReads();
    ASSERT_EQ(found.front().kind, PeerKind::Known);
    EXPECT_EQ(found.front().user, geteuid());
    EXPECT_EQ(early.tcpWalks - before.tcpWalks, 1U);
    EXPECT_LE(early.tcpReads - before.tcpReads, reaching + 1);
    EXPECT_EQ(early.tcp6Walks, before.tcp6Walks);
    // One no table holds: both walked to their ends, far past that line.
    LoopbackPeerUser::Ends gone = *first;
    reinterpret_cast<sockaddr_in &>(gone.peer).sin_port = 0;
    EXPECT_EQ(LoopbackPeerUser::byProcNet({gone}).front().kind, PeerKind::Gone);
    const LoopbackPeerUser::TableReads whole = LoopbackPeerUser::tableReads();
    EXPECT_GE(whole.tcpReads - early.tcpReads, std::uint64_t(text.size()) / 4096);
    EXPECT_GT(whole.tcpReads - early.tcpReads, reaching + 10) << "the line comes too late in the table to tell";
    EXPECT_EQ(whole.tcp6Walks - early.tcp6Walks, 1U);
    for (const int descriptor : accepted)
        ::close(descriptor);
    ::close(listener);
}

// A read that learns a listener's queue names whose each connection still
// waiting there is (the app's user's, another user's, one whose client has
// closed), once, for the connection accepted with those ends; not one the
// listener had accepted by then (open, or closed on its side while its
// client holds on), nor one that came after the read.
TEST(LoopbackPeerUser, AReadNamesWhoWaitsInTheQueueOnce)
{
    ASSERT_TRUE(OtherUserPeers::possible()) << "another user's connection needs root to drop to nobody";
    sockaddr_storage address;
    const int listener = listenOnLoopback(64, &address);
    ASSERT_GE(listener, 0);
    const sockaddr_storage to = address;
    const auto acceptNext = [&](LoopbackPeerUser::Ends &ends) {
        ends.local = address;
        socklen_t peerSize = sizeof(ends.peer);
        return accept4(listener, reinterpret_cast<sockaddr *>(&ends.peer), &peerSize, SOCK_CLOEXEC);
    };
    const auto portOf = [](const sockaddr_storage &end) {
        return ntohs(reinterpret_cast<const sockaddr_in &>(end).sin_port);
    };
    const auto ownPort = [](int descriptor) {
        sockaddr_storage own{};
        socklen_t ownSize = sizeof(own);
        getsockname(descriptor, reinterpret_cast<sockaddr *>(&own), &ownSize);
        return ntohs(reinterpret_cast<const sockaddr_in &>(own).sin_port);
    };

    // Accepted before the read: one still open, one closed on this side.
    const RawConnection open(to);
    const RawConnection heldOn(to);
    LoopbackPeerUser::Ends openEnds, closedEnds;
    const int openTaken = acceptNext(openEnds);
    const int closedTaken = acceptNext(closedEnds);
    ASSERT_GE(openTaken, 0);
    ASSERT_GE(closedTaken, 0);
    close(closedTaken);

    std::vector<std::unique_ptr<RawConnection>> mine;
    std::set<quint16> minePorts;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(std::make_unique<RawConnection>(to));
        ASSERT_GE(mine.back()->descriptor, 0);
        minePorts.insert(ownPort(mine.back()->descriptor));
    }
    const OtherUserPeers other(to, OtherUserPeers::Mode::Hold, 3);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(TestKit::waitUntil([&] { return other.connected() == 3 || other.failed() > 0; }));
    auto closing = std::make_unique<RawConnection>(to);
    ASSERT_GE(closing->descriptor, 0);
    const quint16 closedPort = ownPort(closing->descriptor);
    closing.reset();

    LoopbackPeerUser peers;
    const std::vector<LoopbackPeerUser::Result> read = peers.byOpenProcNet({openEnds}, &address);
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(read.front().kind, PeerKind::Known);
    EXPECT_EQ(read.front().user, geteuid());
    EXPECT_FALSE(peers.takeQueued(openEnds));
    EXPECT_FALSE(peers.takeQueued(closedEnds));

    const RawConnection late(to);
    for (int i = 0; i < 7; ++i) {
        LoopbackPeerUser::Ends ends;
        const int taken = acceptNext(ends);
        ASSERT_GE(taken, 0);
        const quint16 port = portOf(ends.peer);
        SCOPED_TRACE(port);
        const std::optional<LoopbackPeerUser::Result> named = peers.takeQueued(ends);
        ASSERT_TRUE(named);
        if (port == closedPort) {
            EXPECT_EQ(named->kind, PeerKind::Gone);
        } else {
            EXPECT_EQ(named->kind, PeerKind::Known);
            EXPECT_EQ(named->user, minePorts.count(port) ? geteuid() : OtherUserPeers::kNobody);
        }
        EXPECT_FALSE(peers.takeQueued(ends)) << "named twice";
        close(taken);
    }
    LoopbackPeerUser::Ends lateEnds;
    const int lateTaken = acceptNext(lateEnds);
    ASSERT_GE(lateTaken, 0);
    EXPECT_EQ(portOf(lateEnds.peer), ownPort(late.descriptor));
    EXPECT_FALSE(peers.takeQueued(lateEnds));
    for (const int descriptor : {lateTaken, openTaken, listener})
        close(descriptor);
}

} // namespace
