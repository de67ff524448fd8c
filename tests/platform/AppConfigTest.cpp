#include "AppConfig.h"
#include "TestKit.h"

#include <QDir>
#include <QTemporaryDir>

class AppConfigTest : public ::testing::Test {
protected:
    QString writeConfig(const QString &name, const QByteArray &text)
    {
        const QString path = dir.filePath(name);
        TestKit::writeFile(path, text);
        return path;
    }
    QTemporaryDir dir;
    void SetUp() override { AppConfig::shared().reset(); }
    void TearDown() override { AppConfig::shared().reset(); }
};

TEST_F(AppConfigTest, DefaultsHaveTheRequiredLengths)
{
    AppConfig &config = AppConfig::shared();
    EXPECT_EQ(config.desDefaultKey().size(), 24);
    EXPECT_EQ(config.desPasswordKey().size(), 26);
    EXPECT_EQ(config.desIdentityKey().size(), 32);
    EXPECT_EQ(config.desIV().size(), 8);
}

TEST_F(AppConfigTest, FileOverridesDefaultsAndMissingFileKeepsThem)
{
    AppConfig &config = AppConfig::shared();
    const QString before = config.desDefaultKey();
    EXPECT_FALSE(config.load(dir.filePath("missing.ini")));
    EXPECT_EQ(config.desDefaultKey(), before);

    const QString path = writeConfig("portal-config-ok.ini", "[crypto]\ndefaultKey=999999999999999999999999\n");
    EXPECT_FALSE(config.load(path));
    EXPECT_EQ(config.desDefaultKey(), "999999999999999999999999");
    EXPECT_EQ(config.desIV(), "01234567"); // untouched keys keep their defaults
}

TEST_F(AppConfigTest, ShortKeysAreRefusedWholeWithAClearError)
{
    struct Case {
        const char *text;
        const char *key;
    } cases[] = {
        {"[crypto]\npasswordKey=12345678901234567890123\n", "crypto/passwordKey"},
        {"[crypto]\nidentityKey=short\n", "crypto/identityKey"},
        {"[crypto]\ndefaultKey=\n", "crypto/defaultKey"},
        {"[crypto]\niv=123\n", "crypto/iv"},
        {"[platform]\nsignWord=Abcde\n", "platform/signWord"},
        {"[platform]\nsignWord=abcdef\n", "platform/signWord"},
        {"[platform]\nnodeDirectoryHost=evil.example/path?x=\n", "platform/nodeDirectoryHost"},
        {"[platform]\nserviceCodeHost=\n", "platform/serviceCodeHost"},
        {"[push]\npassword=\n", "push/password"},
        {"[push]\nallowPlainStream=yes\n", "push/allowPlainStream"},
        {"[push]\nresource=\n", "push/resource"}, // not next to a file of its size: QSettings caches by size
    };
    AppConfig &config = AppConfig::shared();
    for (const Case &c : cases) {
        const QString before = config.desDefaultKey();
        const QString path = writeConfig("portal-config-bad.ini",
                                         QByteArray("[crypto]\ndefaultKey=888888888888888888888888\n") + c.text);
        const auto error = config.load(path);
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_TRUE(error->contains(c.key)) << error->toStdString();
        // Nothing of a bad file is taken, not even its good values.
        EXPECT_EQ(config.desDefaultKey(), before);
    }
    EXPECT_TRUE(config.setValue(AppConfig::kDesIdentityKey, "x").has_value());
}

TEST_F(AppConfigTest, PinnedCertificatesAreFoundInTheBundleUnlessAbsolute)
{
    AppConfig &config = AppConfig::shared();
    EXPECT_TRUE(config.pinnedCertificatesPath().endsWith("/certs/platform.pem"));
    EXPECT_FALSE(config.setValue(AppConfig::kPinnedCertificates, "/etc/portal/pins.pem"));
    EXPECT_EQ(config.pinnedCertificatesPath(), "/etc/portal/pins.pem");
    EXPECT_FALSE(config.setValue(AppConfig::kNodeDirectoryHost, "127.0.0.1:8443"));
    EXPECT_EQ(config.nodeDirectoryHost(), "127.0.0.1:8443");
    EXPECT_EQ(config.pushCaCertificatesPath(), QString()); // none: the system's trust
    EXPECT_FALSE(config.setValue(AppConfig::kPushCaCertificates, "certs/push.pem"));
    EXPECT_TRUE(config.pushCaCertificatesPath().endsWith("/certs/push.pem"));
}
