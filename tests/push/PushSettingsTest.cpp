// The push client's settings as configuration gives them.

#include "AppConfig.h"
#include "KZXMPPManager.h"
#include "TestKit.h"

#include <QRegularExpression>

namespace {

// The shared configuration is reset before and after each test, so overrides never carry over into
// other tests.
class PushSettingsTest : public FreshHomeTest {
protected:
    void SetUp() override { AppConfig::shared().reset(); }
    void TearDown() override { AppConfig::shared().reset(); }
};

TEST_F(PushSettingsTest, DefaultsRequireTlsAndKeepTheAccountValues)
{
    const PushSettings settings = PushSettings::fromConfig();
    EXPECT_EQ(settings.password, QStringLiteral("480372"));
    // The sea and resource are checked only by shape: 25 uppercase letters or hyphens, and 4
    // lowercase letters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z-]{25}$")).match(settings.sea).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]{4}$")).match(settings.resource).hasMatch());
    EXPECT_TRUE(settings.tls.required);
    EXPECT_TRUE(settings.tls.caCertificates.isEmpty());
    // Default timing: a ping every 15 s, a first retry after 2 s and later ones after 20 s.
    EXPECT_EQ(settings.timing.pingInterval, std::chrono::seconds(15));
    EXPECT_EQ(settings.timing.reconnectFirst, std::chrono::seconds(2));
    EXPECT_EQ(settings.timing.reconnectRepeat, std::chrono::seconds(20));
}

TEST_F(PushSettingsTest, ConfigurationOverridesAndATrustFileWithoutCertificatesTrustsNothing)
{
    const QString notPem = home.path() + QStringLiteral("/not-a-certificate.pem");
    // The file exists but holds no PEM certificate.
    ASSERT_TRUE(TestKit::writeFile(notPem, "hello"));
    AppConfig &config = AppConfig::shared();
    ASSERT_FALSE(config.setValue(AppConfig::kPushAllowPlainStream, QStringLiteral("true")));
    ASSERT_FALSE(config.setValue(AppConfig::kPushPassword, QStringLiteral("other")));
    ASSERT_FALSE(config.setValue(AppConfig::kPushCaCertificates, notPem));
    const PushSettings settings = PushSettings::fromConfig();
    EXPECT_FALSE(settings.tls.required);
    EXPECT_EQ(settings.password, QStringLiteral("other"));
    // An unreadable trust file gives one null certificate, not the empty list of the defaults, so
    // the setting still counts as given and no issuer can match it.
    ASSERT_EQ(settings.tls.caCertificates.size(), 1);
    EXPECT_TRUE(settings.tls.caCertificates.first().isNull());
}

} // namespace
