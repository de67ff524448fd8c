// The run's first web views and the engine's start: every view made before
// the engine has started, while it waits for leave to or after it has it,
// gets the engine and does what it was asked; a view that waits for the
// pages' proxy gets it though it came before the engine started, and its
// page goes through it at its first load though the proxy came after the
// engine made the storage the page loads in. The start waits while a page
// slides, and no longer once the slide has gone without ending.

#include "KZWebView.h"

#include "StartEnvironment.h"
#include "TapGuard.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

#include <sched.h>

namespace {

// What the app's hook was given, for the test to call when it chooses.
KZWebView::EngineMayStart g_ready;

void keepReady(const KZWebView::EngineMayStart &ready)
{
    g_ready = ready;
}

struct Shown {
    explicit Shown(const QString &title, bool remote)
    {
        // A base address that only a proxy would reach makes it a page that
        // waits for one; none, a local one. Nothing goes out for either.
        view.setHtml(QStringLiteral("<html><head><title>%1</title></head></html>").arg(title),
                     remote ? QUrl(QStringLiteral("https://pages.example/")) : QUrl());
    }
    KZWebView view;
    QSignalSpy finished{&view, &KZWebView::loadFinished};
};

TEST(WebViewStart, ViewsMadeBeforeTheEngineStartsGetItToo)
{
    if (KZWebView::isEngineLoaded())
        GTEST_SKIP() << "the engine started earlier in this process";
    KZWebView::setBeforeEngineLoads(&keepReady);
    auto first = std::make_unique<Shown>(QStringLiteral("first"), true);
    ASSERT_TRUE(g_ready) << "the first view asks once";
    // Made while the engine has no leave to start.
    auto second = std::make_unique<Shown>(QStringLiteral("second"), false);
    TestKit::processEvents();
    EXPECT_FALSE(KZWebView::isEngineLoaded());
    for (Shown *waiting : {first.get(), second.get()}) {
        EXPECT_EQ(waiting->view.engineView(), nullptr);
        EXPECT_TRUE(waiting->finished.isEmpty());
    }
    g_ready({}, true);
    // Made once it may start, before it has.
    auto third = std::make_unique<Shown>(QStringLiteral("third"), true);
    EXPECT_FALSE(KZWebView::isEngineLoaded());
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return !first->finished.isEmpty() && !second->finished.isEmpty() && !third->finished.isEmpty(); },
        std::chrono::seconds(30)));
    EXPECT_EQ(first->view.title(), QStringLiteral("first"));
    EXPECT_EQ(second->view.title(), QStringLiteral("second"));
    EXPECT_EQ(third->view.title(), QStringLiteral("third"));
    KZWebView::setBeforeEngineLoads(nullptr);
    g_ready = nullptr;
}

// A page's slide whose stack went before it ended (a window closed
// mid-slide) holds the engine's start no longer.
TEST(WebViewStart, ASlideThatWentWithoutEndingHoldsTheStartNoLonger)
{
    if (KZWebView::isEngineLoaded())
        GTEST_SKIP() << "the engine started earlier in this process";
    int starts = 0;
    KZWebView::setEngineStartHook([&starts] { ++starts; });
    const auto unhook = qScopeGuard([] { KZWebView::setEngineStartHook(nullptr); });
    QWidget area;
    auto slide = std::make_unique<QObject>();
    TapGuard::shared().beginSlide(slide.get(), &area);
    Shown shown(QStringLiteral("shown"), false);
    TestKit::processEvents();
    EXPECT_EQ(starts, 0) << "the engine started while a page slid";
    slide.reset();
    ASSERT_TRUE(TestKit::waitUntil([&] { return starts > 0; }, std::chrono::seconds(30)))
        << "the engine waits on a slide that has gone";
    ASSERT_TRUE(TestKit::waitUntil([&] { return !shown.finished.isEmpty(); },
                                   std::chrono::milliseconds(TestKit::kFirstPageLoadMs)));
    EXPECT_EQ(shown.view.title(), QStringLiteral("shown"));
}

// The pages' proxy in force once the engine may start, before it has: the
// view that waits for it gets the engine as it starts.
TEST(WebViewStart, AProxyInForceBeforeTheStartReachesTheViewsThatWaitForIt)
{
    if (KZWebView::isEngineLoaded())
        GTEST_SKIP() << "the engine started earlier in this process";
    int starts = 0;
    KZWebView::setEngineStartHook([&starts] { ++starts; });
    KZWebView::setBeforeEngineLoads(&keepReady);
    const auto unhook = qScopeGuard([] {
        KZWebView::setEngineStartHook(nullptr);
        KZWebView::setBeforeEngineLoads(nullptr);
        g_ready = nullptr;
    });
    Shown remote(QStringLiteral("remote"), true);
    ASSERT_TRUE(g_ready);
    g_ready({}, false);
    g_ready({}, true);
    ASSERT_TRUE(TestKit::waitUntil([&] { return starts > 0; }, std::chrono::seconds(30)));
    ASSERT_NE(remote.view.engineView(), nullptr) << "the view still waits for the proxy";
    ASSERT_TRUE(TestKit::waitUntil([&] { return !remote.finished.isEmpty(); },
                                   std::chrono::milliseconds(TestKit::kFirstPageLoadMs)));
    EXPECT_EQ(remote.view.title(), QStringLiteral("remote"));
}

