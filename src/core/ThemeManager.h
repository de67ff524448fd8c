#pragma once

#include <QPixmap>
#include <QString>

// Holds the current colour theme, remembers it in the user defaults, tells the
// pages when it changes and finds the themed images in the bundle. Main thread.
class ThemeManager {
public:
    static constexpr const char *kNetGreen = "Net_Green";
    static constexpr const char *kWhiteBlue = "White_Blue";
    static constexpr const char *kWhiteGreen = "White_Green";

    // User-defaults key of the theme.
    static constexpr const char *kThemeSettingKey = "kThemeSetting";
    // Posted with the new key as its object.
    static constexpr const char *kThemeDidChangeNotification = "kThemeDidChangeNotification";

    // The app's one instance. A separately made instance starts as a new
    // process would, with nothing held (tests).
    static ThemeManager &sharedInstance();
    ThemeManager() = default;
    ThemeManager(const ThemeManager &) = delete;
    ThemeManager &operator=(const ThemeManager &) = delete;

    // The held key; when none is held, the stored one (null when none stored).
    QString theme();
    // Observers are told before the default is written, so during the
    // notification theme() is new while the stored default is still the old one.
    void setTheme(const QString &key);

    // resource/<theme>/<name>@2x.png from the bundle at pixel ratio 2; null when
    // there is no theme or no such file.
    QPixmap imageWithImageName(const QString &name);

private:
    QString m_theme;
};
