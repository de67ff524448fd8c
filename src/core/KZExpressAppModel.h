#pragma once

#include <QString>

// One entry of a user's quick-launch strip.
struct KZExpressAppModel {
    QString userId; // the user's nameCode, or "guest"
    QString appId;
    QString appName;
    quint64 expressAppType = 0; // the desktop answer's "type"; 1 for entries made on the device
    QString appIconUrl;
    bool isThirdApp = false; // a native app of another maker, opened by its link
    QString thirdAppLink;
    QString appCode;
    qint32 state = 0; // KZAppState
};
