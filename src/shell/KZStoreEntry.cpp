#include "KZStoreEntry.h"

#include "KZStoreServices.h"
#include "KZUnitsMethods.h"

void KZStoreEntry::installStoreServices()
{
    KZStoreServices::setWebAppOpener([](const QString &appId, NavigationController *navigationController) {
        KZUnitsMethods::goAppWebViewByAppId(appId, navigationController);
    });
    KZStoreServices::setBackButtonMaker([](ViewController *page, std::function<void()> action) {
        KZUnitsMethods::drawBackBarBtnItem(page, std::move(action));
    });
}
