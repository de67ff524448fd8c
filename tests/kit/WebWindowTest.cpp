// The app's window on a real display (Xvfb) while its first web page opens:
// it keeps its place and size, the page shows in it, OpenGL is loaded only
// with the page, and while the window's native window is made anew (as it
// starts to compose through OpenGL) the display never shows what lies
// behind the window; a window that another covers gets no still over it.
// Taps and keys made meanwhile reach the widgets they were aimed at, and a
// keyboard another program has stays with it.

#include "UserEnvironment.h"

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// What the window's program said ("name value" lines), or why it failed.
struct ChildRun {
    QMap<QString, QString> said;
    QString errors;
    QString failure;
};

ChildRun runWindowChild(const QStringList &arguments, bool openGL = true)
{
    ChildRun run;
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    QProcessEnvironment environment = UserEnvironment::environment();
    // The display's own platform, not the tests' offscreen one, and no
    // choice of the window's drawing from outside.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("QT_WIDGETS_RHI"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // As on a display without GLX or EGL.
    if (openGL)
        environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    else
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(xvfbRun, QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                     QStringLiteral("-screen 0 1280x1024x24"), QStringLiteral(WEBWINDOWCHILD_PATH)} +
                             arguments);
    if (!child.waitForStarted()) {
        run.failure = QStringLiteral("the window's program did not start");
        return run;
    }
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished();
        run.failure = QStringLiteral("the window's program did not end; it said: ") +
                      QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        return run;
    }
    run.errors = QString::fromUtf8(child.readAllStandardError());
    if (child.exitCode() != 0)
        run.failure = QStringLiteral("the window's program ended with %1").arg(child.exitCode());
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (const qsizetype space = line.indexOf(QLatin1Char(' ')); space > 0)
            run.said.insert(line.left(space), line.mid(space + 1));
    return run;
}

TEST(WebWindowTest, TheFirstPageOpensInTheWindowAtItsPlaceAndSizeWithoutAGapWithOpenGLLoadedOnlyThen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    const ChildRun run = runWindowChild({});
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.errors.toStdString();
    const QMap<QString, QString> &said = run.said;
    const std::string errors = run.errors.toStdString();
    ASSERT_TRUE(said.contains(QStringLiteral("before"))) << errors;
    EXPECT_EQ(said.value(QStringLiteral("after")), said.value(QStringLiteral("before")));
    EXPECT_EQ(said.value(QStringLiteral("opengl-before")), QStringLiteral("0"));
    const QStringList centre = said.value(QStringLiteral("centre")).split(QLatin1Char(' '));
    ASSERT_EQ(centre.size(), 3) << errors;
    // The page's green, composed into the window on the display.
    EXPECT_LT(centre[0].toInt(), 60);
    EXPECT_GT(centre[1].toInt(), 150);
    EXPECT_LT(centre[2].toInt(), 60);
    EXPECT_EQ(said.value(QStringLiteral("stills")), QStringLiteral("1"));
    const QStringList behind = said.value(QStringLiteral("behind-seen")).split(QLatin1Char(' '));
    ASSERT_EQ(behind.size(), 3) << errors;
    EXPECT_GT(behind[2].toInt(), 0);
    EXPECT_EQ(behind[0], QStringLiteral("0"))
        << "reads of the window's centre that showed what lies behind it, of " << behind[2].toStdString();
    EXPECT_FALSE(run.errors.contains(QStringLiteral("AA_ShareOpenGLContexts"))) << errors;
    EXPECT_FALSE(run.errors.contains(QStringLiteral("OpenGL context creation failed"))) << errors;
}

// A lock up while the first page opens: the still stays over the window
// until it has drawn again, though the lock closes the app's other windows.
TEST(WebWindowTest, AStillIsHeldUnderALockToo)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    const ChildRun run = runWindowChild({QStringLiteral("--locked")});
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.errors.toStdString();
    const std::string errors = run.errors.toStdString();
    EXPECT_EQ(run.said.value(QStringLiteral("stills")), QStringLiteral("1")) << errors;
    const QStringList behind = run.said.value(QStringLiteral("behind-seen")).split(QLatin1Char(' '));
    ASSERT_EQ(behind.size(), 3) << errors;
    EXPECT_GT(behind[2].toInt(), 0);
    EXPECT_EQ(behind[0], QStringLiteral("0"))
        << "reads of the window's centre that showed what lies behind it, of " << behind[2].toStdString();
}

