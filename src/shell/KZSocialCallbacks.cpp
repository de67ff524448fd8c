/*
 * Connects the app to social SDKs. thirdShareReg registers each SDK with keys from AppConfig and
 * restores a stored Sina Weibo login. handleOpenURL hands an incoming URL to whichever SDK its
 * scheme names, and the SDK callbacks turn send results into alerts. A WeChat authorisation code
 * starts a chain of three GET requests: token, user information, then head image. Each step is
 * guarded so a destroyed object ends the chain. The chain ends by storing the nickname and picture
 * in user defaults and posting the WeChat-auth notification with the open id.
 */
#include "KZSocialCallbacks.h"

#include "AccountNotifications.h"
#include "AlertView.h"
#include "Analytics.h"
#include "AppConfig.h"
#include "CHKeychain.h"
#include "KZHttpClient.h"
#include "KZSinaWeiboApi.h"
#include "KZThreeDESCrypt.h"
#include "KitImage.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "TencentOAuth.h"
#include "UserDefaults.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

QString config(const char *key)
{
    return AppConfig::shared().value(QLatin1String(key));
}

// A scheme made of a prefix and a configured id; never matches while the id
// is not configured.
bool schemeIs(const QUrl &url, const QString &prefix, const char *idKey)
{
    const QString id = config(idKey);
    if (id.isEmpty())
        return false;
    // The comparison ignores case: with prefix "tencent" and a configured id of 123, "Tencent123"
    // matches. The WeChat and Yixin checks pass no prefix, so their scheme is the id itself.
    return url.scheme().compare(prefix + id, Qt::CaseInsensitive) == 0;
}

QString jsonText(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        return value.toString();
    // Numbers become text with up to 17 significant digits, so an integer such as 12345 gives
    // "12345" with no decimal part.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    // Any other type, or a missing key, gives an empty string, which callers treat as absent.
    return {};
}

// The answer as an object, or nothing when it is no JSON object or WeChat
// reports an error in it.
std::optional<QJsonObject> weChatAnswer(const QByteArray &bytes, const char *what)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        KZLOG_WARN("WeChat {} answer is no JSON object", what);
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue errcode = object.value(QStringLiteral("errcode"));
    // A missing errcode, or one equal to 0, counts as success; a non-numeric errcode reads as 0
    // and passes too.
    if (!errcode.isUndefined() && errcode.toInt() != 0) {
        KZLOG_WARN("WeChat {} refused: errcode {}", what, errcode.toInt());
        return std::nullopt;
    }
    return object;
}

} // namespace

KZSocialCallbacks::KZSocialCallbacks(QObject *parent) : QObject(parent) {}

KZSocialCallbacks::~KZSocialCallbacks() = default;

void KZSocialCallbacks::thirdShareReg()
{
    KZSinaWeiboApi::install();
    m_sinaWeiBo = new SinaWeibo(config(AppConfig::kSinaWeiboAppKey), config(AppConfig::kSinaWeiboAppSecret),
                                config(AppConfig::kSinaWeiboRedirectUri), this, this);
    // The stored authorisation holds a token: it lives in the keychain.
    const QVariantMap stored = CHKeychain::load(QLatin1String(kSinaWeiboAuthItem)).toMap();
    // The Tencent Weibo client is made only once, while the Sina Weibo one is made anew on every
    // call.
    if (!m_wbapi)
        m_wbapi = new WeiboApi(config(AppConfig::kTencentWeiboAppKey), config(AppConfig::kTencentWeiboAppSecret),
                               config(AppConfig::kTencentWeiboRedirectUri), 0, 0, this);
    // The stored login is restored only when token, expiry and user id are all present; a partial
    // entry leaves the client without any of them.
    if (stored.contains(QLatin1String(kAccessTokenKey)) && stored.contains(QLatin1String(kExpirationDateKey)) &&
        stored.contains(QLatin1String(kUserIDKey))) {
        m_sinaWeiBo->setAccessToken(stored.value(QLatin1String(kAccessTokenKey)).toString());
        m_sinaWeiBo->setExpirationDate(stored.value(QLatin1String(kExpirationDateKey)).toDateTime());
        m_sinaWeiBo->setUserID(stored.value(QLatin1String(kUserIDKey)).toString());
    }
    WeChatApi::registerApp(config(AppConfig::kWeChatAppId));
    YixinApi::registerApp(config(AppConfig::kYixinAppId));
    Analytics::startWithAppKey(AppConfig::shared().value(QLatin1String(Analytics::kAppKeyConfigKey)));
}

