#pragma once

#include <QString>

#include <functional>

class NavigationController;
class ViewController;

// What the portal's pages use of the application shell, which sits above
// them and puts its own in when it builds the tab interface: the banner
// pages, the message centre, the app centre, the personal page and the end
// of a Sina Weibo session. An empty hook leaves its action to log only; tests
// put in doubles.
class KZPortalServices {
public:
    // A new banner page for the key ("90710", "QNSC", "ydcx").
    using BannerPageFactory = std::function<ViewController *(const QString &key)>;
    using MessageCentreOpener = std::function<void(NavigationController *navigationController)>;
    // A new page made with plain initialisation.
    using PageFactory = std::function<ViewController *()>;
    // Ends the Sina Weibo session when its authorisation is still valid.
    using WeiboLogOut = std::function<void()>;

    static void setBannerPageFactory(BannerPageFactory factory);
    static void setMessageCentreOpener(MessageCentreOpener opener);
    static void setAppCentreFactory(PageFactory factory);
    static void setPersonalPageFactory(PageFactory factory);
    static void setWeiboLogOut(WeiboLogOut logOut);

    // Null when no factory is set (logged).
    static ViewController *bannerPage(const QString &key);
    static ViewController *appCentrePage();
    static ViewController *personalPage();
    static void openMessageCentre(NavigationController *navigationController);
    static void logOutWeibo();
};
