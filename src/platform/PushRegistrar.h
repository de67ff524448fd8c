#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Registration for remote notifications, the application's badge number and
// local notifications. A desktop has no push service: the default backend
// answers every registration with a failure (the phone's "not available"
// path), keeps the badge number only in memory and drops local
// notifications. Tests install a scriptable backend. Main thread.
class PushRegistrar {
public:
    enum NotificationType { Badge = 1, Sound = 2, Alert = 4 };

    struct LocalNotification {
        QDateTime fireDate;
        QString alertBody;
        QString soundName; // empty: no sound
        QVariantMap userInfo;
    };

    using TokenHandler = std::function<void(const QByteArray &deviceToken)>;
    using FailureHandler = std::function<void(const QString &error)>;

    class Backend {
    public:
        virtual ~Backend() = default;
        // Answers later, on the main thread, through exactly one handler.
        virtual void registerForRemoteNotifications(int types, TokenHandler registered, FailureHandler failed) = 0;
        virtual void unregisterForRemoteNotifications() = 0;
        virtual void setBadgeNumber(int number) = 0;
        virtual void scheduleLocalNotification(const LocalNotification &notification) = 0;
        virtual void cancelAllLocalNotifications() = 0;
    };

    static constexpr const char *kDefaultSoundName = "default";

    static void registerForRemoteNotifications(int types, TokenHandler registered, FailureHandler failed);
    static void unregisterForRemoteNotifications();
    static int applicationIconBadgeNumber();
    static void setApplicationIconBadgeNumber(int number);
    static void scheduleLocalNotification(const LocalNotification &notification);
    static void cancelAllLocalNotifications();

    // An empty backend restores the default.
    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};
