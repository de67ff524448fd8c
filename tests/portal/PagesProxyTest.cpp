// Pages of a node behind the secure tunnel in the real engine: they go
// through the pages' proxy, which asks the engine for the run's password,
// while other local processes hold connections to it; and a pinned
// certificate stands only for the names it gives. The node's address is a
// documentation address that only the stand-in for the tunnel's port
// carries to the platform.

#include "NetFixture.h"
#include "OtherUserPeers.h"
#include "OutsideServer.h"
#include "ProxyPeers.h"
#include "ScopedOverride.h"
#include "ScriptedNode.h"
#include "StartEnvironment.h"
#include "UserEnvironment.h"

#include "HttpAnswerFramer.h"
#include "KZHttpClient.h"
#include "KZTunnelRoute.h"
#include "KZWebTunnelProxy.h"
#include "KZWebView.h"
#include "Logging.h"
#include "XmppStream.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using testplatform::Answer;

const QString kNodeAddress = QStringLiteral("192.0.2.1");
const QString kPagePath = QStringLiteral("/pages/node.html");

// What a failing test leaves in the build tree, beside the program: the
// app's log (the proxy's lines), the engine's own log (the standard error
// of its processes), its network log (as it captures by default, without
// cookies or credentials) and where each of its processes' threads waited
// when the test ended. Made when the test starts the engine; removed at the
// program's end unless a test failed.
class KeptLogs {
public:
    ~KeptLogs()
    {
        if (m_folder.isEmpty() || m_keep)
            return;
        QDir(m_folder).removeRecursively();
        QDir().rmdir(QFileInfo(m_folder).path()); // when no other is kept
    }

    void start()
    {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = QStringLiteral("%1/kept-logs/%2.%3-%4")
                       .arg(QCoreApplication::applicationDirPath(), QString::fromLatin1(test->test_suite_name()),
                            QString::fromLatin1(test->name()))
                       .arg(QCoreApplication::applicationPid());
        if (!QDir().mkpath(m_folder)) {
            m_folder.clear();
            return;
        }
        Logging::addRollingFileLog(m_folder, 24 * 3600, 1);
        // The engine's processes inherit it when they start.
        const int engineLog = ::open(QFile::encodeName(m_folder + QStringLiteral("/engine.log")).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (engineLog >= 0) {
            ::dup2(engineLog, STDERR_FILENO);
            ::close(engineLog);
        }
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags.replace("--log-level=3", "--enable-logging=stderr --v=1");
        flags += " --log-net-log=" + QFile::encodeName(m_folder) + "/engine-net.json";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }

    // After each test: kept, and said where, when it failed.
    void ended(bool failed)
    {
        Logging::flush();
        if (failed && !m_folder.isEmpty() && !m_keep) {
            m_keep = true;
            writeProcesses();
            std::cout << "the app's and the engine's logs of this test are kept in " << m_folder.toStdString()
                      << std::endl;
        }
    }

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

    // The engine's processes (this one's descendants): each thread's state,
    // what it waits on and its kernel stack.
    void writeProcesses() const
    {
        QFile out(m_folder + QStringLiteral("/processes.txt"));
        if (!out.open(QIODevice::WriteOnly))
            return;
        QList<qint64> ours = {QCoreApplication::applicationPid()};
        const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (bool grew = true; grew;) {
            grew = false;
            for (const QString &entry : all) {
                bool number = false;
                const qint64 pid = entry.toLongLong(&number);
                // The parent after the name, which may hold blanks.
                const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(entry));
                const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
                if (number && fields.size() > 1 && !ours.contains(pid) && ours.contains(fields[1].toLongLong())) {
                    ours.append(pid);
                    grew = true;
                }
            }
        }
        for (const qint64 pid : ours) {
            out.write("== " + QByteArray::number(pid) + ' ' +
                      read(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ').left(60) + '\n');
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString task = tasks + QLatin1Char('/') + tid;
                out.write("-- " + tid.toLatin1() + ' ' + read(task + QStringLiteral("/stat")) + " wchan " +
                          read(task + QStringLiteral("/wchan")) + '\n' + read(task + QStringLiteral("/stack")) + '\n');
            }
        }
    }

    QString m_folder;
    bool m_keep = false;
};

KeptLogs g_keptLogs;

// A child's pages share one renderer process a storage: each page made anew
// (the proxy's probe, a view's first) would start one, and on a crowded
// processor the engine's thread can wait a minute on the end of one
// (docs/ci.md), which is not what these tests time.
void oneRendererAStorage(QProcessEnvironment &environment)
{
    const QString flags = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
    environment.insert(flags, (environment.value(flags) + QStringLiteral(" --renderer-process-limit=1")).trimmed());
}

class PagesProxy : public PlatformTest {
protected:
    void SetUp() override
    {
        // The engine takes the proxy's password once, when it starts.
        if (!KZWebView::isEngineLoaded()) {
            s_engineAnswersTheProxy = true;
            g_keptLogs.start();
        } else if (!s_engineAnswersTheProxy)
            GTEST_SKIP() << "the engine started earlier in this process, without the proxy's password";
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
        g_keptLogs.ended(HasFailure());
    }

