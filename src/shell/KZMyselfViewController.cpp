/*
 * Shows a placeholder "mine" page with a login button while no user is logged in. It answers the
 * logoffSuccess notice by switching the tabs back to the first one. The button is built in
 * viewDidLoad, and its visibility follows GlobalData's isLogin each time the page is about to
 * appear.
 */
#include "KZMyselfViewController.h"

#include "GlobalData.h"
#include "KZLoginViewController.h"
#include "KZPlaceholderContent.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "TabBarController.h"

#include <QBoxLayout>

KZMyselfViewController::KZMyselfViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("myselfPage"));
    // The observer is registered in the constructor, so a log-off switches tabs even before the
    // page has loaded.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("logoffSuccess"),
                                                    [this](const Notification &) { logoffSuccess(); });
}

void KZMyselfViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    showPlaceholderContent(this, title(), QStringLiteral("我的"), QStringLiteral("账户、户号与设置将在这里呈现"));
    // Until the full page comes: the way to the login page.
    m_loginButton = new QPushButton(QStringLiteral("登录"), this);
    m_loginButton->setObjectName(QStringLiteral("mineLoginButton"));
    m_loginButton->setFixedSize(120, 36);
    m_loginButton->setCursor(Qt::PointingHandCursor);
    m_loginButton->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(76, 143, 224); "
                                                "border: none; border-radius: 5px; font-size: 16px; }"));
    connect(m_loginButton, &QPushButton::clicked, this, &KZMyselfViewController::openLogin);
    // The button goes just before the last item of the page's box layout; without such a layout it
    // is left unplaced.
    if (auto *column = qobject_cast<QBoxLayout *>(layout()))
        column->insertWidget(column->count() - 1, m_loginButton, 0, Qt::AlignHCenter);
}

void KZMyselfViewController::openLogin()
{
    if (NavigationController *stack = navigationController()) {
        auto *login = new KZLoginViewController;
        // Each tap pushes a new login page. Nothing is pushed when the page is not on a stack.
        login->setHidesBottomBarWhenPushed(true);
        stack->pushViewController(login, true);
    }
}

void KZMyselfViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
    if (m_loginButton)
        m_loginButton->setVisible(!GlobalData::shareInstance().isLogin);
}

void KZMyselfViewController::logoffSuccess()
{
    // The account rows come with the full page; the tab goes back to the portal.
    if (TabBarController *tabs = tabBarController())
        tabs->setSelectedIndex(0);
}
