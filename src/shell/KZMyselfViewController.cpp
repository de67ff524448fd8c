#include "KZMyselfViewController.h"

#include "KZPlaceholderContent.h"
#include "NotificationCenter.h"
#include "TabBarController.h"

KZMyselfViewController::KZMyselfViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("myselfPage"));
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("logoffSuccess"),
                                                    [this](const Notification &) { logoffSuccess(); });
}

void KZMyselfViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    showPlaceholderContent(this, title(), QStringLiteral("我的"), QStringLiteral("账户、户号与设置将在这里呈现"));
}

void KZMyselfViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
}

void KZMyselfViewController::logoffSuccess()
{
    // The account rows come with the full page; the tab goes back to the portal.
    if (TabBarController *tabs = tabBarController())
        tabs->setSelectedIndex(0);
}
