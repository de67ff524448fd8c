/*
 * Implements the client libraries of five social services with one pattern: each library's calls
 * go to a backend held in its own BackendSlot. The slot makes an "unavailable" default on first
 * use, and setBackend can replace it. The defaults report the apps as absent and refuse sends.
 * They answer the asynchronous calls (QQ authorisation, log-in and requests for both Weibo
 * services) by posting an outcome through DispatchQueue::mainAsync. Outcomes return through the
 * objects' did... methods, which reach a delegate only while its QPointer is alive and it
 * implements the expected interface. Sina Weibo requests instead go through a separately set API
 * transport once the client holds a valid token.
 */
#include "SocialServices.h"

#include "DispatchQueue.h"
#include "Logging.h"

#include <QMutex>

namespace {

// The failure text that the Sina Weibo and Tencent Weibo defaults deliver to delegates.
const QString kNotAvailable = QStringLiteral("the service's app is not available on this system");

// One process-wide backend per library, made on first use.
template <typename Backend, typename Default> class BackendSlot {
public:
    // The lock makes first use race-free: two threads calling get() at once receive the same
    // default rather than each making one. An empty slot, including one emptied by set(nullptr),
    // is refilled here with a new Default.
    std::shared_ptr<Backend> get()
    {
        QMutexLocker lock(&m_lock);
        if (!m_backend)
            m_backend = std::make_shared<Default>();
        return m_backend;
    }
    // Callers that already hold the previous shared_ptr keep using that backend until they drop
    // it; only later get() calls see the new one.
    void set(std::shared_ptr<Backend> backend)
    {
        QMutexLocker lock(&m_lock);
        m_backend = std::move(backend);
    }

private:
    QMutex m_lock;
    std::shared_ptr<Backend> m_backend;
};

class UnavailableWeChat : public WeChatApi::Backend {
public:
    bool registerApp(const QString &appId) override
    {
        // Only whether an id is configured is logged, never the id itself.
        KZLOG_INFO("WeChat is not available here ({})", appId.isEmpty() ? "no app id configured" : "app id configured");
        return false;
    }
    bool isWXAppInstalled() const override { return false; }
    bool isWXAppSupportApi() const override { return false; }
    bool sendReq(const WeChatApi::SendMessageReq &) override { return false; }
    bool sendReq(const WeChatApi::SendAuthReq &) override { return false; }
    bool handleOpenURL(const QUrl &, WeChatApi::Delegate *) override { return false; }
};

class UnavailableYixin : public YixinApi::Backend {
public:
    bool registerApp(const QString &appId) override
    {
        KZLOG_INFO("Yixin is not available here ({})", appId.isEmpty() ? "no app id configured" : "app id configured");
        return false;
    }
    bool isYXAppInstalled() const override { return false; }
    bool isYXAppSupportApi() const override { return false; }
    bool sendReq(const YixinApi::SendMessageReq &) override { return false; }
    bool handleOpenURL(const QUrl &, YixinApi::Delegate *) override { return false; }
};

class UnavailableQQ : public TencentOAuth::Backend {
public:
    bool iphoneQQInstalled() const override { return false; }
    bool iphoneQQSupportSSOLogin() const override { return false; }
    // permissions is ignored, because the outcome is the same whatever is asked for.
    bool authorize(TencentOAuth *oauth, const QStringList &) override
    {
        // Started, then refused, as the library does without the QQ app.
        QPointer<TencentOAuth> target(oauth);
        DispatchQueue::mainAsync([target] {
            // An object deleted before the event loop runs the lambda gets no callback.
            if (target)
                target->didNotLogin(false);
        });
        // True means only that authorisation started; callers must wait for the posted
        // didNotLogin(false), where false marks a refusal rather than a user cancel.
        return true;
    }
    bool getUserInfo(TencentOAuth *) override { return false; }
    bool handleOpenURL(const QUrl &) override { return false; }
    // Goes back through QQApiInterface::sendReq unchanged as its int result.
    int sendText(const QString &) override { return QQApiInterface::EQQAPIQQNOTINSTALLED; }
};

class UnavailableSinaWeibo : public SinaWeibo::Backend {
public:
    void logIn(SinaWeibo *client) override
    {
        QPointer<SinaWeibo> target(client);
        DispatchQueue::mainAsync([target] {
            if (target)
                target->didFailLogIn(kNotAvailable);
        });
    }
    void logOut(SinaWeibo *) override {}
    bool handleOpenURL(SinaWeibo *, const QUrl &) override { return false; }
    void send(SinaWeiboRequest *request) override
    {
        auto *client = qobject_cast<SinaWeibo *>(request->parent());
        // The transport is fetched once as a copy under its lock. A missing transport, a missing
        // client parent, or an empty or expired token each send the request to the failure path
        // below.
        if (const SinaWeibo::ApiTransport transport = SinaWeibo::apiTransport(); transport && client &&
                                                                                 client->isAuthValid()) {
            transport(request, client->accessToken());
            return;
        }
        QPointer<SinaWeiboRequest> target(request);
        // A request deleted before the lambda runs is skipped; otherwise fail() calls its delegate
        // once and schedules its deletion.
        DispatchQueue::mainAsync([target] {
            if (target)
                target->fail(kNotAvailable);
        });
    }
};

class UnavailableTencentWeibo : public WeiboApi::Backend {
public:
    void loginWithDelegate(WeiboApi *client) override
    {
        QPointer<WeiboApi> target(client);
        DispatchQueue::mainAsync([target] {
            if (target)
                target->didAuthFail(kNotAvailable);
        });
    }
    void request(WeiboApi *client, const WeiboApi::Request &request) override
    {
        QPointer<WeiboApi> target(client);
        // Only the number is captured, not the whole Request, because didFailRequest needs just
        // reqNo to find and remove the delegate entry.
        const int reqNo = request.reqNo;
        DispatchQueue::mainAsync([target, reqNo] {
            if (target)
                target->didFailRequest(reqNo, kNotAvailable);
        });
    }
    void cancelAuth(WeiboApi *) override {}
    bool handleOpenURL(WeiboApi *, const QUrl &) override { return false; }
};

// One slot per library; each stays empty until its first backend() call or setBackend.
BackendSlot<WeChatApi::Backend, UnavailableWeChat> g_weChat;
BackendSlot<YixinApi::Backend, UnavailableYixin> g_yixin;
BackendSlot<TencentOAuth::Backend, UnavailableQQ> g_qq;
BackendSlot<SinaWeibo::Backend, UnavailableSinaWeibo> g_sinaWeibo;
BackendSlot<WeiboApi::Backend, UnavailableTencentWeibo> g_tencentWeibo;

// Null when the QPointer has been cleared because the object was destroyed, or when the object
// does not derive from Interface.
template <typename Interface> Interface *alive(const QPointer<QObject> &object)
{
    return dynamic_cast<Interface *>(object.data());
}

} // namespace

