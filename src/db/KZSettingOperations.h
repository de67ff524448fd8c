#pragma once

#include "KZSettingModel.h"

#include <QList>
#include <QString>

// The settings row in T_DB_SHELLCONFIG. Updates have no WHERE clause: the
// value goes to every row.
class KZSettingOperations {
public:
    static void insetOriginSettingDBData(const QString &userId);
    static QList<KZSettingModel> querySettingDBData();

    static void updataSettingDBThemeStyle(qint64 value);
    static void updataSettingDBFontSize(qint64 value);
    static void updataSettingDBGespwdFlag(qint64 value);
    static void updataSettingDBSlientModeFlag(qint64 value);
    static void updataSettingDBNotificationFlag(qint64 value);
    static void updataSettingDBSoundFlag(qint64 value);
    static void updataSettingDBShakeFlag(qint64 value);
    static void updataSettingDBRockFlag(qint64 value);
};
