#pragma once

#include "KZNodeDirectoryModel.h"
#include "KZSettingModel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class UserInfoModel;

// The state of the running app, shared by every page and service. Plain
// fields without a lock: written on the main thread (but timeOut, which the
// server-code countdown writes from a worker).
class GlobalData {
public:
    // One category of bound customer numbers.
    struct ConsNoGroup {
        QString accountName;
        QString accountType;
        QList<std::shared_ptr<UserInfoModel>> accountContent;
    };

    // Made on the first call (from any thread, exactly once).
    static GlobalData &shareInstance();
    // How often shareInstance() was reached off the main thread: workers get
    // copies instead (tests watch this).
    static int readsOffMainThread();

    // The URL scheme of a native sub-app: the partner table's entry for its
    // app code, else the app code itself.
    QString urlSchemeForAppCode(const QString &appCode) const;

    bool isLogin = false;
    QString token = QStringLiteral("");
    QString loginSucId = QStringLiteral("");
    QString nameCode = QStringLiteral("");
    QString deviceUUID = QStringLiteral("");
    QString deviceToken = QStringLiteral("");
    // Absent until the first account-list answer.
    std::optional<QList<ConsNoGroup>> consnoArr;
    QString publicUserId = QStringLiteral("");
    QString bindAccountType = QStringLiteral("");
    KZNodeDirectoryModel currentNode;
    KZNodeDirectoryModel qnServerCode;
    KZSettingModel settingModel; // fields change, the record stays
    std::atomic<qint32> timeOut = 3600;
    // App code of a partner app to its URL scheme; from the [partnerApps]
    // section of the configuration.
    QHash<QString, QString> urlSchemedict;
    QString dynamicMainPageId = QStringLiteral("");
    QString openAppId; // absent until a web app is opened
    bool isStartApp = false;
    bool isNeedLoginWhenOpen = false;
    bool isCanBackWeb = false;
    bool isFirstGoingApp = false;
    bool isLockScreen = false;
    bool isLockAccout = false;

    // Kept for the pages that write them; nothing reads them.
    float latitude = 0;
    float longitude = 0;
    bool isNeedSendLocation = false;
    bool isGoingApp = false;
    qint32 currentSafePort = 0;
    qint32 qnSafePort = 0;
    qint32 userType = 1000;
    qint32 currentLoginType = 0;
    QString openingAppId;
    QVariantMap msgCenterMessage;

private:
    GlobalData();
};