    // The run's first view has its engine once the event loop has run.
    static bool hasItsEngine(const KZWebView &view)
    {
        return TestKit::waitUntil([&] { return view.engineView() != nullptr; });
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
    static inline bool s_engineAnswersTheProxy = false;
};

// Other processes' connections that never send a head are closed beyond
// their bound, and the page still loads: the engine answers the proxy's
// question with the run's password, and reaches the node through the tunnel.
TEST_F(PagesProxy, ThePageLoadsThroughTheTunnelWhileOthersHoldConnections)
{
    KZWebView view;
    ASSERT_TRUE(hasItsEngine(view));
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
// A flood takes what the machine has: two at once (CTest runs tests side by
// side) starve each other's loads, so they take turns, waiting on a lock of
// the machine's.
// Each in a network namespace of its own, so that the socket table the
// proxy reads holds the test's connections, not whatever else the machine
// runs.
class PagesProxyFlood : public PagesProxy {
protected:
    void SetUp() override
    {
        m_turn = ::open("/tmp/portal-pages-proxy-flood.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_turn, 0);
        ASSERT_EQ(::flock(m_turn, LOCK_EX), 0);
        ASSERT_TRUE(TestKit::OutsideServer::isolate()) << "a network namespace of its own needs root";
        PagesProxy::SetUp();
    }
    void TearDown() override
    {
        PagesProxy::TearDown();
        if (m_turn >= 0)
            ::close(m_turn);
    }

    // The engine keeps no connection for the next load, nor the page.
    void servePagesAnew()
    {
        Answer page = Answer::raw(200, "<html><head><title>node page</title></head><body>node</body></html>",
                                  "text/html; charset=utf-8");
        page.headers = {{"Connection", "close"}, {"Cache-Control", "no-store"}};
        platform.setAnswer(kPagePath, page);
        Answer noIcon = Answer::raw(404, "none");
        noIcon.headers = page.headers;
        platform.setAnswer(QStringLiteral("/favicon.ico"), noIcon);
    }

    void loadEveryPageUnderAFlood(long perSecond, int processes)
    {
        ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "the flood needs root to drop to nobody";
        servePagesAnew();
        KZWebView view;
        ASSERT_TRUE(hasItsEngine(view));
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

private:
    int m_turn = -1;
};

// Where only the /proc table answers, on a busy machine (9,000 connections
// of another user's idle, 18,000 lines of the table besides the test's), the
// proxy's thread stopped for 3 s in a flood of 2,000 a second from two
// processes (4,000 of their connections open at a time) finds its listen
// queue full: once it runs again it catches up, and the page loads. What the
// proxy controls is bounded, its queue short again, not a load's time, which
// waits on the kernel's retries of a connection the full queue dropped.
// (Beside three busy loops it drains in about 2 s; a proxy that reads the
// table for each batch alone, or reads it on past its end, kept more than
// 2,000 waiting for as long as it was watched, 17 s.)
TEST_F(PagesProxyFlood, AfterAStopInAFloodTheProcTableCatchesUp)
{
    constexpr auto kCatchUp = std::chrono::seconds(15);
    constexpr int kShortQueue = 256; // what the proxy takes in one batch
    ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "the flood needs root to drop to nobody";
    const TestKit::ScopedOverride tables = TestKit::replace(
        &KZWebTunnelProxy::peerTables, &KZWebTunnelProxy::setPeerTables, KZWebTunnelProxy::PeerTables::ProcNetOnly);
    servePagesAnew();
    KZWebView view;
    ASSERT_TRUE(hasItsEngine(view));
    view.resize(320, 480);
    view.show();
    const quint16 proxyPort = KZWebTunnelProxy::start();
    ASSERT_NE(proxyPort, 0);
    const TestKit::IdleConnections busy(9000);
    ASSERT_TRUE(TestKit::waitUntil([&] { return busy.made() || busy.failed(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(busy.made()) << "the idle connections were not all made";
    const TestKit::OtherUserPeers flood(TestKit::OtherUserPeers::loopbackV4(proxyPort),
                                        TestKit::OtherUserPeers::Mode::Flood, 2000, 2, 2000,
                                        TestKit::OtherUserPeers::Processors::Same);
    ASSERT_TRUE(flood.started());
    ASSERT_TRUE(TestKit::waitUntil([&] { return flood.running() == 2 || flood.failed() > 0; }));
    ASSERT_EQ(flood.failed(), 0);
    ASSERT_EQ(loadNodePage(view, QStringLiteral("load=first")), true);

    // The stop: the proxy's thread held where it would accept; what waits
    // when it ends.
    struct Stop {
        std::atomic<bool> armed{true};
        std::atomic<int> waiting{-1};
        QSemaphore ended;
    };
    const auto stop = std::make_shared<Stop>();
    const TestKit::ScopedOverride hook =
        TestKit::replaceUntilDefault(&KZWebTunnelProxy::setAcceptHook, std::function<void()>([stop, proxyPort] {
            if (stop->armed.exchange(false)) {
                QThread::sleep(3); // the stop itself, not a wait for something
                stop->waiting = TestKit::listenQueue(proxyPort).value_or(-1);
                stop->ended.release();
            }
        }));
    ASSERT_TRUE(TestKit::waitUntil([&] { return stop->ended.tryAcquire(); }, std::chrono::seconds(10)));
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_GT(stop->waiting, kShortQueue) << "the stop did not fill the listen queue";
    std::optional<int> waiting;
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            waiting = TestKit::listenQueue(proxyPort);
            return waiting && *waiting < kShortQueue;
        },
        kCatchUp))
        << "still waiting: " << waiting.value_or(-1) << " connections, " << stop->waiting << " when the stop ended";
    RecordProperty("caught_up_ms", int(sinceStop.elapsed()));
    const std::optional<bool> loaded = loadNodePage(view, QStringLiteral("load=after"));
    ASSERT_TRUE(loaded.has_value()) << "the load after the catch-up did not end";
    EXPECT_TRUE(*loaded) << view.engineView()->property("kzLoadError").toString().toStdString();
    EXPECT_EQ(flood.failed(), 0);
}

// At 6,000 a second, which the proxy turns away on the quarter of a
// processor a crowded machine leaves the test (at 12,000 it fell behind
// there, and 20 loads waited on the kernel's retries for 74-96 s).
TEST_F(PagesProxyFlood, EveryPageLoadsWhileAnotherUserFloodsTheProxy)
{
    loadEveryPageUnderAFlood(6000, 2);
}

// Where the kernel offers no sock_diag, /proc/net/tcp is read, once for
// what waits to be accepted: a flood of 2,000 a second still leaves every
// page loading.
TEST_F(PagesProxyFlood, EveryPageLoadsUnderAFloodWhenOnlyTheProcTableAnswers)
{
    const TestKit::ScopedOverride tables = TestKit::replace(
        &KZWebTunnelProxy::peerTables, &KZWebTunnelProxy::setPeerTables, KZWebTunnelProxy::PeerTables::ProcNetOnly);
    loadEveryPageUnderAFlood(2000, 1);
}

// A node's plain http pages, as the tunnel's port reaches them: each request
// answered with a page that sets the node's session cookie, the connection
// closed after it; what each request head was.
class NodePlainPages : public QObject {
public:
    NodePlainPages()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                in->setParent(this);
                auto received = std::make_shared<QByteArray>();
                connect(in, &QTcpSocket::readyRead, in, [this, in, received] {
                    *received += in->readAll();
                    const qsizetype end = received->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    m_heads.append(received->left(end));
                    received->clear();
                    const QByteArray page = "<html><head><title>node page</title></head><body>node</body></html>";
                    in->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: nodesession=SECRET42\r\n"
                              "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    in->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<QByteArray> heads() const { return m_heads; }

private:
    QTcpServer m_server;
    QList<QByteArray> m_heads;
};

// Beside an outside server, in a network namespace of its own.
class PagesProxyBesideAnOutsideServer : public PagesProxy {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestKit::OutsideServer::isolate()) << "a network namespace of its own needs root";
        PagesProxy::SetUp();
    }
};

// In the engine: a page of a server outside this machine that keeps its
// connections alive, then a tunnelled node's plain http page, on the
// connection to the proxy the engine keeps: the node's request reaches the
// node, and the outside server gets one request per connection, neither the
// proxy's password nor the node's cookie.
// Each site in a view of its own (one profile, so one pool of connections
// to the proxy): a view that goes to another site gets a new renderer
// process, which the engine's zygote starts only once it has reaped the one
// the view left, and that reaping stalls in the kernel (in the invalidation
// of the dead process's /proc entries) for as long as a crowded processor
// starves the dying process's low-priority threads: 1 to 3 loads in 10 such
// rounds waited past 30 s with all the network's work done, the proxy's
// answer passed.
TEST_F(PagesProxyBesideAnOutsideServer, AServerThatKeepsItsConnectionAliveGetsOnlyItsOwnRequests)
{
    const TestKit::OutsideServer outside;
    ASSERT_TRUE(TestKit::waitUntil([&] { return outside.listening() || outside.failed(); }));
    ASSERT_TRUE(outside.listening()) << "the outside server needs root and ip(8)";
    NodePlainPages node;
    TestKit::Forwarder nodeTunnel(node.port());
    KZTunnelRoute::granted(kNodeAddress, QString::number(platform.port()), nodeTunnel.port());
    const QUrl nodePage(QStringLiteral("http://%1:%2/secret.html").arg(kNodeAddress).arg(platform.port()));
    KZWebView nodeView, outsideView;
    ASSERT_TRUE(hasItsEngine(nodeView));
    ASSERT_TRUE(hasItsEngine(outsideView));
    auto load = [&](KZWebView &view, const QUrl &page) -> std::optional<bool> {
        QSignalSpy finished(&view, &KZWebView::loadFinished);
        view.load(page);
        if (!TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)))
            return std::nullopt;
        return finished.last().at(0).toBool();
    };
    const struct {
        KZWebView &view;
        QUrl page;
        QString title;
    } loads[] = {
        {nodeView, nodePage, QStringLiteral("node page")},
        {outsideView, QUrl(QString::fromLatin1(outside.url("/"))), QString::fromLatin1(TestKit::OutsideServer::kTitle)},
        {nodeView, nodePage, QStringLiteral("node page")},
        {outsideView, QUrl(QString::fromLatin1(outside.url("/again"))),
         QString::fromLatin1(TestKit::OutsideServer::kTitle)},
        {nodeView, nodePage, QStringLiteral("node page")},
    };
    for (const auto &[view, page, title] : loads) {
        SCOPED_TRACE(page.toString().toStdString());
        ASSERT_EQ(load(view, page), true) << view.engineView()->property("kzLoadError").toString().toStdString();
        EXPECT_EQ(view.title(), title);
    }
    const QList<QByteArray> nodeHeads = node.heads();
    EXPECT_EQ(std::count_if(nodeHeads.cbegin(), nodeHeads.cend(),
                            [](const QByteArray &head) { return head.startsWith("GET /secret.html "); }),
              3);
    EXPECT_GE(outside.requests(), 2);
    EXPECT_EQ(outside.mostOnOneConnection(), 1);
    const QByteArray received = outside.received();
    for (const QByteArray &secret : {QByteArray("Proxy-Authorization"), QByteArray("SECRET42"), QByteArray("secret"),
                                     KZWebTunnelProxy::credential().second.toLatin1()})
        EXPECT_FALSE(received.contains(secret)) << received.toStdString();
}

// The test in a network namespace of its own, set before anything listens:
// its loopback up, with an address of this machine's beside 127.0.0.1, and
// few ephemeral ports, which another user can hold.
class PagesProxyWhilePortsAreHeld : public PagesProxy {
protected:
    static constexpr quint16 kFirstPort = 40000;
    static constexpr int kPorts = 200;
    static inline const QString kOwnAddress = QStringLiteral("198.51.100.254");

    void SetUp() override
    {
        // This thread's, and the threads' and processes' it starts from now on.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a network namespace of its own needs root";
        ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                           QStringLiteral("lo"), QStringLiteral("up")}),
                  0);
        ASSERT_EQ(QProcess::execute(QStringLiteral("ip"),
                                    {QStringLiteral("addr"), QStringLiteral("add"), kOwnAddress + QStringLiteral("/32"),
                                     QStringLiteral("dev"), QStringLiteral("lo")}),
                  0);
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        ASSERT_TRUE(range.open(QIODevice::WriteOnly));
        ASSERT_GT(range.write(QByteArray::number(kFirstPort) + ' ' + QByteArray::number(kFirstPort + kPorts - 1)), 0);
        range.close();
        PagesProxy::SetUp();
    }
};

// Another user holds every port the proxy could listen on when the app
// starts (a child of this test, started in this network namespace while
// the ports are held). The engine starts all the same, its pages going
// through an application proxy that fails closed: a web app's page and a
// local file load while the ports are held, and the web app's picture from
// an address of this machine never goes out; the proxy says once why it
// waits, and views of pages that go through it show nothing and keep their
// loads (the child tells the test, which then lets the ports go). Once the
// proxy listens the engine takes it (the storage a local file made before
// too) and the views do what they were asked: no page of this machine's own
// addresses loads, none went out unproxied, and the node's page loads
// through the tunnel at its first load.
TEST_F(PagesProxyWhilePortsAreHeld, AWebAppLoadsWhileTheProxyCannotListenAndOtherPagesOnceItCan)
{
    ASSERT_TRUE(TestKit::OtherUserPeers::possible()) << "another user's ports need root to drop to nobody";
    QTcpServer own;
    ASSERT_TRUE(own.listen(QHostAddress::AnyIPv4, 0));
    int reached = 0;
    QObject::connect(&own, &QTcpServer::newConnection, &own, [&] {
        while (QTcpSocket *in = own.nextPendingConnection()) {
            ++reached;
            in->setParent(&own);
            QObject::connect(in, &QTcpSocket::readyRead, in, [in] {
                in->readAll();
                in->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 43\r\nConnection: close\r\n\r\n"
                    "<html><head><title>own</title></head></html>");
                in->disconnectFromHost();
            });
        }
    });
    auto holder = std::make_unique<TestKit::OtherUserPeers>(TestKit::OtherUserPeers::loopbackV4(kFirstPort),
                                                            TestKit::OtherUserPeers::Mode::Listen, kPorts);
    ASSERT_TRUE(holder->started());
    ASSERT_TRUE(TestKit::waitUntil([&] { return holder->failed() > 0 || holder->settled() == 1; }));
    // Every free one: the test's own servers listen already.
    ASSERT_GE(holder->connected(), kPorts - 8);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString answering = folder.filePath(QStringLiteral("answering"));
    QProcessEnvironment environment = UserEnvironment::environment();
    for (const auto &[name, value] :
         {std::pair{"PORTS_HELD_ANSWERING", answering},
          std::pair{"PORTS_HELD_PLATFORM", QString::number(platform.port())},
          std::pair{"PORTS_HELD_TUNNEL", QString::number(tunnel->port())},
          std::pair{"PORTS_HELD_CERTIFICATE", certificatePath},
          std::pair{"PORTS_HELD_OWN", QStringLiteral("http://%1:%2/").arg(kOwnAddress).arg(own.serverPort())}})
        environment.insert(QLatin1String(name), value);
    oneRendererAStorage(environment);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PagesProxyWhilePortsAreHeldChild.*")});
    // The child's web app loads while the ports are held: far within this
    // bound, which a web app that waits for the proxy never meets.
    const bool answered = TestKit::waitUntil(
        [&] { return QFile::exists(answering) || child.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    EXPECT_TRUE(answered && QFile::exists(answering)) << "the web app waited while the proxy could not listen";
    holder.reset();
    if (!TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(90))) {
        ADD_FAILURE() << "the child did not end";
        g_keptLogs.ended(true); // where the child's threads wait, before it is killed
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_EQ(reached, 0);
}

TEST(PagesProxyWhilePortsAreHeldChild, AWebAppLoadsAtOnceOtherPagesOnceTheProxyListens)
{
    const QString answering = qEnvironmentVariable("PORTS_HELD_ANSWERING");
    if (answering.isEmpty())
        GTEST_SKIP() << "runs only as the child of PagesProxyWhilePortsAreHeld";
    // Each request the proxy refuses is a verbose line.
    const TestKit::LogCapture log(spdlog::level::info);
    auto waits = [&log] { return QString::fromStdString(log.text()).count(QLatin1String("proxy cannot listen")); };
    // No socket could be had at start: the engine's flags name no proxy.
    ASSERT_EQ(StartEnvironment::proxyPort(), 0);
    ASSERT_FALSE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--proxy-server"));
    const QString platformPort = qEnvironmentVariable("PORTS_HELD_PLATFORM");
    const QString own = qEnvironmentVariable("PORTS_HELD_OWN");
    GlobalData &state = GlobalData::shareInstance();
    state.currentNode.zurOdirUrl =
        QStringLiteral("https://%1:%2%3").arg(kNodeAddress, platformPort, QLatin1String(testplatform::kServiceRoot));
    state.currentNode.needSafeConnect = true;
    state.currentNode.appConnectAddress = kNodeAddress;
    state.currentNode.appConnectPort = platformPort;
    KZTunnelRoute::granted(kNodeAddress, platformPort, qEnvironmentVariableIntValue("PORTS_HELD_TUNNEL"));
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates),
                                              qEnvironmentVariable("PORTS_HELD_CERTIFICATE")));
    KZWebView::setBeforeEngineLoads(&KZWebTunnelProxy::useForWebEngine);

    // A web app whose page shows a picture from this machine's own address
    // (over https: its origin is a secure one), and a file of this machine.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QUrl picture(own);
    picture.setScheme(QStringLiteral("https"));
    picture.setPath(QStringLiteral("/picture.png"));
    ASSERT_TRUE(TestKit::writeFile(folder.filePath(QStringLiteral("app/index.html")),
                                   "<html><head><title>app</title></head><body><img src=\"" + picture.toEncoded() +
                                       "\"></body></html>"));
    ASSERT_TRUE(TestKit::writeFile(folder.filePath(QStringLiteral("local.html")),
                                   "<html><head><title>local</title></head><body>local</body></html>"));
    struct Shown {
        KZWebView view;
        QSignalSpy finished{&view, &KZWebView::loadFinished};
    };
    Shown app, local, node, ownPage;
    app.view.useWebApp(QStringLiteral("held.app"), folder.filePath(QStringLiteral("app")));
    app.view.load(QUrl(QStringLiteral("kzapp://held.app/index.html")));
    local.view.load(QUrl::fromLocalFile(folder.filePath(QStringLiteral("local.html"))));
    node.view.acceptPinnedCertificates();
    node.view.load(QUrl(QStringLiteral("https://%1:%2%3").arg(kNodeAddress, platformPort, kPagePath)));
    ownPage.view.load(QUrl(own));
    for (Shown *shown : {&app, &local, &node, &ownPage}) {
        shown->view.resize(320, 480);
        shown->view.show();
    }

    // The local pages load while the proxy cannot listen; the window's loop
    // runs meanwhile.
    ASSERT_TRUE(TestKit::waitUntil([&] { return waits() > 0 && !app.finished.isEmpty() && !local.finished.isEmpty(); },
                                   std::chrono::seconds(45)))
        << log.text();
    EXPECT_TRUE(app.finished.first().first().toBool());
    EXPECT_EQ(app.view.title(), QStringLiteral("app"));
    EXPECT_TRUE(local.finished.first().first().toBool());
    EXPECT_EQ(local.view.title(), QStringLiteral("local"));
    for (Shown *held : {&node, &ownPage}) {
        EXPECT_TRUE(held->finished.isEmpty());
        EXPECT_EQ(held->view.engineView(), nullptr);
    }
    ASSERT_TRUE(TestKit::writeFile(answering, "yes"));

    ASSERT_TRUE(TestKit::waitUntil([&] { return !node.finished.isEmpty() && !ownPage.finished.isEmpty(); },
                                   std::chrono::seconds(60)));
    // The node's page at its one load, through the proxy.
    ASSERT_EQ(node.finished.size(), 1);
    EXPECT_TRUE(node.finished.first().first().toBool())
        << node.view.engineView()->property("kzLoadError").toString().toStdString();
    EXPECT_EQ(node.view.title(), QStringLiteral("node page"));
    EXPECT_NE(ownPage.view.title(), QStringLiteral("own"));
    // Named to the engine through the application's proxy, never its flags.
    const QNetworkProxy named = QNetworkProxy::applicationProxy();
    EXPECT_EQ(named.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(named.hostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(named.port(), KZWebTunnelProxy::start());
    EXPECT_FALSE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--proxy-server"));
    EXPECT_EQ(waits(), 1) << log.text();
    KZWebView::setBeforeEngineLoads(nullptr);
}

// A network namespace whose loopback is down: nothing can listen on
// 127.0.0.1, so the pages' proxy cannot as the app starts, while an outside
// server (OutsideServer, over a pair of its own) can be reached. A child of
// this test starts there: the engine starts with the application proxy that
// fails closed, and a web app's page loads while its picture from the
// outside server never goes out; the app's own connections (the HTTP
// client, the push stream) reach that server straight. Once the loopback is
// up the proxy listens, and a page that waited loads through it at its
// first load (the proxy's own connection to the server takes no proxy
// either).
TEST(PagesProxyWithoutLoopback, NothingGoesPastTheProxyThatFailsAndTheAppsOwnConnectionsGoStraight)
{
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a network namespace of its own needs root";
    const TestKit::OutsideServer outside;
    ASSERT_TRUE(TestKit::waitUntil([&] { return outside.listening() || outside.failed(); }));
    ASSERT_TRUE(outside.listening()) << "the outside server needs root and ip(8)";
    QTemporaryDir marks;
    ASSERT_TRUE(marks.isValid());
    auto mark = [&](const char *name) { return marks.filePath(QLatin1String(name)); };
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("NO_LOOPBACK_MARKS"), marks.path());
    environment.insert(QStringLiteral("NO_LOOPBACK_OUTSIDE"), QString::fromLatin1(outside.url("/")));
    oneRendererAStorage(environment);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PagesProxyWithoutLoopbackChild.*")});
    auto waitFor = [&](const char *name) {
        return TestKit::waitUntil([&] { return QFile::exists(mark(name)) || child.state() == QProcess::NotRunning; },
                                  std::chrono::seconds(60)) &&
               QFile::exists(mark(name));
    };
    // The web app's page has loaded: its picture never went out.
    EXPECT_TRUE(waitFor("app"));
    EXPECT_EQ(outside.connections(), 0);
    ASSERT_TRUE(TestKit::writeFile(mark("go"), "yes"));
    // The HTTP client and the push stream went straight.
    EXPECT_TRUE(waitFor("clients"));
    EXPECT_TRUE(
        TestKit::waitUntil([&] { return outside.received().contains("<stream:stream"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(outside.received().contains("GET /client.html")) << outside.received().toStdString();
    EXPECT_TRUE(outside.received().contains("<stream:stream")) << outside.received().toStdString();
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                       QStringLiteral("lo"), QStringLiteral("up")}),
              0);
    if (!TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(90))) {
        ADD_FAILURE() << "the child did not end";
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(outside.received().contains("picture.png")) << outside.received().toStdString();
}

TEST(PagesProxyWithoutLoopbackChild, LoadsAndConnectsAsItShould)
{
    const QString marks = qEnvironmentVariable("NO_LOOPBACK_MARKS");
    if (marks.isEmpty())
        GTEST_SKIP() << "runs only as the child of PagesProxyWithoutLoopback";
    auto mark = [&](const char *name) { return marks + QLatin1Char('/') + QLatin1String(name); };
    const QString outside = qEnvironmentVariable("NO_LOOPBACK_OUTSIDE");
    ASSERT_EQ(StartEnvironment::proxyPort(), 0);
    KZWebView::setBeforeEngineLoads(&KZWebTunnelProxy::useForWebEngine);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QUrl picture(outside + QStringLiteral("picture.png"));
    picture.setScheme(QStringLiteral("https"));
    ASSERT_TRUE(TestKit::writeFile(folder.filePath(QStringLiteral("index.html")),
                                   "<html><head><title>app</title></head><body><img src=\"" + picture.toEncoded() +
                                       "\"></body></html>"));
    KZWebView app;
    QSignalSpy appLoaded(&app, &KZWebView::loadFinished);
    app.useWebApp(QStringLiteral("outside.app"), folder.path());
    app.load(QUrl(QStringLiteral("kzapp://outside.app/index.html")));
    KZWebView page;
    QSignalSpy pageLoaded(&page, &KZWebView::loadFinished);
    page.load(QUrl(outside + QStringLiteral("page.html")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !appLoaded.isEmpty(); }, std::chrono::seconds(45)));
    EXPECT_TRUE(appLoaded.first().first().toBool())
        << app.engineView()->property("kzLoadError").toString().toStdString();
    EXPECT_EQ(app.title(), QStringLiteral("app"));
    EXPECT_TRUE(pageLoaded.isEmpty());
    ASSERT_TRUE(TestKit::writeFile(mark("app"), "yes"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(mark("go")); }, std::chrono::seconds(60)));

    // The application proxy names the one that fails: the app's own
    // connections take none.
    ASSERT_EQ(QNetworkProxy::applicationProxy().port(), 0);
    const auto client = KZHttpClient::make<KZHttpClient>(QUrl(outside));
    std::optional<KZHttpResponse> answer;
    KZHttpClient::Handlers handlers;
    handlers.finished = [&](const KZHttpResponse &response) { answer = response; };
    client->send("GET", client->requestWithPath(QStringLiteral("client.html")), {}, handlers);
    xmpp::Stream stream;
    stream.setHost(QUrl(outside).host(), quint16(QUrl(outside).port()));
    stream.setMyJid(*xmpp::Jid::parse(QStringLiteral("device@push.example/portal")));
    stream.setTlsOptions(xmpp::TlsOptions{.required = false, .caCertificates = {}});
    ASSERT_TRUE(stream.connectToHost());
    ASSERT_TRUE(TestKit::waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(answer->error.has_value());
    EXPECT_TRUE(answer->body.contains(TestKit::OutsideServer::kTitle));
    TestKit::processEvents();
    ASSERT_TRUE(TestKit::writeFile(mark("clients"), "yes"));

    // The loopback comes up: the page that waited loads through the proxy.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !pageLoaded.isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(pageLoaded.size(), 1);
    EXPECT_TRUE(pageLoaded.first().first().toBool())
        << page.engineView()->property("kzLoadError").toString().toStdString();
    EXPECT_EQ(page.title(), QLatin1String(TestKit::OutsideServer::kTitle));
    EXPECT_EQ(QNetworkProxy::applicationProxy().port(), KZWebTunnelProxy::start());
    stream.abort(QStringLiteral("done"));
    KZWebView::setBeforeEngineLoads(nullptr);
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
    ASSERT_TRUE(hasItsEngine(view));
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
    ASSERT_TRUE(hasItsEngine(view));
    EXPECT_EQ(loadNodePage(view), false);
    EXPECT_GE(tunnel->connections(), 1);
    EXPECT_TRUE(platform.requests(kPagePath).isEmpty());
}

