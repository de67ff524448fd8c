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

    // The nodes a locked device asks (the head office for the check, the
    // current node's push server for the unlock), kept beside the lock's
    // flag where a wipe leaves them: a device whose stored nodes went can
    // still be unlocked. Kept from GlobalData when a node is known.
    static void keepLockNodes();
    // At the unlock: dropped; a device that took them gives them back
    // instead, to go on as after a first start, and keeps them for a lock
    // that comes before it chooses a node.
    static void lockLifted();
    // A node has been chosen and stored: without a lock up, the kept nodes
    // are of no more use.
    static void nodeStored();
    // A locked device without a stored head-office node takes the kept nodes
    // into GlobalData (not stored); true when it did.
    static bool useKeptLockNodes();

signals:
    // The device-lock answer (or its failure) has been taken in.
    void deviceLockChecked();
};
