#pragma once

#include "MainWindow.h"

#include <QPointer>

class QShortcut;
class QTimer;

// The application window. It decides when the two device locks go up and
// turns a shake of the device into the "kDeviceShaked" notification. A
// desktop has no motion sensor: Ctrl+Shift+S (or shake()) stands in for it.
class KZWindow : public MainWindow {
    Q_OBJECT
public:
    static constexpr int kGestureIdleSeconds = 60;

    explicit KZWindow();
    ~KZWindow() override;

    // Puts up the gesture lock when a pattern is stored.
    void lockTheWindow();
    // Puts up the remote lock when the keychain flag says the device is locked.
    void lockTheDevice();

    // A shake of the device: posts "kDeviceShaked" (object: this window) when
    // shaking is switched on, no web app is open and no gesture lock is shown.
    void shake();

    // An idle lock that nothing arms: locks the window after 60 s.
    void startGestrueTimer();

private:
    QShortcut *m_shakeShortcut = nullptr;
    QPointer<QTimer> m_gestureTimer;
};
