// A request that belongs to a page ends with the page: leaving aborts it and
// nothing is told afterwards. The platform here takes the request and never
// answers, as a stopped one does.

#include "NetFixture.h"

#include <QObject>

namespace {

using testplatform::Answer;

const QString kAccounts = QStringLiteral("extuser/getAccountList.do");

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
    platform.setAnswer(servicePath(kAccounts), Answer::silence());
    TestKit::LogCapture log;
    auto *page = new QObject;
    int told = 0;
    {
        const KZHttpClient::RequestOwner scope(page);
        KZBaseHttpRequest::postKZHttpRequestWithUrl(
            kAccounts, QJsonObject(), [&](const QJsonValue &) { ++told; },
            [&](const std::optional<QString> &, const std::optional<QString> &, const std::optional<KZHttpError> &) {
                ++told;
            });
    }
    // A request sent after the scope belongs to no page.
    TestKit::CompletionSpy<std::function<void(const QJsonValue &)>> unowned;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(
        kAccounts, QJsonObject(), unowned.callback(),
        [&](const std::optional<QString> &, const std::optional<QString> &, const std::optional<KZHttpError> &) {});
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccounts), 2));

    delete page;
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return log.text().find("cancelled: its page has gone") != std::string::npos; }));
    TestKit::processEvents();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(log.text().find("request to /zurodirform-web/service/extuser/getAccountList.do failed"),
              std::string::npos);
}

} // namespace
