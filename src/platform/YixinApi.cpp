/*
 * Routes each static YixinApi call to the backend held in g_yixin, fetched anew on every call,
 * which setBackend replaces. UnavailableYixin, named in the slot's type, fails everything:
 * queries, sending and URL handling return false, and registration only logs.
 */
#include "YixinApi.h"

#include "DispatchQueue.h"
#include "Logging.h"
#include "SocialServiceSupport.h"

namespace {

class UnavailableYixin : public YixinApi::Backend {
public:
    bool registerApp(const QString &appId) override
    {
        // The id itself is never logged, only whether one was configured.
        KZLOG_INFO("Yixin is not available here ({})", appId.isEmpty() ? "no app id configured" : "app id configured");
        return false;
    }
    bool isYXAppInstalled() const override { return false; }
    bool isYXAppSupportApi() const override { return false; }
    bool sendReq(const YixinApi::SendMessageReq &) override { return false; }
    bool handleOpenURL(const QUrl &, YixinApi::Delegate *) override { return false; }
};

SocialServiceSupport::BackendSlot<YixinApi::Backend, UnavailableYixin> g_yixin;

} // namespace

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
