/*
 * Runs a pending timer's work at once: it stops the timer, then emits timeout synchronously
 * through a direct call.
 */
#include "KZShellTimers.h"

#include <QMetaObject>
#include <QTimer>

bool KZShellTimers::fire(QTimer *timer)
{
    if (!timer || !timer->isActive())
        return false;
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    return true;
}
