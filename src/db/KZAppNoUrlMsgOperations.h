#pragma once

#include "KZAppMsgModel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// Notices of sub-apps without a page address, in T_DB_NOURL_MSG; the content
// is stored enciphered with the default key. Lists come in the order the
// notices were stored and hold only rows without an address.
class KZAppNoUrlMsgOperations {
public:
    static bool insetAppMsg(const QString &appId, const KZAppMsgModel &message);
    static QList<KZAppMsgModel> queryAppMsgWithoutUrl(const QString &appId);
    // The same rows with only messageId, timeStamp and content read (what the
    // message centre's list carries), each handed to `item` as it is read,
    // with no record made: the views hold only during the call.
    static bool
    eachAppMsgItem(const QString &appId,
                   const std::function<void(qint64 messageId, QStringView timeStamp, QStringView content)> &item);
    // One page of those rows read from the newest end: the newest `count`
    // whose messageId is below `before` (any, without it), handed in the
    // order they were stored, so a long list goes out a screen at a time.
    static bool
    eachAppMsgItemBefore(const QString &appId, qint64 count, std::optional<double> before,
                         const std::function<void(qint64 messageId, QStringView timeStamp, QStringView content)> &item);
    // The count of those rows and the characters of their stored time stamps
    // and (enciphered) contents, to size what is written from them.
    struct ItemsSize {
        qint64 count = 0;
        qint64 timeStampLength = 0;
        qint64 storedContentLength = 0;
    };
    static ItemsSize sizeAppMsgItems(const QString &appId);
    static QList<KZAppMsgModel> queryUnReadedMsgByAppId(const QString &appId);
    // The number of unread notices of every app that has some, in one query.
    static QHash<QString, qint64> countUnreadMsgByApp();
    static bool deleteMsgByMsgId(qint64 messageId);
    static bool deleteAppMsgByAppId(const QString &appId);
    static bool setMessageReaded(qint64 messageId);
};
