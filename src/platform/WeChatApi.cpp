/*
 * Routes each static WeChatApi call to the backend held in g_weChat, fetched anew on every call,
 * so a backend passed to setBackend takes effect from the next call on. UnavailableWeChat, named
 * in the slot's type, fails everything: both queries, both sends and URL handling return false,
 * and registering only logs.
 */
#include "WeChatApi.h"

#include "DispatchQueue.h"
#include "Logging.h"
#include "SocialServiceSupport.h"

namespace {

class UnavailableWeChat : public WeChatApi::Backend {
public:
    bool registerApp(const QString &appId) override
    {
        // Only whether an id is present goes to the log, never the id itself; the registration
        // then fails.
        KZLOG_INFO("WeChat is not available here ({})", appId.isEmpty() ? "no app id configured" : "app id configured");
        return false;
    }
    bool isWXAppInstalled() const override { return false; }
    bool isWXAppSupportApi() const override { return false; }
    bool sendReq(const WeChatApi::SendMessageReq &) override { return false; }
    bool sendReq(const WeChatApi::SendAuthReq &) override { return false; }
    bool handleOpenURL(const QUrl &, WeChatApi::Delegate *) override { return false; }
};

// One slot for the whole process, shared by every static call below and by setBackend and
// backend().
SocialServiceSupport::BackendSlot<WeChatApi::Backend, UnavailableWeChat> g_weChat;

} // namespace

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
