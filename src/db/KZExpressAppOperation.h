#pragma once

#include "KZExpressAppModel.h"

#include <QList>
#include <QString>

// The quick-launch strips in T_DB_EXPRESS_APP, one per user id ("guest" while
// nobody is logged in). A strip reads back in the order it was stored.
class KZExpressAppOperation {
public:
    static bool isExpressAppExist(const QString &appId, const QString &userId);
    static bool insertExpressAppInfo(const KZExpressAppModel &model);
    // False, and nothing deleted, when either id is blank.
    static bool deleteExpressAppInfoByAppId(const QString &appId, const QString &userId);
    // False, and nothing deleted, for a blank user id.
    static bool deleteAllExpressAppInfoByUser(const QString &userId);
    // Replaces the user's strip by the entries, in their order, stored under
    // that user id; all or nothing. False for a blank user id.
    static bool replaceAllExpressAppInfoByUser(const QString &userId, const QList<KZExpressAppModel> &apps);
    static QList<KZExpressAppModel> queryAllExpressAppInfoByUser(const QString &userId);
    // The last matching entry, or a new record (appId unset) when none.
    static KZExpressAppModel queryExpressAppInfoByAppId(const QString &appId, const QString &userId);
    static bool updateExpressAppState(qint32 state, const QString &appId, const QString &userId);
};
