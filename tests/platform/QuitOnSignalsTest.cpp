// The pair of sockets a signal's handler writes to, to quit the app, is
// close-on-exec: no program the app starts (by any way, Qt's QProcess too)
// holds it, where one byte written would end the app. In a child of this
// test, since the handlers it installs stay for the process's life.

#include "QuitOnSignals.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

QSet<int> openDescriptors()
{
    QSet<int> open;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot))
        open.insert(name.toInt());
    return open;
}

TEST(QuitOnSignalsChild, ThePairIsClosedOnExec)
{
    if (qEnvironmentVariableIsEmpty("QUIT_ON_SIGNALS_CHILD"))
        GTEST_SKIP() << "runs only as the child of QuitOnSignals.ThePairIsClosedOnExec";
    const QSet<int> before = openDescriptors();
    ASSERT_TRUE(quitOnSignals(*QCoreApplication::instance()));
    const QSet<int> pair = openDescriptors() - before;
    ASSERT_EQ(pair.size(), 2);
    for (const int descriptor : pair) {
        EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << descriptor;
    }
}

TEST(QuitOnSignals, ThePairIsClosedOnExec)
{
    const TestKit::ChildRun child = TestKit::runChildTest(
        QStringLiteral("QuitOnSignalsChild.*"), {{QStringLiteral("QUIT_ON_SIGNALS_CHILD"), QStringLiteral("1")}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
}

} // namespace
