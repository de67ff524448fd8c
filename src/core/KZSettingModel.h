#pragma once

#include <QString>

// The settings row.
struct KZSettingModel {
    QString userId;      // unset until read; never read back from the table
    qint64 theme = 0;    // 0 "Net_Green", 1 "White_Blue", 2 "White_Green"
    qint64 fontSize = 0; // 0 small, 1 normal, 2 large, 3 extra large
    qint64 gespwdFlag = 0;
    qint64 slientModeFlag = 0;
    qint64 notificationFlag = 0;
    qint64 soundFlag = 0;
    qint64 shakeFlag = 0;
    qint64 rockFlag = 0;
};
