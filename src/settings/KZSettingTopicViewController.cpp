/*
 * Fills the choice page with the three themes, stored as the row index. Choosing a theme applies
 * it through ThemeManager straight away. kKeys maps a stored index to a theme key, both for the
 * page and when the stored setting is read back.
 */
#include "KZSettingTopicViewController.h"

#include "GlobalData.h"
#include "KZSettingOperations.h"
#include "KZSettingPages.h"
#include "KZSettingRow.h"
#include "ThemeManager.h"

namespace {
// Ordered to match the rows, so row 0 is the first key.
const char *const kKeys[] = {ThemeManager::kNetGreen, ThemeManager::kWhiteBlue, ThemeManager::kWhiteGreen};
}

KZSettingTopicViewController::KZSettingTopicViewController(const QString &text, QWidget *parent)
    : KZSettingChoicePage(
          QStringLiteral("主题"),
          {{QStringLiteral("岚枫绿"), 16}, {QStringLiteral("白底蓝"), 16}, {QStringLiteral("白底绿"), 16}}, text, 18,
          parent)
{
    setObjectName(QStringLiteral("topicPage"));
}

QString KZSettingTopicViewController::themeKey(qint64 value)
{
    // Guards the array index: a stored 5 or -1 gives White_Blue.
    if (value < 0 || value > 2)
        return QLatin1String(ThemeManager::kWhiteBlue);
    return QLatin1String(kKeys[value]);
}

QString KZSettingTopicViewController::storedThemeKey()
{
    const QList<KZSettingModel> rows = KZSettingOperations::querySettingDBData();
    // Only the last row of the table counts.
    return rows.isEmpty() ? QLatin1String(ThemeManager::kWhiteBlue) : themeKey(rows.last().theme);
}

void KZSettingTopicViewController::choose(int row)
{
    GlobalData::shareInstance().settingModel.theme = row;
    ThemeManager::sharedInstance().setTheme(QLatin1String(kKeys[row]));
}

void KZSettingTopicViewController::write()
{
    KZSettingOperations::updataSettingDBThemeStyle(GlobalData::shareInstance().settingModel.theme);
}

void KZSettingTopicViewController::styleRow(KZSettingRow *cell, int row) const
{
    const bool green = KZSettingPages::isNetGreen();
    QColor background = Qt::transparent;
    // Only the chosen row gets a filled background; the others stay transparent over the page.
    if (row == chosenRow())
        background = row == 0 ? QColor(204, 232, 234) : QColor(244, 244, 244);
    cell->setColours(green ? QColor(5, 63, 64) : QColor(51, 51, 51), background,
                     green ? QColor(202, 232, 234) : QColor(244, 244, 244));
}
