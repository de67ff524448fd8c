/*
 * Tests KZFileManager's folder handling in a fresh home. They cover where the user and icon
 * folders lie, and which ids count as app ids or folder ids. They also cover the app and download
 * paths returned together with their exists flags. Removal and bridge-script replacement must
 * refuse every id in kHostileIds and every symbolic link leading outside, and sentinel files show
 * that refused calls leave everything in place.
 */
#include "KZFileManager.h"
#include "AppPaths.h"
#include "ReservedNames.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The relative part is appended as it stands, with no checks of its own.
QString documentsFile(const QString &relative)
{
    return AppPaths::documents() + QLatin1Char('/') + relative;
}

// Ids every path-building call must refuse: empty, dot names, ones with either separator, the
// folder names USER_ID and vfs, and one that starts with a NUL character.
const QStringList kHostileIds{QString(),
                              QStringLiteral("."),
                              QStringLiteral(".."),
                              QStringLiteral("../Documents"),
                              QStringLiteral("a/b"),
                              QStringLiteral("a\\b"),
                              QStringLiteral("USER_ID"),
                              QStringLiteral("vfs"),
                              QString(QChar(0)) + "x"};

} // namespace

TEST_F(FreshHomeTest, UserAndIconFoldersAreMadeOnFirstUse)
{
    // The first call to userFilePath creates USER_ID under documents, and appIconPath creates
    // AppIcon inside it.
    const QString user = KZFileManager::userFilePath();
    EXPECT_EQ(user, documentsFile(QStringLiteral("USER_ID")));
    EXPECT_TRUE(QFileInfo(user).isDir());
    EXPECT_EQ(KZFileManager::appIconPath(), user + QStringLiteral("/AppIcon"));
    EXPECT_TRUE(QFileInfo(user + QStringLiteral("/AppIcon")).isDir());
}

TEST_F(FreshHomeTest, AppIdsAreAllowListedAndReservedNamesRefused)
{
    const struct {
        const char *name;
        QString id;
        bool appId;
        bool folder;
    } cases[] = {
        {.name = "dotted", .id = QStringLiteral("com.example.bill-pay_2"), .appId = true, .folder = true},
        {.name = "sixty-four", .id = QString(64, QLatin1Char('a')), .appId = true, .folder = true},
        {.name = "sixty-five", .id = QString(65, QLatin1Char('a')), .appId = false, .folder = false},
        {.name = "dot first", .id = QStringLiteral(".hidden"), .appId = false, .folder = false},
        {.name = "space", .id = QStringLiteral("my app"), .appId = false, .folder = false},
        {.name = "colon", .id = QStringLiteral("a:b"), .appId = false, .folder = false},
        {.name = "line break", .id = QStringLiteral("a\nb"), .appId = false, .folder = false},
        {.name = "non-ASCII letter", .id = QStringLiteral("应用"), .appId = false, .folder = false},
        {.name = "percent", .id = QStringLiteral("a%2Fb"), .appId = false, .folder = false},
        {.name = "tilde", .id = QStringLiteral("~root"), .appId = false, .folder = false},
        {.name = "home page", .id = QStringLiteral("webview"), .appId = false, .folder = true},
        {.name = "reserved", .id = QStringLiteral("DOWNLOAD_ROOT_DIRECTORY"), .appId = false, .folder = false},
        {.name = "store scratch", .id = QStringLiteral("vfs.new"), .appId = false, .folder = false},
        {.name = "set aside", .id = QStringLiteral("USER_ID.damaged-20260101-000000"), .appId = false, .folder = false},
        {.name = "certificate scratch", .id = QStringLiteral("client.p12.Ab3dE9"), .appId = false, .folder = false},
        {.name = "only begins alike", .id = QStringLiteral("vfsnew"), .appId = true, .folder = true},
    };
    // The length limit is 64: 64 letters pass both checks, and 65 fail both. webview is a folder
    // id but not an app id. vfsnew passes while vfs.new fails, so only the exact scratch names are
    // refused.
    for (const auto &c : cases) {
        EXPECT_EQ(KZFileManager::isValidAppId(c.id), c.appId) << c.name;
        EXPECT_EQ(KZFileManager::isValidFolderId(c.id), c.folder) << c.name;
        EXPECT_EQ(KZFileManager::appPathWithAppId(c.id).has_value(), c.folder) << c.name;
    }
    for (const QString &id : kHostileIds)
        EXPECT_FALSE(KZFileManager::isValidFolderId(id)) << id.toStdString();
    // Every name of the program's own, with the reason for the log.
    for (const QString &own : ReservedNames::all()) {
        const std::optional<QString> why = KZFileManager::appIdRefusal(own);
        ASSERT_TRUE(why) << own.toStdString();
        // Each refusal must give a reason saying the program keeps that name for itself.
        EXPECT_TRUE(why->contains(QStringLiteral("keeps for itself"))) << why->toStdString();
    }
    EXPECT_EQ(KZFileManager::appIdRefusal(QStringLiteral("com.example.bill-pay_2")), std::nullopt);
}

