/*
 * Keeps a list of observer entries, each with its own increasing id, and hands every post to
 * deliver on the application's thread. Delivery first copies out the handlers whose name matches.
 * It then calls each one outside the lock, and only if its entry still exists, so handlers can add
 * or remove observers while a post is being delivered.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(QObject *observer, const QString &name, Handler handler)
{
    if (!observer || !handler)
        return;
    QMutexLocker lock(&m_mutex);
    // There is no check for duplicates: the same observer and name added twice get two ids, and
    // both handlers run for each post.
    m_entries.push_back(Entry{m_nextId++, observer, name, std::move(handler)});
}

void NotificationCenter::removeObserver(QObject *observer)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries, [&](const Entry &e) { return e.observer == observer || e.observer.isNull(); });
}

void NotificationCenter::removeObserver(QObject *observer, const QString &name)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries,
                  [&](const Entry &e) { return (e.observer == observer && e.name == name) || e.observer.isNull(); });
}

void NotificationCenter::postNotificationName(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    postNotification(Notification{name, object, userInfo});
}

void NotificationCenter::postNotification(const Notification &notification)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without a QCoreApplication there is no main thread to deliver on, so the post is dropped.
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        deliver(notification);
        return;
    }
    QMetaObject::invokeMethod(
        app, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
}

void NotificationCenter::deliver(const Notification &notification)
{
    // Take a snapshot so handlers may add or remove observers while we call them.
    std::vector<std::pair<quint64, Handler>> targets;
    {
        QMutexLocker lock(&m_mutex);
        std::erase_if(m_entries, [](const Entry &e) { return e.observer.isNull(); });
        for (const Entry &e : m_entries)
            if (e.name == notification.name)
                targets.emplace_back(e.id, e.handler);
    }
    // Because the check is by id, a handler removed by an earlier handler of this same post is not
    // called.
    for (const auto &[id, handler] : targets) {
        bool stillObserving = false;
        {
            QMutexLocker lock(&m_mutex);
            for (const Entry &e : m_entries)
                if (e.id == id && !e.observer.isNull()) {
                    stillObserving = true;
                    break;
                }
        }
        if (stillObserving)
            handler(notification);
    }
}
