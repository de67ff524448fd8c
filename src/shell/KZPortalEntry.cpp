/*
 * Fills the portal's service hooks, and the account hooks for sharing and Weibo, with shell pages
 * and the application delegate's Weibo client. Each hook is a lambda that builds its page or looks
 * up the delegate only when called, so nothing is created at install time.
 */
#include "KZPortalEntry.h"

#include "AppDelegate.h"
#include "KZAccountHooks.h"
#include "KZGlobalView.h"
#include "KZLinkShare.h"
#include "KZLocalAppViewController.h"
#include "KZMessageCenterEntry.h"
#include "KZMyselfViewController.h"
#include "KZPersonnalViewController.h"
#include "KZPortalServices.h"
#include "KZShareViewController.h"
#include "KZStoreEntry.h"
#include "KZadvertisingViewController.h"
#include "SinaWeibo.h"

void KZPortalEntry::installPortalServices()
{
    // The strip opens web apps and details pages through the store's hooks.
    KZStoreEntry::installStoreServices();
    // The key passed by the banner becomes the page's setFromWhere value.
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

    // Returns null when there is no application delegate.
    KZAccountHooks::setSinaWeiboSource([]() -> SinaWeibo * {
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        return delegate ? delegate->sinaWeiBo() : nullptr;
    });
    // The "mine" tab's "分享": the sheet over the whole app, sending through the page.
    KZAccountHooks::setShareSheet([](ViewController *from) {
        // From any page other than the mine page, the sheet gets no share delegate and no page is
        // told of it.
        auto *mine = qobject_cast<KZMyselfViewController *>(from);
        auto *sheet = new KZShareViewController;
        sheet->setShareDelegate(mine ? mine->linkShare() : nullptr);
        if (mine)
            mine->linkShare()->setShareViewController(sheet);
        // The view is loaded before the sheet is shown, so shareAction runs on a built view.
        sheet->loadViewIfNeeded();
        KZGlobalView::show(sheet);
        sheet->shareAction();
    });

    KZPortalServices::setWeiboLogOut([] {
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        SinaWeibo *weibo = delegate ? delegate->sinaWeiBo() : nullptr;
        if (!weibo)
            return;
        // The Weibo client's delegate is pointed back at the application delegate before logging
        // out. A session whose authorisation is no longer valid is left alone.
        weibo->setDelegate(delegate);
        if (weibo->isAuthValid())
            weibo->logOut();
    });
}
