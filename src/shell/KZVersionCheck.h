#pragma once

#include <QObject>

// The start's check for a newer version of the program: asks the platform
// ("app/getAppVersion.do"), keeps the newest version in the defaults and
// shows the update prompt over the key window when it should. Owned by the
// application delegate; main thread.
class KZVersionCheck : public QObject {
    Q_OBJECT
public:
    explicit KZVersionCheck(QObject *parent = nullptr) : QObject(parent) {}

    // False (and nothing asked) without a network.
    bool checkCurrentVersion();
};