// In the engine: a node's plain http pages from a server that answers as a
// broken or hostile one does. The page shows the answer the proxy framed: a
// head with bare line feeds loads, a chunked page ends where its last chunk
// does, and what is no HTTP/1 answer (a status line in lower case or after a
// line end), or whose head is larger than the bound, is the proxy's 502,
// never the server's page.
TEST_F(PagesProxy, TheEngineShowsTheAnswerTheProxyFramed)
{
    TestKit::ScriptedNode node;
    KZTunnelRoute::granted(kNodeAddress, QString::number(platform.port()), node.port());
    KZWebView view;
    ASSERT_TRUE(hasItsEngine(view));
    const QByteArray framed = "<html><head><title>framed</title></head><body>framed</body></html>";
    const QByteArray length = QByteArray::number(framed.size());
    const QByteArray smuggled = "<html><head><title>smuggled</title></head><body>smuggled</body></html>";
    const QByteArray smuggledLength = QByteArray::number(smuggled.size());
    const QByteArray start = "HTTP/1.1 200 OK\r\nX: ";
    const QByteArray end = "\r\nContent-Type: text/html\r\nContent-Length: " + smuggledLength + "\r\n\r\n";
    const QByteArray headOver =
        start + QByteArray(http::AnswerFramer::kMaxHeadBytes + 64 - start.size() - end.size(), 'x') + end;
    const QByteArray after =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + smuggledLength + "\r\n\r\n" + smuggled;
    const struct {
        const char *name;
        QByteArray answer;
        bool loads; // the framed page; else the proxy's 502
    } cases[] = {
        {.name = "bare",
         .answer = "HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: " + length + "\n\n" + framed + after,
         .loads = true},
        {.name = "chunked",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   QByteArray::number(framed.size(), 16) + "\r\n" + framed + "\r\n0\r\n\r\n" + after,
         .loads = true},
        {.name = "lower",
         .answer =
             "http/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + smuggledLength + "\r\n\r\n" + smuggled,
         .loads = false},
        {.name = "leading", .answer = "\r\n" + after, .loads = false},
        // Just over the bound, its end in the read that crosses it.
        {.name = "large", .answer = headOver + smuggled, .loads = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/" + QByteArray(c.name) + ".html";
        node.script(path, c.answer);
        QSignalSpy finished(&view, &KZWebView::loadFinished);
        view.load(
            QUrl(QStringLiteral("http://%1:%2%3").arg(kNodeAddress).arg(platform.port()).arg(QLatin1String(path))));
        ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
        // Kept by the callback, which may come after this frame has gone.
        const auto read = std::make_shared<std::optional<QString>>();
        view.runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                           [read](const QVariant &value) { *read = value.toString(); });
        ASSERT_TRUE(TestKit::waitUntil([&] { return read->has_value(); }));
        const QString text = **read;
        if (c.loads) {
            EXPECT_EQ(view.title(), QStringLiteral("framed"));
            EXPECT_EQ(text, QStringLiteral("framed"));
        } else {
            EXPECT_NE(view.title(), QStringLiteral("smuggled"));
            EXPECT_TRUE(text.startsWith(QLatin1String("the server's answer"))) << text.toStdString();
        }
    }
}

