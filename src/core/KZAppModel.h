#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Install state of a sub-app.
enum KZAppState : qint32 {
    KZAppStateNotInstalled = 0,
    KZAppStateDownloading = 1, // downloading or installing
    KZAppStateInstalled = 2,
    KZAppStateUpdatable = 3, // installed, a newer version is announced
};

// One sub-app: the catalogue entry and its state on this device.
struct KZAppModel {
    QString appId;
    QString appName; // "webview" marks the app behind the portal's web main page
    QString appIcon = QStringLiteral("");
    QString company; // from the platform's answers only; not stored
    qint32 category = 0;
    QString appDescription = QStringLiteral("");
    QString version;
    qint32 state = KZAppStateNotInstalled;
    QString apphash; // MD5 of the package, hexadecimal
    qint64 isCollect = 0;
    qint64 unreadMsgNum = 0;
    QString lastNotify = QStringLiteral("");
    QString lastNotifyTime = QStringLiteral(""); // empty: no notice
    qint32 topState = 0;                         // favourites: 2 first, 1 next, 0 not pinned
    bool isLinkWithShake = false;
    bool isHasUpdateMsg = false;
    bool isNeedLogin = false;
    std::optional<QStringList> summaryArr; // introduction paragraphs; not stored
    QString createTime;                    // "yyyy-MM-dd HH:mm:ss" of the install
    QString downloadUrl = QStringLiteral("");
    qint64 fileSize = 0;
    qint32 appUserType = 0;
    bool isForceUpdate = false;
    QString newerVersion;    // not stored
    quint64 isVq = 0;        // non-zero: served by the head-office node
    qint32 isDefaultApp = 0; // 0 installed by the user, 1 platform default, 2 synchronised
    bool isThirdApp = false; // a native app of another maker
    QString thirdAppLink;
    QString appCode;
    // Only the id, version, state and update flag were read; not stored.
    bool isPartial = false;
};

// What a tile of the app grid shows of one app: a compact record, so that a
// grid of thousands of apps reads and keeps no full rows.
struct KZAppTile {
    QString appId;
    QString appName;
    QString appIcon;
    qint32 state = KZAppStateNotInstalled;
    qint32 isDefaultApp = 0;
    bool isHasUpdateMsg = false;
};
// Strings only: moved as bytes when a long list grows.
Q_DECLARE_TYPEINFO(KZAppTile, Q_RELOCATABLE_TYPE);
