/*
 * Tests ThemeManager in a fresh home from FreshHomeTest. When the theme changes, the
 * kThemeDidChange notification on NotificationCenter is sent before UserDefaults stores the new
 * key, and a new ThemeManager starts from the stored key. Images come per theme at pixel ratio 2,
 * and loading them loads no Qt image plugin. Each theme key has a static colour table, and unknown
 * keys fall back to the white-blue table.
 */
#include "ThemeManager.h"
#include "CoreNotifications.h"
#include "NotificationCenter.h"
#include "TestKit.h"
#include "UserDefaults.h"

#include <QFile>
#include <QObject>

#include <cstdlib>

namespace {
const QString kSetting = QString::fromLatin1(ThemeManager::kThemeSettingKey);
}

TEST_F(FreshHomeTest, ThemeChangeIsToldBeforeItIsStored)
{
    ThemeManager &themes = ThemeManager::sharedInstance();
    // Starts from a known theme, so the first change below has a different stored value to compare
    // against.
    themes.setTheme(QString::fromLatin1(ThemeManager::kWhiteBlue));

    struct Seen {
        QVariant object;
        QString theme;
        QString stored;
    };
    std::vector<Seen> seen;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        &observer, QString::fromLatin1(CoreNotifications::kThemeDidChange), [&](const Notification &n) {
            // At the moment of each notification, this records the object sent, the manager's
            // current theme and the value UserDefaults holds, so the order of the steps can be
            // checked.
            seen.push_back({n.object, themes.theme(), UserDefaults::standardUserDefaults().stringForKey(kSetting)});
        });

    const QString green = QString::fromLatin1(ThemeManager::kWhiteGreen);
    themes.setTheme(green);
    // Setting the same theme a second time still sends a notification, so exactly two are seen.
    themes.setTheme(green);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].object.toString(), green);
    EXPECT_EQ(seen[0].theme, green);
    // During the first notification the store still held the previous theme. So the manager
    // switches and notifies first, and writes the setting only afterwards.
    EXPECT_EQ(seen[0].stored, QString::fromLatin1(ThemeManager::kWhiteBlue));
    EXPECT_EQ(seen[1].stored, green);
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(kSetting), green);

    // A new process starts from the stored key.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(ThemeManager().theme(), green);
}

TEST_F(FreshHomeTest, ThemeIsNullWhenNothingIsStored)
{
    // With nothing stored, the theme is a null string and no themed image can be found.
    EXPECT_TRUE(ThemeManager().theme().isNull());
    EXPECT_TRUE(ThemeManager().imageWithImageName(QStringLiteral("tab_portal")).isNull());
}

TEST_F(FreshHomeTest, ThemedImagesComeFromTheBundle)
{
    ThemeManager &themes = ThemeManager::sharedInstance();
    QImage previous;
    for (const char *key : {ThemeManager::kNetGreen, ThemeManager::kWhiteBlue, ThemeManager::kWhiteGreen}) {
        themes.setTheme(QString::fromLatin1(key));
        const QPixmap image = themes.imageWithImageName(QStringLiteral("tab_portal_selected"));
        ASSERT_FALSE(image.isNull()) << key;
        // The ratio is 2, and size() counts device pixels, so the picture is 50 by 50 pixels.
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        EXPECT_EQ(image.size(), QSize(50, 50));
        // Each theme draws in its own colours.
        EXPECT_NE(image.toImage(), previous) << key;
        previous = image.toImage();
    }
    // An unknown image name gives a null pixmap rather than failing.
    EXPECT_TRUE(themes.imageWithImageName(QStringLiteral("no_such_image")).isNull());
}

// Themed pictures are PNG: reading them must not load every image plugin
// (and their libraries) to ask about the format. Run in a fresh process, as
// plug-ins stay loaded once any test has loaded them.
TEST_F(FreshHomeTest, ThemedImagesLoadNoImagePlugin)
{
    // The threadsafe style runs the test binary again for the child, so the child starts with no
    // plug-in loaded yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pluginLoaded = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        // Scans the mapped files of this process for a path containing an imageformats directory.
        // If the maps file cannot be opened, the plug-in counts as loaded, so the test fails
        // instead of passing unchecked.
        return !maps.open(QIODevice::ReadOnly) || maps.readAll().contains("/imageformats/");
    };
    EXPECT_EXIT(
        {
            ThemeManager &themes = ThemeManager::sharedInstance();
            themes.setTheme(QString::fromLatin1(ThemeManager::kWhiteBlue));
            const bool loaded =
                themes.imageWithImageName(QStringLiteral("tab_portal_selected")).isNull() || pluginLoaded();
            std::_Exit(loaded ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThemeColoursTest, EveryThemeHasItsTableAndAnUnknownKeyFallsBackToWhiteBlue)
{
    for (const char *key : {ThemeManager::kNetGreen, ThemeManager::kWhiteBlue, ThemeManager::kWhiteGreen}) {
        // coloursFor returns a pointer, which is null for an unknown key. colours returns a
        // reference and falls back to the white-blue table.
        const ThemeColours *colours = ThemeManager::coloursFor(QLatin1String(key));
        ASSERT_NE(colours, nullptr) << key;
        // Both calls must hand out the very same table, which is checked by comparing addresses.
        EXPECT_EQ(&ThemeManager::colours(QLatin1String(key)), colours);
        EXPECT_TRUE(colours->pageBackground.isValid() && colours->text.isValid() &&
                    colours->tabSelectedTitle.isValid());
    }
    EXPECT_EQ(ThemeManager::coloursFor(QStringLiteral("Dark_Purple")), nullptr);
    EXPECT_EQ(&ThemeManager::colours(QStringLiteral("Dark_Purple")),
              ThemeManager::coloursFor(QLatin1String(ThemeManager::kWhiteBlue)));
    // Only the dark theme paints its bars.
    EXPECT_TRUE(ThemeManager::colours(QLatin1String(ThemeManager::kNetGreen)).navigationBar.isValid());
    // The white-blue table leaves navigationBar as an invalid colour, so no bar colour is set.
    EXPECT_FALSE(ThemeManager::colours(QLatin1String(ThemeManager::kWhiteBlue)).navigationBar.isValid());
}
