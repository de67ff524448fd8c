#pragma once

#include "KZAppMsgModel.h"

#include <QList>
#include <QString>

// Messages of sub-apps that carry a page address, in T_DB_APP_MESSAGE; the
// content is stored enciphered with the default key. Lists come in the order
// the messages were stored.
class KZAppMsgOperation {
public:
    static bool insetAppMsg(const QString &appId, const KZAppMsgModel &message);
    // The app's messages for the user and for everybody (empty userId) that
    // have a page address.
    static QList<KZAppMsgModel> queryAllAppMsg(const QString &appId, const QString &userId);
    // How many of those there are, and how many are not opened yet, counted by
    // the database.
    static qint64 countAppMsg(const QString &appId, const QString &userId);
    static qint64 countUnreadAppMsg(const QString &appId, const QString &userId);
    // `limit` of those from position `offset` on, in the same order.
    static QList<KZAppMsgModel> queryAppMsgPage(const QString &appId, const QString &userId, qint64 offset,
                                                qint64 limit);
    static bool deleteAppMsg(const QString &appId, qint64 messageId);
    // Marks a message opened: its additionInfo flag becomes 1.
    static bool setAppMsgReaded(const QString &appId, qint64 messageId);
    // Does nothing for a blank app id.
    static void deleteAppAllMsgs(const QString &appId);
};