bool KZSocialCallbacks::handleOpenURL(const QUrl &url)
{
    // The checks run in order, and the first matching scheme decides. A matching Weibo scheme with
    // no client yet gives false, and a URL that no check matches is answered with true.
    if (schemeIs(url, QString(), AppConfig::kWeChatAppId))
        return WeChatApi::handleOpenURL(url, this);
    if (schemeIs(url, QString(), AppConfig::kYixinAppId))
        return YixinApi::handleOpenURL(url, this);
    if (schemeIs(url, QStringLiteral("tencent"), AppConfig::kQQAppId))
        return TencentOAuth::HandleOpenURL(url);
    if (schemeIs(url, QStringLiteral("sinaweibosso."), AppConfig::kSinaWeiboAppKey))
        return m_sinaWeiBo ? m_sinaWeiBo->handleOpenURL(url) : false;
    if (schemeIs(url, QStringLiteral("wb"), AppConfig::kTencentWeiboAppKey))
        return m_wbapi ? m_wbapi->handleOpenURL(url) : false;
    return true;
}

void KZSocialCallbacks::onReceiveRequest(const WeChatApi::Req &) {}

QString KZSocialCallbacks::weChatResultText(int errCode)
{
    switch (errCode) {
    case WeChatApi::WXSuccess:
        return QStringLiteral("发送成功");
    case WeChatApi::WXErrCodeCommon:
        return QStringLiteral("普通错误类型");
    case WeChatApi::WXErrCodeUserCancel:
        return QStringLiteral("取消发送");
    case WeChatApi::WXErrCodeSentFail:
        return QStringLiteral("发送失败");
    case WeChatApi::WXErrCodeAuthDeny:
        return QStringLiteral("授权失败");
    case WeChatApi::WXErrCodeUnsupport:
        return QStringLiteral("微信不支持");
    // Unknown codes give an empty text, and the callers then show no alert.
    default:
        return {};
    }
}

QString KZSocialCallbacks::yixinResultText(int code)
{
    if (code == YixinApi::YXErrCodeUnsupport)
        return QStringLiteral("易信不支持");
    // Every code except Yixin's unsupported one is read with WeChat's table.
    return weChatResultText(code);
}

void KZSocialCallbacks::onResp(const WeChatApi::Resp &response)
{
    switch (response.kind) {
    case WeChatApi::Resp::Kind::SendMessage: {
        KZLOG_INFO("{}", "微信返回第三方应用成功");
        const QString text = weChatResultText(response.errCode);
        if (!text.isEmpty())
            createAlertView(text);
        break;
    }
    case WeChatApi::Resp::Kind::SendAuth:
        // The authorisation's code starts the login chain; an empty code stops it in
        // getAccess_token.
        getAccess_token(response.code);
        break;
    case WeChatApi::Resp::Kind::Other:
        break;
    }
}

void KZSocialCallbacks::onReceiveResponse(const YixinApi::Resp &response)
{
    if (response.kind != YixinApi::Resp::Kind::SendMessage)
        return;
    KZLOG_INFO("{}", "易信返回第三方应用成功");
    const QString text = yixinResultText(response.code);
    if (!text.isEmpty())
        createAlertView(text);
}

void KZSocialCallbacks::sinaweiboDidLogIn(SinaWeibo *)
{
    KZLOG_INFO("{}", "登陆成功");
}

void KZSocialCallbacks::sinaweibo(SinaWeibo *, const QString &)
{
    KZLOG_INFO("{}", "登录失败");
}

void KZSocialCallbacks::createAlertView(const QString &text)
{
    auto *alert = new AlertView(QStringLiteral("温馨提示"), text, QStringLiteral("确定"));
    alert->show();
}

