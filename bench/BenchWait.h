// Waiting in a benchmark without taking a processor from the work it waits
// for: the event loop sleeps until an event comes, and the condition is
// checked after each batch of events. A timer ends the wait at its limit.

#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace bench {

// Runs events until `done` holds (true) or `timeoutMs` have passed (false).
// A condition that other threads change without an event to this one is
// checked again every `pollMs` (0: after events only).
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 0)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    QTimer poll;
    if (pollMs > 0)
        poll.start(pollMs);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        // Blocks in the event dispatcher until at least one event is handled;
        // the deadline's own event wakes it at the limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace bench
