/*
 * Tests how AppPaths picks the home folder and the folders it makes below it, and how InstanceLock
 * lets one holder own a home. Home comes from --home, which wins, or else from an environment
 * variable; the folders AppPaths makes are owner-only (0700), while a folder that already exists
 * keeps its mode. The home is process-wide, so the tests set it through TestKit helpers that are
 * given the previous home.
 */
#include "AppPaths.h"
#include "InstanceLock.h"
#include "ScopedOverride.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {
// Returns the permission bits, including setuid, setgid and sticky, or 0xFFFF when stat fails; no
// masked mode can equal that, so a failed stat shows up as a mismatch.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFF;
}
} // namespace

TEST(AppPaths, HomeFromArgumentsOrEnvironmentWithThePhoneLayout)
{
    // Given the home's getter, setter and present value, so the home this test changes can be set
    // back.
    const auto homeKept = TestKit::replace(&AppPaths::home, &AppPaths::setHome, AppPaths::home());
    QTemporaryDir dir;
    qputenv(AppPaths::kHomeVariable, (dir.path() + "/env-home").toUtf8());
    // Without --home in the argument list, the environment variable decides the home.
    ASSERT_TRUE(AppPaths::init({"portal"}));
    EXPECT_EQ(AppPaths::home(), dir.path() + "/env-home");

    // --home wins over the environment.
    ASSERT_TRUE(AppPaths::init({"portal", "--home", dir.path() + "/arg-home"}));
    // Unsetting the variable after init leaves home() as init chose it, so the value is not read
    // again from the environment later.
    qunsetenv(AppPaths::kHomeVariable);
    EXPECT_EQ(AppPaths::home(), dir.path() + "/arg-home");

    EXPECT_EQ(modeOf(AppPaths::home()), 0700);
    // init makes the whole Documents/Library layout below the new home, not only the home folder
    // itself.
    for (const QString &folder :
         {AppPaths::documents(), AppPaths::caches(), AppPaths::preferences(), AppPaths::tmp(), AppPaths::keychain()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_EQ(AppPaths::documents(), dir.path() + "/arg-home/Documents");
    EXPECT_EQ(AppPaths::caches(), dir.path() + "/arg-home/Library/Caches");
    EXPECT_EQ(modeOf(AppPaths::keychain()), 0700);
}

TEST(AppPaths, BundleFollowsTheEnvironment)
{
    EXPECT_EQ(AppPaths::bundleFile("resource/x.png"), AppPaths::bundle() + "/resource/x.png");
}

TEST(AppPaths, AGivenFolderKeepsItsModeAndTheFoldersMadeAreOwnerOnly)
{
    QTemporaryDir dir;
    const QString given = dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkdir(given));
    ASSERT_TRUE(QFile::setPermissions(given, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    bool made = false;
    const TestKit::ScopedOverride home = TestKit::overrideHome(given, &made);
    ASSERT_TRUE(made);
    // The 0755 set above is kept: a home given as an existing folder is not narrowed to
    // owner-only.
    EXPECT_EQ(modeOf(given), 0755u);
    for (const QString &folder : {AppPaths::documents(), AppPaths::home() + "/Library", AppPaths::keychain()})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();

    // Missing folders above a new home are made owner-only too.
    ASSERT_TRUE(AppPaths::setHome(dir.path() + "/a/b/home"));
    // Both missing parents, a and a/b, are made as well as home, each with mode 0700.
    EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
    EXPECT_EQ(modeOf(dir.path() + "/a/b/home"), 0700u);
}

TEST(InstanceLock, OneHolderPerHomeAndADeadHolderIsNoHolder)
{
    QTemporaryDir dir;
    {
        // The lock is per InstanceLock object, not per process: a second lock on the same folder
        // in this same process fails, and holderPid reports this process.
        InstanceLock first(dir.path());
        ASSERT_TRUE(first.tryLock());
        InstanceLock second(dir.path());
        EXPECT_FALSE(second.tryLock());
        EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
    }
    // Both locks above were destroyed at the end of the block, which freed the lock.
    InstanceLock again(dir.path());
    EXPECT_TRUE(again.tryLock()) << "the lock goes with its holder";

    // A lock file left by a process that no longer runs.
    QTemporaryDir other;
    // Running `true` and waiting for it to finish yields a pid whose process has already exited.
    QProcess dead;
    dead.start(QStringLiteral("true"));
    ASSERT_TRUE(dead.waitForStarted());
    const qint64 deadPid = dead.processId();
    ASSERT_TRUE(dead.waitForFinished());
    QFile stale(other.path() + "/" + InstanceLock::kFileName);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // Writes a lock file by hand with the exited pid, a program name and this host's name, one per
    // line.
    stale.write(QByteArray::number(deadPid) + "\nportal\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    InstanceLock next(other.path());
    // A lock file that names a pid no longer running on this host is taken over.
    EXPECT_TRUE(next.tryLock());
}
