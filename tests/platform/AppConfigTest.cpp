#include "AppConfig.h"
#include "TestKit.h"

TEST(AppConfig, DefaultsHaveTheRequiredLengths)
{
    AppConfig &config = AppConfig::shared();
    config.reset();
    EXPECT_EQ(config.desDefaultKey().size(), 24);
    EXPECT_EQ(config.desPasswordKey().size(), 26);
    EXPECT_EQ(config.desIdentityKey().size(), 32);
    EXPECT_EQ(config.desIV().size(), 8);
}
