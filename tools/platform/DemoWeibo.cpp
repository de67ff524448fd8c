// The Sina Weibo API as the provider login and the link share reach it: the
// user information of the authorised user and the posting of a status.

#include "DemoData.h"

#include "TestPlatform.h"

#include <QUrlQuery>

namespace testplatform::DemoData {

namespace {

// The one token that both endpoints accept, whether it comes in the query or in the form.
constexpr const char *kToken = "demo-weibo-token";

// Builds an error body with error_code and error and sends it with status 400.
Answer weiboError(int code, const char *message)
{
    Answer answer = Answer::json(
        QJsonObject{{QStringLiteral("error_code"), code}, {QStringLiteral("error"), QLatin1String(message)}});
    answer.status = 400;
    return answer;
}

// Form fields of a POST, query fields of a GET.
QUrlQuery fieldsOf(const RecordedRequest &request)
{
    // Form encoding writes spaces as '+', which QUrlQuery keeps as a literal plus, so they are
    // turned into spaces before parsing. A real plus arrives as %2B and still decodes to '+'.
    if (request.method == "POST")
        return QUrlQuery(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    return QUrlQuery(request.query);
}

} // namespace

void loadWeibo(TestPlatform &platform)
{
    const TestPlatform *self = &platform;
    platform.setHandler(QStringLiteral("/2/users/show.json"), [self](const RecordedRequest &request) {
        const QUrlQuery fields = fieldsOf(request);
        if (fields.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded) != QLatin1String(kToken))
            return weiboError(21332, "invalid_access_token");
        const QString uid = fields.queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded);
        // Only these two uids exist; any other uid, an absent one included, answers 20003. Both
        // get the same screen name and an avatar at the head image path that loadWeChat serves.
        if (uid != QLatin1String("demo-weibo-uid") && uid != QLatin1String("demo-weibo-nophone"))
            return weiboError(20003, "User does not exists!");
        return Answer::json(QJsonObject{
            {QStringLiteral("idstr"), uid},
            {QStringLiteral("screen_name"), QStringLiteral("演示微博用户")},
            {QStringLiteral("avatar_large"), QStringLiteral("https://%1/sns/demo/headimg.png").arg(self->host())},
        });
    });
    platform.setHandler(QStringLiteral("/2/statuses/update.json"), [](const RecordedRequest &request) {
        // The checks run in the order method, token, status, so a GET with a bad token still
        // answers 10021.
        if (request.method != "POST")
            return weiboError(10021, "HTTP method is not suported for this request!");
        const QUrlQuery fields = fieldsOf(request);
        if (fields.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded) != QLatin1String(kToken))
            return weiboError(21332, "invalid_access_token");
        const QString status = fields.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
        if (status.isEmpty())
            return weiboError(10016, "miss required parameter (status)");
        // The id is fixed, and the text echoes the decoded status back.
        return Answer::json(QJsonObject{{QStringLiteral("idstr"), QStringLiteral("4999000000000001")},
                                        {QStringLiteral("text"), status}});
    });
}

} // namespace testplatform::DemoData
