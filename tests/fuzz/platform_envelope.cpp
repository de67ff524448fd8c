// A platform answer as it comes off the wire: the body decoded as JSON and the
// envelope {succ, result {code, msg, data}} judged. Exactly one of the two
// outcomes is reported, once.

#include "FuzzTarget.h"

#include "KZBaseHttpRequest.h"
#include "KZHttpClient.h"

#include <QJsonDocument>

#include <variant>

namespace {

struct Judge : KZBaseHttpRequest {
    using KZBaseHttpRequest::judgeAnswer;
};

} // namespace

PORTAL_FUZZ_TARGET(platform_envelope)
{
    static const bool quiet = [] {
        // The "900001" answer shows its message: nothing to show here.
        KZBaseHttpRequest::setAlertHook([](const QString &) {});
        return true;
    }();
    (void)quiet;
    KZHttpResponse response;
    response.statusCode = 200;
    response.contentType = "application/json;charset=UTF-8";
    response.body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto decoded = KZHttpClient::decodeJson(response);
    const QJsonValue *answer = std::get_if<QJsonValue>(&decoded);
    if (!answer)
        return;
    int outcomes = 0;
    Judge::judgeAnswer(
        *answer, [&outcomes](const QJsonValue &) { ++outcomes; },
        [&outcomes](const std::optional<QString> &, const std::optional<QString> &,
                    const std::optional<KZHttpError> &) { ++outcomes; });
    FUZZ_CHECK(outcomes == 1);
    // The shape checks that answers of single calls go through.
    static const QJsonValue validator =
        QJsonDocument::fromJson(R"({"succ":true,"result":{"code":"","msg":"","data":[{"id":"","n":0}]}})").object();
    (void)KZBaseHttpRequest::checkJson(*answer, validator);
    (void)KZBaseHttpRequest::checkJson(*answer, *answer);
}
