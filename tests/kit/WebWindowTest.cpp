// The app's window on a real display (Xvfb) while its first web page opens:
// it stays the same native window, in the same place.

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(WebWindowTest, TheFirstPageOpensInTheSameNativeWindowAtItsPlace)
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
    child.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral(WEBWINDOWCHILD_PATH)});
    ASSERT_TRUE(child.waitForStarted());
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the window's program did not end";
    }
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << errors.toStdString();
    QString before;
    QString after;
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("before ")))
            before = line.mid(7);
        else if (line.startsWith(QStringLiteral("after ")))
            after = line.mid(6);
    }
    ASSERT_FALSE(before.isEmpty()) << errors.toStdString();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(errors.contains(QStringLiteral("AA_ShareOpenGLContexts"))) << errors.toStdString();
}

} // namespace
