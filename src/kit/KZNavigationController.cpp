/*
 * Hides the tab bar after any push that leaves more than the root on the stack. The base push runs
 * first, so the count includes the new page.
 */
#include "KZNavigationController.h"

#include "TabBarController.h"

KZNavigationController::KZNavigationController(ViewController *rootViewController, QWidget *parent)
    : NavigationController(rootViewController, parent)
{}

void KZNavigationController::pushViewController(ViewController *viewController, bool animated)
{
    NavigationController::pushViewController(viewController, animated);
    if (viewControllers().size() > 1) {
        if (TabBarController *tabs = tabBarController())
            tabs->setTabBarHidden(true);
    }
}