TEST_F(FreshHomeTest, AppPathsAndFlags)
{
    // exists starts true, so reading false after the call shows the flag was written.
    bool exists = true;
    EXPECT_EQ(KZFileManager::getAppPathWithAppId(QStringLiteral("webview"), &exists),
              documentsFile(QStringLiteral("webview")));
    EXPECT_FALSE(exists);
    ASSERT_TRUE(QDir().mkpath(documentsFile(QStringLiteral("webview"))));
    // Once the folder exists, the same call returns a path and sets exists.
    EXPECT_TRUE(KZFileManager::getAppPathWithAppId(QStringLiteral("webview"), &exists));
    EXPECT_TRUE(exists);
    // Download folders lie under caches/DOWNLOAD_ROOT_DIRECTORY/<id>. One not yet made reports
    // exists as false.
    EXPECT_EQ(KZFileManager::getDownloadFileDir(QStringLiteral("app1"), &exists),
              AppPaths::caches() + QStringLiteral("/DOWNLOAD_ROOT_DIRECTORY/app1"));
    EXPECT_FALSE(exists);

    for (const QString &id : kHostileIds) {
        // untouched starts true and must stay true: a refused id returns std::nullopt without
        // writing the flag.
        bool untouched = true;
        EXPECT_EQ(KZFileManager::getAppPathWithAppId(id, &untouched), std::nullopt) << id.toStdString();
        EXPECT_EQ(KZFileManager::getDownloadFileDir(id, &untouched), std::nullopt) << id.toStdString();
        EXPECT_EQ(KZFileManager::appPathWithAppId(id), std::nullopt) << id.toStdString();
        EXPECT_TRUE(untouched);
    }
}

TEST_F(FreshHomeTest, RemovalDeletesOnlyTheAppsOwnFolder)
{
    // Sentinels in every place a hostile id could reach.
    const QStringList sentinels{documentsFile(QStringLiteral("USER_ID/db.sqlite")),
                                documentsFile(QStringLiteral("a/b/keep")),
                                documentsFile(QStringLiteral("keep")),
                                AppPaths::home() + QStringLiteral("/keep"),
                                AppPaths::caches() + QStringLiteral("/DOWNLOAD_ROOT_DIRECTORY/keep"),
                                AppPaths::caches() + QStringLiteral("/keep")};
    for (const QString &file : sentinels)
        ASSERT_TRUE(TestKit::writeFile(file, "keep"));

    // Each refused call must return false, and afterwards every sentinel must still exist.
    for (const QString &id : kHostileIds) {
        EXPECT_FALSE(KZFileManager::removeAppInPathWithAppId(id)) << id.toStdString();
        EXPECT_FALSE(KZFileManager::removeDownloadFile(id)) << id.toStdString();
        EXPECT_FALSE(KZFileManager::replaceCordovajsForApp(id)) << id.toStdString();
    }
    for (const QString &file : sentinels)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();

    // Missing apps count as removed; present ones go with everything in them.
    EXPECT_TRUE(KZFileManager::removeAppInPathWithAppId(QStringLiteral("absent")));
    EXPECT_TRUE(KZFileManager::removeDownloadFile(QStringLiteral("absent")));
    ASSERT_TRUE(TestKit::writeFile(documentsFile(QStringLiteral("app1/www/index.html")), "x"));
    const QString download = AppPaths::caches() + QStringLiteral("/DOWNLOAD_ROOT_DIRECTORY/app1");
    ASSERT_TRUE(TestKit::writeFile(download + QStringLiteral("/app1.zip"), "x"));
    // app1 has a nested www folder and its download folder holds a zip. Both must go with
    // everything in them.
    EXPECT_TRUE(KZFileManager::removeAppInPathWithAppId(QStringLiteral("app1")));
    EXPECT_TRUE(KZFileManager::removeDownloadFile(QStringLiteral("app1")));
    EXPECT_FALSE(QFileInfo::exists(documentsFile(QStringLiteral("app1"))));
    EXPECT_FALSE(QFileInfo::exists(download));
}

