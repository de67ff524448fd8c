// The engine's flags the user starts the app with stay: the app adds its
// log level and its pages' proxy after them, and where the user names a
// proxy there, the engine's pages go through the user's and the app makes
// and names none of its own. A program of the test's own (a child of this
// test, started with the row's QTWEBENGINE_CHROMIUM_FLAGS) loads a page
// that shows whether the user's JavaScript flag reached the engine; the
// user's proxy is a server of this test's, on a thread of its own, that
// records each request head and answers with a page.

#include "StartEnvironment.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include "KZWebTunnelProxy.h"
#include "KZWebView.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kRowVariable[] = "USERS_FLAGS_ROW";
// Exposes the engine's gc() to pages: shows that the user's flags reached it.
constexpr char kOwnFlag[] = "--js-flags=--expose-gc";
constexpr char kProxiedPage[] = "http://through-the-users-proxy.test/page";
constexpr char kProxyTitle[] = "the user's proxy";

// The user's proxy: answers every request with a page titled kProxyTitle
// and keeps each request's first line.
class UsersProxy {
public:
    UsersProxy()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~UsersProxy()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    QByteArrayList requests()
    {
        const std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    void serve()
    {
        int client;
        while ((client = ::accept(m_listener, nullptr, nullptr)) >= 0) {
            QByteArray head;
            char buffer[4096];
            ssize_t got;
            while (!head.contains("\r\n\r\n") && (got = ::read(client, buffer, sizeof buffer)) > 0)
                head.append(buffer, got);
            {
                const std::lock_guard lock(m_lock);
                m_requests.append(head.left(head.indexOf("\r\n")));
            }
            const QByteArray body = QByteArray("<html><head><title>") + kProxyTitle + "</title></head></html>";
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                      "Content-Length: " +
                                      QByteArray::number(body.size()) + "\r\n\r\n" + body;
            [[maybe_unused]] const ssize_t sent = ::write(client, answer.constData(), size_t(answer.size()));
            ::close(client);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    QByteArrayList m_requests;
};

TEST(UsersEngineFlagsChild, Stay)
{
    const QString row = qEnvironmentVariable(kRowVariable);
    if (row.isEmpty())
        GTEST_SKIP() << "runs only as the child of UsersEngineFlags.Stay";
    const QByteArray own = UserEnvironment::environment().value(QLatin1String(kFlags)).toLocal8Bit();
    ASSERT_TRUE(own.contains(kOwnFlag));
    const QByteArray flags = qgetenv(kFlags);
    EXPECT_TRUE(flags.startsWith(own + ' ')) << flags.toStdString();
    const bool usersProxy = row == QLatin1String("proxy");
    EXPECT_EQ(StartEnvironment::proxyChosenByUser(), usersProxy);
    EXPECT_EQ(flags.count("--proxy-server"), 1) << flags.toStdString();
    if (usersProxy) {
        EXPECT_EQ(StartEnvironment::proxyPort(), 0);
        EXPECT_FALSE(StartEnvironment::takeProxyListener().has_value());
    } else {
        EXPECT_TRUE(
            flags.endsWith("--proxy-server=http://127.0.0.1:" + QByteArray::number(StartEnvironment::proxyPort())))
            << flags.toStdString();
    }

    KZWebView::setBeforeEngineLoads(&KZWebTunnelProxy::useForWebEngine);
    KZWebView view;
    view.resize(320, 240);
    view.show();
    QSignalSpy finished(&view, &KZWebView::loadFinished);
    if (usersProxy)
        view.load(QUrl(QLatin1String(kProxiedPage)));
    else
        view.setHtml(QStringLiteral("<html><body>page</body></html>"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(60)));
    if (usersProxy) {
        EXPECT_EQ(view.title(), QLatin1String(kProxyTitle));
    }
    QString gc;
    view.runJavaScript(QStringLiteral("typeof gc"), [&gc](const QVariant &result) { gc = result.toString(); });
    ASSERT_TRUE(TestKit::waitUntil([&] { return !gc.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(gc, QStringLiteral("function"));
    KZWebView::setBeforeEngineLoads(nullptr);
}

struct FlagsCase {
    const char *name;
    bool usersProxy;
};

void PrintTo(const FlagsCase &row, std::ostream *out)
{
    *out << row.name;
}

class UsersEngineFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(UsersEngineFlags, Stay)
{
    UsersProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    QString flags = QLatin1String(kOwnFlag);
    if (GetParam().usersProxy)
        flags += QStringLiteral(" --proxy-server=http://127.0.0.1:%1").arg(proxy.port());
    const TestKit::ChildRun child = TestKit::runChildTest(
        QStringLiteral("UsersEngineFlagsChild.*"),
        {{QLatin1String(kRowVariable), GetParam().usersProxy ? QStringLiteral("proxy") : QStringLiteral("flags")},
         {QLatin1String(kFlags), flags}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
    if (GetParam().usersProxy) {
        EXPECT_TRUE(proxy.requests().contains(QByteArray("GET ") + kProxiedPage + " HTTP/1.1"))
            << proxy.requests().join('\n').toStdString();
    } else {
        EXPECT_TRUE(proxy.requests().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, UsersEngineFlags,
                         ::testing::Values(FlagsCase{.name = "ownFlags", .usersProxy = false},
                                           FlagsCase{.name = "ownProxy", .usersProxy = true}),
                         TestKit::RowName());

} // namespace
