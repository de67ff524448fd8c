// Requests for a node that asks for the secure connection: they reach the
// platform through the tunnel's local port, under the platform's own name,
// and wait for the tunnel rather than go around it. The node's address is a
// documentation address that nothing answers directly; a loopback forwarder
// stands in for the tunnel's local port.

#include "NetFixture.h"
#include "OtherUserPeers.h"
#include "OutsideServer.h"
#include "ProxyPeers.h"
#include "ReleaseTimes.h"
#include "ScopedOverride.h"

#include "KZTunnelRoute.h"
#include "KZWebTunnelProxy.h"
#include "LoopbackPeerUser.h"
#include "UserEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

namespace {

using TestKit::Forwarder;
using TestKit::ProxyPeer;
using testplatform::Answer;

const QString kTunnelNodeAddress = QStringLiteral("192.0.2.1");
const QString kTunnelLogin = QStringLiteral("extuser/userLoginV2.do");
const QString kTunnelAccounts = QStringLiteral("extuser/getAccountList.do");
const QString kTunnelPackage = QStringLiteral("/zurodirform-web/demo/package.zip");

class TunnelRoute : public PlatformTest {
protected:
    void SetUp() override
    {
        KZTunnelRoute::reset();
        if (certificateNamesTheNode())
            platform.setNodeAddress(kTunnelNodeAddress);
        PlatformTest::SetUp();
        nodePort = QString::number(platform.port());
        // Both nodes live on the address only the tunnel reaches.
        GlobalData &state = GlobalData::shareInstance();
        for (KZNodeDirectoryModel *node : {&state.currentNode, &state.qnServerCode}) {
            node->zurOdirUrl = nodeUrl(QLatin1String(testplatform::kServiceRoot));
            node->needSafeConnect = true;
            node->safeConnectAddress = QStringLiteral("127.0.0.1");
            node->safeConnectPort = QStringLiteral("1");
            node->appConnectAddress = kTunnelNodeAddress;
            node->appConnectPort = nodePort;
        }
        platform.setAnswer(servicePath(kTunnelLogin), Answer::envelope(QJsonObject{}));
        platform.setAnswer(servicePath(kTunnelAccounts), Answer::envelope(QJsonArray()));
        platform.setAnswer(kTunnelPackage, Answer::raw(200, "package bytes", "application/zip"));
    }
    void TearDown() override
    {
        GlobalData &state = GlobalData::shareInstance();
        state.currentNode.needSafeConnect = false;
        state.qnServerCode.needSafeConnect = false;
        KZTunnelRoute::reset();
        PlatformTest::TearDown();
    }

    virtual bool certificateNamesTheNode() const { return true; }
    QString nodeUrl(const QString &path) const
    {
        return QStringLiteral("https://%1:%2%3").arg(kTunnelNodeAddress).arg(platform.port()).arg(path);
    }

    // A download from the node's address, as the package and icon loaders send it.
    std::shared_ptr<std::optional<KZHttpResponse>> download(int idleTimeoutMs = 0)
    {
        auto result = std::make_shared<std::optional<KZHttpResponse>>();
        auto client = KZHttpClient::make<KZHttpClient>(QUrl(nodeUrl(QStringLiteral("/"))));
        QNetworkRequest request = client->requestWithPath(kTunnelPackage.mid(1));
        if (idleTimeoutMs > 0)
            request.setTransferTimeout(idleTimeoutMs);
        KZHttpClient::Handlers handlers;
        handlers.finished = [result](const KZHttpResponse &response) { *result = response; };
        client->send("GET", request, QByteArray(), std::move(handlers));
        return result;
    }

    QString nodePort;
};

TEST_F(TunnelRoute, PlatformRequestsAndDownloadsGoThroughTheForwardedPort)
{
    Forwarder tunnel(platform.port());
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.port());

    Outcome login;
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(kTunnelLogin, QJsonObject{{QStringLiteral("a"), 1}}, login.success(),
                                                  login.failure());
    Outcome accounts;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kTunnelAccounts, std::nullopt, accounts.success(), accounts.failure());
    const auto package = download();
    ASSERT_TRUE(login.wait());
    ASSERT_TRUE(accounts.wait());
    ASSERT_TRUE(TestKit::waitUntil([&] { return package->has_value(); }));

    EXPECT_EQ(login.successes(), 1) << login.error().value_or(KZHttpError{}).description.toStdString();
    EXPECT_EQ(accounts.successes(), 1) << accounts.error().value_or(KZHttpError{}).description.toStdString();
    ASSERT_FALSE((*package)->error) << (*package)->error->description.toStdString();
    EXPECT_EQ((*package)->body, QByteArray("package bytes"));
    EXPECT_GE(tunnel.connections(), 1);
    // The platform is addressed by its own name, and its signature holds.
    const QList<testplatform::RecordedRequest> received = platform.requests();
    ASSERT_EQ(received.size(), 3);
    for (const testplatform::RecordedRequest &request : received)
        EXPECT_EQ(request.header("Host"), QStringLiteral("%1:%2").arg(kTunnelNodeAddress, nodePort).toLatin1())
            << request.path.toStdString();
    EXPECT_TRUE(platform.requests(servicePath(kTunnelLogin)).value(0).signatureValid);
}

// A pinned platform whose certificate names 127.0.0.1 but not the node's
// address: being reached on 127.0.0.1 is no excuse.
class TunnelRouteForeignName : public TunnelRoute {
protected:
    bool certificateNamesTheNode() const override { return false; }
};

TEST_F(TunnelRouteForeignName, TheCertificateIsCheckedForThePlatformsName)
{
    Forwarder tunnel(platform.port());
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.port());

    const auto package = download();
    ASSERT_TRUE(TestKit::waitUntil([&] { return package->has_value(); }));
    ASSERT_TRUE((*package)->error.has_value());
    EXPECT_EQ((*package)->error->networkError, QNetworkReply::SslHandshakeFailedError)
        << (*package)->error->description.toStdString();
    EXPECT_TRUE((*package)->error->description.contains(QLatin1String("host name")))
        << (*package)->error->description.toStdString();
    EXPECT_EQ(tunnel.connections(), 1);
    EXPECT_TRUE(platform.requests().isEmpty());
}

