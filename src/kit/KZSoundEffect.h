#pragma once

#include <QString>

#include <functional>

// The message sound and the vibration. Sounds are files of the bundle;
// vibration goes to a stand-in that a device with a motor can fill (a desktop
// has none, so by default nothing happens).
class KZSoundEffect {
public:
    // Plays "<bundle>/<name>.<type>" once, without waiting. False (and an
    // error logged) when the file is missing.
    static bool playSoundWithName(const QString &name, const QString &type);
    static bool playMessageReceivedSound();
    static bool playMessageSentSound();
    static void playVibrate();

    // Replaces the vibration stand-in; an empty function restores the default.
    static void setVibrator(std::function<void()> vibrate);
    static std::function<void()> vibrator();
};