// Stands in for the pages' proxy: answers every request with one page.
class PageProxy {
public:
    PageProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                in->setParent(&m_server);
                QObject::connect(in, &QTcpSocket::readyRead, in, [this, in] {
                    m_heads[in] += in->readAll();
                    if (!m_heads[in].contains("\r\n\r\n"))
                        return;
                    m_requests.append(m_heads[in].left(m_heads[in].indexOf("\r\n")));
                    in->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 48\r\n"
                              "Connection: close\r\n\r\n<html><head><title>through</title></head></html>");
                    in->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Each request's first line.
    const QByteArrayList &requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_heads;
    QByteArrayList m_requests;
};

// Ports for one program: a network namespace's range of local ports (the
// calling thread's and what it starts from then on).
bool setLocalPorts(quint16 first, quint16 last)
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    return range.open(QIODevice::WriteOnly) &&
           range.write(QByteArray::number(first) + ' ' + QByteArray::number(last)) > 0;
}

// Where no port of 127.0.0.1 could be had at start (the engine's flags then
// name no proxy), the engine starts with an application proxy that fails
// closed, and a local page makes its storage. The pages' proxy comes at the moment the
// storage's probe has once failed by the old one: the storage's next
// request still goes by that, so a page that waits for the proxy loads only
// once the probe got through, at its first load.
TEST(WebViewStartChild, AStorageMadeBeforeTheProxyTakesItBeforeAWaitingPageLoads)
{
    if (qEnvironmentVariableIsEmpty("PROXY_PROBE_CHILD"))
        GTEST_SKIP()
            << "runs only as the child of WebViewStart.AStorageMadeBeforeTheProxyTakesItBeforeAWaitingPageLoads";
    ASSERT_EQ(StartEnvironment::proxyPort(), 0);
    // The ports free again.
    ASSERT_TRUE(setLocalPorts(32768, 60999));
    const PageProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 0));
    int tries = 0;
    KZWebView::setProxyProbeHook([&](bool stillTheOldProxy) {
        if (++tries == 1 && stillTheOldProxy)
            QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    });
    KZWebView::setBeforeEngineLoads(&keepReady);
    const auto unhook = qScopeGuard([] {
        KZWebView::setProxyProbeHook(nullptr);
        KZWebView::setBeforeEngineLoads(nullptr);
        g_ready = nullptr;
    });
    Shown local(QStringLiteral("local"), false);
    ASSERT_TRUE(g_ready);
    g_ready({}, false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !local.finished.isEmpty(); },
                                   std::chrono::milliseconds(TestKit::kFirstPageLoadMs)));
    KZWebView page;
    QSignalSpy loaded(&page, &KZWebView::loadFinished);
    page.load(QUrl(QStringLiteral("http://pages.example/")));
    g_ready({}, true);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(loaded.first().first().toBool()) << page.engineView()->property("kzLoadError").toString().toStdString();
    EXPECT_EQ(page.title(), QStringLiteral("through"));
    EXPECT_GE(tries, 2);
    EXPECT_TRUE(proxy.requests().contains("GET http://pages.example/ HTTP/1.1"))
        << proxy.requests().join(' ').toStdString();
}

// The child starts in a network namespace of its own whose one local port
// this test holds. Its storage keeps one renderer process (the probe's page
// and the local page's): on a crowded processor a new one may start only
// after the probe's bound of 10 s, which then takes the storage for past the
// old proxy (docs/ci.md).
TEST(WebViewStart, AStorageMadeBeforeTheProxyTakesItBeforeAWaitingPageLoads)
{
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a network namespace of its own needs root";
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                       QStringLiteral("lo"), QStringLiteral("up")}),
              0);
    constexpr quint16 kOnlyPort = 40000;
    ASSERT_TRUE(setLocalPorts(kOnlyPort, kOnlyPort));
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, kOnlyPort));
    const QString flags = UserEnvironment::environment().value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    const TestKit::ChildRun child = TestKit::runChildTest(
        QStringLiteral("WebViewStartChild.*"), {{QStringLiteral("PROXY_PROBE_CHILD"), QStringLiteral("1")},
                                                {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                 (flags + QStringLiteral(" --renderer-process-limit=1")).trimmed()}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
}

} // namespace