TEST_F(TunnelRoute, WhileTheTunnelIsDownRequestsWaitAndNeverGoAround)
{
    Forwarder tunnel(platform.port());
    // Not up yet: the request waits for the port.
    const auto waiting = download();
    Outcome login;
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(kTunnelLogin, QJsonObject{{QStringLiteral("a"), 1}}, login.success(),
                                                  login.failure());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(waiting->has_value());
    EXPECT_EQ(login.calls(), 0);
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.port());
    ASSERT_TRUE(TestKit::waitUntil([&] { return waiting->has_value(); }));
    ASSERT_TRUE(login.wait());
    EXPECT_FALSE((*waiting)->error);
    EXPECT_EQ(login.successes(), 1);
    EXPECT_GE(tunnel.connections(), 1);

    // Down again: a request that waits out its idle time fails with the tunnel's reason.
    const QString reason = QStringLiteral("the secure connection is down (error 5001)");
    KZTunnelRoute::lostAll(reason);
    const int before = tunnel.connections();
    platform.clearRequests();
    const auto failed = download(200);
    ASSERT_TRUE(TestKit::waitUntil([&] { return failed->has_value(); }));
    ASSERT_TRUE((*failed)->error.has_value());
    EXPECT_EQ((*failed)->error->description, reason);
    EXPECT_EQ(tunnel.connections(), before);
    EXPECT_TRUE(platform.requests().isEmpty());
}

// The web engine's proxy carries a page of the node through the tunnel's
// port, once the tunnel has one; the page's own TLS session checks the
// platform's name end to end.
TEST_F(TunnelRoute, TheWebPagesProxyCarriesTheNodesPagesThroughTheTunnel)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    Forwarder tunnel(platform.port());
    QNetworkAccessManager engine;
    const auto [user, password] = KZWebTunnelProxy::credential();
    engine.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort, user, password));
    auto get = [&](const QUrl &url) {
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({platform.certificate()});
        request.setSslConfiguration(tls);
        return engine.get(request);
    };
    // Asked for before the tunnel is up: it waits for the port.
    QNetworkReply *page = get(QUrl(nodeUrl(kTunnelPackage)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->isFinished());
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.port());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->isFinished(); }));
    EXPECT_EQ(page->error(), QNetworkReply::NoError) << page->errorString().toStdString();
    EXPECT_EQ(page->readAll(), QByteArray("package bytes"));
    EXPECT_EQ(tunnel.connections(), 1);
    ASSERT_EQ(platform.requests().size(), 1);
    EXPECT_EQ(platform.requests()[0].header("Host"),
              QStringLiteral("%1:%2").arg(kTunnelNodeAddress, nodePort).toLatin1());
    EXPECT_FALSE(platform.requests()[0].hasHeader("Proxy-Authorization"));

    // An address on this machine that no tunnelled node owns is not the
    // proxy's: the engine reaches those itself.
    QNetworkReply *straight = get(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(nodePort, kTunnelPackage)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return straight->isFinished(); }));
    EXPECT_NE(straight->error(), QNetworkReply::NoError);
    EXPECT_EQ(tunnel.connections(), 1);
    EXPECT_EQ(platform.requests().size(), 1);
    delete page;
    delete straight;
}

// Sets the proxy's bounds for one test.
class ProxyLimits {
public:
    explicit ProxyLimits(const KZWebTunnelProxy::Limits &limits) { KZWebTunnelProxy::setLimits(limits); }
    ~ProxyLimits() { KZWebTunnelProxy::setLimits(m_saved); }
    ProxyLimits(const ProxyLimits &) = delete;
    ProxyLimits &operator=(const ProxyLimits &) = delete;

private:
    const KZWebTunnelProxy::Limits m_saved = KZWebTunnelProxy::limits();
};

QByteArray proxyAuthorization(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toLatin1().toBase64();
}

QByteArray rightAuthorization()
{
    const auto [user, password] = KZWebTunnelProxy::credential();
    return proxyAuthorization(user, password);
}

QByteArray requestHead(const QByteArray &line, const QByteArray &authorization)
{
    QByteArray head = line + " HTTP/1.1\r\nHost: example\r\n";
    if (!authorization.isEmpty())
        head += "Proxy-Authorization: " + authorization + "\r\n";
    return head + "\r\n";
}

