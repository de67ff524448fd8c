#pragma once

#include "SinaWeibo.h"
#include "WeChatApi.h"
#include "WeiboApi.h"
#include "YixinApi.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class KZHttpClient;

// The application delegate's side of the social services: their
// registration at launch, the routing of return URLs by scheme, the share
// results shown in an alert, and the WeChat login (authorisation code ->
// access token -> user information -> nickname and head image stored ->
// "weixinDidAuth"). Owned by the application delegate; main thread.
class KZSocialCallbacks : public QObject,
                          public WeChatApi::Delegate,
                          public YixinApi::Delegate,
                          public SinaWeiboDelegate {
    Q_OBJECT
public:
    static constexpr const char *kThirdOpenId = "thirdopenid";
    static constexpr const char *kLoginUserName = "loginouserName";
    static constexpr const char *kLoginHeadIcon = "loginheadIcon";
    // Keychain item of the stored Sina Weibo authorisation.
    static constexpr const char *kSinaWeiboAuthItem = "SinaWeiboAutoData";
    static constexpr const char *kAccessTokenKey = "AccessTokenKey";
    static constexpr const char *kExpirationDateKey = "ExpirationDateKey";
    static constexpr const char *kUserIDKey = "UserIDKey";
    static constexpr const char *kAccessTokenPath = "/sns/oauth2/access_token";
    static constexpr const char *kUserInfoPath = "/sns/userinfo";

    explicit KZSocialCallbacks(QObject *parent = nullptr);
    ~KZSocialCallbacks() override;

    // Makes the two Weibo client objects, restores the stored Sina Weibo
    // authorisation, registers with WeChat and Yixin, starts the analytics.
    void thirdShareReg();
    SinaWeibo *sinaWeiBo() const { return m_sinaWeiBo; }
    WeiboApi *wbapi() const { return m_wbapi; }

    // A return URL of a service; the chosen handler's answer, true for any
    // other scheme.
    bool handleOpenURL(const QUrl &url);

    // WeChat and Yixin library callbacks.
    void onReceiveRequest(const WeChatApi::Req &request) override;
    void onResp(const WeChatApi::Resp &response) override;
    void onReceiveResponse(const YixinApi::Resp &response) override;
    // Sina Weibo client callbacks.
    void sinaweiboDidLogIn(SinaWeibo *sinaweibo) override;
    void sinaweibo(SinaWeibo *sinaweibo, const QString &logInDidFailWithError) override;

    // The WeChat login requests.
    void getAccess_token(const QString &code);
    void getUserInfo(const QString &accessToken, const QString &openId);
    // The result alert.
    void createAlertView(const QString &text);

    // The alert text for a share result code; empty when none is shown.
    static QString weChatResultText(int errCode);
    static QString yixinResultText(int code);

private:
    using BytesHandler = std::function<void(const QByteArray &bytes)>;
    // GET of an address; the handler gets the body, empty when the fetch failed.
    void fetch(const QUrl &url, BytesHandler handler);
    void storeUserInfo(const QString &openId, const QString &nickname, const QByteArray &imageBytes);

    QPointer<SinaWeibo> m_sinaWeiBo;
    QPointer<WeiboApi> m_wbapi;
};
