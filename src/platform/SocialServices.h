#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

// The client libraries of the social services (WeChat, Yixin, QQ, Sina
// Weibo, Tencent Weibo), reduced to the calls and callbacks the app uses.
// None of the services' apps exists on a desktop: each default backend says
// "not installed" and fails what needs the service, answering later on the
// main thread as the real library would. Tests install recording
// backends (tests/support). Ids, keys and secrets come from AppConfig; never log them.
//
// Delegates are QObjects that also derive from the delegate interface; a
// delegate that is gone is not called.

// ---- WeChat ----
class WeChatApi {
public:
    enum Scene { WXSceneSession = 0, WXSceneTimeline = 1 };
    enum ErrCode {
        WXSuccess = 0,
        WXErrCodeCommon = -1,
        WXErrCodeUserCancel = -2,
        WXErrCodeSentFail = -3,
        WXErrCodeAuthDeny = -4,
        WXErrCodeUnsupport = -5,
    };

    struct MediaMessage {
        QString title;
        QString description;
        QByteArray thumbData; // PNG or JPEG; empty: no thumbnail
        QString webpageUrl;
    };
    struct SendMessageReq {
        bool bText = false;
        QString text;
        MediaMessage message;
        int scene = WXSceneSession;
    };
    struct SendAuthReq {
        QString scope;
        QString state;
    };
    // A request WeChat sends to the app.
    struct Req {
        int type = 0;
    };
    struct Resp {
        enum class Kind { SendMessage, SendAuth, Other };
        Kind kind = Kind::Other;
        int errCode = WXSuccess;
        QString errStr;
        QString code; // authorisation code of a SendAuth answer
        QString state;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onReceiveRequest(const Req &request) = 0;
        virtual void onResp(const Resp &response) = 0;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool registerApp(const QString &appId) = 0;
        virtual bool isWXAppInstalled() const = 0;
        virtual bool isWXAppSupportApi() const = 0;
        virtual bool sendReq(const SendMessageReq &request) = 0;
        virtual bool sendReq(const SendAuthReq &request) = 0;
        // Calls the delegate before it returns when the URL carries an answer.
        virtual bool handleOpenURL(const QUrl &url, Delegate *delegate) = 0;
    };

    static bool registerApp(const QString &appId);
    static bool isWXAppInstalled();
    static bool isWXAppSupportApi();
    static bool sendReq(const SendMessageReq &request);
    static bool sendReq(const SendAuthReq &request);
    static bool handleOpenURL(const QUrl &url, Delegate *delegate);

    // An empty backend restores the default.
    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};

// ---- Yixin ----
class YixinApi {
public:
    enum Scene { YXSceneSession = 0, YXSceneTimeline = 1 };
    enum ErrCode {
        YXSuccess = 0,
        YXErrCodeCommon = -1,
        YXErrCodeUserCancel = -2,
        YXErrCodeSentFail = -3,
        YXErrCodeAuthDeny = -4,
        YXErrCodeUnsupport = -5,
    };

    struct MediaMessage {
        QString title;
        QString description;
        QByteArray thumbData;
        QString webpageUrl;
    };
    struct SendMessageReq {
        bool bText = false;
        QString text;
        MediaMessage message;
        int scene = YXSceneSession;
    };
    struct Resp {
        enum class Kind { SendMessage, Other };
        Kind kind = Kind::Other;
        int code = YXSuccess;
        QString errDescription;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onReceiveResponse(const Resp &response) = 0;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool registerApp(const QString &appId) = 0;
        virtual bool isYXAppInstalled() const = 0;
        virtual bool isYXAppSupportApi() const = 0;
        virtual bool sendReq(const SendMessageReq &request) = 0;
        virtual bool handleOpenURL(const QUrl &url, Delegate *delegate) = 0;
    };

    static bool registerApp(const QString &appId);
    static bool isYXAppInstalled();
    static bool isYXAppSupportApi();
    static bool sendReq(const SendMessageReq &request);
    static bool handleOpenURL(const QUrl &url, Delegate *delegate);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};

// ---- QQ ----
class TencentOAuth;