// A service on this machine's loopback that counts who reaches it and what
// it is sent.
class LoopbackService : public QObject {
public:
    explicit LoopbackService(const QHostAddress &address = QHostAddress::LocalHost)
    {
        m_server.listen(address, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                ++m_connections;
                in->setParent(this);
                connect(in, &QTcpSocket::readyRead, this, [this, in] { m_received += in->readAll(); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    QByteArray received() const { return m_received; }

private:
    QTcpServer m_server;
    int m_connections = 0;
    QByteArray m_received;
};

// Carries bytes both ways back from the tunnel's port; counts its closed connections.
class EchoService : public QObject {
public:
    EchoService()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                in->setParent(this);
                connect(in, &QTcpSocket::readyRead, in, [in] { in->write(in->readAll()); });
                connect(in, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int closed() const { return m_closed; }

private:
    QTcpServer m_server;
    int m_closed = 0;
};

// Any local process can reach the proxy: without the run's password it
// carries nothing anywhere, and with it never to a service on this machine,
// named by address or by name.
TEST_F(TunnelRoute, ThePagesProxyServesOnlyWhoKnowsTheRunsPasswordAndNoLocalService)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    Forwarder tunnel(platform.port());
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.port());
    LoopbackService service;
    const QByteArray node = QStringLiteral("%1:%2").arg(kTunnelNodeAddress, nodePort).toLatin1();
    const QByteArray local = QByteArray::number(service.port());
    const auto [user, password] = KZWebTunnelProxy::credential();
    // Its last digit changed.
    const QChar last = password.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const QByteArray wrong = proxyAuthorization(user, password.left(password.size() - 1) + last);
    const QByteArray right = rightAuthorization();
    struct Case {
        QByteArray line;
        QByteArray authorization;
        QByteArray status;
    };
    const Case cases[] = {
        {.line = "CONNECT " + node, .authorization = {}, .status = "407"},
        {.line = "CONNECT " + node, .authorization = wrong, .status = "407"},
        {.line = "CONNECT " + node, .authorization = "Bearer " + right.mid(6), .status = "407"},
        {.line = "CONNECT 127.0.0.1:" + local, .authorization = {}, .status = "407"},
        {.line = "GET http://198.51.100.9/", .authorization = {}, .status = "407"},
        {.line = "GET http://198.51.100.9/", .authorization = wrong, .status = "407"},
        {.line = "CONNECT 127.0.0.1:" + local, .authorization = right, .status = "403"},
        {.line = "CONNECT 127.9.9.9:" + local, .authorization = right, .status = "403"},
        {.line = "CONNECT 0.0.0.0:" + local, .authorization = right, .status = "403"},
        {.line = "CONNECT [::1]:" + local, .authorization = right, .status = "403"},
        {.line = "CONNECT [::ffff:127.0.0.1]:" + local, .authorization = right, .status = "403"},
        {.line = "GET http://127.0.0.1:" + local + "/", .authorization = right, .status = "403"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString() + " / " + c.authorization.left(12).toStdString());
        ProxyPeer peer(proxyPort);
        peer.send(requestHead(c.line, c.authorization));
        ASSERT_TRUE(peer.waitClosed());
        EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 " + c.status + ' ')) << peer.answer().toStdString();
        if (c.status == "407") {
            EXPECT_TRUE(peer.answer().contains("\r\nProxy-Authenticate: Basic realm=")) << peer.answer().toStdString();
        }
    }
    // Refused before any connection was made.
    EXPECT_EQ(tunnel.connections(), 0);
    EXPECT_EQ(service.connections(), 0);

    // A name for this machine is found out before it is reached.
    for (const QByteArray &line : {"CONNECT localhost:" + local, "GET http://localhost:" + local + "/"}) {
        SCOPED_TRACE(line.toStdString());
        ProxyPeer named(proxyPort);
        named.send(requestHead(line, right));
        ASSERT_TRUE(named.waitClosed());
        EXPECT_TRUE(named.answer().startsWith("HTTP/1.1 403 ")) << named.answer().toStdString();
    }
    EXPECT_EQ(service.connections(), 0);

    // With the password, a tunnelled node's address is carried.
    ProxyPeer page(proxyPort);
    page.send(requestHead("CONNECT " + node, right));
    ASSERT_TRUE(page.waitAnswer("HTTP/1.1 200 Connection established\r\n\r\n"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return tunnel.connections() == 1; }));
    EXPECT_TRUE(platform.requests().isEmpty());

    // A plain request reaches the node without the proxy's password.
    LoopbackService reached;
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, reached.port());
    ProxyPeer plain(proxyPort);
    plain.send(requestHead("GET http://" + node + "/x", right));
    ASSERT_TRUE(TestKit::waitUntil([&] { return reached.received().contains("\r\n\r\n"); }));
    // The host the request names, not the one its Host field gave.
    EXPECT_TRUE(reached.received().startsWith("GET /x HTTP/1.1\r\nHost: " + node + "\r\n"))
        << reached.received().toStdString();
    EXPECT_FALSE(reached.received().contains("example")) << reached.received().toStdString();
    EXPECT_FALSE(reached.received().contains("Proxy-Authorization")) << reached.received().toStdString();
}

// A test that changes the network (an address, a veth pair) in a network
// namespace of its own: in the machine's, the change would end the loads
// other tests' web engines have under way (ERR_NETWORK_CHANGED).
class TunnelRouteOnItsOwnNetwork : public TunnelRoute {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestKit::OutsideServer::isolate()) << "a network namespace of its own needs root";
        TunnelRoute::SetUp();
    }
};

// Addresses this machine's interfaces carry beside loopback, added to the
// loopback interface of the test's own network for one test and taken away
// after it: documentation addresses that nothing else of this machine uses.
class OwnAddresses {
public:
    OwnAddresses()
    {
        for (const QString &address : kAddresses)
            // Replaced, not added: one left by a test that crashed is taken again.
            m_added +=
                QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("replace"), address,
                                                         QStringLiteral("dev"), QStringLiteral("lo")}) == 0;
    }
    ~OwnAddresses()
    {
        for (const QString &address : kAddresses)
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("del"), address,
                                                     QStringLiteral("dev"), QStringLiteral("lo")});
    }
    OwnAddresses(const OwnAddresses &) = delete;
    OwnAddresses &operator=(const OwnAddresses &) = delete;
    bool added() const { return m_added == int(std::size(kAddresses)); }

    static inline const QString kAddresses[] = {QStringLiteral("198.51.100.254/32"),
                                                QStringLiteral("fd00:6b7a::254/128")};

private:
    int m_added = 0;
};

// This machine's other addresses are refused like its loopback, also when
// they came after the proxy started, in every form a request names them.
TEST_F(TunnelRouteOnItsOwnNetwork, ThePagesProxyRefusesThisMachinesOwnAddresses)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    const OwnAddresses own;
    ASSERT_TRUE(own.added()) << "adding addresses to lo needs root and ip(8)";
    LoopbackService service(QHostAddress::Any);
    const QByteArray port = QByteArray::number(service.port());
    const QByteArray lines[] = {
        "CONNECT 198.51.100.254:" + port,
        "CONNECT [::ffff:198.51.100.254]:" + port,
        "CONNECT [fd00:6b7a::254]:" + port,
        "GET http://198.51.100.254:" + port + "/",
        "GET http://[fd00:6b7a::254]:" + port + "/",
    };
    for (const QByteArray &line : lines) {
        SCOPED_TRACE(line.toStdString());
        ProxyPeer peer(proxyPort);
        peer.send(requestHead(line, rightAuthorization()));
        ASSERT_TRUE(peer.waitClosed());
        EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 403 ")) << peer.answer().toStdString();
    }
    EXPECT_EQ(service.connections(), 0);
}