// A still is drawn above every window: over a window that another covers it
// would show ours over that one for a moment.
TEST(WebWindowTest, AWindowThatAnotherCoversGetsNoStill)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    const ChildRun run = runWindowChild({QStringLiteral("--covered")});
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.errors.toStdString();
    EXPECT_EQ(run.said.value(QStringLiteral("stills")), QStringLiteral("0")) << run.errors.toStdString();
}

// The run's first web view made inside a page's constructor: the still is
// taken from the display, so no resize reaches the page before its
// constructor has ended (the help page's layout crashed on one).
TEST(WebWindowTest, AFirstViewMadeInAPagesConstructorSendsThePageNothingEarly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    const ChildRun run = runWindowChild({QStringLiteral("--half-built")});
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.errors.toStdString();
    const std::string errors = run.errors.toStdString();
    EXPECT_EQ(run.said.value(QStringLiteral("stills")), QStringLiteral("1")) << errors;
    EXPECT_EQ(run.said.value(QStringLiteral("early-resizes")), QStringLiteral("0")) << errors;
}

struct InputCase {
    const char *name;
    bool openGL;
    // Another window lies over a corner of the window: no still.
    bool covered = false;
    // What the window is expected to have got.
    const char *remade;
    const char *before;
    const char *whileRemade;
    // Stills shown while the old native window is gone.
    const char *stills;
};

void PrintTo(const InputCase &row, std::ostream *out)
{
    *out << row.name;
}

class WebWindowInputTest : public ::testing::TestWithParam<InputCase> {};

// A tap on a line of text and a key made as the engine starts, read by Qt
// only once the window's native window was made anew, and a tap on another
// line and a key made while the old native window is gone and the new one
// not yet shown: each tap gives its line the focus and each key lands in the
// line tapped before it, with a still over the window or, where another
// window covers part of it, none. Without OpenGL nothing is made anew and
// the first tap and key reach their line as ever.
TEST_P(WebWindowInputTest, TapsAndKeysMadeWhileTheWindowIsMadeAnewReachTheirWidgets)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    const InputCase &row = GetParam();
    QStringList arguments{QStringLiteral("--input")};
    if (row.covered)
        arguments << QStringLiteral("--covered");
    const ChildRun run = runWindowChild(arguments, row.openGL);
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.errors.toStdString();
    const std::string errors = run.errors.toStdString();
    ASSERT_EQ(run.said.value(QStringLiteral("remade")), QLatin1String(row.remade)) << errors;
    EXPECT_EQ(run.said.value(QStringLiteral("stills")), QLatin1String(row.stills)) << errors;
    EXPECT_EQ(run.said.value(QStringLiteral("before")), QLatin1String(row.before)) << errors;
    EXPECT_EQ(run.said.value(QStringLiteral("while")), QLatin1String(row.whileRemade)) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    OpenGL, WebWindowInputTest,
    ::testing::Values(
        InputCase{
            .name = "WithOpenGL", .openGL = true, .remade = "1", .before = "a", .whileRemade = "b", .stills = "1"},
        InputCase{.name = "WithOpenGLCovered",
                  .openGL = true,
                  .covered = true,
                  .remade = "1",
                  .before = "a",
                  .whileRemade = "b",
                  .stills = "0"},
        InputCase{
            .name = "WithoutOpenGL", .openGL = false, .remade = "0", .before = "a", .whileRemade = "", .stills = ""}),
    [](const ::testing::TestParamInfo<InputCase> &info) { return info.param.name; });

// Another program has the keyboard as the first page opens: the window,
// made anew, leaves it there.
TEST(WebWindowTest, TheKeyboardAnotherProgramHasStaysWithIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    const ChildRun run = runWindowChild({QStringLiteral("--focus-elsewhere")});
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.errors.toStdString();
    const std::string errors = run.errors.toStdString();
    ASSERT_EQ(run.said.value(QStringLiteral("remade")), QStringLiteral("1")) << errors;
    EXPECT_EQ(run.said.value(QStringLiteral("focus-elsewhere")), QStringLiteral("1")) << errors;
}

} // namespace
