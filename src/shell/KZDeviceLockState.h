#pragma once

#include <QObject>

// Whether the platform holds this device locked: the remote lock put up by a
// refused login ("1000004") and the platform's answer at start-up, which
// puts the lock up or takes it down. Owned by the application delegate;
// main thread.
class KZDeviceLockState : public QObject {
    Q_OBJECT
public:
    explicit KZDeviceLockState(QObject *parent = nullptr);
    ~KZDeviceLockState() override;

    // Lets a refused login put up the remote lock (the hook keeps no
    // reference to this object).
    void installRemoteLockHook();
    // "user/checkDeviceLocked.do": the platform's word on this device.
    void checkDeviceLocked();

signals:
    // The device-lock answer (or its failure) has been taken in.
    void deviceLockChecked();
};
