#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The one way the app opens another app by URL (a phone number, a web page).
// Tests put in a handler of their own to see what would be opened.
class KZURLOpener {
public:
    using Handler = std::function<bool(const QUrl &)>;

    // Hands the URL to the handler, by default the desktop's URL services.
    static bool openURL(const QUrl &url);
    // The same for a tap that must not end in silence: when nothing opens
    // the URL, an alert with the message and "确定" says so.
    static bool openURLOrTell(const QUrl &url, const QString &message);
    // Replaces the handler; an empty one restores the default.
    static void setHandler(Handler handler);
    static Handler handler();

    // Runs start, which starts a program for the user, with HOME the user's
    // own: once the web engine has loaded, HOME names its folder in the
    // app's home (AppPaths::pointEngineHome). The default handler starts
    // the desktop's opener so.
    static bool startAsTheUser(const std::function<bool()> &start);
};
