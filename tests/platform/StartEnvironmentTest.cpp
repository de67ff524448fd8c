// What the app names from the user's home before HOME moves to the engine's
// folder: the X server's cookie, and the ibus bus's address file as Qt 6.4's
// ibus input context names it (under the config folder, after the machine's
// id, the display's host and number, in the user's config folder); nothing
// where the user's environment names them already.

#include "StartEnvironment.h"
#include "TestKit.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
