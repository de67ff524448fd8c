#pragma once

#include <QString>

#include <functional>

class NavigationController;
class ViewController;

// What the store's pages use of the application shell, which sits above
// them: the web-app opener and the back button of pages. The shell puts its
// own in before it opens a store page; tests put in doubles.
class KZStoreServices {
public:
    using WebAppOpener = std::function<void(const QString &appId, NavigationController *navigationController)>;
    using BackButtonMaker = std::function<void(ViewController *page, std::function<void()> action)>;

    // An empty function brings back the default: the opener only logs, the
    // back button is a plain "返回" item.
    static void setWebAppOpener(WebAppOpener opener);
    static void setBackButtonMaker(BackButtonMaker maker);

    static void goAppWebViewByAppId(const QString &appId, NavigationController *navigationController);
    static void drawBackBarBtnItem(ViewController *page, std::function<void()> action);
};
