/*
 * Gives WeiboApi a swappable backend in g_tencentWeibo and keeps, per client, the delegates its
 * answers go to. Calls go out through backend(); answers come back through the did... methods,
 * which look up the delegate kept for login or for the request number and call it only when
 * alive<> returns it. UnavailableTencentWeibo fails login and requests later on the main thread,
 * and ignores cancel and URLs.
 */
#include "WeiboApi.h"

#include "DispatchQueue.h"
#include "Logging.h"
#include "SocialServiceSupport.h"

namespace {

class UnavailableTencentWeibo : public WeiboApi::Backend {
public:
    void loginWithDelegate(WeiboApi *client) override
    {
        // The QPointer guards the queued failure: a client destroyed before the main thread runs
        // it gets no call.
        QPointer<WeiboApi> target(client);
        DispatchQueue::mainAsync([target] {
            if (target)
                target->didAuthFail(SocialServiceSupport::notAvailable());
        });
    }
    void request(WeiboApi *client, const WeiboApi::Request &request) override
    {
        QPointer<WeiboApi> target(client);
        // The number is copied out because the lambda runs after this call returns, when the
        // referenced request may be gone.
        const int reqNo = request.reqNo;
        DispatchQueue::mainAsync([target, reqNo] {
            if (target)
                target->didFailRequest(reqNo, SocialServiceSupport::notAvailable());
        });
    }
    void cancelAuth(WeiboApi *) override {}
    bool handleOpenURL(WeiboApi *, const QUrl &) override { return false; }
};

SocialServiceSupport::BackendSlot<WeiboApi::Backend, UnavailableTencentWeibo> g_tencentWeibo;

} // namespace

WeiboApi::WeiboApi(const QString &appKey, const QString &appSecret, const QString &redirectUri, int authorizeMode,
                   int cachePolicy, QObject *parent)
    : QObject(parent), m_appKey(appKey), m_appSecret(appSecret), m_redirectUri(redirectUri)
{
    Q_UNUSED(authorizeMode);
    Q_UNUSED(cachePolicy);
}

void WeiboApi::loginWithDelegate(QObject *delegate)
{
    // A new login replaces the delegate kept for the earlier one, so only the latest hears the
    // outcome.
    m_authDelegate = delegate;
    backend()->loginWithDelegate(this);
}

int WeiboApi::requestWithParams(const QVariantMap &params, const QString &apiName, const QString &httpMethod,
                                QObject *delegate)
{
    // Numbers start at 1 and rise by one per client: the first request gets 1, the next 2. The
    // delegate is stored before the backend is called, so an answer given during request() already
    // finds it.
    const int reqNo = m_nextReqNo++;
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
    if (auto *d = SocialServiceSupport::alive<WeiboAuthDelegate>(m_authDelegate))
        d->DidAuthFinished(this);
}

void WeiboApi::didAuthCancel()
{
    if (auto *d = SocialServiceSupport::alive<WeiboAuthDelegate>(m_authDelegate))
        d->DidAuthCanceled(this);
}

void WeiboApi::didAuthFail(const QString &error)
{
    if (auto *d = SocialServiceSupport::alive<WeiboAuthDelegate>(m_authDelegate))
        d->DidAuthFailWithError(error);
}

void WeiboApi::didReceiveRawData(int reqNo, const QByteArray &data)
{
    // take removes the entry, so each request number reaches its delegate at most once, whether it
    // ends in data or in failure.
    const QPointer<QObject> target = m_requestDelegates.take(reqNo);
    if (auto *d = SocialServiceSupport::alive<WeiboRequestDelegate>(target))
        d->didReceiveRawData(data, reqNo);
}

void WeiboApi::didFailRequest(int reqNo, const QString &error)
{
    const QPointer<QObject> target = m_requestDelegates.take(reqNo);
    if (auto *d = SocialServiceSupport::alive<WeiboRequestDelegate>(target))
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
