/*
 * Hands the store module two hooks from the shell: opening a web app by its id on a given
 * navigation stack, and drawing a page's back button that runs an action.
 */
#include "KZStoreEntry.h"

#include "KZBarButtons.h"
#include "KZStoreServices.h"
#include "KZWebAppOpener.h"

void KZStoreEntry::installStoreServices()
{
    KZStoreServices::setWebAppOpener([](const QString &appId, NavigationController *navigationController) {
        KZWebAppOpener::goAppWebViewByAppId(appId, navigationController);
    });
    KZStoreServices::setBackButtonMaker([](ViewController *page, std::function<void()> action) {
        KZBarButtons::drawBackBarBtnItem(page, std::move(action));
    });
}
