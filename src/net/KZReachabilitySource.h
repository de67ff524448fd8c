#pragma once

#include <QObject>

#include <memory>

// Where the network state comes from: the platform's network information, or
// a stand-in that tests install. One per process.
class KZReachabilitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // 0 not reachable, 1 reachable but not through Wi-Fi, 2 reachable through
    // Wi-Fi. Main thread.
    virtual int internetStatus() = 0;
    // 2 while a Wi-Fi link is up, else 0. Main thread.
    virtual int localWiFiStatus() = 0;
    // Change reports are wanted, or one wanter fewer (counted).
    virtual void startWatching() {}
    virtual void stopWatching() {}

    // The installed source; the platform's is made on first use.
    static std::shared_ptr<KZReachabilitySource> shared();
    // Installs a source; an empty one brings back the platform's.
    static void setShared(std::shared_ptr<KZReachabilitySource> source);

signals:
    // The state may have changed.
    void changed();
};
