#pragma once

#include <QString>

// One system notice of T_DB_MESSAGE (content deciphered).
struct KZMsgModel {
    qint64 messageId = 0;   // assigned by the database
    QString timeStamp;      // local "yyyy-MM-dd HH:mm:ss" of the push
    qint64 noticeStyle = 0; // 2 a new version of the app itself, 4 a sub-app taken off line
    QString content;
    QString title;
    QString version;
    QString address;
    bool readFlag = false;
    bool additionInfo = false;
    qint64 readCount = 0;
};
