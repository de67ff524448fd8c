#pragma once

#include <QString>

class NavigationController;

// Opens web apps in their container on a navigation stack: the customer
// number the app acts for chosen first, the binding page when the user has
// none of the app's type. Refused while a web app is on screen. Main thread.
class KZWebAppOpener {
public:
    static constexpr const char *kBindAccountPage = "bindAccount.html";

    // Opens the installed web app: customer number chosen (the account list
    // fetched first when none is loaded), the binding page when the user has
    // none of the app's type, behaviour event "4".
    static void goAppWebViewByAppId(const QString &appId, NavigationController *navigationController);
    // The same starting at the given page (which must lie inside the app's
    // folder); no behaviour event.
    static void goAppWebViewByAppId(const QString &appId, NavigationController *navigationController,
                                    const QString &htmlPage);
    // Opens a web app that the bundle carries in the folder of that name.
    static void goAppWebViewByPath(const QString &path, NavigationController *navigationController);
};