TEST_F(FreshHomeTest, LinksOutOfTheFoldersAreRefused)
{
    // The links named evil, one in documents and one in the download root, both point at a folder
    // outside the app folders.
    const QString outside = home.path() + QStringLiteral("/outside");
    ASSERT_TRUE(TestKit::writeFile(outside + QStringLiteral("/precious"), "keep"));
    const QString link = documentsFile(QStringLiteral("evil"));
    ASSERT_TRUE(QFile::link(outside, link));
    const QString downloadLink = AppPaths::caches() + QStringLiteral("/DOWNLOAD_ROOT_DIRECTORY/evil");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(downloadLink).path()));
    ASSERT_TRUE(QFile::link(outside, downloadLink));

    // untouched starts false here and true in AppPathsAndFlags. Since it keeps its value in both,
    // a refusal leaves the flag alone.
    bool untouched = false;
    EXPECT_EQ(KZFileManager::getAppPathWithAppId(QStringLiteral("evil"), &untouched), std::nullopt);
    EXPECT_FALSE(untouched);
    EXPECT_FALSE(KZFileManager::removeAppInPathWithAppId(QStringLiteral("evil")));
    EXPECT_FALSE(KZFileManager::removeDownloadFile(QStringLiteral("evil")));
    EXPECT_FALSE(KZFileManager::replaceCordovajsForApp(QStringLiteral("evil")));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious")));
    // No hybrid.js was written through the link into the outside folder.
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/hybrid.js")));

    // A package's script that links out is not replaced through the link.
    const QString app = documentsFile(QStringLiteral("app2"));
    ASSERT_TRUE(QDir().mkpath(app));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious"), app + QStringLiteral("/hybrid.js")));
    EXPECT_FALSE(KZFileManager::replaceCordovajsForApp(QStringLiteral("app2")));
    EXPECT_EQ(TestKit::readFile(outside + QStringLiteral("/precious")), "keep");

    // isPathInside needs a real descendant. A path reached through a link out of documents fails,
    // and documents is not inside itself.
    EXPECT_TRUE(KZFileManager::isPathInside(documentsFile(QStringLiteral("x/y")), AppPaths::documents()));
    EXPECT_FALSE(KZFileManager::isPathInside(documentsFile(QStringLiteral("evil/precious")), AppPaths::documents()));
    EXPECT_FALSE(KZFileManager::isPathInside(AppPaths::documents(), AppPaths::documents()));
}

TEST_F(FreshHomeTest, BridgeScriptIsAddedOrReplaced)
{
    // The bundled www/hybrid.js is the reference copy, and it must be present for the comparisons
    // to mean anything.
    const QByteArray bundled = TestKit::readFile(AppPaths::bundleFile(QStringLiteral("www/hybrid.js")));
    ASSERT_FALSE(bundled.isEmpty());

    const QString app = documentsFile(QStringLiteral("app3"));
    ASSERT_TRUE(QDir().mkpath(app));
    // An app folder with no hybrid.js gets the bundled copy.
    EXPECT_TRUE(KZFileManager::replaceCordovajsForApp(QStringLiteral("app3")));
    EXPECT_EQ(TestKit::readFile(app + QStringLiteral("/hybrid.js")), bundled);

    // A script the package already has is overwritten with the bundled one.
    ASSERT_TRUE(TestKit::writeFile(app + QStringLiteral("/hybrid.js"), "// the package's own"));
    EXPECT_TRUE(KZFileManager::replaceCordovajsForApp(QStringLiteral("app3")));
    EXPECT_EQ(TestKit::readFile(app + QStringLiteral("/hybrid.js")), bundled);

    // No app folder: the copy fails.
    EXPECT_FALSE(KZFileManager::replaceCordovajsForApp(QStringLiteral("not_installed")));
}
