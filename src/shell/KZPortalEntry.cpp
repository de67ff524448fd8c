#include "KZPortalEntry.h"

#include "AppDelegate.h"
#include "KZPortalServices.h"
#include "KZStoreEntry.h"
#include "KZUnitsMethods.h"
#include "KZadvertisingViewController.h"
#include "SocialServices.h"

void KZPortalEntry::installPortalServices()
{
    // The strip opens web apps and details pages through the store's hooks.
    KZStoreEntry::installStoreServices();
    KZPortalServices::setBannerPageFactory([](const QString &key) -> ViewController * {
        auto *page = new KZadvertisingViewController();
        page->setFromWhere(key);
        return page;
    });
    KZPortalServices::setMessageCentreOpener([](NavigationController *navigationController) {
        KZUnitsMethods::goAppWebViewByPath(QLatin1String(KZUnitsMethods::kMsgCenterAppId), navigationController);
    });
    KZPortalServices::setWeiboLogOut([] {
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        SinaWeibo *weibo = delegate ? delegate->sinaWeiBo() : nullptr;
        if (!weibo)
            return;
        weibo->setDelegate(delegate);
        if (weibo->isAuthValid())
            weibo->logOut();
    });
}
