#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment the app was started with, kept before the app settles its
// own (StartEnvironment): what every program started for the user gets, and
// the user's own folders. Kept once; read from any thread after that.
class UserEnvironment {
public:
    // Keeps the process's environment as it is now. First thing in main,
    // before any thread and before the environment changes; a later call
    // keeps what the first kept.
    static void capture();

    static const QProcessEnvironment &environment();
    // The user's home and pictures folder as the user's environment names
    // them.
    static QString home();
    static QString pictures();
};
