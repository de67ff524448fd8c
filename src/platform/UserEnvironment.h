#pragma once

#include <QByteArrayList>
#include <QProcessEnvironment>
#include <QString>

#include <array>
#include <csignal>

#include <sys/resource.h>
#include <sys/types.h>

// The environment the app was started with, kept before the app settles its
// own (StartEnvironment): what every program started for the user gets, and
// the user's own folders. Kept once; read from any thread after that.
class UserEnvironment {
public:
    // Keeps the process's environment and state as they are now. First thing
    // in main, before any thread and before the environment, the umask or a
    // descriptor changes; a later call keeps what the first kept.
    static void capture();

    static const QProcessEnvironment &environment();
    // The same, entry by entry ("NAME=value") in the start's bytes and order.
    static const QByteArrayList &entries();
    // The user's home and pictures folder as the user's environment names
    // them.
    static QString home();
    static QString pictures();
    // The user's own folder of each kind as the user's environment names it
    // (its XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME; where unset, under
    // the user's home).
    static QString configFolder();
    static QString dataFolder();
    static QString cacheFolder();

    // What the process had as it was started, beside its environment, that
    // the engine or the app changes after (the umask, SIGPIPE ignored, the
    // open-files limit) and a program started for the user gets back.
    // Plain values: read between fork and exec.
    struct Start {
        mode_t umask = 022;
        sigset_t blocked{};
        sigset_t ignored{};
        std::array<rlimit, RLIMIT_NLIMITS> limits{};
        std::array<bool, RLIMIT_NLIMITS> limitKnown{};
    };
    static const Start &start();
};
