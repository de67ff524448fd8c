/*
 * Builds a page's navigation-bar buttons from KitBarButton, styled from ThemeManager's current
 * theme, and installs them as the page's right or left BarButtonItem. Each call makes a new button
 * and a new item, and a null page leaves things untouched.
 */
#include "KZBarButtons.h"

#include "BarButtonItem.h"
#include "KitBarButton.h"
#include "KitImage.h"
#include "NavigationItem.h"
#include "ThemeManager.h"
#include "ViewController.h"

#include <QFontMetrics>

void KZBarButtons::drawTheRightBarBtn(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                      const QPixmap &)
{
    if (!page)
        return;
    // The width is fixed at 50, and the title sits over the theme's off and on login-button
    // images, used as the normal and highlighted backgrounds.
    KitBarButton *button = KitBarButton::make(page, std::move(function), 50);
    button->setText(btnTitle);
    ThemeManager &themes = ThemeManager::sharedInstance();
    button->normalBackground = themes.imageWithImageName(QStringLiteral("login_btn_off"));
    button->highlightedBackground = themes.imageWithImageName(QStringLiteral("login_btn_on"));
    const ThemeColours &colours = ThemeManager::colours(themes.theme());
    button->normalTitle = colours.barButtonTitle;
    // A theme without a valid pressed colour leaves the highlighted and selected title colours as
    // KitBarButton sets them.
    if (colours.barButtonPressedTitle.isValid()) {
        button->highlightedTitle = colours.barButtonPressedTitle;
        button->selectedTitle = colours.barButtonPressedTitle;
    }
    page->navigationItem()->setRightBarButtonItem(new BarButtonItem(button));
}

void KZBarButtons::drawBackBarBtnItem(ViewController *page, std::function<void()> function)
{
    if (!page)
        return;
    const int width = QFontMetrics(KitBarButton::barButtonFont()).horizontalAdvance(QString()) + 20;
    KitBarButton *button = KitBarButton::make(page, std::move(function), width);
    button->setObjectName(QStringLiteral("backBarButton"));
    button->image = KitImage::imageNamed(QStringLiteral("back"));
    if (button->image.isNull()) // the bundle has no plain one: the theme's
        button->image = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    page->navigationItem()->setLeftBarButtonItem(new BarButtonItem(button));
}
