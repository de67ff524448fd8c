#include "ThemeManager.h"

#include "AppPaths.h"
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
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kThemeDidChangeNotification), key);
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
