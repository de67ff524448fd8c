#pragma once

#include <atomic>
#include <chrono>

// A sort, a temporary index or a statement journal of a big statement is
// done inside one of its steps, between which its deadline is checked: one
// ORDER BY over a few hundred large values ran for seconds past it. A
// connection opened with vfsName() has temporary files that fail their
// reads and writes once the deadline set on the thread running the
// statement has passed; its other files are the default ones, opened
// through OutsideFiles' checks.
class TempFileDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // For the temporary files this thread touches while it lives.
    TempFileDeadline(Clock::time_point deadline, const std::atomic<bool> *abandoned);
    ~TempFileDeadline();
    TempFileDeadline(const TempFileDeadline &) = delete;
    TempFileDeadline &operator=(const TempFileDeadline &) = delete;

    // True on a thread whose deadline is set and has passed (or whose
    // connection is abandoned).
    static bool passed();
    // The file system's name, registered on first use; null when it could
    // not be.
    static const char *vfsName();

private:
    const TempFileDeadline *m_outer;
    Clock::time_point m_deadline;
    const std::atomic<bool> *m_abandoned;
};
