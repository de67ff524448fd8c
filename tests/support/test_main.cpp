// The one main of every test program: a QApplication on the offscreen
// platform and a fresh temporary app home for the whole run.

#include "AppPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox refuses to run as root; tests run as root in CI.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("PORTAL_QUIET", "1");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; CI shells have none.
        const QString runtime = QDir::tempPath() + QStringLiteral("/portal-runtime-%1").arg(::getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }

    QApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path() + QStringLiteral("/home"))) {
        fprintf(stderr, "test kit: cannot make a temporary app home\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
