/*
 * Implements the Sina Weibo client and its requests on top of one process-wide backend that can be
 * swapped. Log-in, log-out, URL handling and sending all go to backend(), and the backend answers
 * later through didLogIn/didFailLogIn or through a request's finish/fail. The default backend
 * posts a log-in failure through DispatchQueue::mainAsync. It also posts a request failure unless
 * an API transport is set and the client's token is still valid. Delegates are held through
 * QPointer and are called only while alive and only if they implement the expected interface.
 */
#include "SinaWeibo.h"

#include "DispatchQueue.h"
#include "Logging.h"
#include "SocialServiceSupport.h"

#include <QMutex>

namespace {

class UnavailableSinaWeibo : public SinaWeibo::Backend {
public:
    void logIn(SinaWeibo *client) override
    {
        // The QPointer guards the queued callback: if the client is destroyed before the posted
        // lambda runs, target is null and nothing is called.
        QPointer<SinaWeibo> target(client);
        DispatchQueue::mainAsync([target] {
            if (target)
                target->didFailLogIn(SocialServiceSupport::notAvailable());
        });
    }
    void logOut(SinaWeibo *) override {}
    bool handleOpenURL(SinaWeibo *, const QUrl &) override { return false; }
    void send(SinaWeiboRequest *request) override
    {
        // requestWithURL makes the client the request's QObject parent, and this is how the token
        // is found; a request with any other parent gets null here and takes the failure path.
        auto *client = qobject_cast<SinaWeibo *>(request->parent());
        // apiTransport() returns a copy taken under its lock. All three conditions must hold: a
        // token that expired a second ago makes isAuthValid false, and the request then fails
        // below.
        if (const SinaWeibo::ApiTransport transport = SinaWeibo::apiTransport();
            transport && client && client->isAuthValid()) {
            transport(request, client->accessToken());
            return;
        }
        QPointer<SinaWeiboRequest> target(request);
        DispatchQueue::mainAsync([target] {
            if (target)
                target->fail(SocialServiceSupport::notAvailable());
        });
    }
};

// Empty until first use: the first backend() call with nothing installed makes an
// UnavailableSinaWeibo.
SocialServiceSupport::BackendSlot<SinaWeibo::Backend, UnavailableSinaWeibo> g_sinaWeibo;

} // namespace

SinaWeiboRequest::SinaWeiboRequest(const QString &url, const QVariantMap &params, const QString &httpMethod,
                                   QObject *delegate, QObject *parent)
    : QObject(parent), m_url(url), m_params(params), m_httpMethod(httpMethod), m_delegate(delegate)
{}

SinaWeiboRequestDelegate *SinaWeiboRequest::delegate() const
{
    return SocialServiceSupport::alive<SinaWeiboRequestDelegate>(m_delegate);
}

void SinaWeiboRequest::finish(const QVariantMap &result)
{
    // m_done lets the delegate hear at most one outcome, even when a backend calls both finish and
    // fail, or the same one twice.
    if (m_done)
        return;
    m_done = true;
    if (auto *d = delegate())
        d->request(this, result);
    // Deletion waits for the event loop, so code that just called finish can still use the request
    // until control returns there.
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
    return SocialServiceSupport::alive<SinaWeiboDelegate>(m_delegate);
}

bool SinaWeibo::isAuthValid() const
{
    // A default-constructed (invalid) date counts as expired, just as a past one does.
    return !m_accessToken.isEmpty() && m_expirationDate.isValid() && m_expirationDate > QDateTime::currentDateTimeUtc();
}

void SinaWeibo::logIn()
{
    backend()->logIn(this);
}

void SinaWeibo::logOut()
{
    // Local state is cleared before the backend is told, so isAuthValid is already false for
    // anything the backend does in logOut.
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
    // The client, as parent, owns the request until it deletes itself, and the default backend
    // finds the token through this link.
    auto *request = new SinaWeiboRequest(url, params, httpMethod, delegate, this);
    backend()->send(request);
    // Even if the transport answered synchronously, deleteLater keeps this pointer valid until the
    // event loop runs again.
    return request;
}

void SinaWeibo::didLogIn(const QString &accessToken, const QString &userId, const QDateTime &expirationDate)
{
    // The token is stored before the delegate hears of it, so the delegate can start requests that
    // pass isAuthValid at once.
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
    // The transport is a global with its own mutex, kept apart from the backend slot, so replacing
    // the backend leaves the transport in place.
    QMutexLocker lock(&g_sinaTransportLock);
    g_sinaTransport = std::move(transport);
}

SinaWeibo::ApiTransport SinaWeibo::apiTransport()
{
    QMutexLocker lock(&g_sinaTransportLock);
    return g_sinaTransport;
}
