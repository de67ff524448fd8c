#pragma once

class QTimer;

namespace KZShellTimers {
// Stops a pending single-shot timer and runs its work now (tests drive the
// delegate's timers this way); false when none is pending.
bool fire(QTimer *timer);
} // namespace KZShellTimers
