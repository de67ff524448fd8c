#pragma once

#include "Window.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

// The screen of the remote lock: an image, a text and the hotline button.
// Only the platform's unlock takes it away.
class RemoteScreenView : public QWidget {
    Q_OBJECT
public:
    // A "tel:" address takes the number as its path; "tel://" would read it as a host.
    static constexpr const char *kHotlineUrl = "tel:90710";

    explicit RemoteScreenView(QWidget *parent = nullptr);

    QLabel *tipLabel() const { return m_tipLabel; }
    QPushButton *phoneButton() const { return m_phoneButton; }
    // Under the button, shown while the last dial failed: the lock covers
    // the whole window, so the failure is told on it, the number beside.
    QLabel *callFailureLabel() const { return m_callFailureLabel; }

    // Dials the hotline.
    void takePhoneAction();
    // Colours the text for the theme.
    void setBtnColor(const QString &themeKey);

private:
    QLabel *m_imageView = nullptr;
    QLabel *m_tipLabel = nullptr;
    QPushButton *m_phoneButton = nullptr;
    QLabel *m_callFailureLabel = nullptr;
};

// The platform's remote lock of the device: a keychain flag that survives
// restarts and a window over the whole app at the alert level, above the
// gesture lock, holding every input.
class KZRemoteScreen : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kKeychainItem = "com.app.outside";
    static constexpr const char *kLockedKey = "com.app.outside.locked";
    // The flag's own item (same key inside), so that re-making an unreadable
    // device id cannot lift a lock.
    static constexpr const char *kLockItem = "com.app.outside.locked";

    static KZRemoteScreen *shareInstance();

    // Sets the flag and shows the lock screen unless it is shown already.
    void remoteLockScreen();
    // Clears the flag, takes the lock screen away and hides the gesture lock.
    void remoteUnlockScreen();
    // The last step of unlocking, run when the unlocking animation ends.
    void hideLockWindow();

    // Whether a keychain flag (its own item or the device-id item's entry)
    // says the device is locked.
    static bool isDeviceLocked();
    // How many times this run put the lock up: an answer about the lock
    // asked before the last of them is older than that lock.
    quint64 locksPutUp() const { return m_locksPutUp; }

    Window *lockWindow() const { return m_lockWindow; }
    RemoteScreenView *remoteScreenView() const { return m_remoteScreenView; }

private:
    KZRemoteScreen() = default;
    static void writeFlag(const QString &value);

    QPointer<Window> m_preWindow;
    QPointer<Window> m_lockWindow;
    QPointer<RemoteScreenView> m_remoteScreenView;
    quint64 m_locksPutUp = 0;
};
