#pragma once

#include "KZReachability.h"

#include <QObject>

// Whether the device has a network and which kind; turns changes into the
// notification "kNetworkStateChangedNotification" with the status (0 none,
// 1 cellular, 2 Wi-Fi) as its object. Process-wide; main thread.
class HTNetwork : public QObject {
    Q_OBJECT
public:
    // Made once, on first use from any thread; lives on the main thread.
    static HTNetwork &sharedInstance();

    // Two fresh monitors: true when either reports a network.
    static bool isNetworkAvailable();
    // The same test on this object's own monitors. (A member cannot share the
    // class operation's name.)
    bool instanceNetworkAvailable() const;
    // The internet monitor's status.
    int whichNet() const;

    void startListening();
    void stopListening();

private:
    HTNetwork();
    void reachabilityChanged();

    KZReachability *m_wifi;
    KZReachability *m_carrier;
};
