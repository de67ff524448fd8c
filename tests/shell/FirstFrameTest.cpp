// The part of a launch that waits for the first frame: it runs once, after
// the frame when the window paints, and even when it does not.

#include "KZLaunchTrace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(FirstFrame, TheRestOfTheLaunchRunsOnceAfterThePaintOrWithoutOne)
{
    // Painted: the rest follows the frame, not the fallback.
    QWidget painted;
    painted.resize(320, 568);
    int paintedRuns = 0;
    afterFirstFrame(
        &painted, [&] { ++paintedRuns; }, 1h);
    painted.show();
    EXPECT_EQ(paintedRuns, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paintedRuns > 0; }, 10000));

    // Never shown: the rest runs anyway, and a paint later does not run it
    // again.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("trace"));
    qputenv(kLaunchTraceVariable, trace.toUtf8());
    QWidget hidden;
    hidden.resize(320, 568);
    int hiddenRuns = 0;
    afterFirstFrame(
        &hidden, [&] { ++hiddenRuns; }, 200ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hiddenRuns > 0; }, 10000)) << "a window that never paints held the launch";
    hidden.show();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(trace);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("firstFrame");
        },
        10000));
    qunsetenv(kLaunchTraceVariable);
    EXPECT_EQ(hiddenRuns, 1);
    EXPECT_EQ(paintedRuns, 1);
}

} // namespace
