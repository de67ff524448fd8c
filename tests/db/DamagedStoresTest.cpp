// The stores of the app home (the database, the user defaults, the keychain
// items and the configuration) after their file was damaged: random bytes, no
// bytes, a folder in its place or a file cut short, and the database's folder
// with a file in its place. Each store then works, keeps what could still be
// read, keeps the damaged file beside it under a ".damaged-" name, and the
// user is told once.

#include "AppConfig.h"
#include "AppPaths.h"
#include "CHKeychain.h"
#include "DamagedFiles.h"
#include "KZDBManager.h"
#include "KZSettingOperations.h"
#include "TestKit.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <random>

namespace {

// Unwritable: whole lines that the settings reader takes without an error,
// with a key that does not come back from a write.
enum class Damage { RandomBytes, ZeroBytes, Folder, Cut, File, Unwritable };
enum class Store { Database, DatabaseFolder, Defaults, Keychain, AppConfig };

struct DamageCase {
    const char *name;
    Store store;
    Damage damage;
    // Moved aside (and the user told) rather than taken as it is.
    bool setAside;
};

void PrintTo(const DamageCase &row, std::ostream *out)
{
    *out << row.name;
}

const DamageCase kCases[] = {
    {"DatabaseRandomBytes", Store::Database, Damage::RandomBytes, true},
    // No bytes is an empty database: made anew, nothing was in it.
    {"DatabaseZeroBytes", Store::Database, Damage::ZeroBytes, false},
    {"DatabaseFolder", Store::Database, Damage::Folder, true},
    {"DatabaseCut", Store::Database, Damage::Cut, true},
    // The user folder that holds the database: a file there kept it from
    // ever opening.
    {"DatabaseFolderFile", Store::DatabaseFolder, Damage::File, true},
    {"DefaultsRandomBytes", Store::Defaults, Damage::RandomBytes, true},
    {"DefaultsZeroBytes", Store::Defaults, Damage::ZeroBytes, false},
    {"DefaultsFolder", Store::Defaults, Damage::Folder, true},
    {"DefaultsCut", Store::Defaults, Damage::Cut, true},
    {"DefaultsUnwritableKey", Store::Defaults, Damage::Unwritable, true},
    {"KeychainRandomBytes", Store::Keychain, Damage::RandomBytes, true},
    {"KeychainZeroBytes", Store::Keychain, Damage::ZeroBytes, true},
    {"KeychainFolder", Store::Keychain, Damage::Folder, true},
    {"KeychainCut", Store::Keychain, Damage::Cut, true},
    // The configuration holds keys shared with the platform: the start is
    // refused with an error naming the file, which stays as it is.
    {"AppConfigRandomBytes", Store::AppConfig, Damage::RandomBytes, false},
    {"AppConfigZeroBytes", Store::AppConfig, Damage::ZeroBytes, false},
    {"AppConfigFolder", Store::AppConfig, Damage::Folder, false},
    // Cut in the middle of a line: a certificate path cut short.
    {"AppConfigCut", Store::AppConfig, Damage::Cut, false},
};

const QString kKeychainItem = QStringLiteral("com.app.outside");
const QString kOtherItem = QStringLiteral("com.app.outside.other");
const QByteArray kConfig =
    "[crypto]\niv=12345678\n[platform]\nsignWord=abcde\npinnedCertificates=/etc/portal/pins.pem\n";

// Damages the file; returns the bytes now at its place (empty for a folder).
// A cut keeps `cutTo` bytes of the file, half of it when negative.
QByteArray damage(const QString &path, Damage how, qsizetype cutTo = -1)
{
    const QByteArray good = TestKit::readFile(path);
    EXPECT_FALSE(good.isEmpty()) << path.toStdString();
    EXPECT_TRUE(QFile::remove(path));
    QByteArray bytes;
    switch (how) {
    case Damage::RandomBytes: {
        // Bytes of which QSettings makes keys that do not survive a write.
        std::mt19937 random(1);
        bytes.resize(8192);
        for (char &c : bytes)
            c = char(random());
        break;
    }
    case Damage::ZeroBytes:
        break;
    case Damage::Folder:
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
        return {};
    case Damage::Cut:
        bytes = good.left(cutTo < 0 ? good.size() / 2 + 3 : cutTo);
        break;
    case Damage::Unwritable:
        // "lost/" is read, "lost" written.
        bytes = good + "[lost]\n=1\n";
        break;
    case Damage::File:
        break;
    }
    EXPECT_TRUE(TestKit::writeFile(path, bytes));
    return bytes;
}

QStringList asideOf(const QString &path)
{
    const QFileInfo file(path);
    return file.dir().entryList({file.fileName() + QStringLiteral(".damaged-*")},
                                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

class DamagedFilesTest : public FreshHomeTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    void SetUp() override
    {
        AppConfig::shared().reset();
        DamagedFiles::takeNotices();
    }
    void TearDown() override
    {
        KZDBManager::closeDB();
        AppConfig::shared().reset();
    }
};

} // namespace

TEST_P(DamagedFilesTest, TheStoreWorksAfterwardsAndKeepsTheDamagedFileBeside)
{
    const DamageCase &row = GetParam();
    QString path;
    QByteArray damaged;
    switch (row.store) {
    case Store::Database: {
        // Enough rows for several pages, so that a cut file loses some.
        KZDBManager::initDBSettings();
        ASSERT_TRUE(KZDBManager::execute("INSERT INTO T_DB_USER (userId, username) VALUES ('u1', 'kept')"));
        ASSERT_TRUE(KZDBManager::transaction([](SqliteDatabase &db) {
            for (int n = 0; n < 400; ++n)
                if (!db.execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES (?, ?)",
                                {QStringLiteral("key%1").arg(n), QString(60, QLatin1Char('v'))}))
                    return false;
            return true;
        }));
        KZDBManager::closeDB();
        path = KZDBManager::databasePath();
        // A cut takes the last two pages: rows of the key/value table.
        damaged = damage(path, row.damage, QFileInfo(path).size() - 8192);

        KZDBManager::initDBSettings();
        EXPECT_FALSE(KZSettingOperations::querySettingDBData().isEmpty()) << "fresh tables with their default rows";
        EXPECT_TRUE(
            KZDBManager::execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('after', 'v')"));
        KZDBManager::closeDB();
        KZDBManager::initDBSettings();
        EXPECT_EQ(KZDBManager::query("SELECT shareValue FROM T_DB_SHAREKEYVALUE WHERE shareKey = 'after'").size(), 1)
            << "what is written now stays";
        if (row.damage == Damage::Cut) {
            EXPECT_EQ(KZDBManager::query("SELECT username FROM T_DB_USER WHERE userId = 'u1'").size(), 1)
                << "rows on the pages before the cut are kept";
            const qsizetype keys = KZDBManager::query("SELECT shareKey FROM T_DB_SHAREKEYVALUE").size();
            EXPECT_GT(keys, 1) << "and of a table cut short, its rows up to the cut";
            EXPECT_LT(keys, 401);
        }
        break;
    }
    case Store::DatabaseFolder: {
        KZDBManager::initDBSettings();
        KZDBManager::closeDB();
        path = QFileInfo(KZDBManager::databasePath()).path();
        ASSERT_TRUE(QDir(path).removeRecursively());
        damaged = "not a folder\n";
        ASSERT_TRUE(TestKit::writeFile(path, damaged));

        KZDBManager::initDBSettings();
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_FALSE(KZSettingOperations::querySettingDBData().isEmpty()) << "fresh tables with their default rows";
        EXPECT_TRUE(
            KZDBManager::execute("INSERT INTO T_DB_SHAREKEYVALUE (shareKey, shareValue) VALUES ('after', 'v')"));
        KZDBManager::closeDB();
        KZDBManager::initDBSettings();
        EXPECT_EQ(KZDBManager::query("SELECT shareValue FROM T_DB_SHAREKEYVALUE WHERE shareKey = 'after'").size(), 1)
            << "what is written now stays";
        break;
    }
    case Store::Defaults: {
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        for (int n = 0; n < 40; ++n)
            defaults.setObject(QStringLiteral("value %1").arg(n), QStringLiteral("key%1").arg(n, 2, 10, QChar(u'0')));
        ASSERT_TRUE(defaults.synchronize());
        UserDefaults::resetStandardUserDefaults();
        path = defaults.filePath();
        damaged = damage(path, row.damage);

        defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
        EXPECT_TRUE(defaults.synchronize()) << "the next write goes through";
        UserDefaults::resetStandardUserDefaults();
        EXPECT_TRUE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));
        if (row.damage == Damage::Cut) {
            // The keys of the whole lines before the cut are kept.
            EXPECT_EQ(defaults.stringForKey(QStringLiteral("key00")), "value 0");
            EXPECT_EQ(defaults.stringForKey(QStringLiteral("key10")), "value 10");
            EXPECT_FALSE(defaults.objectForKey(QStringLiteral("key39")).isValid());
        }
        if (row.damage == Damage::Unwritable) {
            EXPECT_EQ(defaults.stringForKey(QStringLiteral("key39")), "value 39") << "every key that comes back";
            EXPECT_FALSE(defaults.objectForKey(QStringLiteral("lost/")).isValid());
        }
        break;
    }
    case Store::Keychain: {
        CHKeychain::save(kKeychainItem, QVariantMap{{QStringLiteral("token"), QStringLiteral("t1")}});
        CHKeychain::save(kOtherItem, QStringLiteral("other"));
        path = CHKeychain::itemPath(kKeychainItem);
        damaged = damage(path, row.damage);

        EXPECT_FALSE(CHKeychain::load(kKeychainItem).isValid());
        EXPECT_EQ(CHKeychain::load(kOtherItem).toString(), "other") << "the other items are untouched";
        CHKeychain::save(kKeychainItem, QStringLiteral("again"));
        EXPECT_EQ(CHKeychain::load(kKeychainItem).toString(), "again");
        break;
    }
    case Store::AppConfig: {
        path = AppConfig::defaultPath();
        ASSERT_TRUE(TestKit::writeFile(path, kConfig));
        ASSERT_FALSE(AppConfig::shared().load(path).has_value());
        ASSERT_EQ(AppConfig::shared().signWord(), "abcde");
        AppConfig::shared().reset();
        // A cut takes the end of the last value, the certificate path.
        damaged = damage(path, row.damage, kConfig.size() - 5);

        const std::optional<QString> error = AppConfig::shared().load(path);
        if (row.damage == Damage::ZeroBytes) {
            EXPECT_FALSE(error.has_value()) << "an empty file sets nothing";
        } else {
            ASSERT_TRUE(error.has_value()) << "a damaged configuration stops the start";
            EXPECT_TRUE(error->contains(path)) << error->toStdString();
            if (row.damage == Damage::Cut) {
                EXPECT_TRUE(error->contains(QStringLiteral("cut short"))) << error->toStdString();
            }
        }
        EXPECT_EQ(AppConfig::shared().signWord(), "kzrqm") << "nothing of the file is half taken";
        EXPECT_TRUE(AppConfig::shared().pinnedCertificatesPath().endsWith(QStringLiteral("/certs/platform.pem")));
        if (row.damage != Damage::Folder) {
            EXPECT_EQ(TestKit::readFile(path), damaged) << "left as it is";
        }
        break;
    }
    }

    const QStringList aside = asideOf(path);
    const QStringList notices = DamagedFiles::takeNotices();
    if (!row.setAside) {
        EXPECT_TRUE(aside.isEmpty()) << aside.join(u' ').toStdString();
        EXPECT_TRUE(notices.isEmpty()) << notices.join(u' ').toStdString();
        return;
    }
    ASSERT_EQ(aside.size(), 1);
    const QString kept = QFileInfo(path).dir().filePath(aside.first());
    if (row.damage == Damage::Folder) {
        EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/inside")));
    } else {
        EXPECT_EQ(TestKit::readFile(kept), damaged) << "the damaged bytes are kept as they were";
    }
    ASSERT_EQ(notices.size(), 1) << "the user is told once";
    EXPECT_TRUE(notices.first().contains(QStringLiteral("已损坏"))) << notices.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedFilesTest, ::testing::ValuesIn(kCases), TestKit::RowName());