// A plain http request names an IPv6 host in brackets; it is carried like
// any other.
TEST_F(TunnelRoute, ThePagesProxyCarriesAPlainRequestToAnIPv6Address)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    const QString node = QStringLiteral("2001:db8::7");
    GlobalData::shareInstance().currentNode.appConnectAddress = node;
    const QUrl address(QStringLiteral("http://[%1]:%2/x").arg(node, nodePort));
    // Read on this thread for the proxy's.
    ASSERT_EQ(KZTunnelRoute::route(QNetworkRequest(address)).kind, KZTunnelRoute::Decision::Kind::Wait);
    LoopbackService reached;
    KZTunnelRoute::granted(node, nodePort, reached.port());
    ProxyPeer plain(proxyPort);
    plain.send(requestHead("GET " + address.toEncoded(), rightAuthorization()));
    ASSERT_TRUE(TestKit::waitUntil([&] { return reached.received().contains("\r\n\r\n"); }))
        << plain.answer().toStdString();
    EXPECT_TRUE(reached.received().startsWith("GET /x HTTP/1.1\r\nHost: [" + node.toLatin1() +
                                              "]:" + nodePort.toLatin1() + "\r\n"))
        << reached.received().toStdString();
}

// A server outside this machine that keeps its connection alive gets one
// request on it, without the password: the answer tells the client that the
// connection closes, and it is closed once the answer has passed. What the
// client sends after its request, after the answer or at once behind it, a
// tunnelled node's request with the node's cookie, never reaches that server.
TEST_F(TunnelRouteOnItsOwnNetwork, AServerThatKeepsItsConnectionAliveGetsOneRequestOnIt)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    const TestKit::OutsideServer outside;
    ASSERT_TRUE(TestKit::waitUntil([&] { return outside.listening() || outside.failed(); }));
    ASSERT_TRUE(outside.listening()) << "the outside server needs root and ip(8)";
    EchoService node;
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, node.port());
    const QByteArray first = requestHead("GET " + outside.url("/page"), rightAuthorization());
    const QByteArray second = "GET http://" + kTunnelNodeAddress.toLatin1() + ':' + nodePort.toLatin1() +
                              "/secret HTTP/1.1\r\nHost: node\r\nCookie: nodesession=SECRET42\r\n"
                              "Proxy-Authorization: " +
                              rightAuthorization() + "\r\n\r\n";
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "sent at once" : "sent after the answer");
        ProxyPeer peer(proxyPort);
        peer.send(atOnce ? first + second : first);
        ASSERT_TRUE(peer.waitAnswer(TestKit::OutsideServer::kTitle)) << peer.answer().toStdString();
        if (!atOnce)
            peer.send(second);
        ASSERT_TRUE(peer.waitClosed()) << peer.answer().toStdString();
        EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 200 OK\r\n")) << peer.answer().toStdString();
        EXPECT_TRUE(peer.answer().contains("\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n"))
            << peer.answer().toStdString();
        EXPECT_EQ(peer.answer().count("HTTP/1.1 "), 1) << peer.answer().toStdString();
    }
    EXPECT_EQ(outside.connections(), 2);
    EXPECT_EQ(outside.requests(), 2);
    EXPECT_EQ(outside.mostOnOneConnection(), 1);
    const QByteArray received = outside.received();
    for (const QByteArray &secret : {QByteArray("Proxy-Authorization"), QByteArray("SECRET42"), QByteArray("/secret"),
                                     rightAuthorization().mid(6)})
        EXPECT_FALSE(received.contains(secret)) << received.toStdString();
}

// Another user's connections are closed as they come and count against no
// bound: the app's own that wait for their heads stay.
TEST_F(TunnelRoute, AnotherUsersConnectionsAreClosedAtOnceAndCountForNothing)
{
    ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "another user's connections need root to drop to nobody";
    const ProxyLimits limits({.maxWaitingHeads = 8});
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    std::vector<std::unique_ptr<ProxyPeer>> mine;
    for (int i = 0; i < 8; ++i) {
        mine.push_back(std::make_unique<ProxyPeer>(proxyPort));
        ASSERT_TRUE(mine.back()->waitConnected());
    }
    const int theirs = 100;
    const TestKit::OtherUserPeers other(TestKit::OtherUserPeers::loopbackV4(proxyPort),
                                        TestKit::OtherUserPeers::Mode::Hold, theirs);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(TestKit::waitUntil([&] { return other.closedByPeer() == theirs || other.failed(); }))
        << other.closedByPeer() << " of " << theirs << " closed";
    EXPECT_EQ(other.connected(), theirs);
    TestKit::processEvents();
    for (const auto &peer : mine)
        EXPECT_FALSE(peer->closed());
}

// The listen queue is as long as the kernel allows (net.core.somaxconn), not
// Qt's default of 50: a burst of connections is not dropped before it can be
// told apart.
TEST_F(TunnelRoute, ThePagesProxyListensWithTheLongestQueueTheSystemAllows)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    const QByteArray allowed = limit.readAll().trimmed();
    QProcess listeners;
    // A listener's send queue column is its backlog.
    listeners.start(QStringLiteral("ss"), {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(proxyPort)});
    ASSERT_TRUE(listeners.waitForFinished()) << "ss(8) of iproute2";
    const QList<QByteArray> columns = listeners.readAllStandardOutput().simplified().split(' ');
    ASSERT_GE(columns.size(), 4) << listeners.readAllStandardError().toStdString();
    EXPECT_EQ(columns[2], allowed) << columns.join(' ').toStdString();
}

// The proxy listens on 127.0.0.1 alone: another address of this machine
// reaches no listener of it.
TEST_F(TunnelRoute, ThePagesProxyListensOnLoopbackAlone)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    QProcess listeners;
    listeners.start(QStringLiteral("ss"), {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(proxyPort)});
    ASSERT_TRUE(listeners.waitForFinished()) << "ss(8) of iproute2";
    const QList<QByteArray> lines = listeners.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    const QList<QByteArray> columns = lines.first().simplified().split(' ');
    ASSERT_GE(columns.size(), 4) << lines.first().toStdString();
    EXPECT_EQ(columns[3], "127.0.0.1:" + QByteArray::number(proxyPort));
}

