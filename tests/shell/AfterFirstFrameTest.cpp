// Work held back until a window's first frame: it runs right after the first
// paint, or after the fallback when nothing paints, and never with a window
// that is gone.

#include "KZAfterFirstFrame.h"
#include "TestKit.h"

#include <QPaintEvent>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class CountingWindow : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

TEST(AfterFirstFrameTest, RunsOnceRightAfterTheFirstPaint)
{
    CountingWindow window;
    window.resize(100, 100);
    int runs = 0;
    int paintsSeen = -1;
    // A fallback far away: only the paint can start it.
    runAfterFirstFrame(
        &window,
        [&] {
            ++runs;
            paintsSeen = window.paints;
        },
        60s);
    EXPECT_EQ(runs, 0);
    window.show();
    ASSERT_TRUE(TestKit::waitUntil([&] { return runs > 0; }, 20s));
    EXPECT_GE(paintsSeen, 1) << "the frame is painted before the work runs";
    window.update();
    ASSERT_TRUE(TestKit::waitUntil([&] { return window.paints > paintsSeen; }, 20s));
    TestKit::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrameTest, AWindowThatNeverPaintsRunsTheWorkAfterTheFallback)
{
    CountingWindow window; // never shown
    bool ran = false;
    runAfterFirstFrame(
        &window, [&] { ran = true; }, 50ms);
    ASSERT_TRUE(TestKit::waitUntil([&] { return ran; }, 20s));
    EXPECT_EQ(window.paints, 0);
}

TEST(AfterFirstFrameTest, AWindowGoneFirstDropsTheWork)
{
    auto *window = new CountingWindow;
    bool ran = false;
    runAfterFirstFrame(
        window, [&] { ran = true; }, 10ms);
    delete window;
    bool later = false;
    QWidget other;
    runAfterFirstFrame(
        &other, [&] { later = true; }, 30ms);
    ASSERT_TRUE(TestKit::waitUntil([&] { return later; }, 20s));
    EXPECT_FALSE(ran);
}

} // namespace
