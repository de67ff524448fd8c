#pragma once

#include <QString>

// The gesture lock's lock-out row (texts deciphered).
struct KZGespwdModel {
    QString gespwd;
    QString tmpGespwd;
    QString startTime;     // "yyyy-MM-dd HH:mm:ss" local time of the running lock-out
    quint64 unlockNum = 0; // failed series since the last unlock
    quint64 isWait = 0;    // 1 while a lock-out countdown runs
    quint64 isLock = 0;
};
