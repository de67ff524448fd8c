// Pages of a node behind the secure tunnel in the real engine: they go
// through the pages' proxy, which asks the engine for the run's password,
// while other local processes hold connections to it; and a pinned
// certificate stands only for the names it gives. The node's address is a
// documentation address that only the stand-in for the tunnel's port
// carries to the platform.

#include "NetFixture.h"
#include "OtherUserPeers.h"
#include "ProxyPeers.h"
#include "ScopedOverride.h"

#include "KZTunnelRoute.h"
#include "KZWebTunnelProxy.h"
#include "KZWebView.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslCertificate>

namespace {

using testplatform::Answer;

const QString kNodeAddress = QStringLiteral("192.0.2.1");
const QString kPagePath = QStringLiteral("/pages/node.html");

class PagesProxy : public PlatformTest {
protected:
    void SetUp() override
    {
        // The engine reads its proxy once, when it starts.
        if (KZWebView::isEngineLoaded() && !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--proxy-server"))
            GTEST_SKIP() << "the engine started earlier in this process, without the proxy";
        KZTunnelRoute::reset();
        if (certificateNamesTheNode())
            platform.setNodeAddress(kNodeAddress);
        if (!commonName().isEmpty())
            platform.setCommonName(commonName());
        PlatformTest::SetUp();
        const QString port = QString::number(platform.port());
        GlobalData &state = GlobalData::shareInstance();
        state.currentNode.zurOdirUrl =
            QStringLiteral("https://%1:%2%3").arg(kNodeAddress, port, QLatin1String(testplatform::kServiceRoot));
        state.currentNode.needSafeConnect = true;
        state.currentNode.appConnectAddress = kNodeAddress;
        state.currentNode.appConnectPort = port;
        platform.setAnswer(kPagePath, Answer::raw(200,
                                                  "<html><head><title>node page</title></head><body>node</body>"
                                                  "</html>",
                                                  "text/html; charset=utf-8"));
        tunnel = std::make_unique<TestKit::Forwarder>(platform.port());
        KZTunnelRoute::granted(kNodeAddress, port, tunnel->port());
        // As the app names it to the engine before the engine starts.
        KZWebView::setBeforeEngineLoads(&KZWebTunnelProxy::useForWebEngine);
    }
    void TearDown() override
    {
        KZWebView::setBeforeEngineLoads(nullptr);
        GlobalData::shareInstance().currentNode.needSafeConnect = false;
        KZTunnelRoute::reset();
        tunnel.reset();
        PlatformTest::TearDown();
    }

    virtual bool certificateNamesTheNode() const { return true; }
    virtual QString commonName() const { return {}; }

    // Loads the node's page in a view that takes the pinned certificate;
    // whether it loaded, or nothing when the load did not end in time.
    std::optional<bool> loadNodePage(KZWebView &view, const QString &query = {})
    {
        view.acceptPinnedCertificates();
        QSignalSpy finished(&view, &KZWebView::loadFinished);
        QUrl page(QStringLiteral("https://%1:%2%3").arg(kNodeAddress).arg(platform.port()).arg(kPagePath));
        page.setQuery(query);
        view.load(page);
        if (!TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)))
            return std::nullopt;
        return finished.last().at(0).toBool();
    }

    std::unique_ptr<TestKit::Forwarder> tunnel;
};

// Other processes' connections that never send a head are closed beyond
// their bound, and the page still loads: the engine answers the proxy's
// question with the run's password, and reaches the node through the tunnel.
TEST_F(PagesProxy, ThePageLoadsThroughTheTunnelWhileOthersHoldConnections)
{
    KZWebView view;
    ASSERT_NE(view.engineView(), nullptr);
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    const int bound = KZWebTunnelProxy::limits().maxWaitingHeads;
    std::vector<std::unique_ptr<TestKit::ProxyPeer>> others;
    // A few past the bound, not past the listen queue: a connection the
    // kernel dropped retries for a minute and would count as held.
    for (int i = 0; i < bound + 20; ++i)
        others.push_back(std::make_unique<TestKit::ProxyPeer>(proxyPort));
    auto open = [&] {
        return std::count_if(others.cbegin(), others.cend(), [](const auto &peer) { return !peer->closed(); });
    };
    ASSERT_TRUE(TestKit::waitUntil([&] { return open() <= bound; }, std::chrono::seconds(60))) << open();

    view.resize(320, 480);
    view.show();
    ASSERT_EQ(loadNodePage(view), true);
    EXPECT_EQ(view.title(), QStringLiteral("node page"));
    EXPECT_GE(tunnel->connections(), 1);
    const QList<testplatform::RecordedRequest> received = platform.requests(kPagePath);
    ASSERT_FALSE(received.isEmpty());
    EXPECT_EQ(received.first().header("Host"), QStringLiteral("%1:%2").arg(kNodeAddress).arg(platform.port()));
    EXPECT_FALSE(received.first().hasHeader("Proxy-Authorization"));
}

