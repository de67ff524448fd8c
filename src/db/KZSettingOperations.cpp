/*
 * Creates, reads and updates settings rows in T_DB_SHELLCONFIG through KZDBManager. Each updater
 * is a one-line call into updateColumn, which names its column in the SQL text and binds only the
 * value. Failures are logged with a fixed text and are not returned.
 */
#include "KZSettingOperations.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"

using KZDBTables::T_DB_SHELLCONFIG;

namespace {

// The column name is spliced in through arg, so only the fixed names below are passed. With no
// WHERE clause every row gets the value, and a failure is only logged.
void updateColumn(const char *column, qint64 value, const char *failureText)
{
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ?").arg(T_DB_SHELLCONFIG, column);
    if (!KZDBManager::execute(sql, {value}))
        KZLOG_ERROR("{}", failureText);
}

} // namespace

void KZSettingOperations::insetOriginSettingDBData(const QString &userId)
{
    const QString sql = QStringLiteral("INSERT INTO %1 (userId,theme,fontSize,gespwdFlag,slientModeFlag,"
                                       "notificationFlag,soundFlag,shakeFlag,rockFlag) VALUES (?,?,?,?,?,?,?,?,?)")
                            .arg(T_DB_SHELLCONFIG);
    // The defaults are bound in column order: theme 1, fontSize 0, gespwdFlag 0, slientModeFlag 0,
    // notificationFlag 1, soundFlag 1, shakeFlag 1, rockFlag 0. Nothing stops a second insert, so
    // two calls leave two rows.
    if (!KZDBManager::execute(sql, {userId, 1, 0, 0, 0, 1, 1, 1, 0}))
        KZLOG_ERROR("insetOriginSettingDBData is Failed!!!");
}

QList<KZSettingModel> KZSettingOperations::querySettingDBData()
{
    QList<KZSettingModel> settings;
    // One model per row in rowid order; userId is not read back.
    const auto rows = KZDBManager::query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(T_DB_SHELLCONFIG));
    for (const SqlRow &row : rows) {
        KZSettingModel model;
        model.theme = row.integer(QStringLiteral("theme"));
        model.fontSize = row.integer(QStringLiteral("fontSize"));
        model.gespwdFlag = row.integer(QStringLiteral("gespwdFlag"));
        model.slientModeFlag = row.integer(QStringLiteral("slientModeFlag"));
        model.notificationFlag = row.integer(QStringLiteral("notificationFlag"));
        model.soundFlag = row.integer(QStringLiteral("soundFlag"));
        model.shakeFlag = row.integer(QStringLiteral("shakeFlag"));
        model.rockFlag = row.integer(QStringLiteral("rockFlag"));
        settings.append(model);
    }
    return settings;
}

// The updaters differ only in column name and log text.
void KZSettingOperations::updataSettingDBThemeStyle(qint64 value)
{
    updateColumn("theme", value, "updata SettingDB ThemeStyle is Failed!!!");
}

void KZSettingOperations::updataSettingDBFontSize(qint64 value)
{
    updateColumn("fontSize", value, "updata SettingDB fontSize is Failed!!!");
}

void KZSettingOperations::updataSettingDBGespwdFlag(qint64 value)
{
    updateColumn("gespwdFlag", value, "updata SettingDB gespwdFlag is Failed!!!");
}

void KZSettingOperations::updataSettingDBSlientModeFlag(qint64 value)
{
    updateColumn("slientModeFlag", value, "updata SettingDB slientModeFlag is Failed!!!");
}

void KZSettingOperations::updataSettingDBNotificationFlag(qint64 value)
{
    updateColumn("notificationFlag", value, "updata SettingDB notificationFlag is Failed!!!");
}

void KZSettingOperations::updataSettingDBSoundFlag(qint64 value)
{
    updateColumn("soundFlag", value, "updata SettingDB soundFlag is Failed!!!");
}

void KZSettingOperations::updataSettingDBShakeFlag(qint64 value)
{
    updateColumn("shakeFlag", value, "updata SettingDB shakeFlag is Failed!!!");
}

void KZSettingOperations::updataSettingDBRockFlag(qint64 value)
{
    updateColumn("rockFlag", value, "updata SettingDB rockFlag is Failed!!!");
}
