#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The one way the app opens another app by URL (a phone number, a web page).
// Tests put in a handler of their own to see what would be opened.
class KZURLOpener {
public:
    using Handler = std::function<bool(const QUrl &)>;

    // Hands the URL to the handler, by default the desktop's opener
    // (xdg-open), started as the user's own start would have started it
    // (UserProgram): the app's start environment, umask, signals and limits,
    // and none of the app's descriptors but 0-2. False when nothing could
    // be started.
    static bool openURL(const QUrl &url);
    // The same for a tap that must not end in silence: when nothing opens
    // the URL, an alert with the message and "确定" says so.
    static bool openURLOrTell(const QUrl &url, const QString &message);
    // Replaces the handler; an empty one restores the default.
    static void setHandler(Handler handler);
    static Handler handler();
};
