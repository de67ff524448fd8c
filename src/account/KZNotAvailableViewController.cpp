/*
 * Builds the placeholder page in viewDidLoad, not in the constructor. The base setup runs first,
 * then the title and a back button that pops the page off its navigation stack. Then come a themed
 * window colour and the notice, held in the vertical middle of the page.
 */
#include "KZNotAvailableViewController.h"

#include "BarButtonItem.h"
#include "KitImage.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QVBoxLayout>

KZNotAvailableViewController::KZNotAvailableViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("notAvailablePage"));
}

void KZNotAvailableViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(QStringLiteral("敬请期待"));
    // The bundled back image is tried first; when it is missing, the theme's back image is used
    // instead.
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    if (backImage.isNull())
        backImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *back = new BarButtonItem(backImage, navigationItem());
    connect(back, &BarButtonItem::triggered, this, [this] {
        if (NavigationController *stack = navigationController())
            stack->popViewController(true);
    });
    navigationItem()->setLeftBarButtonItem(back);

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ThemeManager::colours(ThemeManager::sharedInstance().theme()).pageBackground);
    setPalette(palette);
    auto *layout = new QVBoxLayout(this);
    // Equal stretches above and below keep the notice in the vertical middle, whatever the page
    // height.
    layout->addStretch();
    auto *notice = new QLabel(QString::fromUtf8(kNotice), this);
    notice->setObjectName(QStringLiteral("notAvailableNotice"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("color: rgb(131, 131, 131); font-size: 16px;"));
    layout->addWidget(notice);
    layout->addStretch();
}
