/*
 * Keeps one node record in each of two tables, the current node and the QN node, through two
 * helpers that take the table name. storeNode empties the table and inserts the record in one
 * transaction; readNode reads the rows in rowid order and keeps the last one's values.
 * needSafeConnect is stored as 1 or 0, and the port read back is masked to 16 bits.
 */
#include "KZServerCodeOperations.h"

#include "KZDBManager.h"
#include "KZDBTables.h"

namespace {

// The table name goes into the SQL text through arg, so only the KZDBTables constants passed below
// may reach it.
bool storeNode(const char *table, const KZNodeDirectoryModel &node)
{
    const QString insert =
        QStringLiteral("INSERT INTO %1 (comId, comCode, comName, proCode, zurOdirUrl, downloadUrl, uploadUrl, "
                       "pushServerUrl, serverHostPort, ajaxUrl, shareUrl, portalType, portalAddress, isUseWebview, "
                       "useWebviewUrl, needSafeConnect, safeConnectAddress, safeConnectPort, appConnectAddress, "
                       "appConnectPort) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(table);
    // Bound in the same order as the twenty columns of the insert, so a field moved in one list
    // must move in the other; useWebview is written to column isUseWebview.
    const QVariantList values = {node.comId,
                                 node.comCode,
                                 node.comName,
                                 node.proCode,
                                 node.zurOdirUrl,
                                 node.downloadUrl,
                                 node.uploadUrl,
                                 node.pushServerUrl,
                                 node.serverHostPort,
                                 node.ajaxUrl,
                                 node.shareUrl,
                                 node.portalType,
                                 node.portalAddress,
                                 node.useWebview,
                                 node.useWebviewUrl,
                                 node.needSafeConnect ? 1 : 0,
                                 node.safeConnectAddress,
                                 node.safeConnectPort,
                                 node.appConnectAddress,
                                 node.appConnectPort};
    // The table holds one node: the old row goes in the same step as the new
    // one comes, whatever either comId is.
    return KZDBManager::transaction([&](SqliteDatabase &db) {
        // && stops at a failed DELETE, so the insert runs only on an emptied table, and a false
        // from either step makes the transaction fail.
        return db.execute(QStringLiteral("DELETE FROM %1").arg(table)) && db.execute(insert, values);
    });
}

// Returns a default-constructed record when the query yields no rows.
KZNodeDirectoryModel readNode(const char *table)
{
    KZNodeDirectoryModel node;
    const auto rows = KZDBManager::query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table));
    // Every row overwrites every field, so when there is more than one row the last one by rowid
    // wins.
    for (const SqlRow &row : rows) {
        node.comId = row.text(QStringLiteral("comId"));
        node.comCode = row.text(QStringLiteral("comCode"));
        node.comName = row.text(QStringLiteral("comName"));
        node.proCode = row.text(QStringLiteral("proCode"));
        node.zurOdirUrl = row.text(QStringLiteral("zurOdirUrl"));
        node.downloadUrl = row.text(QStringLiteral("downloadUrl"));
        node.uploadUrl = row.text(QStringLiteral("uploadUrl"));
        node.pushServerUrl = row.text(QStringLiteral("pushServerUrl"));
        // Only the low 16 bits are kept: a stored 65616 (65536 + 80) reads as 80.
        node.serverHostPort = quint16(row.integer(QStringLiteral("serverHostPort")) & 0xFFFF);
        node.ajaxUrl = row.text(QStringLiteral("ajaxUrl"));
        node.shareUrl = row.text(QStringLiteral("shareUrl"));
        node.portalType = qint32(row.integer(QStringLiteral("portalType")));
        node.portalAddress = row.text(QStringLiteral("portalAddress"));
        // Column isUseWebview is read into useWebview, matching the column storeNode writes it to.
        node.useWebview = qint32(row.integer(QStringLiteral("isUseWebview")));
        node.useWebviewUrl = row.text(QStringLiteral("useWebviewUrl"));
        node.needSafeConnect = row.flag(QStringLiteral("needSafeConnect"));
        node.safeConnectAddress = row.text(QStringLiteral("safeConnectAddress"));
        node.safeConnectPort = row.text(QStringLiteral("safeConnectPort"));
        node.appConnectAddress = row.text(QStringLiteral("appConnectAddress"));
        node.appConnectPort = row.text(QStringLiteral("appConnectPort"));
    }
    return node;
}

} // namespace

// Uses the same helper as insertServerCodeQN with a different table; each call replaces whatever
// row that table held.
bool KZServerCodeOperations::insertServerCode(const KZNodeDirectoryModel &node)
{
    return storeNode(KZDBTables::T_DB_SERVER_CODE, node);
}

bool KZServerCodeOperations::insertServerCodeQN(const KZNodeDirectoryModel &node)
{
    return storeNode(KZDBTables::T_DB_SERVER_CODE_QN, node);
}

KZNodeDirectoryModel KZServerCodeOperations::queryCurrentServerCode()
{
    return readNode(KZDBTables::T_DB_SERVER_CODE);
}

KZNodeDirectoryModel KZServerCodeOperations::queryQNServerCode()
{
    return readNode(KZDBTables::T_DB_SERVER_CODE_QN);
}