// Where only /proc/net tells whose a connection is, a queue of another
// user's connections that filled while the proxy's thread stood still is
// told apart with a walk of the table or two, not one for each batch the
// proxy takes: the walk that learns the first batch's owners also names
// those still waiting. Counted by the walks, not by the clock.
TEST_F(TunnelRoute, AFullQueueIsToldApartWithAWalkOfTheProcTableOrTwo)
{
    ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "another user's connections need root to drop to nobody";
    constexpr int kWaiting = 2000; // eight of the proxy's batches
    const TestKit::ScopedOverride tables = TestKit::replace(
        &KZWebTunnelProxy::peerTables, &KZWebTunnelProxy::setPeerTables, KZWebTunnelProxy::PeerTables::ProcNetOnly);
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    // The proxy's thread held where it would accept until all wait.
    struct Hold {
        std::atomic<bool> armed{true};
        QSemaphore go;
    };
    const auto hold = std::make_shared<Hold>();
    const TestKit::ScopedOverride hook =
        TestKit::replaceUntilDefault(&KZWebTunnelProxy::setAcceptHook, std::function<void()>([hold] {
            if (hold->armed.exchange(false))
                hold->go.tryAcquire(1, 60 * 1000);
        }));
    const TestKit::OtherUserPeers theirs(TestKit::OtherUserPeers::loopbackV4(proxyPort),
                                         TestKit::OtherUserPeers::Mode::Hold, kWaiting);
    ASSERT_TRUE(theirs.started());
    ASSERT_TRUE(TestKit::waitUntil([&] { return TestKit::listenQueue(proxyPort) >= kWaiting || theirs.failed(); },
                                   std::chrono::seconds(60)))
        << TestKit::listenQueue(proxyPort).value_or(-1) << " wait";
    const LoopbackPeerUser::TableReads before = LoopbackPeerUser::tableReads();
    hold->go.release();
    ASSERT_TRUE(TestKit::waitUntil([&] { return theirs.closedByPeer() == kWaiting || theirs.failed(); },
                                   std::chrono::seconds(60)))
        << theirs.closedByPeer() << " of " << kWaiting << " closed";
    const LoopbackPeerUser::TableReads after = LoopbackPeerUser::tableReads();
    EXPECT_GE(after.tcpWalks - before.tcpWalks, 1U);
    EXPECT_LE(after.tcpWalks - before.tcpWalks, 2U);
}

// A head sent a byte at a time never gets past its deadline, counted from
// the connection, not from its last byte.
TEST_F(TunnelRoute, AHeadThatNeverEndsIsClosedAtItsDeadline)
{
    const ProxyLimits limits({.headMs = 600});
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    QElapsedTimer since;
    since.start();
    ProxyPeer peer(proxyPort);
    ASSERT_TRUE(peer.waitConnected());
    peer.send("CONNECT ");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { peer.send("x"); });
    drip.start(50);
    ASSERT_TRUE(peer.waitClosed(std::chrono::seconds(20)));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(since.elapsed(), 570);
    EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 408 ")) << peer.answer().toStdString();
}

// A connection that carries nothing either way for the idle time is closed
// at both ends; one that carries bytes stays.
TEST_F(TunnelRoute, AConnectionThatCarriesNothingIsClosed)
{
    const ProxyLimits limits({.idleMs = 1000});
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    EchoService echo;
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, echo.port());
    ProxyPeer peer(proxyPort);
    peer.send(requestHead("CONNECT " + QStringLiteral("%1:%2").arg(kTunnelNodeAddress, nodePort).toLatin1(),
                          rightAuthorization()));
    ASSERT_TRUE(peer.waitAnswer("200 Connection established\r\n\r\n"));

    // Twice the idle time with a byte every 100 ms.
    QElapsedTimer busy;
    busy.start();
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] { peer.send("p"); });
    ping.start(100);
    ASSERT_TRUE(TestKit::waitUntil([&] { return busy.elapsed() >= 2000 || peer.closed(); }, std::chrono::seconds(10)));
    ping.stop();
    EXPECT_FALSE(peer.closed());
    EXPECT_TRUE(peer.answer().endsWith("ppp"));

    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(peer.waitClosed(std::chrono::seconds(20)));
    EXPECT_GE(quiet.elapsed(), 900);
    ASSERT_TRUE(TestKit::waitUntil([&] { return echo.closed() == 1; }));
}

// Connections that send no head hold no more than their share: the oldest
// go for newer ones, while a page's request is still carried.
TEST_F(TunnelRoute, ConnectionsBeyondTheBoundAreClosedWhileAPageIsServed)
{
    const ProxyLimits limits({.maxWaitingHeads = 8});
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    Forwarder tunnel(platform.port());
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.port());
    std::vector<std::unique_ptr<ProxyPeer>> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(std::make_unique<ProxyPeer>(proxyPort));
    auto closed = [&] { return std::count_if(idle.cbegin(), idle.cend(), [](const auto &p) { return p->closed(); }); };
    ASSERT_TRUE(TestKit::waitUntil([&] { return closed() >= 32; }));

    QNetworkAccessManager engine;
    const auto [user, password] = KZWebTunnelProxy::credential();
    engine.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort, user, password));
    QNetworkRequest request{QUrl(nodeUrl(kTunnelPackage))};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({platform.certificate()});
    request.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> page(engine.get(request));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->isFinished(); }));
    EXPECT_EQ(page->error(), QNetworkReply::NoError) << page->errorString().toStdString();
    EXPECT_EQ(page->readAll(), QByteArray("package bytes"));
    // Not closed wholesale: the newest are still waited on.
    EXPECT_LT(closed(), 40);
}

// The engine's own connections are bounded too, each holding two handles.
TEST_F(TunnelRoute, TheConnectionsThatCarryPagesAreBounded)
{
    const ProxyLimits limits({.maxCarrying = 4});
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    EchoService echo;
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, echo.port());
    const QByteArray head = requestHead(
        "CONNECT " + QStringLiteral("%1:%2").arg(kTunnelNodeAddress, nodePort).toLatin1(), rightAuthorization());
    std::vector<std::unique_ptr<ProxyPeer>> carrying;
    for (int i = 0; i < 4; ++i) {
        carrying.push_back(std::make_unique<ProxyPeer>(proxyPort));
        carrying.back()->send(head);
        ASSERT_TRUE(carrying.back()->waitAnswer("200 Connection established"));
    }
    ProxyPeer fifth(proxyPort);
    fifth.send(head);
    ASSERT_TRUE(fifth.waitClosed());
    EXPECT_TRUE(fifth.answer().startsWith("HTTP/1.1 503 ")) << fifth.answer().toStdString();
    for (const auto &peer : carrying)
        EXPECT_FALSE(peer->closed());
}

