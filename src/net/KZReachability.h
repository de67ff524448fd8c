#pragma once

#include "KZReachabilitySource.h"

#include <QObject>

#include <memory>

// One reachability monitor: of the internet connection (any route) or of the
// local Wi-Fi link. Reports changes while its notifier runs.
class KZReachability : public QObject {
    Q_OBJECT
public:
    enum class Kind { Internet, LocalWiFi };

    explicit KZReachability(Kind kind, QObject *parent = nullptr);
    ~KZReachability() override;

    Kind kind() const { return m_kind; }
    // 0 not reachable, 1 through the cellular network (any link but Wi-Fi), 2 through Wi-Fi.
    int currentReachabilityStatus() const;
    void startNotifier();
    void stopNotifier();

signals:
    void reachabilityChanged();

private:
    Kind m_kind;
    std::shared_ptr<KZReachabilitySource> m_watched;
};
