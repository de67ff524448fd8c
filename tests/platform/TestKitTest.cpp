/*
 * Exercises TestKit's helpers on real Qt objects: typing into and clicking shown widgets, a
 * CompletionSpy that records callback arguments, call counts and calling threads, and overrides
 * that put back a value through a getter/setter pair.
 */
#include "TestKit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <thread>

TEST(TestKit, ClicksAndTypesIntoRealWidgets)
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *button = new QPushButton(QStringLiteral("确定"), &window);
    button->move(0, 40);
    window.show();
    QSignalSpy clicked(button, &QPushButton::clicked);
    TestKit::typeText(edit, QStringLiteral("13800000000"));
    TestKit::click(button);
    EXPECT_EQ(edit->text(), "13800000000");
    EXPECT_EQ(clicked.count(), 1);
}

TEST(TestKit, CompletionSpyRecordsEachCallAndItsThread)
{
    TestKit::CompletionSpy<std::function<void(const QString &, int)>> spy;
    // Before any call, wait times out and arg returns default-constructed values.
    EXPECT_FALSE(spy.wait(std::chrono::milliseconds(10)));
    EXPECT_EQ(spy.arg<1>(), 0) << "default values before any call";

    auto callback = spy.callback();
    // Queued, so the callback runs from the event loop while waitOnce waits, on the main thread.
    QMetaObject::invokeMethod(
        qApp, [callback] { callback(QStringLiteral("ok"), 7); }, Qt::QueuedConnection);
    ASSERT_TRUE(spy.waitOnce());
    EXPECT_EQ(spy.arg<0>(), QStringLiteral("ok"));
    EXPECT_EQ(spy.arg<1>(), 7);
    EXPECT_TRUE(spy.allOnMainThread());

    // A call from another thread still counts, and it clears allOnMainThread.
    std::thread([callback] { callback(QStringLiteral("late"), 8); }).join();
    EXPECT_EQ(spy.calls(), 2);
    EXPECT_FALSE(spy.allOnMainThread());
    // waitOnce fails once more than one call has been recorded.
    EXPECT_FALSE(spy.waitOnce()) << "a second call is a failure";

    spy.clear();
    EXPECT_EQ(spy.calls(), 0);
}

TEST(TestKit, ScopedOverridePutsBackWhatWasThere)
{
    static QString point = QStringLiteral("default");
    const auto get = [] { return point; };
    const auto set = [](const QString &value) { point = value; };
    {
        const auto outer = TestKit::replace(get, set, QStringLiteral("outer"));
        {
            const auto inner = TestKit::replace(get, set, QStringLiteral("inner"));
            EXPECT_EQ(point, QStringLiteral("inner"));
        }
        EXPECT_EQ(point, QStringLiteral("outer"));
    }
    EXPECT_EQ(point, QStringLiteral("default"));

    // A fixture member set in SetUp, twice: the end undoes both, newer first.
    TestKit::ScopedOverride member;
    // Assigning a second override to the same member keeps the first one's undo, so restore
    // returns the point to "default".
    member = TestKit::replace(get, set, QStringLiteral("first"));
    member = TestKit::replace(get, set, QStringLiteral("second"));
    EXPECT_EQ(point, QStringLiteral("second"));
    member.restore();
    EXPECT_EQ(point, QStringLiteral("default"));

    // replaceUntilDefault takes only a setter and applies the value at once.
    const auto untilDefault = TestKit::replaceUntilDefault(set, QStringLiteral("x"));
    EXPECT_EQ(point, QStringLiteral("x"));
}
