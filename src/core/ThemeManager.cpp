/*
 * Keeps the app's current colour-theme key. It reads the key lazily from the user defaults and, on
 * a change, posts a notification and writes the key back. Themed images come from a bundle folder
 * named by the key and are decoded once into QPixmapCache for each version of a file. Three fixed
 * colour tables are matched by exact key, and colours() uses White_Blue for an unknown key.
 */
#include "ThemeManager.h"

#include "AppPaths.h"
#include "CoreNotifications.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>

ThemeManager &ThemeManager::sharedInstance()
{
    static ThemeManager instance;
    return instance;
}

QString ThemeManager::theme()
{
    // An empty held key is not kept as the answer, so until a non-empty key is held each call
    // reads the defaults again.
    if (m_theme.isEmpty())
        m_theme = UserDefaults::standardUserDefaults().stringForKey(QLatin1String(kThemeSettingKey));
    return m_theme;
}

void ThemeManager::setTheme(const QString &key)
{
    m_theme = key;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(CoreNotifications::kThemeDidChange), key);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Any key is stored as given, even one that coloursFor does not know; colours() then falls
    // back for it.
    defaults.setObject(key, QLatin1String(kThemeSettingKey));
    defaults.synchronize();
}

QPixmap ThemeManager::imageWithImageName(const QString &name)
{
    const QString key = theme();
    if (key.isEmpty() || name.isEmpty())
        return {};
    const QString path = AppPaths::bundleFile(QStringLiteral("resource/%1/%2@2x.png").arg(key, name));
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // Keyed like QPixmap::load's own cache: a changed file is read again.
    const QString cacheKey = QLatin1String("theme:") + info.absoluteFilePath() + QLatin1Char(':') +
                             QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
                             QString::number(info.size());
    QPixmap image;
    if (!QPixmapCache::find(cacheKey, &image)) {
        // Straight to the PNG decoder: a reader left to guess the format asks
        // every image plugin first, which loads them all and their libraries.
        QImageReader reader(path, "png");
        reader.setAutoDetectImageFormat(false);
        QImage decoded = reader.read();
        // A file that fails to decode is not cached, so the next call reads and decodes it again.
        if (decoded.isNull())
            return {};
        image = QPixmap::fromImage(std::move(decoded));
        QPixmapCache::insert(cacheKey, image);
    }
    // The ratio is set on the returned copy each time, so a 200×100-pixel file lays out as 100×50.
    image.setDevicePixelRatio(2);
    return image;
}

namespace {

// These colours are shared by the tables below. A field that a table leaves out stays an invalid
// colour, so White_Green and White_Blue keep the widgets' own navigation and tab bar colours.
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
    // Matching is exact and case-sensitive, so white_blue finds no table.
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
    // The tables have static storage, so the returned reference stays valid for the life of the
    // program.
    return found ? *found : kWhiteBlueColours;
}
