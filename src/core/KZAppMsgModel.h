#pragma once

#include <QString>

// One message of a sub-app, a row of T_DB_APP_MESSAGE or T_DB_NOURL_MSG
// (content deciphered). The app id is not part of the record.
struct KZAppMsgModel {
    QString userId;       // empty: for everybody; not kept for notices without a page
    qint64 messageId = 0; // assigned by the database
    QString timeStamp;    // local "yyyy-MM-dd HH:mm:ss"
    qint32 type = 0;      // 1 an ordinary message, 2 an update notice
    QString content;
    QString title;
    QString version;
    QString address; // page inside the sub-app; blank for notices without a page
    bool additionInfo = false;
    QString subtitle;
    bool isReaded = false; // kept for notices without a page only
    bool readFlag = false; // in memory only
};
