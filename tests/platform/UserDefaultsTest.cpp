#include "UserDefaults.h"
#include "AppPaths.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>

TEST_F(FreshHomeTest, UserDefaultsKeepTypedValuesAcrossReopening)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    EXPECT_FALSE(defaults.objectForKey("kThemeSetting").isValid());
    EXPECT_TRUE(defaults.stringForKey("kThemeSetting").isNull());

    defaults.setObject(QStringLiteral("White_Green"), "kThemeSetting");
    defaults.setBool(true, "keyIsAutoLogin");
    defaults.setBool(false, "NotFirstUseFlag");
    defaults.setInteger(1700000000123LL, "kCurrentNodeTime");
    defaults.setDouble(2.5, "ratio");
    defaults.setObject(QVariantMap{{"a", "1"}}, "newestServerCodeDic");
    ASSERT_TRUE(defaults.synchronize());

    // A new process reads the same file.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(defaults.stringForKey("kThemeSetting"), "White_Green");
    EXPECT_TRUE(defaults.boolForKey("keyIsAutoLogin"));
    EXPECT_FALSE(defaults.boolForKey("NotFirstUseFlag"));
    EXPECT_EQ(defaults.integerForKey("kCurrentNodeTime"), 1700000000123LL);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("ratio"), 2.5);
    EXPECT_EQ(defaults.objectForKey("newestServerCodeDic").toMap().value("a").toString(), "1");

    defaults.removeObjectForKey("keyIsAutoLogin");
    defaults.setObject(QVariant(), "kThemeSetting");
    EXPECT_FALSE(defaults.objectForKey("keyIsAutoLogin").isValid());
    EXPECT_FALSE(defaults.objectForKey("kThemeSetting").isValid());
}

// A defaults file that does not parse is kept aside and replaced, so later
// writes are not lost.
TEST_F(FreshHomeTest, UserDefaultsMoveADamagedFileAsideAndStartAfresh)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    UserDefaults::resetStandardUserDefaults();
    ASSERT_TRUE(QDir().mkpath(AppPaths::preferences()));
    const QByteArray garbage("[General\nno equals sign on this line\n");
    ASSERT_TRUE(TestKit::writeFile(defaults.filePath(), garbage));

    TestKit::LogCapture log;
    EXPECT_FALSE(defaults.objectForKey("NotFirstUseFlag").isValid());
    defaults.setBool(true, "NotFirstUseFlag");
    ASSERT_TRUE(defaults.synchronize());
    const QStringList aside = QDir(AppPaths::preferences()).entryList({"UserDefaults.ini.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestKit::readFile(AppPaths::preferences() + "/" + aside.first()), garbage);
    EXPECT_NE(log.text().find(aside.first().toStdString()), std::string::npos) << log.text();

    UserDefaults::resetStandardUserDefaults();
    EXPECT_TRUE(defaults.boolForKey("NotFirstUseFlag"));
}

// A disk that fills during a write leaves the last good file (the file-size
// limit of the process stands in for the full disk).
TEST_F(FreshHomeTest, UserDefaultsSurviveAFailedWrite)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("5d1c2a7e"), "deviceId");
    ASSERT_TRUE(defaults.synchronize());

    bool written = true;
    {
        const TestKit::FileSizeLimit fullDisk(16);
        defaults.setObject(QString(4096, QLatin1Char('x')), "big");
        written = defaults.synchronize();
    }
    EXPECT_FALSE(written);

    const QByteArray file = TestKit::readFile(defaults.filePath());
    EXPECT_TRUE(file.contains("deviceId=5d1c2a7e")) << file.toStdString();
    EXPECT_FALSE(file.contains("big="));
    // Nothing was lost in memory either: the next write carries both.
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(defaults.stringForKey("deviceId"), "5d1c2a7e");
    EXPECT_EQ(defaults.stringForKey("big").size(), 4096);
}

// A value the file already holds is not written again (the launch sets the
// same theme every time); a changed or removed one is.
TEST_F(FreshHomeTest, UserDefaultsWriteOnlyWhatChanged)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("White_Blue"), "kThemeSetting");
    ASSERT_TRUE(defaults.synchronize());
    // A write replaces the file with a new one.
    const QByteArray path = QFile::encodeName(defaults.filePath());
    auto inode = [&path] {
        struct stat info {};
        return ::stat(path.constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };

    struct Case {
        const char *what;
        std::function<void()> change;
        bool written;
    };
    const Case cases[] = {
        {"the same value", [&] { defaults.setObject(QStringLiteral("White_Blue"), "kThemeSetting"); }, false},
        {"removing a missing key", [&] { defaults.removeObjectForKey("missing"); }, false},
        {"setting nothing on a missing key", [&] { defaults.setObject(QVariant(), "missing"); }, false},
        {"another value", [&] { defaults.setObject(QStringLiteral("Net_Green"), "kThemeSetting"); }, true},
        {"removing a key", [&] { defaults.removeObjectForKey("kThemeSetting"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults::resetStandardUserDefaults(); // as a new process finds the file
        const ino_t before = inode();
        ASSERT_NE(before, ino_t(0));
        c.change();
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(inode() != before, c.written);
    }
}
