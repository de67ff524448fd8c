// The app's window on a real display (Xvfb) while its first web page opens:
// it keeps its place and size, the page shows in it, OpenGL is loaded only
// with the page, and while the window's native window is made anew (as it
// starts to compose through OpenGL) the display never shows what lies
// behind the window.

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(WebWindowTest, TheFirstPageOpensInTheWindowAtItsPlaceAndSizeWithoutAGapWithOpenGLLoadedOnlyThen)
{
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "needs xvfb-run";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The display's own platform, not the tests' offscreen one, and no
    // choice of the window's drawing from outside.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("QT_WIDGETS_RHI"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24"),
                          QStringLiteral(WEBWINDOWCHILD_PATH)});
    ASSERT_TRUE(child.waitForStarted());
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the window's program did not end";
    }
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << errors.toStdString();
    QMap<QString, QString> said;
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (const qsizetype space = line.indexOf(QLatin1Char(' ')); space > 0)
            said.insert(line.left(space), line.mid(space + 1));
    ASSERT_TRUE(said.contains(QStringLiteral("before"))) << errors.toStdString();
    EXPECT_EQ(said.value(QStringLiteral("after")), said.value(QStringLiteral("before")));
    EXPECT_EQ(said.value(QStringLiteral("opengl-before")), QStringLiteral("0"));
    const QStringList centre = said.value(QStringLiteral("centre")).split(QLatin1Char(' '));
    ASSERT_EQ(centre.size(), 3) << errors.toStdString();
    // The page's green, composed into the window on the display.
    EXPECT_LT(centre[0].toInt(), 60);
    EXPECT_GT(centre[1].toInt(), 150);
    EXPECT_LT(centre[2].toInt(), 60);
    const QStringList behind = said.value(QStringLiteral("behind-seen")).split(QLatin1Char(' '));
    ASSERT_EQ(behind.size(), 3) << errors.toStdString();
    EXPECT_GT(behind[2].toInt(), 0);
    EXPECT_EQ(behind[0], QStringLiteral("0"))
        << "reads of the window's centre that showed what lies behind it, of " << behind[2].toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("AA_ShareOpenGLContexts"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("OpenGL context creation failed"))) << errors.toStdString();
}

} // namespace
