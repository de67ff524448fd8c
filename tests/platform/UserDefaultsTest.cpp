#include "UserDefaults.h"
#include "TestKit.h"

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
