#include "KZPortalEntry.h"

#include "AppDelegate.h"
#include "KZLocalAppViewController.h"
#include "KZMessageCenterEntry.h"
#include "KZPersonnalViewController.h"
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
        KZMessageCenterEntry::openMessageCenter(navigationController);
    });
    KZPortalServices::setAppCentreFactory([]() -> ViewController * {
        auto *page = new KZLocalAppViewController();
        page->setHidesBottomBarWhenPushed(true);
        return page;
    });
    KZPortalServices::setPersonalPageFactory([]() -> ViewController * { return new KZPersonnalViewController(); });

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