// ---- WeChat ----

bool WeChatApi::registerApp(const QString &appId)
{
    return backend()->registerApp(appId);
}

bool WeChatApi::isWXAppInstalled()
{
    return backend()->isWXAppInstalled();
}

bool WeChatApi::isWXAppSupportApi()
{
    return backend()->isWXAppSupportApi();
}

bool WeChatApi::sendReq(const SendMessageReq &request)
{
    return backend()->sendReq(request);
}

bool WeChatApi::sendReq(const SendAuthReq &request)
{
    return backend()->sendReq(request);
}

bool WeChatApi::handleOpenURL(const QUrl &url, Delegate *delegate)
{
    return backend()->handleOpenURL(url, delegate);
}

void WeChatApi::setBackend(std::shared_ptr<Backend> backend)
{
    g_weChat.set(std::move(backend));
}

std::shared_ptr<WeChatApi::Backend> WeChatApi::backend()
{
    return g_weChat.get();
}

// ---- Yixin ----

bool YixinApi::registerApp(const QString &appId)
{
    return backend()->registerApp(appId);
}

bool YixinApi::isYXAppInstalled()
{
    return backend()->isYXAppInstalled();
}

bool YixinApi::isYXAppSupportApi()
{
    return backend()->isYXAppSupportApi();
}

bool YixinApi::sendReq(const SendMessageReq &request)
{
    return backend()->sendReq(request);
}

bool YixinApi::handleOpenURL(const QUrl &url, Delegate *delegate)
{
    return backend()->handleOpenURL(url, delegate);
}

void YixinApi::setBackend(std::shared_ptr<Backend> backend)
{
    g_yixin.set(std::move(backend));
}

std::shared_ptr<YixinApi::Backend> YixinApi::backend()
{
    return g_yixin.get();
}

// ---- QQ ----

TencentOAuth::TencentOAuth(const QString &appId, QObject *delegate, QObject *parent)
    : QObject(parent), m_appId(appId), m_delegate(delegate)
{}

TencentSessionDelegate *TencentOAuth::delegate() const
{
    return alive<TencentSessionDelegate>(m_delegate);
}

