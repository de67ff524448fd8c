/*
 * Forwards each QQ call to one shared backend, kept in a slot whose default is UnavailableQQ,
 * which answers as the library does when the QQ app is not installed. Backends report outcomes
 * through the did... methods. These store the login's ids, token and expiry, then pass each
 * outcome to the delegate whenever delegate() finds one alive.
 */
#include "TencentOAuth.h"

#include "DispatchQueue.h"
#include "Logging.h"
#include "SocialServiceSupport.h"

namespace {

class UnavailableQQ : public TencentOAuth::Backend {
public:
    bool iphoneQQInstalled() const override { return false; }
    bool iphoneQQSupportSSOLogin() const override { return false; }
    bool authorize(TencentOAuth *oauth, const QStringList &) override
    {
        // Started, then refused, as the library does without the QQ app.
        QPointer<TencentOAuth> target(oauth);
        // Answers on a later turn of the main queue, never inside the call, and through a QPointer
        // so that an object deleted meanwhile is skipped.
        DispatchQueue::mainAsync([target] {
            if (target)
                target->didNotLogin(false);
        });
        return true;
    }
    bool getUserInfo(TencentOAuth *) override { return false; }
    bool handleOpenURL(const QUrl &) override { return false; }
    int sendText(const QString &) override { return QQApiInterface::EQQAPIQQNOTINSTALLED; }
};

SocialServiceSupport::BackendSlot<TencentOAuth::Backend, UnavailableQQ> g_qq;

} // namespace

TencentOAuth::TencentOAuth(const QString &appId, QObject *delegate, QObject *parent)
    : QObject(parent), m_appId(appId), m_delegate(delegate)
{}

TencentSessionDelegate *TencentOAuth::delegate() const
{
    return SocialServiceSupport::alive<TencentSessionDelegate>(m_delegate);
}

bool TencentOAuth::authorize(const QStringList &permissions, bool inSafari)
{
    // The browser choice has no meaning here, so both authorize calls take the same path.
    Q_UNUSED(inSafari);
    return backend()->authorize(this, permissions);
}

bool TencentOAuth::reauthorizeWithPermissions(const QStringList &permissions)
{
    return backend()->authorize(this, permissions);
}

bool TencentOAuth::getUserInfo()
{
    // Without a token from an earlier didLogin, nothing is asked of the backend and false comes
    // back.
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
    // Stores the session before the delegate hears of it, so its callback can already read openId
    // and accessToken.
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
    // Goes to the same backend as the login calls, so the default answers EQQAPIQQNOTINSTALLED.
    return TencentOAuth::backend()->sendText(message.text);
}