// `bytes` in the gzip format.
QByteArray gzipped(const QByteArray &bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const bool whole = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return whole ? out : QByteArray();
}

// In the engine: each legal answer shape the proxy writes anew shows the
// same page through the proxy (the node's address) as the engine makes of
// it straight (the same server on loopback, which bypasses the proxy): a
// folded field, a blank before a colon, a list of one length, a coding
// before chunked (which the engine does not decode), an empty list element.
// Each way in a view of its own, which stays on its site.
TEST_F(PagesProxy, LegalAnswerShapesShowTheSamePageThroughTheProxyAsStraight)
{
    TestKit::ScriptedNode node;
    KZTunnelRoute::granted(kNodeAddress, QString::number(platform.port()), node.port());
    KZWebView proxied, straight;
    ASSERT_TRUE(hasItsEngine(proxied));
    const QByteArray page = "<html><head><title>legal</title></head><body>legal page</body></html>";
    const QByteArray length = QByteArray::number(page.size());
    const auto chunked = [](const QByteArray &body) {
        return QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    };
    const QByteArray compressed = gzipped(page);
    ASSERT_FALSE(compressed.isEmpty());
    const struct {
        const char *name;
        QByteArray answer;
        bool showsPage; // else bytes the engine shows as they came
    } cases[] = {
        {.name = "folded",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n charset=utf-8\r\nContent-Length: " + length +
                   "\r\n\r\n" + page,
         .showsPage = true},
        {.name = "blank",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type : text/plain\r\nContent-Length: " + length + "\r\n\r\n" + page,
         .showsPage = true},
        {.name = "lengths",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + length + ", " + length +
                   "\r\n\r\n" + page + "<p>past the length</p>",
         .showsPage = true},
        {.name = "gzip",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                   chunked(compressed),
         .showsPage = false},
        {.name = "empty",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked,\r\n\r\n" + chunked(page),
         .showsPage = true},
        // A last coding other than chunked: the body runs until the close.
        {.name = "until-close",
         .answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: gzip\r\n\r\n" + page,
         .showsPage = true},
        {.name = "chunked-gzip",
         .answer =
             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + chunked(page),
         .showsPage = true},
    };
    // What the page shows, and as what.
    const auto shown = [](KZWebView &view, const QUrl &address) -> std::optional<QString> {
        QSignalSpy finished(&view, &KZWebView::loadFinished);
        view.load(address);
        if (!TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)))
            return std::nullopt;
        // Kept by the callback, which may come after this frame has gone.
        const auto read = std::make_shared<std::optional<QString>>();
        view.runJavaScript(QStringLiteral("document.contentType + '|' + document.title + '|' + "
                                          "(document.body ? document.body.innerText : '')"),
                           [read](const QVariant &value) { *read = value.toString(); });
        if (!TestKit::waitUntil([&] { return read->has_value(); }))
            return std::nullopt;
        return **read;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/" + QByteArray(c.name) + ".html";
        node.script(path, c.answer, true);
        const std::optional<QString> through =
            shown(proxied, QUrl(QStringLiteral("http://%1:%2%3").arg(kNodeAddress).arg(platform.port()).arg(path)));
        const std::optional<QString> direct =
            shown(straight, QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(node.port()).arg(path)));
        ASSERT_TRUE(through.has_value() && direct.has_value());
        EXPECT_EQ(*through, *direct);
        EXPECT_EQ(through->contains(QLatin1String("legal page")), c.showsPage) << through->toStdString();
        EXPECT_FALSE(through->contains(QLatin1String("past the length"))) << through->toStdString();
    }
}

} // namespace