void KZSocialCallbacks::fetch(const QUrl &url, BytesHandler handler)
{
    // Only web addresses: an answer must not make the app read local files.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        // Refused addresses get an immediate answer of empty bytes, the same value a failed
        // request gives, so callers need only one failure check.
        handler({});
        return;
    }
    auto client = KZHttpClient::make<KZHttpClient>(url);
    const QNetworkRequest request =
        client->requestWithPath(url.path(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded));
    QPointer<KZSocialCallbacks> self(this);
    KZHttpClient::Handlers handlers;
    // Once this object is gone, the handler is dropped without being called, which ends any chain
    // waiting on it.
    handlers.finished = [self, handler, client](const KZHttpResponse &response) {
        if (!self)
            return;
        if (response.error) {
            // The address carries secrets and tokens: only the host is named.
            KZLOG_WARN("fetch from {} failed: {}", client->baseURL().host(), response.error->description);
            handler({});
            return;
        }
        // An empty body also reaches the handler as empty bytes, which the callers read as
        // failure.
        handler(response.body);
    };
    client->send("GET", request, {}, std::move(handlers));
}

void KZSocialCallbacks::getAccess_token(const QString &code)
{
    const QString host = config(AppConfig::kWeChatOAuthHost);
    if (host.isEmpty() || code.isEmpty()) {
        KZLOG_WARN("{}", "WeChat login not possible: no OAuth host configured or no code");
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("appid"), config(AppConfig::kWeChatAppId));
    query.addQueryItem(QStringLiteral("secret"), config(AppConfig::kWeChatAppSecret));
    query.addQueryItem(QStringLiteral("code"), code);
    query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    // Always https, whatever the configured host. The app secret travels in the query, which is
    // why fetch logs only the host.
    QUrl url(QStringLiteral("https://%1%2").arg(host, QLatin1String(kAccessTokenPath)));
    url.setQuery(query);
    QPointer<KZSocialCallbacks> self(this);
    fetch(url, [self](const QByteArray &bytes) {
        if (!self || bytes.isEmpty())
            return;
        const std::optional<QJsonObject> answer = weChatAnswer(bytes, "access token");
        if (!answer)
            return;
        const QString token = jsonText(*answer, "access_token");
        const QString openId = jsonText(*answer, "openid");
        // The user-information request needs both the token and the open id, so either one missing
        // ends the login.
        if (token.isEmpty() || openId.isEmpty()) {
            KZLOG_WARN("{}", "WeChat access token answer without token or open id");
            return;
        }
        self->getUserInfo(token, openId);
    });
}

void KZSocialCallbacks::getUserInfo(const QString &accessToken, const QString &openId)
{
    const QString host = config(AppConfig::kWeChatOAuthHost);
    if (host.isEmpty())
        return;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), accessToken);
    query.addQueryItem(QStringLiteral("openid"), openId);
    QUrl url(QStringLiteral("https://%1%2").arg(host, QLatin1String(kUserInfoPath)));
    url.setQuery(query);
    QPointer<KZSocialCallbacks> self(this);
    fetch(url, [self, openId](const QByteArray &bytes) {
        if (!self || bytes.isEmpty())
            return;
        const std::optional<QJsonObject> answer = weChatAnswer(bytes, "user information");
        if (!answer)
            return;
        const QString nickname = jsonText(*answer, "nickname");
        // A missing headimgurl gives an empty URL, which fetch refuses, so storeUserInfo then runs
        // with no image bytes.
        const QUrl headImage(jsonText(*answer, "headimgurl"));
        // The picture comes later; the page goes on meanwhile.
        self->fetch(headImage, [self, openId, nickname](const QByteArray &imageBytes) {
            if (self)
                self->storeUserInfo(openId, nickname, imageBytes);
        });
    });
}

void KZSocialCallbacks::storeUserInfo(const QString &openId, const QString &nickname, const QByteArray &imageBytes)
{
    const QImage image = QImage::fromData(imageBytes);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (image.isNull()) {
        // Without a usable picture, the stored one is removed, so a previous login's picture does
        // not stay beside the new nickname.
        defaults.removeObjectForKey(QLatin1String(kLoginHeadIcon));
    } else {
        defaults.setObject(KitImage::pictureData(image), QLatin1String(kLoginHeadIcon));
    }
    // The nickname is stored encrypted, and it is stored even when the picture failed.
    defaults.setObject(KZThreeDESCrypt::encrypt(nickname), QLatin1String(kLoginUserName));
    defaults.synchronize();
    // The notification goes out only with a picture; a failed picture leaves the nickname stored
    // but ends the login without the notification.
    if (image.isNull()) {
        KZLOG_WARN("{}", "WeChat head image not loadable; login ends");
        return;
    }
    // The open id travels in the notification's user info under kThirdOpenId.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kWeixinDidAuth),
                                                             QVariant(),
                                                             QVariantMap{{QLatin1String(kThirdOpenId), openId}});
}
