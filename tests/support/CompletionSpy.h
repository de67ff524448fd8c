#pragma once

#include <QCoreApplication>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace TestKit {

// Records the calls of a completion handed to a request: how many there were,
// whether each ran on the main thread, and the arguments of the last one.
// Callback is the completion's std::function type:
//
//     TestKit::CompletionSpy<KZDataCompletion<UserInfoModel>> login;
//     KZHttpRequest::userLoginWithBlock(login.callback(), path, parameters);
//     ASSERT_TRUE(login.waitOnce());
//     EXPECT_TRUE(login.arg<2>());
//
// The callback keeps the record alive, so a late call after the spy has gone
// is harmless. Calls may come from any thread.
template <typename Callback> class CompletionSpy;

template <typename... Args> class CompletionSpy<std::function<void(Args...)>> {
public:
    using Callback = std::function<void(Args...)>;
    using Arguments = std::tuple<std::decay_t<Args>...>;

    CompletionSpy() : m_record(std::make_shared<Record>()) {}

    Callback callback() const
    {
        return [record = m_record](Args... args) {
            const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            QMutexLocker lock(&record->lock);
            ++record->calls;
            record->allOnMainThread = record->allOnMainThread && onMain;
            record->last.emplace(args...);
        };
    }

    int calls() const
    {
        QMutexLocker lock(&m_record->lock);
        return m_record->calls;
    }
    bool allOnMainThread() const
    {
        QMutexLocker lock(&m_record->lock);
        return m_record->allOnMainThread;
    }

    // Runs the event loop until the first call; false when none came in time.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        return QTest::qWaitFor([this] { return calls() > 0; }, int(timeout.count()));
    }

    // Waits for the first call, then lets pending work run so that a second
    // call would show: succeeds when there was exactly one.
    ::testing::AssertionResult waitOnce(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        if (!wait(timeout))
            return ::testing::AssertionFailure() << "the completion was not called";
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const int n = calls();
        if (n != 1)
            return ::testing::AssertionFailure() << "the completion was called " << n << " times";
        return ::testing::AssertionSuccess();
    }

    // Arguments of the last call (default values before any call).
    Arguments last() const
    {
        QMutexLocker lock(&m_record->lock);
        return m_record->last.value_or(Arguments{});
    }
    template <std::size_t I> std::tuple_element_t<I, Arguments> arg() const { return std::get<I>(last()); }

    // Forgets the calls so far.
    void clear()
    {
        QMutexLocker lock(&m_record->lock);
        m_record->calls = 0;
        m_record->allOnMainThread = true;
        m_record->last.reset();
    }

private:
    struct Record {
        QMutex lock;
        int calls = 0;
        bool allOnMainThread = true;
        std::optional<Arguments> last;
    };
    std::shared_ptr<Record> m_record;
};

} // namespace TestKit