class TencentSessionDelegate {
public:
    virtual ~TencentSessionDelegate() = default;
    virtual void tencentDidLogin() = 0;
    virtual void tencentDidNotLogin(bool cancelled) = 0;
    virtual void tencentDidNotNetWork() = 0;
    virtual void getUserInfoResponse(const QVariantMap &response) { Q_UNUSED(response); }
};

// The QQ authorisation object: made with the app's QQ id and a delegate.
class TencentOAuth : public QObject {
    Q_OBJECT
public:
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool iphoneQQInstalled() const = 0;
        virtual bool iphoneQQSupportSSOLogin() const = 0;
        // True when the authorisation was started; the outcome comes later
        // through the object's did... calls.
        virtual bool authorize(TencentOAuth *oauth, const QStringList &permissions) = 0;
        virtual bool getUserInfo(TencentOAuth *oauth) = 0;
        virtual bool handleOpenURL(const QUrl &url) = 0;
        // QQ's result code of a text message.
        virtual int sendText(const QString &text) = 0;
    };

    TencentOAuth(const QString &appId, QObject *delegate, QObject *parent = nullptr);

    QString appId() const { return m_appId; }
    QString openId() const { return m_openId; }
    QString accessToken() const { return m_accessToken; }
    QDateTime expirationDate() const { return m_expirationDate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    bool authorize(const QStringList &permissions, bool inSafari);
    bool reauthorizeWithPermissions(const QStringList &permissions);
    bool getUserInfo();

    static bool iphoneQQInstalled();
    static bool iphoneQQSupportSSOLogin();
    // The return from QQ; calls the delegate of the object that asked.
    static bool HandleOpenURL(const QUrl &url);

    // The library's side: outcomes of the calls above.
    void didLogin(const QString &openId, const QString &accessToken, const QDateTime &expirationDate);
    void didNotLogin(bool cancelled);
    void didNotNetWork();
    void didGetUserInfo(const QVariantMap &response);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

private:
    TencentSessionDelegate *delegate() const;

    QString m_appId;
    QPointer<QObject> m_delegate;
    QString m_openId;
    QString m_accessToken;
    QDateTime m_expirationDate;
};

// QQ's message interface.
class QQApiInterface {
public:
    enum SendResult { EQQAPISENDSUCESS = 0, EQQAPIQQNOTINSTALLED = 1, EQQAPIQQNOTSUPPORTAPI = 2 };
    struct TextObject {
        QString text;
    };
    static int sendReq(const TextObject &message);
};

// ---- Sina Weibo ----
class SinaWeibo;
class SinaWeiboRequest;

class SinaWeiboDelegate {
public:
    virtual ~SinaWeiboDelegate() = default;
    virtual void sinaweiboDidLogIn(SinaWeibo *sinaweibo) = 0;
    // The library's "log-in did fail with error" call.
    virtual void sinaweibo(SinaWeibo *sinaweibo, const QString &logInDidFailWithError) = 0;
};

class SinaWeiboRequestDelegate {
public:
    virtual ~SinaWeiboRequestDelegate() = default;
    // Finished with the service's answer.
    virtual void request(SinaWeiboRequest *request, const QVariantMap &didFinishLoadingWithResult) = 0;
    // Failed; the text says why.
    virtual void request(SinaWeiboRequest *request, const QString &didFailWithError) = 0;
};

// One request of the service's HTTPS API. Owned by its client.
class SinaWeiboRequest : public QObject {
    Q_OBJECT
public:
    SinaWeiboRequest(const QString &url, const QVariantMap &params, const QString &httpMethod, QObject *delegate,
                     QObject *parent);
    QString url() const { return m_url; }
    QVariantMap params() const { return m_params; }
    QString httpMethod() const { return m_httpMethod; }

    // The library's side: calls the delegate once, then the request goes.
    void finish(const QVariantMap &result);
    void fail(const QString &error);

private:
    SinaWeiboRequestDelegate *delegate() const;

    QString m_url;
    QVariantMap m_params;
    QString m_httpMethod;
    QPointer<QObject> m_delegate;
    bool m_done = false;
};

