/*
 * Tests DispatchQueue, a labelled serial queue: blocks run one at a time in order, sync called
 * from inside the queue runs at once, delayed and main or global delivery work, and queues end in
 * three ways. A plain queue runs its queued blocks and drops its delayed ones when destroyed; an
 * OnItsOwn queue is not waited for and is observed through waitForQueuesGone; a WithTheProcess
 * queue is drained by finishLastingQueues and then refuses work. Several tests hold the first
 * block on a promise so the blocks after it stay queued.
 */
#include "DispatchQueue.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder)
{
    DispatchQueue queue("netFlowQueue");
    EXPECT_EQ(queue.label(), "netFlowQueue");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // fetch_add returns the count before the increment, so it is non-zero only if another block
    // was running at the same moment.
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    bool onQueue = false;
    // sync returns true when the block ran on the queue; because the queue is serial it runs after
    // all 200 async blocks, so order is complete when it is checked below.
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
    // The nested sync runs inline, not queued behind the outer block, which would never finish; it
    // returns false, so the caller can tell the two cases apart.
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
    // The global block posts to main, so this checks that mainAsync called from a worker lands on
    // the main thread, as asserted at the end.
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
        // If this delayed block ran it would add 1000, so the count shows it at once.
        queue.after(1, [&] { ran += 1000; });
    }
    // Destruction ran all 50 queued blocks before returning.
    EXPECT_EQ(ran, 50);
    // Waiting past the delay shows the delayed block was dropped, not merely late.
    QTest::qWait(30);
    EXPECT_EQ(ran, 50);
}

// A queue whose owner may not wait: it goes at once, its blocks queued still
// run, and its thread ends on its own, letting go of what they held.
TEST(DispatchQueue, AQueueThatEndsOnItsOwnIsNotWaitedFor)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> ran{false};
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watched = held;
    {
        DispatchQueue queue("alone", DispatchQueue::Ending::OnItsOwn);
        // The first block holds the shared int and waits on the gate, so the second block cannot
        // run until the gate opens.
        queue.async([opened, held = std::move(held)] { opened.wait(); });
        queue.async([&ran] { ran = true; });
    }
    // With a zero wait the call returns false at once, because the queue's thread is still blocked
    // on the gate even though the queue object is gone.
    EXPECT_FALSE(DispatchQueue::waitForQueuesGone(std::chrono::milliseconds(0)));
    EXPECT_FALSE(ran);
    gate.set_value();
    EXPECT_TRUE(DispatchQueue::waitForQueuesGone(std::chrono::seconds(20)));
    EXPECT_TRUE(ran);
    // The held int was freed with the finished block, so nothing of the queue keeps it alive.
    EXPECT_TRUE(watched.expired());
}

// A queue that lasts as long as the process is finished at the end of the
// program: what it holds runs, and nothing queued later runs beside the
// teardown of the statics its blocks use.
TEST(DispatchQueue, ALastingQueueIsFinishedAtTheEndAndThenTakesNoMore)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Static so the capture-less blocks below can reach it.
    static std::atomic<int> ran{0};
    // Never freed, as such a queue is.
    static auto *queue = new DispatchQueue(QStringLiteral("lasting"), DispatchQueue::Ending::WithTheProcess);
    queue->async([opened] {
        opened.wait();
        ++ran;
    });
    queue->async([] { ++ran; });
    // While the gate is shut the first block cannot finish, so 50 ms is not enough and the call
    // returns false.
    EXPECT_FALSE(DispatchQueue::finishLastingQueues(std::chrono::milliseconds(50)));
    gate.set_value();
    EXPECT_TRUE(DispatchQueue::finishLastingQueues(std::chrono::seconds(20)));
    EXPECT_EQ(ran, 2);
    // Once finished, the queue drops new async blocks and sync returns false without running its
    // block, so the count stays at 2.
    queue->async([] { ++ran; });
    EXPECT_FALSE(queue->sync([] { ++ran; }));
    EXPECT_EQ(ran, 2);
}
