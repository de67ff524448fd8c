// What the app names from the user's home before HOME moves to the engine's
// folder: the X server's cookie, and the ibus bus's address file as Qt 6.4's
// ibus input context names it (under the config folder, after the machine's
// id, the display's host and number, in the user's config folder); nothing
// where the user's environment names them already. The fontconfig file that
// names the user's fonts is written again wherever it differs from what the
// start needs, and left as it is (the same file) where it does not.

#include "StartEnvironment.h"
#include "TestKit.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

constexpr char kMachine[] = "0123456789abcdef0123456789abcdef";

struct KeptCase {
    const char *name;
    QList<std::pair<QString, QString>> user; // "~" is the user's home
    bool cookie = false;                     // an .Xauthority in the user's home
    // What is named; "~" is the user's home.
    QList<std::pair<QByteArray, QByteArray>> kept = {};
};

void PrintTo(const KeptCase &row, std::ostream *out)
{
    *out << row.name;
}

class KeptFromTheUsersHome : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptFromTheUsersHome, AsTheLibrariesLookForThem)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    if (GetParam().cookie) {
        ASSERT_TRUE(TestKit::writeFile(home.filePath(QStringLiteral(".Xauthority")), "cookie"));
    }
    QProcessEnvironment user;
    for (auto [name, value] : GetParam().user)
        user.insert(name, value.replace(QLatin1Char('~'), home.path()));
    QList<std::pair<QByteArray, QByteArray>> expected;
    for (auto [name, value] : GetParam().kept)
        expected.append({name, value.replace('~', home.path().toUtf8())});
    EXPECT_EQ(StartEnvironment::keptFromTheUsersHome(user, home.path(), [] { return QByteArray(kMachine); }), expected);
}

const QByteArray kBus = QByteArray("~/.config/ibus/bus/") + kMachine;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptFromTheUsersHome,
    ::testing::Values(
        KeptCase{
            .name = "cookie", .user = {{"DISPLAY", ":0"}}, .cookie = true, .kept = {{"XAUTHORITY", "~/.Xauthority"}}},
        KeptCase{.name = "noCookie", .user = {{"DISPLAY", ":0"}}},
        KeptCase{.name = "cookieNamed", .user = {{"XAUTHORITY", "/run/user/1000/xauth"}}, .cookie = true},
        KeptCase{.name = "ibusOnADisplay",
                 .user = {{"QT_IM_MODULE", "ibus"}, {"DISPLAY", ":7"}},
                 .kept = {{"IBUS_ADDRESS_FILE", kBus + "-unix-7"}}},
        KeptCase{.name = "ibusOnAScreenOfAHost",
                 .user = {{"QT_IM_MODULE", "IBus"}, {"DISPLAY", "host:3.1"}},
                 .kept = {{"IBUS_ADDRESS_FILE", kBus + "-host-3"}}},
        KeptCase{.name = "ibusOnWayland",
                 .user = {{"QT_IM_MODULE", "ibus"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                 .cookie = true,
                 .kept = {{"XAUTHORITY", "~/.Xauthority"}, {"IBUS_ADDRESS_FILE", kBus + "-unix-wayland-0"}}},
        KeptCase{.name = "ibusFileNamed",
                 .user = {{"QT_IM_MODULE", "ibus"}, {"DISPLAY", ":0"}, {"IBUS_ADDRESS_FILE", "/elsewhere"}}},
        KeptCase{.name = "ibusConfigNamed",
                 .user = {{"QT_IM_MODULE", "ibus"}, {"DISPLAY", ":0"}, {"XDG_CONFIG_HOME", "~/settings"}},
                 .kept = {{"IBUS_ADDRESS_FILE", QByteArray("~/settings/ibus/bus/") + kMachine + "-unix-0"}}},
        KeptCase{.name = "ibusConfigNamedRelative",
                 .user = {{"QT_IM_MODULE", "ibus"}, {"DISPLAY", ":0"}, {"XDG_CONFIG_HOME", "settings"}},
                 .kept = {{"IBUS_ADDRESS_FILE", kBus + "-unix-0"}}},
        KeptCase{.name = "anotherInputMethod", .user = {{"QT_IM_MODULE", "compose"}, {"DISPLAY", ":0"}}}),
    TestKit::RowName());

struct FontFileCase {
    const char *name;
    // What happened to the file since it was written; nothing: it stays.
    QByteArray (*change)(QByteArray written) = nullptr;
};

void PrintTo(const FontFileCase &row, std::ostream *out)
{
    *out << row.name;
}

class UsersFontFile : public ::testing::TestWithParam<FontFileCase> {};

TEST_P(UsersFontFile, IsWrittenAgainWhereItDiffers)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.filePath(QStringLiteral(".config/fontconfig/fonts.conf"));
    StartEnvironment::writeUsersFonts(home.path());
    const QByteArray written = TestKit::readFile(path);
    ASSERT_TRUE(written.contains("</fontconfig>")) << written.toStdString();
    if (GetParam().change) {
        ASSERT_TRUE(TestKit::writeFile(path, GetParam().change(written)));
    }
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    StartEnvironment::writeUsersFonts(home.path());
    EXPECT_EQ(TestKit::readFile(path), written);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // The same file, not one renamed over it.
    EXPECT_EQ(after.st_ino == before.st_ino, GetParam().change == nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UsersFontFile,
    ::testing::Values(FontFileCase{.name = "asWritten"},
                      FontFileCase{.name = "aByteChanged",
                                   .change = [](QByteArray written) { return written.replace("fonts", "fontz"); }},
                      FontFileCase{.name = "longer", .change = [](QByteArray written) { return written + "\n"; }},
                      FontFileCase{.name = "empty", .change = [](QByteArray) { return QByteArray(); }}),
    TestKit::RowName());

} // namespace
