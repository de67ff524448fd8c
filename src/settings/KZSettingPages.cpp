/*
 * Helpers shared by the settings pages: a back button that pops its page, and a test for the
 * Net_Green theme.
 */
#include "KZSettingPages.h"

#include "BarButtonItem.h"
#include "KitImage.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "ThemeManager.h"

#include <QPointer>

namespace KZSettingPages {

void addBackButton(ViewController *page)
{
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    if (backImage.isNull())
        backImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *back = new BarButtonItem(backImage, page->navigationItem());
    back->setObjectName(QStringLiteral("backBarButton"));
    QPointer<ViewController> self(page);
    // Using page as the context drops the connection when the page is destroyed. The check also
    // covers a page that has no navigation stack.
    QObject::connect(back, &BarButtonItem::triggered, page, [self] {
        if (self && self->navigationController())
            self->navigationController()->popViewController(true);
    });
    page->navigationItem()->setLeftBarButtonItem(back);
}

bool isNetGreen()
{
    return ThemeManager::sharedInstance().theme() == QLatin1String(ThemeManager::kNetGreen);
}

} // namespace KZSettingPages
