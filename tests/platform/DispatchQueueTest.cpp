#include "DispatchQueue.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder)
{
    DispatchQueue queue("netFlowQueue");
    EXPECT_EQ(queue.label(), "netFlowQueue");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    bool onQueue = false;
    EXPECT_TRUE(queue.sync([&] { onQueue = queue.isCurrent(); }));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, SyncFromInsideTheQueueRunsAtOnceInsteadOfDeadlocking)
{
    DispatchQueue queue("db");
    bool inner = false;
    bool reported = true;
    queue.sync([&] { reported = queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(reported);
}

TEST(DispatchQueue, AfterAndMainAndGlobalDelivery)
{
    DispatchQueue queue("later");
    std::atomic<bool> ranOnQueue{false};
    queue.after(10, [&] { ranOnQueue = queue.isCurrent(); });

    QThread *mainThread = nullptr;
    DispatchQueue::globalAsync([&] { DispatchQueue::mainAsync([&] { mainThread = QThread::currentThread(); }); });
    bool mainLater = false;
    DispatchQueue::mainAfter(5, [&] { mainLater = true; });
    std::atomic<bool> globalLater{false};
    DispatchQueue::globalAfter(5, [&] { globalLater = QThread::currentThread() != qApp->thread(); });

    ASSERT_TRUE(TestKit::waitUntil([&] { return ranOnQueue && mainThread && mainLater && globalLater; }));
    EXPECT_EQ(mainThread, qApp->thread());
}

TEST(DispatchQueue, DestructionRunsQueuedBlocksAndDropsDelayedOnes)
{
    std::atomic<int> ran{0};
    {
        DispatchQueue queue("short-lived");
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
        queue.after(1, [&] { ran += 1000; });
    }
    EXPECT_EQ(ran, 50);
    QTest::qWait(30);
    EXPECT_EQ(ran, 50);
}
