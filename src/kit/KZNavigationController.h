#pragma once

#include "NavigationController.h"

// The stack of each tab: pushing a page above the root hides the tab bar. A
// pop does not show it again; the tabs' root pages do that as they appear.
class KZNavigationController : public NavigationController {
    Q_OBJECT
public:
    explicit KZNavigationController(ViewController *rootViewController = nullptr, QWidget *parent = nullptr);

    void pushViewController(ViewController *viewController, bool animated) override;
};
