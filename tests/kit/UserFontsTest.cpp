// The user's own fonts and font settings apply to pages and widgets, though
// HOME and the config folder name the app's: a program of the test's own (a
// child of this test, started as a user starts the app) whose user's home
// holds a font of the user's (DejaVu Sans Mono renamed, so that no system
// folder has it) and a fontconfig file that makes it the user's sans-serif
// face, where the user keeps them (~/.config and ~/.local/share, the
// folders the session names, or the old ~/.fonts.conf and ~/.fonts, or a
// folder and a file its settings name from the home with "~"), also in a
// home whose name is markup and where the session names its folders by
// relative paths (no folders: the home's are the user's). A page and a
// widget are drawn in it: a page's sans-serif text is as wide for "iii" as
// for "MMM", and a widget that sets no face finds the user's font. A plain
// home draws in the system's sans face.

#include "KZWebView.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr char kExpectVariable[] = "USER_FONTS_EXPECT";
const QString kFamily = QStringLiteral("Portal User Mono");

const char kUsersSettings[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="strong">
    <family>sans-serif</family>
    <prefer><family>Portal User Mono</family></prefer>
  </alias>
</fontconfig>
)";

// DejaVu Sans Mono under another family name, in its name table's one-byte
// and UTF-16 records (same length: nothing moves); the tables' checksums are
// not read by the font libraries.
QByteArray usersFont()
{
    QByteArray font = TestKit::readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    for (const auto &[from, to] : {std::pair{QStringLiteral("DejaVu Sans Mono"), kFamily},
                                   std::pair{QStringLiteral("DejaVuSansMono"), QStringLiteral("PortalUserMono")}}) {
        font.replace(from.toLatin1(), to.toLatin1());
        QByteArray wideFrom;
        QByteArray wideTo;
        for (qsizetype i = 0; i < from.size(); ++i) {
            wideFrom.append('\0').append(from[i].toLatin1());
            wideTo.append('\0').append(to[i].toLatin1());
        }
        font.replace(wideFrom, wideTo);
    }
    return font;
}

TEST(UserFontsChild, DrawPagesAndWidgets)
{
    const QString expect = qEnvironmentVariable(kExpectVariable);
    if (expect.isEmpty())
        GTEST_SKIP() << "runs only as the child of UserFonts.ApplyToPagesAndWidgets";
    const bool users = expect == QLatin1String("users");

    // A widget that sets no face.
    QLabel label(QStringLiteral("iii MMM"));
    EXPECT_EQ(QFontInfo(label.font()).family() == kFamily, users) << QFontInfo(label.font()).family().toStdString();

    // A page's sans-serif text.
    KZWebView view;
    view.resize(320, 200);
    view.show();
    QSignalSpy finished(&view, &KZWebView::loadFinished);
    view.setHtml(QStringLiteral("<html><body style='font: 20px sans-serif'><span id=i>iiiiiiiiii</span><br>"
                                "<span id=m>MMMMMMMMMM</span></body></html>"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
    QVariantList widths;
    view.runJavaScript(QStringLiteral("[document.getElementById('i').getBoundingClientRect().width, "
                                      "document.getElementById('m').getBoundingClientRect().width]"),
                       [&widths](const QVariant &result) { widths = result.toList(); });
    ASSERT_TRUE(TestKit::waitUntil([&] { return !widths.isEmpty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(widths.size(), 2);
    const double narrow = widths[0].toDouble();
    const double wide = widths[1].toDouble();
    EXPECT_GT(narrow, 0);
    // A monospaced face: the same width; the system's sans: far narrower.
    EXPECT_EQ(qAbs(narrow - wide) < 1, users) << narrow << " " << wide;
}

struct FontsCase {
    const char *name;
    // Where the font and the settings go, under the user's home.
    const char *font = nullptr;
    const char *settings = nullptr;
    // The folders the user's session names (PORTAL_TEST_USER_XDG).
    const char *sessionFolders = "";
    // The user's home: a folder of that name.
    const char *home = "user";
    // What the settings hold in place of the alias, and the file under the
    // user's home that holds the alias then.
    const char *settingsText = nullptr;
    const char *aliasFile = nullptr;
};

void PrintTo(const FontsCase &row, std::ostream *out)
{
    *out << row.name;
}

class UserFonts : public ::testing::TestWithParam<FontsCase> {};

TEST_P(UserFonts, ApplyToPagesAndWidgets)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FontsCase &row = GetParam();
    const QDir home(folder.filePath(QString::fromUtf8(row.home)));
    if (row.font) {
        ASSERT_TRUE(TestKit::writeFile(home.filePath(QLatin1String(row.font)), usersFont()));
    }
    if (row.settings) {
        ASSERT_TRUE(TestKit::writeFile(home.filePath(QLatin1String(row.settings)),
                                       row.settingsText ? QByteArray(row.settingsText) : QByteArray(kUsersSettings)));
    }
    if (row.aliasFile) {
        ASSERT_TRUE(TestKit::writeFile(home.filePath(QLatin1String(row.aliasFile)), kUsersSettings));
    }
    const TestKit::ChildRun child = TestKit::runChildTest(
        QStringLiteral("UserFontsChild.*"),
        {{QLatin1String(kExpectVariable), row.font ? QStringLiteral("users") : QStringLiteral("system")},
         {QStringLiteral("PORTAL_TEST_USER_HOME"), home.path()},
         {QStringLiteral("PORTAL_TEST_USER_XDG"), QLatin1String(row.sessionFolders)}});
    EXPECT_TRUE(child.passed) << child.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Homes, UserFonts,
                         ::testing::Values(FontsCase{.name = "plain"},
                                           FontsCase{.name = "inTheUsersFolders",
                                                     .font = ".local/share/fonts/PortalUserMono.ttf",
                                                     .settings = ".config/fontconfig/fonts.conf"},
                                           FontsCase{.name = "inTheFoldersTheSessionNames",
                                                     .font = "session-data/fonts/PortalUserMono.ttf",
                                                     .settings = "session-config/fontconfig/fonts.conf",
                                                     .sessionFolders = "config,data,cache"},
                                           FontsCase{.name = "inTheOldPlaces",
                                                     .font = ".fonts/PortalUserMono.ttf",
                                                     .settings = ".fonts.conf"},
                                           FontsCase{.name = "settingsInConfD",
                                                     .font = ".local/share/fonts/PortalUserMono.ttf",
                                                     .settings = ".config/fontconfig/conf.d/50-mine.conf"},
                                           // Not folders: where the user's home has them.
                                           FontsCase{.name = "sessionFoldersNamedRelative",
                                                     .font = ".local/share/fonts/PortalUserMono.ttf",
                                                     .settings = ".config/fontconfig/fonts.conf",
                                                     .sessionFolders = "config=settings,data=data,cache=cache"},
                                           // Its paths in the app's fontconfig file as XML text.
                                           FontsCase{.name = "aHomeOfMarkupCharacters",
                                                     .font = ".local/share/fonts/PortalUserMono.ttf",
                                                     .settings = ".config/fontconfig/fonts.conf",
                                                     .home = "R&D <lab>"},
                                           // Named from the user's home with "~", where the
                                           // font is and what includes the settings.
                                           FontsCase{.name = "namedFromTheHome",
                                                     .font = "somewhere/PortalUserMono.ttf",
                                                     .settings = ".config/fontconfig/fonts.conf",
                                                     .settingsText = "<fontconfig><dir>~/somewhere</dir>"
                                                                     "<include>~/more.conf</include></fontconfig>",
                                                     .aliasFile = "more.conf"}),
                         TestKit::RowName());

} // namespace
