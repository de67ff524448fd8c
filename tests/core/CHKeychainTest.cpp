/*
 * Tests for CHKeychain, which stores each named item as a file in the keychain folder. They cover
 * the query map for an item, saving and loading values back, and the owner-only mode being
 * restored on read. They also check that damaged or copied files load as absent and log a line,
 * that odd names map inside the folder, and that a failed save leaves the previous item in place.
 * The fixture resets the shared AppConfig before each test.
 */
#include "CHKeychain.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>

namespace {

const QString kItem = QStringLiteral("com.app.outside");
const QString kDeviceToken = QStringLiteral("com.app.outside.devicetoken");
const QString kLocked = QStringLiteral("com.app.outside.locked");

// Hidden and system entries are included, so a leftover temporary file would be counted too.
QStringList keychainFiles()
{
    return QDir(AppPaths::keychain()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class CHKeychainTest : public FreshHomeTest {
protected:
    void SetUp() override { AppConfig::shared().reset(); }
};

} // namespace

TEST_F(CHKeychainTest, QueryDescribesAGenericPasswordItem)
{
    const QVariantMap query = CHKeychain::getKeychainQuery(kItem);
    EXPECT_EQ(query.value("class").toString(), "genp");
    EXPECT_EQ(query.value("service").toString(), kItem);
    EXPECT_EQ(query.value("account").toString(), kItem);
    EXPECT_EQ(query.value("accessible").toString(), "afterFirstUnlock");
}

TEST_F(CHKeychainTest, SavedDictionaryLoadsBackAsOneOwnerOnlyFile)
{
    // first holds an encrypted random id, and second holds a plain string plus a non-ASCII key and
    // value. The round trip must keep both kinds of text, and the second save must replace the
    // whole map.
    const QVariantMap first{
        {kDeviceToken, KZThreeDESCrypt::encrypt(QUuid::createUuid().toString(QUuid::WithoutBraces))}};
    const QVariantMap second{{kDeviceToken, QStringLiteral("other")}, {QStringLiteral("中文"), QStringLiteral("值")}};
    // Before any save, load returns an invalid QVariant.
    EXPECT_FALSE(CHKeychain::load(kItem).isValid());

    CHKeychain::save(kItem, first);
    EXPECT_EQ(CHKeychain::load(kItem).toMap(), first);
    CHKeychain::save(kItem, second);
    EXPECT_EQ(CHKeychain::load(kItem).toMap(), second);

    const QStringList files = keychainFiles();
    ASSERT_EQ(files.size(), 1);
    // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
    // anyone else.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(AppPaths::keychain() + "/" + files.first()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // An item opened up to others is closed again when it is read.
    const QByteArray file = QFile::encodeName(AppPaths::keychain() + "/" + files.first());
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    EXPECT_EQ(CHKeychain::load(kItem).toMap(), second);
    ASSERT_EQ(::stat(file.constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    CHKeychain::deleteItem(kItem);
    EXPECT_FALSE(CHKeychain::load(kItem).isValid());
    EXPECT_TRUE(keychainFiles().isEmpty());
}

TEST_F(CHKeychainTest, RemoteLockFlagKeepsTheDeviceId)
{
    const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    CHKeychain::save(kItem, QVariantMap{{kDeviceToken, KZThreeDESCrypt::encrypt(deviceId)}});

    // The lock flag is set to 1 and then back to 0, rewriting the item each time. The encrypted
    // device id must survive both rewrites.
    for (const char *flag : {"1", "0"}) {
        QVariantMap item = CHKeychain::load(kItem).toMap();
        item.insert(kLocked, QString::fromLatin1(flag));
        CHKeychain::save(kItem, item);

        const QVariantMap loaded = CHKeychain::load(kItem).toMap();
        EXPECT_EQ(loaded.value(kLocked).toString(), QLatin1String(flag));
        EXPECT_EQ(KZThreeDESCrypt::decrypt(loaded.value(kDeviceToken).toString()), deviceId);
    }
}

TEST_F(CHKeychainTest, DamagedItemLoadsAsAbsentAndIsLogged)
{
    CHKeychain::save(kItem, QVariantMap{{kDeviceToken, QStringLiteral("value")}});
    const QString path = CHKeychain::itemPath(kItem);
    const QByteArray good = TestKit::readFile(path);
    ASSERT_FALSE(good.isEmpty());

    QByteArray flipped = good;
    // Flipping the lowest bit of the last byte keeps the file's length but changes its content.
    flipped[flipped.size() - 1] = char(flipped.back() ^ 0x01);
    const std::pair<const char *, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"foreign bytes", QByteArray("bplist00 not ours at all")},
        {"truncated", good.left(good.size() / 2)},
        {"one bit flipped", flipped},
        {"trailing bytes", good + "x"},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(TestKit::writeFile(path, bytes));
        TestKit::LogCapture log;
        EXPECT_FALSE(CHKeychain::load(kItem).isValid());
        // The log line names the item that failed, here com.app.outside.
        EXPECT_NE(log.text().find("Unarchive of com.app.outside failed: "), std::string::npos);
    }
}

TEST_F(CHKeychainTest, ItemOfAnotherNameIsNotTakenForThisOne)
{
    CHKeychain::save(QStringLiteral("a"), QStringLiteral("value of a"));
    // A byte-for-byte copy of a's file saved under b's name does not load as b, so an item is
    // bound to its own name and not only to the file's location.
    ASSERT_TRUE(QFile::copy(CHKeychain::itemPath("a"), CHKeychain::itemPath("b")));
    TestKit::LogCapture log;
    EXPECT_FALSE(CHKeychain::load(QStringLiteral("b")).isValid());
    EXPECT_NE(log.text().find("Unarchive of b failed: "), std::string::npos);
    EXPECT_EQ(CHKeychain::load(QStringLiteral("a")).toString(), "value of a");
}

TEST_F(CHKeychainTest, HostileNamesStayInsideTheFolder)
{
    // Parent references, an absolute path, the empty name and a 300-character name must each map
    // to a file directly inside the keychain folder.
    const QString names[] = {QStringLiteral("../x"), QStringLiteral("/etc/passwd"), QStringLiteral(".."), QString(),
                             QString(300, QLatin1Char('n'))};
    for (const QString &name : names) {
        EXPECT_EQ(QFileInfo(CHKeychain::itemPath(name)).absolutePath(), AppPaths::keychain());
        CHKeychain::save(name, name.size());
        EXPECT_EQ(CHKeychain::load(name), QVariant(name.size()));
    }
    // One file per name shows that no two of these names share a file.
    EXPECT_EQ(keychainFiles().size(), std::size(names));
    // Nothing named x appears beside the keychain folder, so ../x did not leave it.
    EXPECT_FALSE(QFile::exists(QFileInfo(AppPaths::keychain()).absolutePath() + "/x"));
}

// A disk that fills while an item is saved: the old item stays whole. The
// process's file-size limit stands in for the full disk (every write past it
// fails, as on a full file system).
TEST_F(CHKeychainTest, AFailedSaveKeepsTheOldItem)
{
    const QVariantMap stored{{kDeviceToken, QStringLiteral("device-1")}, {kLocked, QStringLiteral("1")}};
    CHKeychain::save(kItem, stored);
    ASSERT_EQ(CHKeychain::load(kItem).toMap(), stored);

    TestKit::LogCapture log;
    {
        // The 64-byte limit lasts only for this block. The new map, with its 4096-character value,
        // cannot be written under it.
        const TestKit::FileSizeLimit fullDisk(64);
        CHKeychain::save(kItem, QVariantMap{{kDeviceToken, QString(4096, QLatin1Char('x'))}});
    }

    EXPECT_EQ(CHKeychain::load(kItem).toMap(), stored);
    EXPECT_NE(log.text().find("cannot be written"), std::string::npos) << log.text();
    EXPECT_EQ(keychainFiles().size(), 1) << "no temporary file is left behind";
}
