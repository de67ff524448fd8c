// The app's fontconfig file, read by fontconfig itself in this process,
// whose HOME and folders of each kind are the app's as in the app: the
// user's settings name what they name in the user's own session. A path
// written with "~" or with prefix="xdg" in the user's files, or in a file
// or folder of files they include so, is the user's; one relative to its
// file (prefix="relative") stays relative to the user's file; each file is
// read once; a file that needs nothing resolved, or does not read as XML,
// is read by fontconfig as it stands (and tells its error), after the app's
// own cache and the user's font folders.

#include "UserFontConfig.h"
#include "TestKit.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

namespace {

const char kAlias[] = R"(<alias binding="strong"><family>sans-serif</family>
    <prefer><family>Portal User Mono</family></prefer></alias>)";

struct SettingsCase {
    const char *name;
    // Files under the user's home ("~/…"), with their content; "%" in it
    // is kAlias, "@" the user's home's path.
    QList<std::pair<const char *, const char *>> files = {};
    // Font folders fontconfig names, among others, in this order; "~" is
    // the user's home, "$XDG_DATA_HOME" this process's (the app's).
    QStringList dirs = {};
    // Ones it must not name.
    QStringList notDirs = {};
    // Its cache folders after the app's, in order.
    QStringList cacheDirs = {};
    // The user's alias applies.
    bool alias = false;
    // The user's file that fontconfig reads as it stands.
    const char *readAsItStands = nullptr;
    // A font folder the app's file names once ("~" the user's home).
    const char *namedOnce = nullptr;
    // The user's home: a folder of that name.
    const char *home = "user";
    // The folder the user's session names for data files ("~" the home).
    const char *data = "~/.local/share";
};

void PrintTo(const SettingsCase &row, std::ostream *out)
{
    *out << row.name;
}

QStringList listed(FcStrList *list)
{
    QStringList names;
    while (const FcChar8 *name = FcStrListNext(list))
        names.append(QFile::decodeName(reinterpret_cast<const char *>(name)));
    FcStrListDone(list);
    return names;
}

// Whether `all` holds `some` in their order.
bool inOrder(const QStringList &all, const QStringList &some)
{
    qsizetype at = 0;
    for (const QString &one : some) {
        at = all.indexOf(one, at);
        if (at < 0)
            return false;
    }
    return true;
}

class UserFontSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(UserFontSettings, NameWhatTheyNameInTheUsersSession)
{
    const SettingsCase &row = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QString::fromUtf8(row.home));
    auto inHome = [&home](QString path) {
        return path.replace(QLatin1Char('~'), home)
            .replace(QLatin1String("$XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_HOME"));
    };
    for (const auto &[path, content] : row.files) {
        ASSERT_TRUE(TestKit::writeFile(inHome(QString::fromUtf8(path)),
                                       QByteArray(content).replace("%", kAlias).replace("@", QFile::encodeName(home))));
    }
    const UserFontConfig::Folders user{.home = home,
                                       .config = home + QStringLiteral("/.config"),
                                       .data = inHome(QString::fromUtf8(row.data)),
                                       .cache = home + QStringLiteral("/.cache")};
    const QString cache = root.filePath(QStringLiteral("app/caches"));
    const QString file = root.filePath(QStringLiteral("app/fonts.conf"));
    ASSERT_TRUE(TestKit::writeFile(file, UserFontConfig::file(user, cache)));

    FcConfig *config = FcConfigCreate();
    FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8 *>(QFile::encodeName(file).constData()), FcTrue);
    const QStringList dirs = listed(FcConfigGetFontDirs(config));
    const QStringList cacheDirs = listed(FcConfigGetCacheDirs(config));
    const QStringList files = listed(FcConfigGetConfigFiles(config));
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>("sans-serif"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcChar8 *first = nullptr;
    FcPatternGetString(pattern, FC_FAMILY, 0, &first);
    const QString family = QString::fromUtf8(reinterpret_cast<const char *>(first));
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);

    const QString content = QString::fromUtf8(TestKit::readFile(file));
    // The app's own first, whatever the user's files hold.
    EXPECT_EQ(cacheDirs.value(0), cache) << content.toStdString();
    QStringList expectedCaches;
    for (const QString &dir : row.cacheDirs)
        expectedCaches.append(inHome(dir));
    EXPECT_EQ(cacheDirs.mid(1), expectedCaches) << content.toStdString();
    QStringList expected{inHome(QString::fromUtf8(row.data)) + QStringLiteral("/fonts"),
                         home + QStringLiteral("/.fonts")};
    for (const QString &dir : row.dirs)
        expected.append(inHome(dir));
    EXPECT_TRUE(inOrder(dirs, expected)) << dirs.join(' ').toStdString() << "\n" << content.toStdString();
    for (const QString &dir : row.notDirs)
        EXPECT_FALSE(dirs.contains(inHome(dir))) << dir.toStdString();
    EXPECT_EQ(family == QLatin1String("Portal User Mono"), row.alias) << family.toStdString();
    if (row.readAsItStands) {
        EXPECT_TRUE(files.contains(inHome(QString::fromUtf8(row.readAsItStands)))) << files.join(' ').toStdString();
    }
    if (row.namedOnce) {
        const QString named =
            QStringLiteral("<dir>") + inHome(QString::fromUtf8(row.namedOnce)) + QStringLiteral("</dir>");
        EXPECT_EQ(content.count(named), 1) << content.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserFontSettings,
    ::testing::Values(
        SettingsCase{.name = "none"},
        SettingsCase{.name = "aFolderInTheHome",
                     .files = {{"~/.config/fontconfig/fonts.conf", "<fontconfig><dir>~/somewhere</dir>%</fontconfig>"}},
                     .dirs = {"~/somewhere"},
                     .alias = true},
        // fontconfig joins what follows "~" to the home as it stands, but
        // for an included file's name, which it names in the home.
        SettingsCase{
            .name = "theHomeAndMore",
            .files = {{"~/.fonts.conf", "<fontconfig><dir>~fonts</dir><include>~more.conf</include></fontconfig>"},
                      {"~/more.conf", "<fontconfig><dir>~/more</dir></fontconfig>"}},
            .dirs = {"~fonts", "~/more"}},
        SettingsCase{.name = "aFolderOfTheSessions",
                     .files = {{"~/.config/fontconfig/conf.d/10-own.conf",
                                "<fontconfig><dir prefix=\"xdg\">own</dir></fontconfig>"}},
                     // and with it the system's data folders (XDG_DATA_DIRS)
                     .dirs = {"~/session-data/own", "$XDG_DATA_HOME/own"},
                     .notDirs = {"~/.local/share/own"},
                     .data = "~/session-data"},
        SettingsCase{.name = "besideItsFile",
                     .files = {{"~/.config/fontconfig/conf.d/10-near.conf",
                                "<fontconfig><dir prefix=\"relative\">near</dir><dir>~/far</dir></fontconfig>"}},
                     .dirs = {"~/.config/fontconfig/conf.d/near", "~/far"}},
        SettingsCase{.name = "cacheFolders",
                     .files = {{"~/.fonts.conf",
                                "<fontconfig><cachedir>~/own-cache</cachedir><cachedir prefix=\"xdg\">fc</cachedir>"
                                "</fontconfig>"}},
                     .cacheDirs = {"~/own-cache", "~/.cache/fc"}},
        SettingsCase{
            .name = "anIncludedFile",
            .files = {{"~/.config/fontconfig/fonts.conf", "<fontconfig><include>~/more.conf</include></fontconfig>"},
                      {"~/more.conf", "<fontconfig><dir>~/deeper</dir>%</fontconfig>"}},
            .dirs = {"~/deeper"},
            .alias = true},
        SettingsCase{.name = "anIncludedFileOfTheConfigFolder",
                     .files = {{"~/.config/fontconfig/fonts.conf",
                                "<fontconfig><include prefix=\"xdg\">fontconfig/extra.conf</include></fontconfig>"},
                               {"~/.config/fontconfig/extra.conf", "<fontconfig><dir>~/extra</dir>%</fontconfig>"}},
                     .dirs = {"~/extra"},
                     .alias = true},
        // Its files with a digit first and .conf last, in order.
        SettingsCase{.name = "anIncludedFolder",
                     .files = {{"~/.fonts.conf", "<fontconfig><include>~/confs</include></fontconfig>"},
                               {"~/confs/20-b.conf", "<fontconfig><dir>/b</dir></fontconfig>"},
                               {"~/confs/10-a.conf", "<fontconfig><dir>~/a</dir></fontconfig>"},
                               {"~/confs/a.conf", "<fontconfig><dir>~/not</dir></fontconfig>"},
                               {"~/confs/30-c.conf.bak", "<fontconfig><dir>~/notEither</dir></fontconfig>"}},
                     .dirs = {"~/a", "/b"},
                     .notDirs = {"~/not", "~/notEither"}},
        SettingsCase{.name = "nothingToResolve",
                     .files = {{"~/.config/fontconfig/fonts.conf", "<fontconfig><dir>/elsewhere</dir>%</fontconfig>"}},
                     .dirs = {"/elsewhere"},
                     .alias = true,
                     .readAsItStands = "~/.config/fontconfig/fonts.conf"},
        // fontconfig tells its error, and drops its rules, as in the
        // user's session; the app's own entries stay.
        SettingsCase{.name = "notXml",
                     .files = {{"~/.config/fontconfig/fonts.conf", "<fontconfig>%<dir>~/broken</dir"}},
                     .readAsItStands = "~/.config/fontconfig/fonts.conf"},
        // Each file read once, as fontconfig reads it.
        SettingsCase{
            .name = "includesItself",
            .files = {{"~/.fonts.conf", "<fontconfig><include>~/.fonts.conf</include><dir>~/once</dir></fontconfig>"}},
            .dirs = {"~/once"},
            .namedOnce = "~/once"},
        // A file named by its path that holds a path to resolve.
        SettingsCase{
            .name = "anIncludedFileByItsPath",
            .files = {{"~/.config/fontconfig/fonts.conf", "<fontconfig><include>@/more.conf</include></fontconfig>"},
                      {"~/more.conf", "<fontconfig><dir>~/byItsPath</dir>%</fontconfig>"}},
            .dirs = {"~/byItsPath"},
            .alias = true},
        SettingsCase{.name = "aHomeOfMarkupCharacters",
                     .files = {{"~/.config/fontconfig/fonts.conf",
                                "<fontconfig><dir>~/somewhere</dir><include>~/more.conf</include></fontconfig>"},
                               {"~/more.conf", "<fontconfig>%</fontconfig>"}},
                     .dirs = {"~/somewhere"},
                     .alias = true,
                     .home = "R&D <lab>"}),
    TestKit::RowName());

} // namespace
