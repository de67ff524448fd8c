/*
 * Stores and reads text values by key in the shared key-value table through KZDBManager. Both
 * actions reject arguments that are not text with an error. Values are passed as bound parameters,
 * and only the table name goes into the SQL text.
 */
#include "KZCDVshareKeyValue.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"

#include <QJsonObject>

using KZDBTables::T_DB_SHAREKEYVALUE;

KZCDVshareKeyValue::KZCDVshareKeyValue(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("saveKeyValue"), [this](const PluginCommand &command) { saveKeyValue(command); });
    addAction(QStringLiteral("readKeyValue"), [this](const PluginCommand &command) { readKeyValue(command); });
}

void KZCDVshareKeyValue::saveKeyValue(const PluginCommand &command)
{
    const QJsonValue key = command.argumentAt(0);
    const QJsonValue value = command.argumentAt(1);
    if (!key.isString() || !value.isString()) {
        send(PluginResult::error(), command);
        return;
    }
    // Each save inserts a new row, and an insert that KZDBManager reports as failed gives an error
    // reply.
    const bool saved =
        KZDBManager::execute(QStringLiteral("INSERT INTO %1(shareKey,shareValue) VALUES (?,?)").arg(T_DB_SHAREKEYVALUE),
                             {key.toString(), value.toString()});
    if (!saved) {
        KZLOG_ERROR("insertDialog is Failed!!!");
        send(PluginResult::error(), command);
        return;
    }
    // The reply echoes the pair: key a with value b gives "(key:a,value:b)".
    send(PluginResult::ok(QJsonObject{
             {QStringLiteral("result"), QStringLiteral("(key:%1,value:%2)").arg(key.toString(), value.toString())}}),
         command);
}

void KZCDVshareKeyValue::readKeyValue(const PluginCommand &command)
{
    const QJsonValue key = command.argumentAt(0);
    if (!key.isString()) {
        send(PluginResult::error(), command);
        return;
    }
    // Rows come in insertion order and the last one is answered, so when several rows share a key
    // the newest value wins; a key with no row gives an error.
    const QList<SqlRow> rows = KZDBManager::query(
        QStringLiteral("SELECT shareValue FROM %1 WHERE shareKey = ? ORDER BY rowid").arg(T_DB_SHAREKEYVALUE),
        {key.toString()});
    if (rows.isEmpty()) {
        send(PluginResult::error(), command);
        return;
    }
    send(PluginResult::ok(QJsonObject{{QStringLiteral("value"), rows.last().text(QStringLiteral("shareValue"))}}),
         command);
}
