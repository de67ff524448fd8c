#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class KZPushSession;

// Loads the chosen province's node directory again 48 hours after the last
// load (an hour after a failed reload) and, when the node has changed,
// moves the session to the new node. Owned by the application delegate;
// main thread.
class KZNodeRefresh : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRefreshSeconds = 172800;
    // A failed node reload is tried again after this long.
    static constexpr qint64 kRetrySeconds = 3600;

    // The refresh's clock; tests set their own. Empty: the system clock.
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock);
    static QDateTime now();

    // `push` outlives this object (the delegate destroys us first).
    explicit KZNodeRefresh(KZPushSession &push, QObject *parent = nullptr);

    // Arms the timer for what is left of the period since the last load, or
    // reloads now when it is over.
    void startNodeChangeTimer();
    void nodeTimerChanged();
    // A new node: close the push stream, drop the clients, log a user off,
    // bind the push token again and open the stream to the new push server.
    void serverNodeChanged();

    QTimer *timer() const { return m_timer; }
    bool fireTimer();

private:
    void arm(qint64 seconds);

    KZPushSession &m_push;
    QPointer<QTimer> m_timer;
};
