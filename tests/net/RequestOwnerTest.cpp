// A request that belongs to a page ends with the page: leaving aborts it and
// nothing is told afterwards. The platform here takes the request and never
// answers, as a stopped one does.

#include "DemoPlatform.h"
#include "NetFixture.h"

#include <QObject>
#include <QtGlobal>

namespace {

using testplatform::Answer;

using DemoPlatform::kAccountList;

class RequestOwner : public PlatformTest {};

TEST_F(RequestOwner, AnOwnersRequestIsAbortedAsItGoesAndNeverTold)
{
    platform.setAnswer(QStringLiteral("/files/hang"), Answer::silence());
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    auto *owner = new QObject;
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
    KZHttpClient::Handlers handlers;
    handlers.finished = finished.callback();
    handlers.owner = owner;
    QPointer<QNetworkReply> reply =
        client->send("GET", client->requestWithPath(QStringLiteral("hang")), QByteArray(), std::move(handlers));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(platform.waitForRequests(QStringLiteral("/files/hang")));
    EXPECT_FALSE(reply->isFinished());

    delete owner;
    ASSERT_TRUE(TestKit::waitUntil([&] { return !reply || reply->isFinished(); }));
    TestKit::processEvents();
    EXPECT_EQ(finished.calls(), 0);
}

// The page marks what it sends with a scope; the catalogue's calls need no
// change for it.
TEST_F(RequestOwner, TheScopeTiesPlatformRequestsToThePage)
{
    platform.setAnswer(servicePath(kAccountList), Answer::silence());
    TestKit::LogCapture log;
    auto *page = new QObject;
    int told = 0;
    {
        const KZHttpClient::RequestOwner scope(page);
        KZBaseHttpRequest::postKZHttpRequestWithUrl(
            kAccountList, QJsonObject(), [&](const QJsonValue &) { ++told; },
            [&](const std::optional<QString> &, const std::optional<QString> &, const std::optional<KZHttpError> &) {
                ++told;
            });
    }
    // A request sent after the scope belongs to no page.
    TestKit::CompletionSpy<std::function<void(const QJsonValue &)>> unowned;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(
        kAccountList, QJsonObject(), unowned.callback(),
        [&](const std::optional<QString> &, const std::optional<QString> &, const std::optional<KZHttpError> &) {});
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList), 2));

    delete page;
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return log.text().find("cancelled: its page has gone") != std::string::npos; }));
    TestKit::processEvents();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(log.text().find("request to /zurodirform-web/service/extuser/getAccountList.do failed"),
              std::string::npos);
}

QStringList g_qtMessages;
void recordQtMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_qtMessages << message;
}

// A platform that stops answering and a caller that gives up are logged as
// what they are: a time-out as a failure that names it, a cancel as a cancel,
// and neither leaves Qt's warning about reading a closed reply.
TEST_F(RequestOwner, TimeOutAndCancelAreLoggedAsWhatHappened)
{
    platform.setAnswer(QStringLiteral("/files/hang"), Answer::silence());
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    g_qtMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordQtMessage);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "time-out");
        TestKit::LogCapture log;
        QNetworkRequest request = client->requestWithPath(QStringLiteral("hang"));
        if (!cancel)
            request.setTransferTimeout(300);
        TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
        KZHttpClient::Handlers handlers;
        handlers.finished = finished.callback();
        QPointer<QNetworkReply> reply = client->send("GET", request, QByteArray(), std::move(handlers));
        ASSERT_TRUE(reply);
        if (cancel) {
            ASSERT_TRUE(platform.waitForRequests(QStringLiteral("/files/hang"), 2));
            reply->abort();
        }
        ASSERT_TRUE(TestKit::waitUntil([&] { return finished.calls() == 1; }, std::chrono::seconds(10)));
        const std::string text = log.text();
        if (cancel) {
            EXPECT_NE(text.find("request to /files/hang cancelled"), std::string::npos) << text;
            EXPECT_EQ(text.find("failed"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("request to /files/hang failed: no answer for 0.3 s"), std::string::npos) << text;
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_FALSE(g_qtMessages.join(QLatin1Char('\n')).contains(QLatin1String("device not open")))
        << g_qtMessages.join(QLatin1Char('\n')).toStdString();
}

} // namespace