// The one Sina Weibo client object of the app.
class SinaWeibo : public QObject {
    Q_OBJECT
public:
    class Backend {
    public:
        virtual ~Backend() = default;
        // The outcome comes later through didLogIn / didFailLogIn.
        virtual void logIn(SinaWeibo *client) = 0;
        virtual void logOut(SinaWeibo *client) = 0;
        virtual bool handleOpenURL(SinaWeibo *client, const QUrl &url) = 0;
        // The outcome comes later through the request's finish / fail.
        virtual void send(SinaWeiboRequest *request) = 0;
    };

    SinaWeibo(const QString &appKey, const QString &appSecret, const QString &appRedirectURI, QObject *delegate,
              QObject *parent = nullptr);

    QString appKey() const { return m_appKey; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegateObject() const { return m_delegate; }

    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString &token) { m_accessToken = token; }
    QDateTime expirationDate() const { return m_expirationDate; }
    void setExpirationDate(const QDateTime &date) { m_expirationDate = date; }
    QString userID() const { return m_userID; }
    void setUserID(const QString &userId) { m_userID = userId; }

    // A token that has not expired.
    bool isAuthValid() const;
    void logIn();
    // Forgets the authorisation.
    void logOut();
    bool handleOpenURL(const QUrl &url);
    // url: a path of the API ("statuses/update.json") or a full address.
    SinaWeiboRequest *requestWithURL(const QString &url, const QVariantMap &params, const QString &httpMethod,
                                     QObject *delegate);

    // The library's side: outcome of logIn().
    void didLogIn(const QString &accessToken, const QString &userId, const QDateTime &expirationDate);
    void didFailLogIn(const QString &error);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

    // How the default backend reaches the service's HTTPS API once a client
    // holds a valid authorisation (set by the app at start-up; without one
    // every request fails). Backends of tests may use it too.
    using ApiTransport = std::function<void(SinaWeiboRequest *request, const QString &accessToken)>;
    static void setApiTransport(ApiTransport transport);
    static ApiTransport apiTransport();

private:
    SinaWeiboDelegate *delegate() const;

    QString m_appKey;
    QString m_appSecret;
    QString m_redirectURI;
    QPointer<QObject> m_delegate;
    QString m_accessToken;
    QDateTime m_expirationDate;
    QString m_userID;
};

// ---- Tencent Weibo ----
class WeiboApi;

class WeiboRequestDelegate {
public:
    virtual ~WeiboRequestDelegate() = default;
    virtual void didReceiveRawData(const QByteArray &data, int reqNo) = 0;
    virtual void didFailWithError(const QString &error, int reqNo) = 0;
};

class WeiboAuthDelegate {
public:
    virtual ~WeiboAuthDelegate() = default;
    virtual void DidAuthFinished(WeiboApi *wbapi) = 0;
    virtual void DidAuthCanceled(WeiboApi *wbapi) = 0;
    virtual void DidAuthFailWithError(const QString &error) = 0;
};

// The Tencent Weibo client object.
class WeiboApi : public QObject {
    Q_OBJECT
public:
    struct Request {
        int reqNo = 0;
        QVariantMap params;
        QString apiName;
        QString httpMethod;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        // Outcomes come later through the did... calls of the client.
        virtual void loginWithDelegate(WeiboApi *client) = 0;
        virtual void request(WeiboApi *client, const Request &request) = 0;
        virtual void cancelAuth(WeiboApi *client) = 0;
        virtual bool handleOpenURL(WeiboApi *client, const QUrl &url) = 0;
    };

    WeiboApi(const QString &appKey, const QString &appSecret, const QString &redirectUri, int authorizeMode,
             int cachePolicy, QObject *parent = nullptr);

    QString appKey() const { return m_appKey; }

    void loginWithDelegate(QObject *delegate);
    // Returns the request number the callbacks carry.
    int requestWithParams(const QVariantMap &params, const QString &apiName, const QString &httpMethod,
                          QObject *delegate);
    void cancelAuth();
    bool handleOpenURL(const QUrl &url);

    // The library's side.
    void didAuthFinish();
    void didAuthCancel();
    void didAuthFail(const QString &error);
    void didReceiveRawData(int reqNo, const QByteArray &data);
    void didFailRequest(int reqNo, const QString &error);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

private:
    QString m_appKey;
    QString m_appSecret;
    QString m_redirectUri;
    QPointer<QObject> m_authDelegate;
    QHash<int, QPointer<QObject>> m_requestDelegates;
    int m_nextReqNo = 1;
};