bool TencentOAuth::authorize(const QStringList &permissions, bool inSafari)
{
    // inSafari has no effect, so authorize and reauthorizeWithPermissions reach the backend the
    // same way.
    Q_UNUSED(inSafari);
    return backend()->authorize(this, permissions);
}

bool TencentOAuth::reauthorizeWithPermissions(const QStringList &permissions)
{
    return backend()->authorize(this, permissions);
}

bool TencentOAuth::getUserInfo()
{
    // Without a token from didLogin, user info is refused here and the backend is never asked.
    if (m_accessToken.isEmpty())
        return false;
    return backend()->getUserInfo(this);
}

bool TencentOAuth::iphoneQQInstalled()
{
    return backend()->iphoneQQInstalled();
}

bool TencentOAuth::iphoneQQSupportSSOLogin()
{
    return backend()->iphoneQQSupportSSOLogin();
}

bool TencentOAuth::HandleOpenURL(const QUrl &url)
{
    return backend()->handleOpenURL(url);
}

void TencentOAuth::didLogin(const QString &openId, const QString &accessToken, const QDateTime &expirationDate)
{
    // State is stored before the delegate call, so tencentDidLogin can already read openId and
    // accessToken.
    m_openId = openId;
    m_accessToken = accessToken;
    m_expirationDate = expirationDate;
    if (auto *d = delegate())
        d->tencentDidLogin();
}

void TencentOAuth::didNotLogin(bool cancelled)
{
    if (auto *d = delegate())
        d->tencentDidNotLogin(cancelled);
}

void TencentOAuth::didNotNetWork()
{
    if (auto *d = delegate())
        d->tencentDidNotNetWork();
}

void TencentOAuth::didGetUserInfo(const QVariantMap &response)
{
    if (auto *d = delegate())
        d->getUserInfoResponse(response);
}

void TencentOAuth::setBackend(std::shared_ptr<Backend> backend)
{
    g_qq.set(std::move(backend));
}

std::shared_ptr<TencentOAuth::Backend> TencentOAuth::backend()
{
    return g_qq.get();
}

int QQApiInterface::sendReq(const TextObject &message)
{
    // Text messages go through TencentOAuth's backend, so one QQ backend installed in a test also
    // sees these sends.
    return TencentOAuth::backend()->sendText(message.text);
}

// ---- Sina Weibo ----

SinaWeiboRequest::SinaWeiboRequest(const QString &url, const QVariantMap &params, const QString &httpMethod,
                                   QObject *delegate, QObject *parent)
    : QObject(parent), m_url(url), m_params(params), m_httpMethod(httpMethod), m_delegate(delegate)
{}

SinaWeiboRequestDelegate *SinaWeiboRequest::delegate() const
{
    return alive<SinaWeiboRequestDelegate>(m_delegate);
}

void SinaWeiboRequest::finish(const QVariantMap &result)
{
    // m_done keeps the delegate to a single outcome even if finish and fail are both called.
    if (m_done)
        return;
    m_done = true;
    if (auto *d = delegate())
        d->request(this, result);
    // Deferred deletion keeps the request usable by its caller until the event loop runs.
    deleteLater();
}

void SinaWeiboRequest::fail(const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    if (auto *d = delegate())
        d->request(this, error);
    deleteLater();
}

SinaWeibo::SinaWeibo(const QString &appKey, const QString &appSecret, const QString &appRedirectURI, QObject *delegate,
                     QObject *parent)
    : QObject(parent), m_appKey(appKey), m_appSecret(appSecret), m_redirectURI(appRedirectURI), m_delegate(delegate)
{}

SinaWeiboDelegate *SinaWeibo::delegate() const
{
    return alive<SinaWeiboDelegate>(m_delegate);
}

bool SinaWeibo::isAuthValid() const
{
    // An invalid date counts as expired, as does any date not after the current UTC time.
    return !m_accessToken.isEmpty() && m_expirationDate.isValid() && m_expirationDate > QDateTime::currentDateTimeUtc();
}

void SinaWeibo::logIn()
{
    backend()->logIn(this);
}

void SinaWeibo::logOut()
{
    // Cleared before the backend is told, so nothing the backend starts from logOut sees the old
    // token.
    m_accessToken.clear();
    m_expirationDate = QDateTime();
    m_userID.clear();
    backend()->logOut(this);
}

bool SinaWeibo::handleOpenURL(const QUrl &url)
{
    return backend()->handleOpenURL(this, url);
}

SinaWeiboRequest *SinaWeibo::requestWithURL(const QString &url, const QVariantMap &params, const QString &httpMethod,
                                            QObject *delegate)
{
    // The client becomes the parent, and UnavailableSinaWeibo::send finds the token through it.
    auto *request = new SinaWeiboRequest(url, params, httpMethod, delegate, this);
    backend()->send(request);
    return request;
}

