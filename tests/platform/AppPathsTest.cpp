#include "AppPaths.h"
#include "TestKit.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFF;
}
} // namespace

TEST(AppPaths, HomeFromArgumentsOrEnvironmentWithThePhoneLayout)
{
    const auto homeKept = TestKit::replace(&AppPaths::home, &AppPaths::setHome, AppPaths::home());
    QTemporaryDir dir;
    qputenv(AppPaths::kHomeVariable, (dir.path() + "/env-home").toUtf8());
    ASSERT_TRUE(AppPaths::init({"portal"}));
    EXPECT_EQ(AppPaths::home(), dir.path() + "/env-home");

    // --home wins over the environment.
    ASSERT_TRUE(AppPaths::init({"portal", "--home", dir.path() + "/arg-home"}));
    qunsetenv(AppPaths::kHomeVariable);
    EXPECT_EQ(AppPaths::home(), dir.path() + "/arg-home");

    EXPECT_EQ(modeOf(AppPaths::home()), 0700);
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
