// Requests for a node that asks for the secure connection: they reach the
// platform through the tunnel's local port, under the platform's own name,
// and wait for the tunnel rather than go around it. The node's address is a
// documentation address that nothing answers directly; a loopback forwarder
// stands in for the tunnel's local port.

#include "NetFixture.h"

#include "KZTunnelRoute.h"
#include "KZWebTunnelProxy.h"

#include <QJsonArray>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using testplatform::Answer;

const QString kTunnelNodeAddress = QStringLiteral("192.0.2.1");
const QString kTunnelLogin = QStringLiteral("extuser/userLoginV2.do");
const QString kTunnelAccounts = QStringLiteral("extuser/getAccountList.do");
const QString kTunnelPackage = QStringLiteral("/zurodirform-web/demo/package.zip");

// Carries each connection to a loopback port, as the tunnel's local port does.
class Forwarder : public QObject {
public:
    explicit Forwarder(quint16 target) : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection())
                carry(in);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    void carry(QTcpSocket *in)
    {
        ++m_connections;
        auto *out = new QTcpSocket(in);
        auto pending = std::make_shared<QByteArray>();
        connect(in, &QTcpSocket::readyRead, out, [in, out, pending] {
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(in->readAll());
            else
                pending->append(in->readAll());
        });
        connect(out, &QTcpSocket::connected, out, [out, pending] { out->write(std::exchange(*pending, {})); });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        connect(out, &QTcpSocket::errorOccurred, in, [in] { in->disconnectFromHost(); });
        connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
        out->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_connections = 0;
};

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
// port, once the tunnel has one, and other addresses straight; the page's
// own TLS session checks the platform's name end to end.
TEST_F(TunnelRoute, TheWebPagesProxyCarriesTheNodesPagesThroughTheTunnel)
{
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    Forwarder tunnel(platform.port());
    QNetworkAccessManager engine;
    engine.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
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

    // An address of no tunnelled node goes straight.
    QNetworkReply *straight = get(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(nodePort, kTunnelPackage)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return straight->isFinished(); }));
    EXPECT_EQ(straight->error(), QNetworkReply::NoError) << straight->errorString().toStdString();
    EXPECT_EQ(tunnel.connections(), 1);
    EXPECT_EQ(platform.requests().size(), 2);
    delete page;
    delete straight;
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
    auto [page, established] =
        answerTo("CONNECT " + kTunnelNodeAddress.toLatin1() + ':' + nodePort.toLatin1() + " HTTP/1.1\r\n\r\n");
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

} // namespace
