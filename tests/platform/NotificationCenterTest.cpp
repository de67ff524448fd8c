/*
 * Tests the shared NotificationCenter: observers register per object and name with a callback,
 * posts carry an object and a userInfo map, and delivery happens on the main thread, at once when
 * posted there and queued when posted from a worker. An observer ends when its object is destroyed
 * or it is removed, by name or entirely, even during a delivery. The center lives for the whole
 * process, so each test removes its observers or lets their objects die.
 */
#include "NotificationCenter.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <thread>

TEST(NotificationCenter, DeliversByNameWithPayloadOnTheMainThread)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject observer;
    QList<Notification> seen;
    QList<QThread *> threads;
    center.addObserver(&observer, "kThemeDidChangeNotification", [&](const Notification &n) {
        seen << n;
        threads << QThread::currentThread();
    });

    // From the main thread: delivered before the post returns.
    center.postNotificationName("kThemeDidChangeNotification", "White_Blue", {{"k", 1}});
    // A post under another name does not reach this observer, so seen still holds one entry.
    center.postNotificationName("otherName", 1);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].object.toString(), "White_Blue");
    EXPECT_EQ(seen[0].userInfo.value("k").toInt(), 1);

    // From a worker: queued to the main thread.
    std::thread worker([&] { center.postNotificationName("kThemeDidChangeNotification", "Net_Green"); });
    worker.join();
    // A worker's post is only queued, so nothing has arrived when the worker joins; it comes when
    // the main thread processes events.
    EXPECT_EQ(seen.size(), 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].object.toString(), "Net_Green");
    for (QThread *t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    // The center outlives this stack observer, so it is removed before the object goes.
    center.removeObserver(&observer);
}

TEST(NotificationCenter, ObserversEndWithTheirObjectOrOnRemoval)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    int calls = 0;
    auto dying = std::make_unique<QObject>();
    QObject kept;
    center.addObserver(dying.get(), "n", [&](const Notification &) { ++calls; });
    center.addObserver(&kept, "n", [&](const Notification &) { ++calls; });
    center.addObserver(&kept, "m", [&](const Notification &) { calls += 100; });
    center.postNotificationName("n");
    EXPECT_EQ(calls, 2);

    // Destroying the object drops its observer without a call to removeObserver.
    dying.reset();
    center.postNotificationName("n");
    EXPECT_EQ(calls, 3);

    // Removes only kept's "n" observer; its "m" one still runs, taking calls from 3 to 103.
    center.removeObserver(&kept, "n");
    center.postNotificationName("n");
    center.postNotificationName("m");
    EXPECT_EQ(calls, 103);
    // With no name, every observer of kept is removed.
    center.removeObserver(&kept);
    center.postNotificationName("m");
    EXPECT_EQ(calls, 103);
}

TEST(NotificationCenter, AnObserverMayRemoveAnotherDuringDelivery)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject first;
    auto second = std::make_unique<QObject>();
    int secondCalls = 0;
    // Registered first, it runs first here and deletes second's object, so second's observer is
    // not called in that same delivery.
    center.addObserver(&first, "n", [&](const Notification &) { second.reset(); });
    center.addObserver(second.get(), "n", [&](const Notification &) { ++secondCalls; });
    center.postNotificationName("n");
    EXPECT_EQ(secondCalls, 0);
    // second's observer went with its object; first is removed by hand because the center outlives
    // it.
    center.removeObserver(&first);
}
