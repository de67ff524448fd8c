#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class ViewController;

// The navigation-bar buttons of the shell's pages in the current theme (the
// store's pages get them through its services).
class KZBarButtons {
public:
    // A 50 x 25 right bar button with the title on the theme's backgrounds;
    // the image is not used.
    static void drawTheRightBarBtn(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                   const QPixmap &bgImage = {});
    // The back button (the bundle image "back") as the page's left item.
    static void drawBackBarBtnItem(ViewController *page, std::function<void()> function);
};