void SinaWeibo::didLogIn(const QString &accessToken, const QString &userId, const QDateTime &expirationDate)
{
    m_accessToken = accessToken;
    m_userID = userId;
    m_expirationDate = expirationDate;
    if (auto *d = delegate())
        d->sinaweiboDidLogIn(this);
}

void SinaWeibo::didFailLogIn(const QString &error)
{
    if (auto *d = delegate())
        d->sinaweibo(this, error);
}

void SinaWeibo::setBackend(std::shared_ptr<Backend> backend)
{
    g_sinaWeibo.set(std::move(backend));
}

std::shared_ptr<SinaWeibo::Backend> SinaWeibo::backend()
{
    return g_sinaWeibo.get();
}

namespace {
QMutex g_sinaTransportLock;
SinaWeibo::ApiTransport g_sinaTransport;
} // namespace

void SinaWeibo::setApiTransport(ApiTransport transport)
{
    QMutexLocker lock(&g_sinaTransportLock);
    g_sinaTransport = std::move(transport);
}

SinaWeibo::ApiTransport SinaWeibo::apiTransport()
{
    QMutexLocker lock(&g_sinaTransportLock);
    return g_sinaTransport;
}

// ---- Tencent Weibo ----

WeiboApi::WeiboApi(const QString &appKey, const QString &appSecret, const QString &redirectUri, int authorizeMode,
                   int cachePolicy, QObject *parent)
    : QObject(parent), m_appKey(appKey), m_appSecret(appSecret), m_redirectUri(redirectUri)
{
    // Both values are accepted and dropped; no member keeps them.
    Q_UNUSED(authorizeMode);
    Q_UNUSED(cachePolicy);
}

void WeiboApi::loginWithDelegate(QObject *delegate)
{
    // Only one auth delegate is kept: a second call replaces the first, and outcomes of the
    // earlier log-in then go to the new delegate.
    m_authDelegate = delegate;
    backend()->loginWithDelegate(this);
}

int WeiboApi::requestWithParams(const QVariantMap &params, const QString &apiName, const QString &httpMethod,
                                QObject *delegate)
{
    // Numbers start at 1 and grow per client: the first three calls return 1, 2 and 3.
    const int reqNo = m_nextReqNo++;
    // The delegate is registered before the backend sees the request, so a backend that answers
    // before returning still finds it.
    m_requestDelegates.insert(reqNo, QPointer<QObject>(delegate));
    backend()->request(this, Request{reqNo, params, apiName, httpMethod});
    return reqNo;
}

void WeiboApi::cancelAuth()
{
    backend()->cancelAuth(this);
}

bool WeiboApi::handleOpenURL(const QUrl &url)
{
    return backend()->handleOpenURL(this, url);
}

void WeiboApi::didAuthFinish()
{
    // Unlike request delegates, the auth delegate stays stored after an outcome, so repeated
    // outcomes all reach it.
    if (auto *d = alive<WeiboAuthDelegate>(m_authDelegate))
        d->DidAuthFinished(this);
}

void WeiboApi::didAuthCancel()
{
    if (auto *d = alive<WeiboAuthDelegate>(m_authDelegate))
        d->DidAuthCanceled(this);
}

void WeiboApi::didAuthFail(const QString &error)
{
    if (auto *d = alive<WeiboAuthDelegate>(m_authDelegate))
        d->DidAuthFailWithError(error);
}

void WeiboApi::didReceiveRawData(int reqNo, const QByteArray &data)
{
    // take() removes the entry, so each request number reaches its delegate at most once; an
    // unknown or already answered number yields a null QPointer, and nothing is called.
    const QPointer<QObject> target = m_requestDelegates.take(reqNo);
    if (auto *d = alive<WeiboRequestDelegate>(target))
        d->didReceiveRawData(data, reqNo);
}

void WeiboApi::didFailRequest(int reqNo, const QString &error)
{
    // Shares the entry with didReceiveRawData: whichever of the two arrives first consumes it.
    const QPointer<QObject> target = m_requestDelegates.take(reqNo);
    if (auto *d = alive<WeiboRequestDelegate>(target))
        d->didFailWithError(error, reqNo);
}

void WeiboApi::setBackend(std::shared_ptr<Backend> backend)
{
    g_tencentWeibo.set(std::move(backend));
}

std::shared_ptr<WeiboApi::Backend> WeiboApi::backend()
{
    return g_tencentWeibo.get();
}
