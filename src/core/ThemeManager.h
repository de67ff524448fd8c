#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The colours (and the few plain images) one theme gives the pages. A colour
// left invalid means "keep the widget's own".
struct ThemeColours {
    QColor pageBackground{};
    // Body text, the tab titles and the remote lock's tip.
    QColor text{};
    QColor navigationBar{};
    QColor navigationTitle{};
    QColor tabBar{};
    QColor tabSelectedTitle{};
    // Text buttons in the navigation bar.
    QColor barButtonTitle{};
    QColor barButtonPressedTitle{};
    // The gesture pad's trace and rings, and the tip above the pad.
    QColor gestureLine{};
    QColor lockTip{};
    // The guide's "start" button.
    QColor guideButtonTitle{};
    QColor guideButtonPressedTitle{};
    QString guideButtonImage{};
    QString guideButtonPressedImage{};
};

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

    // The table of a theme key; null for a key that names no theme.
    static const ThemeColours *coloursFor(const QString &key);
    // The same, with "White_Blue" standing in for an unknown key.
    static const ThemeColours &colours(const QString &key);

private:
    QString m_theme;
};
