#pragma once

#include <QtGlobal>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TestKit {

// The processor time this thread has used, in milliseconds.
inline qint64 threadTimeMs()
{
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

// The processor time that the thread which makes this spends past a moment:
// read at that moment by a thread of its own, so that how much of a
// processor the thread had before it decides nothing. A reading woken late
// counts less, never more, than the thread spent.
class TimePast {
public:
    explicit TimePast(std::chrono::milliseconds after) : m_at(std::chrono::steady_clock::now() + after)
    {
        pthread_getcpuclockid(pthread_self(), &m_clock);
        m_reader = std::thread([this] {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_changed.wait_until(hold, m_at, [this] { return m_ended; });
            m_atMoment = read(m_clock);
        });
    }
    ~TimePast()
    {
        if (m_reader.joinable())
            end();
    }
    TimePast(const TimePast &) = delete;
    TimePast &operator=(const TimePast &) = delete;

    // Milliseconds of the thread's processor time past the moment (0 when
    // what is measured ended before it). Called once, on that thread.
    qint64 end()
    {
        const qint64 now = read(m_clock);
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_ended = true;
        }
        m_changed.notify_one();
        m_reader.join();
        return std::max<qint64>(0, now - m_atMoment) / 1000000;
    }

private:
    static qint64 read(clockid_t clock)
    {
        timespec spent{};
        clock_gettime(clock, &spent);
        return qint64(spent.tv_sec) * 1000000000 + spent.tv_nsec;
    }

    std::chrono::steady_clock::time_point m_at;
    clockid_t m_clock{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    qint64 m_atMoment = 0;
    std::thread m_reader;
};

} // namespace TestKit
