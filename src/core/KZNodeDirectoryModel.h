#pragma once

#include <QString>

// One server node: a province company's node or the head-office node.
struct KZNodeDirectoryModel {
    QString comId = QStringLiteral("");
    QString comCode = QStringLiteral(""); // "000000" marks the head-office node
    QString comName = QStringLiteral("");
    QString proCode = QStringLiteral("");
    QString zurOdirUrl = QStringLiteral(""); // platform service root; blank: no node known
    QString downloadUrl = QStringLiteral("");
    QString uploadUrl = QStringLiteral("");
    QString pushServerUrl; // unset until the directory gives one
    quint16 serverHostPort = 0;
    QString ajaxUrl = QStringLiteral("");
    QString shareUrl = QStringLiteral("");
    qint32 portalType = 0;
    QString portalAddress = QStringLiteral("");
    qint32 useWebview = 0;
    QString useWebviewUrl = QStringLiteral("");
    bool needSafeConnect = false;
    QString safeConnectAddress;
    QString safeConnectPort;
    QString appConnectAddress;
    QString appConnectPort;
};