QMutex g_proxyMessagesLock;
QStringList g_proxyMessages;
void recordProxyMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker lock(&g_proxyMessagesLock);
    g_proxyMessages << message;
}

// The engine closes a connection to a node's page while the tunnel's side is
// still open (a page done with its keep-alive connection): the proxy ends
// both sides and reads neither once it has closed them.
TEST_F(TunnelRoute, TheWebPagesProxyReadsNoSocketItHasClosed)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    QTcpServer tunnel;
    ASSERT_TRUE(tunnel.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> carried;
    bool carriedClosed = false;
    QObject::connect(&tunnel, &QTcpServer::newConnection, &tunnel, [&] {
        carried = tunnel.nextPendingConnection();
        QObject::connect(carried, &QTcpSocket::disconnected, &tunnel, [&] { carriedClosed = true; });
    });
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, tunnel.serverPort());
    {
        const QMutexLocker lock(&g_proxyMessagesLock);
        g_proxyMessages.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(recordProxyMessage);
    const auto answerTo = [&](const QByteArray &request) {
        auto page = std::make_unique<QTcpSocket>();
        page->connectToHost(QHostAddress::LocalHost, proxyPort);
        page->write(request);
        QByteArray answer;
        TestKit::waitUntil([&] {
            answer += page->readAll();
            return answer.contains("\r\n\r\n");
        });
        return std::make_pair(std::move(page), answer);
    };
    auto [page, established] = answerTo(
        requestHead("CONNECT " + kTunnelNodeAddress.toLatin1() + ':' + nodePort.toLatin1(), rightAuthorization()));
    EXPECT_TRUE(established.startsWith("HTTP/1.1 200")) << established.toStdString();
    ASSERT_TRUE(TestKit::waitUntil([&] { return carried && carried->state() == QAbstractSocket::ConnectedState; }));
    page->write("through");
    ASSERT_TRUE(TestKit::waitUntil([&] { return carried->bytesAvailable() == 7; }));

    page->disconnectFromHost();
    ASSERT_TRUE(TestKit::waitUntil([&] { return carriedClosed; }));
    // The proxy's thread has ended that connection once it answers the next.
    EXPECT_TRUE(answerTo("nonsense\r\n\r\n").second.startsWith("HTTP/1.1 400"));
    qInstallMessageHandler(previous);
    const QMutexLocker lock(&g_proxyMessagesLock);
    EXPECT_FALSE(g_proxyMessages.join(QLatin1Char('\n')).contains(QLatin1String("device not open")))
        << g_proxyMessages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TunnelRoute, OtherAddressesAndUntunnelledNodesGoDirect)
{
    GlobalData &state = GlobalData::shareInstance();
    const QNetworkRequest other(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(nodePort)));
    EXPECT_EQ(KZTunnelRoute::route(other).kind, KZTunnelRoute::Decision::Kind::Direct);
    const QNetworkRequest node(QUrl(nodeUrl(QStringLiteral("/x"))));
    EXPECT_EQ(KZTunnelRoute::route(node).kind, KZTunnelRoute::Decision::Kind::Wait);
    KZTunnelRoute::granted(kTunnelNodeAddress, nodePort, 30001);
    const KZTunnelRoute::Decision routed = KZTunnelRoute::route(node);
    ASSERT_EQ(routed.kind, KZTunnelRoute::Decision::Kind::Tunnel);
    EXPECT_EQ(routed.request.url().toString(), QStringLiteral("https://127.0.0.1:30001/x"));
    EXPECT_EQ(routed.request.peerVerifyName(), kTunnelNodeAddress);
    for (KZNodeDirectoryModel *n : {&state.currentNode, &state.qnServerCode})
        n->needSafeConnect = false;
    EXPECT_EQ(KZTunnelRoute::route(node).kind, KZTunnelRoute::Decision::Kind::Direct);
}

// The state of the connecting end from 127.0.0.1:`port` to 127.0.0.1:`to`
// in the kernel's table (/proc/net/tcp); -1 when there is none.
int loopbackClientState(quint16 port, quint16 to)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -2;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = "0100007F:" + QByteArray::number(to, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[2] == remote)
            return fields[3].toInt(nullptr, 16);
    }
    return -1;
}

// A connection its client closed before the proxy took it is nobody's: it
// is reset as it is accepted, unanswered, so the client's end, left waiting
// for the proxy's close, goes at once rather than into TIME_WAIT.
TEST_F(TunnelRoute, AConnectionItsClientClosedIsResetAsItIsAccepted)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    // The proxy's thread waits before it accepts, until the client has closed.
    struct Hold {
        QSemaphore held;
        QSemaphore go;
        std::atomic<bool> armed{true};
    };
    const auto hold = std::make_shared<Hold>();
    const TestKit::ScopedOverride hook =
        TestKit::replaceUntilDefault(&KZWebTunnelProxy::setAcceptHook, std::function<void()>([hold] {
            if (hold->armed.exchange(false)) {
                hold->held.release();
                hold->go.acquire();
            }
        }));
    const TestKit::ScopedOverride letGo([hold] { hold->go.release(); });
    const sockaddr_storage to = TestKit::OtherUserPeers::loopbackV4(proxyPort);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&to), sizeof(sockaddr_in)), 0);
    sockaddr_in own{};
    socklen_t size = sizeof(own);
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr *>(&own), &size), 0);
    const quint16 clientPort = ntohs(own.sin_port);
    ASSERT_TRUE(hold->held.tryAcquire(1, 10000)) << "the proxy never saw the connection";
    ::close(client);
    // Closed on its side and waiting for the proxy's close.
    ASSERT_TRUE(TestKit::waitUntil([&] { return loopbackClientState(clientPort, proxyPort) == TCP_FIN_WAIT2; }))
        << loopbackClientState(clientPort, proxyPort);
    hold->go.release();
    ASSERT_TRUE(TestKit::waitUntil([&] { return loopbackClientState(clientPort, proxyPort) != TCP_FIN_WAIT2; },
                                   std::chrono::seconds(20)));
    EXPECT_EQ(loopbackClientState(clientPort, proxyPort), -1) << "closed, not reset (TIME_WAIT is 6)";
}

