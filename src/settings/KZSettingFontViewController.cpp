/*
 * Fills the choice page with four sizes and stores the chosen row index itself as the font-size
 * setting. The value is persisted from the global settings model. "大" and "超大" both use an
 * 18-point label.
 */
#include "KZSettingFontViewController.h"

#include "GlobalData.h"
#include "KZSettingOperations.h"
#include "KZSettingPages.h"
#include "KZSettingRow.h"

KZSettingFontViewController::KZSettingFontViewController(const QString &text, QWidget *parent)
    : KZSettingChoicePage(QStringLiteral("字体大小选择"),
                          {{QStringLiteral("小"), 14},
                           {QStringLiteral("中"), 16},
                           {QStringLiteral("大"), 18},
                           {QStringLiteral("超大"), 18}},
                          text, 20, parent)
{
    setObjectName(QStringLiteral("fontPage"));
}

void KZSettingFontViewController::choose(int row)
{
    // The row index is the stored value: tapping "大" stores 2.
    GlobalData::shareInstance().settingModel.fontSize = row;
}

void KZSettingFontViewController::write()
{
    // Persists whatever the model holds, so an unchanged choice rewrites the existing value.
    KZSettingOperations::updataSettingDBFontSize(GlobalData::shareInstance().settingModel.fontSize);
}

void KZSettingFontViewController::styleRow(KZSettingRow *cell, int) const
{
    if (KZSettingPages::isNetGreen())
        cell->setColours(QColor(5, 63, 64), QColor(232, 246, 247), QColor(202, 232, 234));
    else
        cell->setColours(QColor(51, 51, 51), Qt::white, QColor(244, 244, 244));
}
