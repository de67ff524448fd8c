/*
 * Keeps the page factories, sheet openers and Sina Weibo source set by other folders in one
 * function-local static Hooks, and hands them out on request. Each lookup falls back to
 * KZNotAvailableViewController when nothing is set.
 */
#include "KZAccountHooks.h"

#include "KZNotAvailableViewController.h"
#include "NavigationController.h"
#include "SinaWeibo.h"

#include <QHash>

namespace KZAccountHooks {

namespace {

struct Hooks {
    QHash<int, PageFactory> pages;
    SheetOpener logOff;
    ShareOpener share;
    SinaWeiboSource sinaWeibo;
};

Hooks &hooks()
{
    // Created on first use, so setters may run at any point in start-up.
    static Hooks h;
    return h;
}

void pushNotAvailable(NavigationController *stack)
{
    if (!stack)
        return;
    auto *page = new KZNotAvailableViewController;
    page->setHidesBottomBarWhenPushed(true);
    stack->pushViewController(page, true);
}

} // namespace

void setPageFactory(Page page, PageFactory factory)
{
    // An empty factory removes the entry, so hasPage turns false again.
    if (factory)
        hooks().pages.insert(int(page), std::move(factory));
    else
        hooks().pages.remove(int(page));
}

void setLogOffSheet(SheetOpener opener)
{
    hooks().logOff = std::move(opener);
}

void setSinaWeiboSource(SinaWeiboSource source)
{
    hooks().sinaWeibo = std::move(source);
}

SinaWeibo *sinaWeibo()
{
    const SinaWeiboSource source = hooks().sinaWeibo;
    return source ? source() : nullptr;
}

void setShareSheet(ShareOpener opener)
{
    hooks().share = std::move(opener);
}

bool hasPage(Page page)
{
    return hooks().pages.contains(int(page));
}

ViewController *makePage(Page page)
{
    const PageFactory factory = hooks().pages.value(int(page));
    // A factory that returns null also yields the not-available page.
    if (ViewController *made = factory ? factory() : nullptr)
        return made;
    return new KZNotAvailableViewController;
}

void openLogOffSheet(NavigationController *superNavigation)
{
    if (const SheetOpener opener = hooks().logOff) {
        opener(superNavigation);
        // Returning here keeps the not-available page from being pushed as well.
        return;
    }
    pushNotAvailable(superNavigation);
}

void openShareSheet(ViewController *from, NavigationController *stack)
{
    if (const ShareOpener opener = hooks().share) {
        opener(from);
        return;
    }
    pushNotAvailable(stack);
}

} // namespace KZAccountHooks