// Where no table tells whose a connection is, every one is reset as it is
// accepted, unanswered, the app's own user's too; the log says once why.
TEST_F(TunnelRoute, WithoutASocketTableEveryConnectionIsResetAndTheLogSaysWhyOnce)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    const TestKit::LogCapture log;
    const TestKit::ScopedOverride tables = TestKit::replace(
        &KZWebTunnelProxy::peerTables, &KZWebTunnelProxy::setPeerTables, KZWebTunnelProxy::PeerTables::None);
    for (int i = 0; i < 3; ++i) {
        ProxyPeer peer(proxyPort);
        peer.send(requestHead("CONNECT 127.0.0.1:1", rightAuthorization()));
        ASSERT_TRUE(peer.waitClosed());
        EXPECT_TRUE(peer.answer().isEmpty()) << peer.answer().toStdString();
    }
    EXPECT_EQ(QString::fromStdString(log.text()).count(QLatin1String("cannot learn whose they are")), 1) << log.text();
}

// The pages' proxy in a process of its own, started where the kernel tells
// it less: `confine` runs in the child before the program does. Waits until
// it listens, unless asked to wait later (readPort()).
class ProxyChild {
public:
    enum class Port { Now, Later };
    explicit ProxyChild(std::function<void()> confine, Port wait = Port::Now)
    {
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.remove(QStringLiteral("PORTAL_QUIET")); // its warnings are what it is asked for
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier(std::move(confine));
        m_process.start(QStringLiteral(PAGES_PROXY_CHILD), {});
        if (m_process.waitForStarted() && wait == Port::Now)
            readPort();
    }
    // Waits until the child says where it listens; false when it did not in time.
    bool readPort(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        TestKit::waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                           timeout);
        const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
        if (words.size() == 2) {
            m_port = words[0].toUShort();
            m_authorization = "Basic " + words[1];
        }
        return m_port != 0;
    }
    qint64 processId() const { return m_process.processId(); }
    ~ProxyChild()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ProxyChild(const ProxyChild &) = delete;
    ProxyChild &operator=(const ProxyChild &) = delete;

    quint16 port() const { return m_port; }
    QByteArray authorization() const { return m_authorization; }
    // Its open descriptors now whose numbers are below `limit` (one it got
    // from its parent may lie above); -1 when they cannot be read.
    int descriptorsBelow(int limit) const
    {
        const QDir open(QStringLiteral("/proc/%1/fd").arg(m_process.processId()));
        if (!open.exists())
            return -1;
        const QStringList names = open.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        return int(
            std::count_if(names.cbegin(), names.cend(), [limit](const QString &name) { return name.toInt() < limit; }));
    }
    // The processor time it used so far, in clock ticks.
    long processorTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        // After the name in parentheses: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
    }
    // What it logged so far, and how it ended if it did.
    std::string errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors.toStdString() + (m_process.state() == QProcess::NotRunning
                                             ? " (ended " + std::to_string(m_process.exitCode()) + ")"
                                             : std::string());
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_authorization;
    QByteArray m_errors;
};

// In the child, before its program: every netlink socket refused, as a
// sandbox does.
void refuseNetlink()
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif
    static sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    static const sock_fprog program = {.len = std::size(filter), .filter = filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(97);
}

// In the child, before its program: a user namespace of its own that maps
// no user, the app's own neither.
void unmapEveryUser()
{
    if (unshare(CLONE_NEWUSER) != 0)
        _exit(98);
}

// With every netlink socket refused the interfaces cannot be listed: no
// address can be told from this machine's own, and the proxy refuses every
// one it does not tunnel, this machine's own as before; the log says once
// why. Whose a connection is, /proc/net tells.
TEST_F(TunnelRouteOnItsOwnNetwork, WithNetlinkRefusedThePagesProxyStillRefusesThisMachinesOwnAddresses)
{
    const OwnAddresses own;
    ASSERT_TRUE(own.added()) << "adding addresses to lo needs root and ip(8)";
    LoopbackService service(QHostAddress::Any);
    ProxyChild child(&refuseNetlink);
    ASSERT_NE(child.port(), 0) << child.errors();
    const QByteArray port = QByteArray::number(service.port());
    const QByteArray lines[] = {
        "CONNECT 198.51.100.254:" + port,
        "GET http://[fd00:6b7a::254]:" + port + "/",
        "CONNECT [::ffff:198.51.100.254]:" + port,
        "CONNECT 192.0.2.9:" + port,
    };
    for (const QByteArray &line : lines) {
        SCOPED_TRACE(line.toStdString());
        ProxyPeer peer(child.port());
        peer.send(requestHead(line, child.authorization()));
        ASSERT_TRUE(peer.waitClosed()) << peer.answer().toStdString();
        EXPECT_TRUE(peer.answer().startsWith("HTTP/1.1 403 ")) << peer.answer().toStdString();
    }
    EXPECT_EQ(service.connections(), 0);
    const std::string errors = child.errors();
    EXPECT_EQ(QString::fromStdString(errors).count(QLatin1String("own addresses cannot be listed")), 1) << errors;
}

// At most this many descriptors in the child, well above what the proxy
// holds idle.
constexpr int kChildDescriptors = 48;

void refuseNetlinkWithFewDescriptors()
{
    const rlimit files{.rlim_cur = kChildDescriptors, .rlim_max = kChildDescriptors};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
        _exit(96);
    refuseNetlink();
}

