/*
 * Tests the process-wide AppConfig: the built-in key lengths, loading an ini file over the
 * defaults, refusing a whole file when any one value is bad, resolving certificate paths, and
 * warning about unknown keys. load and setValue return an optional error text, empty when the
 * values were taken. Each test resets the shared config before and after it, so values one test
 * loads are never seen by the next. Test files go into a per-fixture temporary folder through
 * writeConfig.
 */
#include "AppConfig.h"
#include "TestKit.h"

#include <QDir>
#include <QTemporaryDir>

class AppConfigTest : public ::testing::Test {
protected:
    // Writes text to name inside the fixture's folder and returns the full path; writing the same
    // name again replaces the earlier file.
    QString writeConfig(const QString &name, const QByteArray &text)
    {
        const QString path = dir.filePath(name);
        TestKit::writeFile(path, text);
        return path;
    }
    QTemporaryDir dir;
    // The config is one shared object, so without a reset on both sides a value loaded here would
    // leak into other tests in the process.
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
    // A missing file is not an error: load returns an empty optional and every default stays as it
    // was.
    EXPECT_FALSE(config.load(dir.filePath("missing.ini")));
    EXPECT_EQ(config.desDefaultKey(), before);

    const QString path = writeConfig("portal-config-ok.ini", "[crypto]\ndefaultKey=999999999999999999999999\n");
    // Twenty-four characters meets the length the first test requires of defaultKey, so the file
    // is taken and load reports no error.
    EXPECT_FALSE(config.load(path));
    EXPECT_EQ(config.desDefaultKey(), "999999999999999999999999");
    EXPECT_EQ(config.desIV(), "01234567"); // untouched keys keep their defaults
}

TEST_F(AppConfigTest, ShortKeysAreRefusedWholeWithAClearError)
{
    // Each case is a file body holding one bad value and the section/key name the error text must
    // contain: too-short keys, empty values, a host with a path, ports 0 and 65536, a non-boolean
    // flag, and two signWord values the loader rejects.
    struct Case {
        const char *text;
        const char *key;
    } cases[] = {
        {.text = "[crypto]\npasswordKey=12345678901234567890123\n", .key = "crypto/passwordKey"},
        {.text = "[crypto]\nidentityKey=short\n", .key = "crypto/identityKey"},
        {.text = "[crypto]\ndefaultKey=\n", .key = "crypto/defaultKey"},
        {.text = "[crypto]\niv=123\n", .key = "crypto/iv"},
        {.text = "[platform]\nsignWord=Abcde\n", .key = "platform/signWord"},
        {.text = "[platform]\nsignWord=abcdef\n", .key = "platform/signWord"},
        {.text = "[platform]\nnodeDirectoryHost=evil.example/path?x=\n", .key = "platform/nodeDirectoryHost"},
        {.text = "[platform]\nserviceCodeHost=\n", .key = "platform/serviceCodeHost"},
        {.text = "[platform]\nserviceCodeHost=host:0\n", .key = "platform/serviceCodeHost"},
        {.text = "[platform]\nnodeDirectoryHost=host:65536\n", .key = "platform/nodeDirectoryHost"},
        {.text = "[push]\npassword=\n", .key = "push/password"},
        {.text = "[push]\nallowPlainStream=yes\n", .key = "push/allowPlainStream"},
        // Not next to a file of its size: QSettings caches by size.
        {.text = "[push]\nresource=\n", .key = "push/resource"},
        {.text = "[webapp]\nvfsScramblePhrase=\n", .key = "webapp/vfsScramblePhrase"},
    };
    AppConfig &config = AppConfig::shared();
    for (const Case &c : cases) {
        const QString before = config.desDefaultKey();
        // Every case uses the same file name and starts with a valid defaultKey, so the check
        // below shows that a valid value in a bad file is dropped along with the bad one.
        const QString path = writeConfig("portal-config-bad.ini",
                                         QByteArray("[crypto]\ndefaultKey=888888888888888888888888\n") + c.text);
        const auto error = config.load(path);
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_TRUE(error->contains(c.key)) << error->toStdString();
        // Nothing of a bad file is taken, not even its good values.
        EXPECT_EQ(config.desDefaultKey(), before);
    }
    // setValue checks one value the same way: "x" is refused as an identity key, while port 65535
    // and a host without a port are accepted.
    EXPECT_TRUE(config.setValue(AppConfig::kDesIdentityKey, "x").has_value());
    EXPECT_FALSE(config.setValue(AppConfig::kServiceCodeHost, "host:65535").has_value());
    EXPECT_FALSE(config.setValue(AppConfig::kServiceCodeHost, "host").has_value());
}

TEST_F(AppConfigTest, PinnedCertificatesAreFoundInTheBundleUnlessAbsolute)
{
    AppConfig &config = AppConfig::shared();
    // The default pin file is a relative path resolved inside the bundle; an absolute path, as set
    // next, is returned unchanged.
    EXPECT_TRUE(config.pinnedCertificatesPath().endsWith("/certs/platform.pem"));
    EXPECT_FALSE(config.setValue(AppConfig::kPinnedCertificates, "/etc/portal/pins.pem"));
    EXPECT_EQ(config.pinnedCertificatesPath(), "/etc/portal/pins.pem");
    EXPECT_FALSE(config.setValue(AppConfig::kNodeDirectoryHost, "127.0.0.1:8443"));
    EXPECT_EQ(config.nodeDirectoryHost(), "127.0.0.1:8443");
    // With no push CA set the path is empty; a relative one set next is resolved like the pin
    // file, to a path ending in its relative part.
    EXPECT_EQ(config.pushCaCertificatesPath(), QString()); // none: the system's trust
    EXPECT_FALSE(config.setValue(AppConfig::kPushCaCertificates, "certs/push.pem"));
    EXPECT_TRUE(config.pushCaCertificatesPath().endsWith("/certs/push.pem"));
}

TEST_F(AppConfigTest, UnknownKeysAreNamedInAWarningAndKnownOnesAreNot)
{
    TestKit::LogCapture log;
    // The file mixes a misspelled key, a section the loader does not know, and keys under banner
    // and partnerApps, which it knows.
    const QString path =
        writeConfig("portal-config-unknown.ini", "[platform]\nsignWrod=abcde\n[banner]\nmobileSite=https://m.example\n"
                                                 "[partnerApps]\nDEMOMAP=demomap\n[nowhere]\nkey=1\n");
    // Unknown keys do not fail the load; they only produce a logged warning naming them.
    ASSERT_FALSE(AppConfig::shared().load(path).has_value());
    const std::string text = log.text();
    EXPECT_NE(text.find("platform/signWrod"), std::string::npos) << text;
    EXPECT_NE(text.find("nowhere/key"), std::string::npos) << text;
    EXPECT_EQ(text.find("banner/mobileSite"), std::string::npos) << text;
    EXPECT_EQ(text.find("partnerApps/DEMOMAP"), std::string::npos) << text;
    // The file's values were still taken.
    EXPECT_EQ(AppConfig::shared().value("banner/mobileSite"), "https://m.example");
}
