#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

// The one way the app opens another app by URL (a phone number, a web page).
// Tests put in a handler of their own to see what would be opened and to
// answer as the desktop would.
class KZURLOpener {
public:
    // How an open ended.
    struct Outcome {
        enum class Kind {
            Opened,       // the opener took it (or still ran at the bound)
            NotAnAddress, // the URL is not one
            NoOpener,     // nothing on the user's PATH opens it
            CannotStart,  // the opener was found but could not be started
            Failed,       // the opener ended with a failure status or a signal
        };
        Kind kind = Kind::Opened;
        QString program{};  // the opener, once one was found
        int error = 0;      // CannotStart: the start's errno
        int exitStatus = 0; // Failed: the opener's exit status,
        int signal = 0;     // or the signal that ended it
        bool opened() const { return kind == Kind::Opened; }
    };
    using Done = std::function<void(const Outcome &)>;
    using Handler = std::function<Outcome(const QUrl &)>;

    // How long an opener that still runs is waited for. One that fails
    // (xdg-open with no handler for the address) ends in well under a
    // second, a few seconds on a loaded machine; a browser it starts runs on
    // for as long as the user reads. One still running then has opened.
    static constexpr std::chrono::seconds kEndingBound{10};

    // Hands the URL to the handler, by default the desktop's opener
    // (xdg-open), started as the user's own start would have started it
    // (UserProgram): the app's start environment, umask, signals and limits,
    // and none of the app's descriptors but 0-2. Nothing on the calling
    // thread waits for the opener to end. `done` runs once, on the main
    // thread and never within this call, when the outcome is known: at once
    // when nothing could be started, else when the opener ends or at the
    // bound; not at all once `context` (when given) is gone. A failure is
    // logged with what failed (the opener, its exit status or errno).
    static void openURL(const QUrl &url, const QObject *context = nullptr, Done done = {});
    // The same for an open the user asked for, which must not fail in
    // silence: when it fails, an alert with the message and "确定" says so.
    static void openURLOrTell(const QUrl &url, const QString &message);
    // Replaces the handler; an empty one restores the default. What it
    // answers reaches the caller as the default's outcome would.
    static void setHandler(Handler handler);
    static Handler handler();
};
