#pragma once

#include "KZAppMsgModel.h"

#include <QHash>
#include <QList>
#include <QString>

// Notices of sub-apps without a page address, in T_DB_NOURL_MSG; the content
// is stored enciphered with the default key. Lists come in the order the
// notices were stored and hold only rows without an address.
class KZAppNoUrlMsgOperations {
public:
    static bool insetAppMsg(const QString &appId, const KZAppMsgModel &message);
    static QList<KZAppMsgModel> queryAppMsgWithoutUrl(const QString &appId);
    // The same rows with only messageId, timeStamp and content read: what the
    // message centre's list carries.
    static QList<KZAppMsgModel> queryAppMsgItems(const QString &appId);
    static QList<KZAppMsgModel> queryUnReadedMsgByAppId(const QString &appId);
    // The number of unread notices of every app that has some, in one query.
    static QHash<QString, qint64> countUnreadMsgByApp();
    static bool deleteMsgByMsgId(qint64 messageId);
    static bool deleteAppMsgByAppId(const QString &appId);
    static bool setMessageReaded(qint64 messageId);
};
