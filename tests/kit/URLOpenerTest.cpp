// A program the app starts for the user (a browser, a mail composer) starts
// in the user's own home, though the web engine's HOME is the app's.

#include "AppPaths.h"
#include "KZURLOpener.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(URLOpener, TheProgramStartedForTheUserGetsTheUsersHome)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString said = folder.filePath(QStringLiteral("home.txt"));
    const QByteArray home = qgetenv("HOME");
    const QString user = AppPaths::userHome();
    ASSERT_TRUE(AppPaths::pointEngineHome());
    EXPECT_EQ(qgetenv("HOME"), QFile::encodeName(AppPaths::webEngine()));
    // As the desktop's opener starts a browser: detached, before it returns.
    EXPECT_TRUE(KZURLOpener::startAsTheUser([&] {
        return QProcess::startDetached(QStringLiteral("sh"),
                                       {QStringLiteral("-c"),
                                        QStringLiteral("printf '%s' \"$HOME\" > \"$1.part\" && mv \"$1.part\" \"$1\""),
                                        QStringLiteral("sh"), said});
    }));
    // The engine keeps its own.
    EXPECT_EQ(qgetenv("HOME"), QFile::encodeName(AppPaths::webEngine()));
    qputenv("HOME", home);
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(said); }, std::chrono::seconds(30)))
        << "the program did not run";
    EXPECT_EQ(TestKit::readFile(said), QFile::encodeName(user));
}

} // namespace
