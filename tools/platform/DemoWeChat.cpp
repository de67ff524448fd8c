// WeChat's OAuth service as the WeChat login reaches it: the access token of
// an authorisation code, the user information and the head image.

#include "DemoData.h"

#include "AppConfig.h"
#include "TestPlatform.h"

#include <QImage>
#include <QPainter>
#include <QUrlQuery>

namespace testplatform::DemoData {

namespace {

// These paths are where the handlers below are registered. The head image path is also written
// into the userinfo answer, so a client fetches the picture from this same server.
constexpr const char *kWeChatAccessTokenPath = "/sns/oauth2/access_token";
constexpr const char *kWeChatUserInfoPath = "/sns/userinfo";
constexpr const char *kWeChatHeadImagePath = "/sns/demo/headimg.png";
// These are the only code, token and openid that are accepted. The token answer hands out exactly
// the token and openid that the userinfo handler then demands, so a client that follows the flow
// gets through.
constexpr const char *kWeChatDemoCode = "demo-wechat-code";
constexpr const char *kWeChatDemoToken = "demo-wechat-token";
constexpr const char *kWeChatDemoOpenId = "demo-wechat-openid";

// Builds an error body with errcode and errmsg. The status is left as Answer::json sets it, so
// only the body marks the failure, unlike weiboError, which sets 400.
Answer weChatError(int code, const char *message)
{
    return Answer::json(
        QJsonObject{{QStringLiteral("errcode"), code}, {QStringLiteral("errmsg"), QLatin1String(message)}});
}

// Draws a 64x64 green square with a white circle in its upper middle and returns it as PNG bytes;
// it is made once, when loadWeChat runs.
QByteArray headImage()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(26, 173, 25));
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(16, 10, 32, 32));
    painter.end();
    return pngBytes(image);
}

} // namespace

void loadWeChat(TestPlatform &platform)
{
    platform.setHandler(QLatin1String(kWeChatAccessTokenPath), [](const RecordedRequest &request) {
        const QUrlQuery query(request.query);
        const AppConfig &config = AppConfig::shared();
        // The app id and secret are checked against AppConfig before the code, so a wrong secret
        // answers 40125 even when the code is right.
        if (query.queryItemValue(QStringLiteral("appid"), QUrl::FullyDecoded) !=
                config.value(QLatin1String(AppConfig::kWeChatAppId)) ||
            query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded) !=
                config.value(QLatin1String(AppConfig::kWeChatAppSecret)))
            return weChatError(40125, "invalid appsecret");
        // Any grant type other than authorization_code, or any code but the demo one, answers
        // 40029.
        if (query.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("authorization_code") ||
            query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded) != QLatin1String(kWeChatDemoCode))
            return weChatError(40029, "invalid code");
        return Answer::json(QJsonObject{
            {QStringLiteral("access_token"), QLatin1String(kWeChatDemoToken)},
            {QStringLiteral("expires_in"), 7200},
            {QStringLiteral("refresh_token"), QStringLiteral("demo-wechat-refresh")},
            {QStringLiteral("openid"), QLatin1String(kWeChatDemoOpenId)},
            {QStringLiteral("scope"), QStringLiteral("snsapi_userinfo")},
        });
    });

    // The image address carries the port, known only once the server listens.
    const TestPlatform *self = &platform;
    // The handler keeps a pointer to the platform, which must outlive it. host() is read per
    // request, so the image address carries the port actually listened on.
    platform.setHandler(QLatin1String(kWeChatUserInfoPath), [self](const RecordedRequest &request) {
        const QUrlQuery query(request.query);
        if (query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded) !=
                QLatin1String(kWeChatDemoToken) ||
            query.queryItemValue(QStringLiteral("openid"), QUrl::FullyDecoded) != QLatin1String(kWeChatDemoOpenId))
            return weChatError(40001, "invalid credential");
        return Answer::json(QJsonObject{
            {QStringLiteral("openid"), QLatin1String(kWeChatDemoOpenId)},
            {QStringLiteral("nickname"), QStringLiteral("演示微信用户")},
            {QStringLiteral("sex"), 1},
            {QStringLiteral("headimgurl"),
             QStringLiteral("https://%1%2").arg(self->host(), QLatin1String(kWeChatHeadImagePath))},
        });
    });
    // A fixed answer, not a handler: every request gets the same PNG bytes.
    platform.setAnswer(QLatin1String(kWeChatHeadImagePath), Answer::raw(200, headImage(), "image/png"));
}

} // namespace testplatform::DemoData
