#pragma once

#include "KZGespwdModel.h"

#include <QList>
#include <QString>

#include <optional>

// The gesture lock's lock-out row in T_DB_GESTURE. Its texts are stored
// enciphered with the default key. Updates go to every row; reads take the
// last row.
class KZGespwdOperations {
public:
    static bool insetGespwdDBData(const QString &userId);

    static std::optional<QString> queryStartTime();
    static quint64 queryUnlockNum();
    static quint64 queryIsWait();
    static quint64 queryIsLock();
    static std::optional<QList<KZGespwdModel>> queryGespwdDBData();

    static bool updateStartTime(const QString &startTime);
    static bool updateUnlockNum(qint64 value);
    static bool updateLockWait(quint64 value);
    static bool updateGespwd(const QString &gespwd);
    static bool updateTmpGespwd(const QString &tmpGespwd);
    static bool updateLockFlag(qint64 value);
};
