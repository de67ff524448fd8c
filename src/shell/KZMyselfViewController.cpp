#include "KZMyselfViewController.h"

#include "NotificationCenter.h"
#include "TabBarController.h"

#include "NavigationItem.h"

#include <QLabel>
#include <QVBoxLayout>

KZMyselfViewController::KZMyselfViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("myselfPage"));
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("logoffSuccess"),
                                                    [this](const Notification &) { logoffSuccess(); });
}

void KZMyselfViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // A plain title, so that the bar's theme colour applies to it.
    navigationItem()->setTitleView(nullptr);
    navigationItem()->setTitle(title());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->addStretch();
    auto *heading = new QLabel(QStringLiteral("我的"), this);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); font-size: 22px; font-weight: bold;"));
    auto *line = new QLabel(QStringLiteral("账户、户号与设置将在这里呈现"), this);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153); font-size: 14px;"));
    layout->addWidget(heading);
    layout->addSpacing(8);
    layout->addWidget(line);
    layout->addStretch();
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
