#include "KZNewsViewController.h"

#include "KZPlaceholderContent.h"
#include "TabBarController.h"

KZNewsViewController::KZNewsViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("newsPage"));
}

void KZNewsViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    showPlaceholderContent(this, QStringLiteral("资讯"), QStringLiteral("资讯"),
                           QStringLiteral("用电资讯与通知将在这里呈现"));
}

void KZNewsViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // Without a web page to wait for, the page counts as loaded at once.
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
}
