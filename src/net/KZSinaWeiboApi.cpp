/*
 * Sends a SinaWeiboRequest over HTTPS to the API host named in AppConfig and reports the outcome
 * back to that request. install registers send as the SinaWeibo transport. send turns the
 * request's URL into a path on that host, form-encodes its parameters plus the access token, and
 * issues a GET or POST through a KZHttpClient. The finished handler fails the request on a
 * transfer error, on JSON that is not an object, or on an "error_code" key; otherwise it finishes
 * the request with the object as a variant map.
 */
#include "KZSinaWeiboApi.h"

#include "AppConfig.h"
#include "KZHttpClient.h"
#include "Logging.h"
#include "SinaWeibo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

namespace {

// The API's version folder in front of a bare path.
const QString kVersionFolder = QStringLiteral("/2/");

// Queued, so send returns before fail runs and the caller never hears back from inside send. The
// QPointer skips the call if the request is deleted in the meantime.
void failLater(SinaWeiboRequest *request, const QString &error)
{
    QPointer<SinaWeiboRequest> target(request);
    QMetaObject::invokeMethod(
        request,
        [target, error] {
            if (target)
                target->fail(error);
        },
        Qt::QueuedConnection);
}

} // namespace

void KZSinaWeiboApi::install()
{
    SinaWeibo::setApiTransport(&KZSinaWeiboApi::send);
}

void KZSinaWeiboApi::send(SinaWeiboRequest *request, const QString &accessToken)
{
    if (!request)
        return;
    const QString host = AppConfig::shared().value(QLatin1String(AppConfig::kSinaWeiboApiHost));
    if (host.isEmpty()) {
        failLater(request, QStringLiteral("no Sina Weibo API host configured"));
        return;
    }
    // The path is resolved in one of three ways: "statuses/update.json" becomes
    // "/2/statuses/update.json", "/2/users/show.json" stays as it is, and a full address is
    // reduced to its path.
    QString path = request->url();
    if (path.startsWith(QLatin1String("https://")) || path.startsWith(QLatin1String("http://"))) {
        // A full address only on the configured host: the token goes nowhere else.
        const QUrl given(path);
        // The authority includes any user info and explicit port, so a full address with ":443" or
        // credentials does not match a bare host value.
        if (given.scheme() != QLatin1String("https") || given.authority() != host) {
            failLater(request, QStringLiteral("address outside the Sina Weibo API host"));
            return;
        }
        path = given.path();
    } else if (!path.startsWith(QLatin1Char('/'))) {
        path = kVersionFolder + path;
    }

    QUrlQuery parameters;
    const QVariantMap params = request->params();
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        parameters.addQueryItem(it.key(), it.value().toString());
    // The token goes after the request's own parameters; a parameter that is already named
    // access_token would make the query carry the name twice.
    parameters.addQueryItem(QStringLiteral("access_token"), accessToken);
    // Form values: '+' must reach the service as itself, not as a space.
    const QString encoded = parameters.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QStringLiteral("%2B"));

    const bool post = request->httpMethod().compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0;
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1").arg(host)));
    // For GET the encoded parameters become the query; for POST the query is empty and the same
    // text goes in the body.
    QNetworkRequest http = client->requestWithPath(path, post ? QString() : encoded);
    QByteArray body;
    if (post) {
        http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        body = encoded.toUtf8();
    }
    QPointer<SinaWeiboRequest> target(request);
    KZHttpClient::Handlers handlers;
    handlers.finished = [target, client](const KZHttpResponse &response) {
        if (!target)
            return;
        if (response.error) {
            KZLOG_WARN("Sina Weibo request failed: {}", response.error->description);
            target->fail(response.error->description);
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        if (!document.isObject()) {
            target->fail(QStringLiteral("the answer is not a JSON object"));
            return;
        }
        const QJsonObject answer = document.object();
        // Only the key's presence decides failure, whatever its value; the message is the "error"
        // string, which is empty when that key is missing or is not a string.
        if (answer.contains(QStringLiteral("error_code"))) {
            target->fail(answer.value(QStringLiteral("error")).toString());
            return;
        }
        target->finish(answer.toVariantMap());
    };
    client->send(post ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), http, body, std::move(handlers));
}
