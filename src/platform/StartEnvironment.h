#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The process's own environment, settled once at start and never changed
// after (but for the engine's proxy where it had no port at start): HOME
// names the app home's engine folder (AppPaths::webEngine) for the whole
// run, so that what the web engine, Qt and the sound system keep under HOME
// stays in the app home whatever the user does first; what must still come
// from the user's home (the X authority, the input method's bus) is named
// first. The web engine's flags are set here too, with the pages' proxy's
// port: its listening socket is made here, before any thread, and served
// by the proxy from the first web view on. Programs started for the user
// get UserEnvironment instead.
class StartEnvironment {
public:
    // After UserEnvironment::capture() and once the app home is made
    // (AppPaths), before the application object and before any thread.
    static void settle();

    // What settle() names from the user's home before HOME moves, for the
    // user's environment `user` whose home is `home`: where unset, the X
    // authority (when the user's home has one) and, for Qt's ibus input
    // context, the bus's address file (`machine` gives the machine's id).
    static QList<std::pair<QByteArray, QByteArray>> keptFromTheUsersHome(const QProcessEnvironment &user,
                                                                         const QString &home,
                                                                         const std::function<QByteArray()> &machine);

    // What settle() writes for fontconfig under `home` (the engine's
    // folder): the file that names the user's fonts and font settings,
    // written only where what is there differs from it.
    static void writeUsersFonts(const QString &home);

    struct Listener {
        int descriptor = -1;
        quint16 port = 0;
    };
    // A TCP socket listening on 127.0.0.1, at a port of the system's
    // choice, close-on-exec and non-blocking, with a listen queue as long as
    // the system allows; nothing (errno says why) when none can be had.
    static std::optional<Listener> listenOnLoopback();

    // Whether the user's own engine flags choose the pages' proxy (or none):
    // the app's proxy is then not named to the engine.
    static bool proxyChosenByUser();
    // The pages' proxy's socket made at start, once; nothing when it could
    // not be made (the proxy then listens on its own), was taken already, or
    // the user chose the proxy.
    static std::optional<Listener> takeProxyListener();
    // The port of the proxy the engine's flags name; 0 while they name none.
    static quint16 proxyPort();
    // Names the proxy's port to the engine where no socket could be had at
    // start. On the window's thread, before the engine starts.
    static void nameProxyPort(quint16 port);

    // For tests that move this thread (and the threads it starts after)
    // into a network namespace of their own before the engine and the
    // proxy start: makes the proxy's socket anew there and names it to the
    // engine. False where it cannot be made or the user chose the proxy.
    static bool makeProxyListenerHere();
};
