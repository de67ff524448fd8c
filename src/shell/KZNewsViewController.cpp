#include "KZNewsViewController.h"

#include "TabBarController.h"

#include "NavigationItem.h"

#include <QLabel>
#include <QVBoxLayout>

KZNewsViewController::KZNewsViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("newsPage"));
}

void KZNewsViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // A plain title, so that the bar's theme colour applies to it.
    navigationItem()->setTitleView(nullptr);
    navigationItem()->setTitle(QStringLiteral("资讯"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->addStretch();
    auto *heading = new QLabel(QStringLiteral("资讯"), this);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); font-size: 22px; font-weight: bold;"));
    auto *line = new QLabel(QStringLiteral("用电资讯与通知将在这里呈现"), this);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153); font-size: 14px;"));
    layout->addWidget(heading);
    layout->addSpacing(8);
    layout->addWidget(line);
    layout->addStretch();
}

void KZNewsViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // Without a web page to wait for, the page counts as loaded at once.
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
}
