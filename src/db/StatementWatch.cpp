#include "StatementWatch.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// One thread for every connection's statements, made on first use and
// kept until the process ends.
class StatementWatcher {
public:
    static StatementWatcher &shared()
    {
        static auto *watcher = new StatementWatcher;
        return *watcher;
    }

    void add(StatementWatch *watch)
    {
        bool sooner = false;
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_watches.push_back(watch);
            sooner = watch->m_deadline < m_wakeAt || watch->isAbandoned();
        }
        // Woken only when it would sleep past this one: statements' deadlines
        // mostly come in the order they started.
        if (sooner)
            m_changed.notify_one();
    }

    void remove(StatementWatch *watch)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), watch), m_watches.end());
        // Under the lock: it fired, or it never will.
        if (watch->m_fired) {
            sqlite3_limit(watch->m_db, SQLITE_LIMIT_LENGTH, watch->m_limit);
            sqlite3_limit(watch->m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, watch->m_patternLimit);
        }
    }

    // A connection was abandoned: its statement's watch fires now.
    void wake()
    {
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_wakeAt = StatementWatch::Clock::time_point::min();
        }
        m_changed.notify_one();
    }

private:
    StatementWatcher()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;) {
            const auto now = StatementWatch::Clock::now();
            auto next = StatementWatch::Clock::time_point::max();
            for (auto it = m_watches.begin(); it != m_watches.end();) {
                StatementWatch *watch = *it;
                if (watch->m_deadline <= now || watch->isAbandoned()) {
                    // The connection is opened serialized (any thread may
                    // call it); its limits are a value the library reads
                    // afresh at each value it makes, changed here only,
                    // under this lock, as the statement's thread puts them
                    // back.
                    watch->m_limit = sqlite3_limit(watch->m_db, SQLITE_LIMIT_LENGTH, 1);
                    // The library reads this one at every LIKE and GLOB,
                    // which may take their arguments from values made once.
                    watch->m_patternLimit = sqlite3_limit(watch->m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 0);
                    watch->m_fired = true;
                    sqlite3_interrupt(watch->m_db);
                    it = m_watches.erase(it);
                } else {
                    next = std::min(next, watch->m_deadline);
                    ++it;
                }
            }
            m_wakeAt = next;
            if (next == StatementWatch::Clock::time_point::max())
                m_changed.wait(hold);
            else
                m_changed.wait_until(hold, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<StatementWatch *> m_watches;
    // When the thread wakes next by itself.
    StatementWatch::Clock::time_point m_wakeAt = StatementWatch::Clock::time_point::min();
};

StatementWatch::StatementWatch(sqlite3 *db, Clock::time_point deadline, const std::atomic<bool> *abandoned)
    : m_db(db), m_deadline(deadline), m_abandoned(abandoned)
{
    StatementWatcher::shared().add(this);
}

void StatementWatch::abandoned()
{
    StatementWatcher::shared().wake();
}

StatementWatch::~StatementWatch()
{
    StatementWatcher::shared().remove(this);
}
