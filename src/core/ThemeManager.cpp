#include "ThemeManager.h"

#include "AppPaths.h"
#include "CoreNotifications.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QFileInfo>

ThemeManager &ThemeManager::sharedInstance()
{
    static ThemeManager instance;
    return instance;
}

QString ThemeManager::theme()
{
    if (m_theme.isEmpty())
        m_theme = UserDefaults::standardUserDefaults().stringForKey(QLatin1String(kThemeSettingKey));
    return m_theme;
}

void ThemeManager::setTheme(const QString &key)
{
    m_theme = key;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(CoreNotifications::kThemeDidChange), key);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(key, QLatin1String(kThemeSettingKey));
    defaults.synchronize();
}

QPixmap ThemeManager::imageWithImageName(const QString &name)
{
    const QString key = theme();
    if (key.isEmpty() || name.isEmpty())
        return {};
    const QString path = AppPaths::bundleFile(QStringLiteral("resource/%1/%2@2x.png").arg(key, name));
    QPixmap image;
    if (!QFileInfo::exists(path) || !image.load(path, "PNG"))
        return {};
    image.setDevicePixelRatio(2);
    return image;
}

namespace {

const QColor kNetGreenLight(232, 246, 247);
const QColor kTeal(11, 126, 129);
const QColor kGreenLine(85, 166, 169);
const QColor kDarkText(51, 51, 51);

const ThemeColours kNetGreenColours{
    .pageBackground = kNetGreenLight,
    .text = QColor(5, 63, 64),
    .navigationBar = QColor(36, 126, 129),
    .navigationTitle = Qt::white,
    .tabBar = QColor(36, 126, 129),
    .tabSelectedTitle = kNetGreenLight,
    .barButtonTitle = kNetGreenLight,
    .barButtonPressedTitle = kTeal,
    .gestureLine = kGreenLine,
    .lockTip = kGreenLine,
    .guideButtonTitle = kTeal,
    .guideButtonPressedTitle = kNetGreenLight,
    .guideButtonImage = QStringLiteral("coming_btn.png"),
    .guideButtonPressedImage = QStringLiteral("coming_btn_HL.png"),
};

const ThemeColours kWhiteGreenColours{
    .pageBackground = Qt::white,
    .text = kDarkText,
    .navigationTitle = kDarkText,
    .tabSelectedTitle = kTeal,
    .barButtonTitle = kTeal,
    .gestureLine = kGreenLine,
    .lockTip = kDarkText,
    .guideButtonTitle = kTeal,
    .guideButtonPressedTitle = kNetGreenLight,
    .guideButtonImage = QStringLiteral("coming_btn.png"),
    .guideButtonPressedImage = QStringLiteral("coming_btn_HL.png"),
};

const ThemeColours kWhiteBlueColours{
    .pageBackground = Qt::white,
    .text = kDarkText,
    .navigationTitle = kDarkText,
    .tabSelectedTitle = QColor(0, 116, 225),
    .barButtonTitle = QColor(76, 143, 224),
    .gestureLine = QColor(144, 184, 230),
    .lockTip = kDarkText,
    .guideButtonTitle = QColor(76, 143, 224),
    .guideButtonPressedTitle = QColor(76, 143, 224),
    .guideButtonImage = QStringLiteral("new__coming_btn"),
    .guideButtonPressedImage = QStringLiteral("new__coming_btn"),
};

} // namespace

const ThemeColours *ThemeManager::coloursFor(const QString &key)
{
    if (key == QLatin1String(kNetGreen))
        return &kNetGreenColours;
    if (key == QLatin1String(kWhiteGreen))
        return &kWhiteGreenColours;
    if (key == QLatin1String(kWhiteBlue))
        return &kWhiteBlueColours;
    return nullptr;
}

const ThemeColours &ThemeManager::colours(const QString &key)
{
    const ThemeColours *found = coloursFor(key);
    return found ? *found : kWhiteBlueColours;
}