// Another user of this machine floods the proxy with connections that send
// nothing, at a rate stated and measured, from processes on the test's own
// processors, each keeping its newest 2,000 open, while the node's page
// loads 20 times, each time on a connection of its own: every load
// succeeds. Which rates the pages survive, on one processor and on several,
// is in docs/security.md.
class PagesProxyFlood : public PagesProxy {
protected:
    void loadEveryPageUnderAFlood(long perSecond, int processes)
    {
        ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "the flood needs root to drop to nobody";
        Answer page = Answer::raw(200, "<html><head><title>node page</title></head><body>node</body></html>",
                                  "text/html; charset=utf-8");
        // The engine keeps no connection for the next load, nor the page.
        page.headers = {{"Connection", "close"}, {"Cache-Control", "no-store"}};
        platform.setAnswer(kPagePath, page);
        Answer noIcon = Answer::raw(404, "none");
        noIcon.headers = page.headers;
        platform.setAnswer(QStringLiteral("/favicon.ico"), noIcon);
        KZWebView view;
        ASSERT_NE(view.engineView(), nullptr);
        view.resize(320, 480);
        view.show();
        const quint16 proxyPort = KZWebTunnelProxy::start();
        ASSERT_NE(proxyPort, 0);

        const TestKit::OtherUserPeers flood(TestKit::OtherUserPeers::loopbackV4(proxyPort),
                                            TestKit::OtherUserPeers::Mode::Flood, 2000, processes, perSecond,
                                            TestKit::OtherUserPeers::Processors::Same);
        ASSERT_TRUE(flood.started());
        ASSERT_TRUE(TestKit::waitUntil([&] { return flood.running() == processes || flood.failed() > 0; }));
        ASSERT_EQ(flood.failed(), 0);
        QElapsedTimer clock;
        clock.start();
        const long before = flood.connected();
        constexpr int kLoads = 20;
        for (int i = 0; i < kLoads; ++i) {
            const std::optional<bool> loaded = loadNodePage(view, QStringLiteral("load=%1").arg(i));
            ASSERT_TRUE(loaded.has_value()) << "load " << i + 1 << " of " << kLoads << " did not end";
            ASSERT_TRUE(*loaded) << "load " << i + 1 << " of " << kLoads
                                 << " failed: " << view.engineView()->property("kzLoadError").toString().toStdString();
            ASSERT_EQ(view.title(), QStringLiteral("node page"));
        }
        const double measured =
            double(flood.connected() - before) * 1000.0 / double(std::max<qint64>(clock.elapsed(), 1));
        RecordProperty("flood_connections_per_second", int(measured));
        RecordProperty("flood_seconds", int(clock.elapsed() / 1000));
        // Paced, it keeps its rate unless it is starved of the processor.
        EXPECT_GE(measured, 0.8 * double(perSecond)) << "the flood was slower than it states";
        EXPECT_GE(platform.requests(kPagePath).size(), kLoads);
        EXPECT_GE(tunnel->connections(), kLoads);
    }
};

TEST_F(PagesProxyFlood, EveryPageLoadsWhileAnotherUserFloodsTheProxy)
{
    loadEveryPageUnderAFlood(12000, 2);
}

// Where the kernel offers no sock_diag, the whole /proc/net/tcp table is
// read, once for what waits to be accepted: a flood of 2,000 a second
// still leaves every page loading.
TEST_F(PagesProxyFlood, EveryPageLoadsUnderAFloodWhenOnlyTheProcTableAnswers)
{
    const TestKit::ScopedOverride tables = TestKit::replace(
        &KZWebTunnelProxy::peerTables, &KZWebTunnelProxy::setPeerTables, KZWebTunnelProxy::PeerTables::ProcNetOnly);
    loadEveryPageUnderAFlood(2000, 1);
}

class PinnedForAnotherName : public PagesProxy {
protected:
    bool certificateNamesTheNode() const override { return false; }
};

// The platform's pinned certificate names 127.0.0.1 and localhost, not the
// node's address: a server that shows it there is refused by the page, as
// by the HTTP client, although the certificate is pinned.
TEST_F(PinnedForAnotherName, ThePageRefusesIt)
{
    KZWebView view;
    ASSERT_NE(view.engineView(), nullptr);
    EXPECT_EQ(loadNodePage(view), false);
    // The server was reached (through the tunnel), and asked nothing.
    EXPECT_GE(tunnel->connections(), 1);
    EXPECT_TRUE(platform.requests(kPagePath).isEmpty());
}

// The pinned certificate names the node in its common name only, which the
// TLS socket's check takes and the engine's does not: the page is refused
// at once, with a clear error, and does not wait for ever.
class NamedInCommonNameOnly : public PagesProxy {
protected:
    bool certificateNamesTheNode() const override { return false; }
    QString commonName() const override { return kNodeAddress; }
};

TEST_F(NamedInCommonNameOnly, ThePageRefusesIt)
{
    // Qt's own check takes the common name.
    const QList<QSslError> errors = QSslCertificate::verify({platform.certificate()}, kNodeAddress);
    EXPECT_TRUE(std::none_of(errors.cbegin(), errors.cend(),
                             [](const QSslError &e) { return e.error() == QSslError::HostNameMismatch; }));
    KZWebView view;
    ASSERT_NE(view.engineView(), nullptr);
    EXPECT_EQ(loadNodePage(view), false);
    EXPECT_GE(tunnel->connections(), 1);
    EXPECT_TRUE(platform.requests(kPagePath).isEmpty());
}

} // namespace
