/*
 * Holds the hooks the application shell installs for the portal, and runs them when the portal
 * asks. Each setter replaces one function-valued hook in a single process-wide Hooks instance.
 * Each query checks its hook first: when the hook is empty it logs and returns null or does
 * nothing, otherwise it forwards the call and its arguments. A query only reaches a hook that was
 * set before it, and a later setter replaces the earlier hook.
 */
#include "KZPortalServices.h"

#include "Logging.h"

namespace {

struct Hooks {
    KZPortalServices::BannerPageFactory banner;
    KZPortalServices::MessageCentreOpener messageCentre;
    KZPortalServices::PageFactory appCentre;
    KZPortalServices::PageFactory personal;
    KZPortalServices::WeiboLogOut weiboLogOut;
};

Hooks &hooks()
{
    // A function-local static is built on first use, so setters and queries always share this one
    // instance.
    static Hooks all;
    return all;
}

} // namespace

void KZPortalServices::setBannerPageFactory(BannerPageFactory factory)
{
    hooks().banner = std::move(factory);
}

void KZPortalServices::setMessageCentreOpener(MessageCentreOpener opener)
{
    hooks().messageCentre = std::move(opener);
}

void KZPortalServices::setAppCentreFactory(PageFactory factory)
{
    hooks().appCentre = std::move(factory);
}

void KZPortalServices::setPersonalPageFactory(PageFactory factory)
{
    hooks().personal = std::move(factory);
}

void KZPortalServices::setWeiboLogOut(WeiboLogOut logOut)
{
    hooks().weiboLogOut = std::move(logOut);
}

ViewController *KZPortalServices::bannerPage(const QString &key)
{
    if (!hooks().banner) {
        KZLOG_WARN("no banner page for {}", key);
        return nullptr;
    }
    return hooks().banner(key);
}

ViewController *KZPortalServices::appCentrePage()
{
    if (!hooks().appCentre) {
        KZLOG_INFO("{}", "no app centre yet: \"更多\" opens nothing");
        return nullptr;
    }
    return hooks().appCentre();
}

ViewController *KZPortalServices::personalPage()
{
    if (!hooks().personal) {
        KZLOG_INFO("{}", "no personal page yet");
        return nullptr;
    }
    return hooks().personal();
}

void KZPortalServices::openMessageCentre(NavigationController *navigationController)
{
    if (!hooks().messageCentre) {
        KZLOG_INFO("{}", "no message centre yet");
        return;
    }
    hooks().messageCentre(navigationController);
}

void KZPortalServices::logOutWeibo()
{
    // An empty log-out hook is skipped without logging, unlike the page queries above.
    if (hooks().weiboLogOut)
        hooks().weiboLogOut();
}
