#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <vector>

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// Named notifications with a payload. Observers are tied to a QObject and go
// away with it. Delivery is always on the main thread: a post from the main
// thread is delivered before postNotificationName returns; a post from any
// other thread is queued to the main thread.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    void addObserver(QObject *observer, const QString &name, Handler handler);
    void removeObserver(QObject *observer);
    void removeObserver(QObject *observer, const QString &name);

    void postNotificationName(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});
    void postNotification(const Notification &notification);

private:
    NotificationCenter() = default;
    void deliver(const Notification &notification);

    struct Entry {
        quint64 id;
        QPointer<QObject> observer;
        QString name;
        Handler handler;
    };

    QMutex m_mutex;
    std::vector<Entry> m_entries;
    quint64 m_nextId = 1;
};
