#pragma once

#include <atomic>
#include <chrono>

struct sqlite3;

// A statement's deadline kept from another thread. SQLite looks at its
// progress handler and at an interruption only between rows, and one row
// may call functions thousands of times (a hundred columns of 64
// arguments): at the deadline the connection's largest value becomes one
// byte and its longest LIKE or GLOB pattern none, so that the next value the
// statement makes or reads, and its next LIKE or GLOB, fails, and the
// statement is interrupted; the same at once when its connection is
// abandoned. For the thread running the statement, while it runs.
class StatementWatch {
public:
    using Clock = std::chrono::steady_clock;

    // With `abandoned` (when given) set, the watch fires at once.
    StatementWatch(sqlite3 *db, Clock::time_point deadline, const std::atomic<bool> *abandoned = nullptr);
    ~StatementWatch(); // the connection's limit as it was
    // A connection's flag was set: the watches look at their flags again.
    static void abandoned();
    StatementWatch(const StatementWatch &) = delete;
    StatementWatch &operator=(const StatementWatch &) = delete;

private:
    friend class StatementWatcher;

    bool isAbandoned() const { return m_abandoned && m_abandoned->load(); }

    sqlite3 *m_db;
    Clock::time_point m_deadline;
    const std::atomic<bool> *m_abandoned;
    bool m_fired = false;
    int m_limit = -1;        // the connection's before it fired
    int m_patternLimit = -1; // the same for LIKE and GLOB patterns
};
