/*
 * Keeps two replaceable callbacks in function-local statics made on first use. The store pages
 * open web apps and draw back buttons through them, falling back to logging or a plain button when
 * a callback is empty.
 */
#include "KZStoreServices.h"

#include "BarButtonItem.h"
#include "Logging.h"
#include "NavigationItem.h"
#include "ViewController.h"

namespace {

KZStoreServices::WebAppOpener &opener()
{
    static KZStoreServices::WebAppOpener function;
    return function;
}

KZStoreServices::BackButtonMaker &backMaker()
{
    static KZStoreServices::BackButtonMaker function;
    return function;
}

} // namespace

void KZStoreServices::setWebAppOpener(WebAppOpener function)
{
    opener() = std::move(function);
}

void KZStoreServices::setBackButtonMaker(BackButtonMaker maker)
{
    backMaker() = std::move(maker);
}

void KZStoreServices::goAppWebViewByAppId(const QString &appId, NavigationController *navigationController)
{
    // With no opener set the call only logs, and the app is not opened.
    if (!opener()) {
        KZLOG_ERROR("no web-app opener: {} not opened", appId);
        return;
    }
    opener()(appId, navigationController);
}

void KZStoreServices::drawBackBarBtnItem(ViewController *page, std::function<void()> action)
{
    // A null page is ignored, whichever maker is set.
    if (!page)
        return;
    if (backMaker()) {
        backMaker()(page, std::move(action));
        return;
    }
    auto *item = new BarButtonItem(QStringLiteral("返回"));
    // The page is the context object, so the connection ends with the page.
    QObject::connect(item, &BarButtonItem::triggered, page, std::move(action));
    page->navigationItem()->setLeftBarButtonItem(item);
}