// Out of descriptors, with /proc/net alone telling whose a connection is:
// the app's own connections are answered, not reset, though no table file
// could be opened now; while the listen queue waits and no descriptor is
// free, the proxy takes little processor time (it waits between tries);
// and it serves again once descriptors come back.
TEST_F(TunnelRoute, OutOfDescriptorsTheProxyWaitsAndServesItsOwnAgain)
{
    if (!TestKit::kReleaseTimes)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe for each look at an object's type), "
                        "and the test takes them all away";
    ProxyChild child(&refuseNetlinkWithFewDescriptors);
    ASSERT_NE(child.port(), 0) << child.errors();
    const QByteArray request = requestHead("CONNECT 127.0.0.1:1", child.authorization());
    std::vector<std::unique_ptr<ProxyPeer>> idle;
    // Connections that send nothing, until `left` descriptors are free in the
    // child and stay so (others it holds for a moment close meanwhile).
    auto holdUntil = [&](int left) {
        const int target = kChildDescriptors - left;
        for (int settled = 0; settled < 3;) {
            const int open = child.descriptorsBelow(kChildDescriptors);
            if (open < 0 || open > target)
                return false;
            for (int i = open; i < target; ++i)
                idle.push_back(std::make_unique<ProxyPeer>(child.port()));
            TestKit::waitUntil([&] { return child.descriptorsBelow(kChildDescriptors) >= target; },
                               std::chrono::seconds(2));
            settled = open == target ? settled + 1 : 0;
            TestKit::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        }
        return true;
    };
    ASSERT_TRUE(holdUntil(1)) << child.descriptorsBelow(kChildDescriptors) << child.errors();
    auto answered = [&](std::vector<std::unique_ptr<ProxyPeer>> &peers) {
        return TestKit::waitUntil(
            [&] { return std::all_of(peers.cbegin(), peers.cend(), [](const auto &peer) { return peer->closed(); }); });
    };
    std::vector<std::unique_ptr<ProxyPeer>> asked;
    for (int i = 0; i < 6; ++i) {
        asked.push_back(std::make_unique<ProxyPeer>(child.port()));
        asked.back()->send(request);
    }
    ASSERT_TRUE(answered(asked));
    for (const auto &peer : asked)
        EXPECT_TRUE(peer->answer().startsWith("HTTP/1.1 403 ")) << peer->answer().toStdString();

    ASSERT_TRUE(holdUntil(0)) << child.descriptorsBelow(kChildDescriptors) << child.errors();
    std::vector<std::unique_ptr<ProxyPeer>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<ProxyPeer>(child.port()));
        waiting.back()->send(request);
    }
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return waiting.back()->socket().state() == QAbstractSocket::ConnectedState; }));
    const long before = child.processorTicks();
    QElapsedTimer clock;
    clock.start();
    TestKit::waitUntil([] { return false; }, std::chrono::seconds(1));
    const long used = child.processorTicks() - before;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // Spinning takes all of its processor's time; waiting nearly none.
    EXPECT_LT(used * 1000 / ticksPerSecond, clock.elapsed() / 5) << used << " ticks in " << clock.elapsed() << " ms";
    for (const auto &peer : waiting)
        EXPECT_FALSE(peer->closed());

    idle.clear();
    ASSERT_TRUE(answered(waiting)) << child.errors();
    for (const auto &peer : waiting)
        EXPECT_TRUE(peer->answer().startsWith("HTTP/1.1 403 ")) << peer->answer().toStdString();
}

// In the child, before its program: a network of its own with two
// ephemeral ports, both held by listeners the program inherits: the proxy
// cannot listen until the range is widened from outside.
constexpr quint16 kHeldPorts[] = {40000, 40001};

void holdEveryEphemeralPort()
{
    const int range = unshare(CLONE_NEWNET) == 0 ? ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY) : -1;
    if (range < 0 || ::write(range, "40000 40001", 11) != 11)
        _exit(95);
    ::close(range);
    for (const quint16 port : kHeldPorts) {
        const int held = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (held < 0 || bind(held, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0 || listen(held, 1) != 0)
            _exit(95);
    }
}

// While no port is free the proxy tries again, waiting longer each time:
// it takes little processor time meanwhile, and the log says once why. It
// listens once a port is free.
TEST_F(TunnelRoute, WhileNoPortIsFreeTheProxyWaitsBetweenTriesAndSaysOnceWhy)
{
    ProxyChild child(&holdEveryEphemeralPort, ProxyChild::Port::Later);
    const auto said = [&] { return QString::fromStdString(child.errors()).count(QLatin1String("cannot listen")); };
    ASSERT_TRUE(TestKit::waitUntil([&] { return said() > 0; }, std::chrono::seconds(30))) << child.errors();
    const long before = child.processorTicks();
    QElapsedTimer clock;
    clock.start();
    // Tries at 0.1, 0.3, 0.7 and 1.5 s after the first.
    TestKit::waitUntil([] { return false; }, std::chrono::seconds(2));
    const long used = child.processorTicks() - before;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // Trying without a wait takes all of its processor's time.
    EXPECT_LT(used * 1000 / ticksPerSecond, clock.elapsed() / 5) << used << " ticks in " << clock.elapsed() << " ms";
    EXPECT_EQ(child.port(), 0);

    ASSERT_EQ(QProcess::execute(QStringLiteral("nsenter"),
                                {QStringLiteral("-t"), QString::number(child.processId()), QStringLiteral("-n"),
                                 QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo 40000 40100 > /proc/sys/net/ipv4/ip_local_port_range")}),
              0);
    ASSERT_TRUE(child.readPort()) << child.errors();
    EXPECT_EQ(said(), 1) << child.errors();
}

// In a user namespace that maps no user, the kernel names the owner of
// every connection with the same overflow number, the app's own user's too:
// none can be told apart, and each is reset as it is accepted, unanswered,
// another user's and the app's own; the log says once why.
TEST_F(TunnelRoute, WhereTheAppsUserIsUnmappedEveryConnectionIsResetAndTheLogSaysWhyOnce)
{
    ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "another user's connections need root to drop to nobody";
    ProxyChild child(&unmapEveryUser);
    ASSERT_NE(child.port(), 0) << child.errors();
    const int theirs = 4;
    const TestKit::OtherUserPeers other(TestKit::OtherUserPeers::loopbackV4(child.port()),
                                        TestKit::OtherUserPeers::Mode::Hold, theirs);
    ASSERT_TRUE(other.started());
    // Long before a head's deadline would close them.
    ASSERT_TRUE(TestKit::waitUntil([&] { return other.closedByPeer() == theirs || other.failed(); }))
        << other.closedByPeer() << " of " << theirs << " closed";
    for (int i = 0; i < 2; ++i) {
        ProxyPeer peer(child.port());
        peer.send(requestHead("CONNECT 127.0.0.1:1", child.authorization()));
        ASSERT_TRUE(peer.waitClosed());
        EXPECT_TRUE(peer.answer().isEmpty()) << peer.answer().toStdString();
    }
    const std::string errors = child.errors();
    EXPECT_EQ(QString::fromStdString(errors).count(QLatin1String("cannot be told")), 1) << errors;
}

} // namespace
