/*
 * Gives database tests a fresh app home whose database is set up before each test and closed after
 * it. Static helpers run SQL and read back row counts, column lists, table names and stored
 * versions through KZDBManager's query calls.
 */
#pragma once

#include "KZDBManager.h"
#include "TestKit.h"

#include <QStringList>

// A fresh app home with a new database made the way start-up makes it.
class DBTest : public FreshHomeTest {
protected:
    void SetUp() override { KZDBManager::initDBSettings(); }
    // Closed after each test so the next test's fresh home opens its own database.
    void TearDown() override { KZDBManager::closeDB(); }

    // Runs SQL straight on the queue's connection.
    static bool sql(const QString &statement, const QVariantList &values = {})
    {
        return KZDBManager::execute(statement, values);
    }
    static qint64 count(const QString &table)
    {
        const auto rows = KZDBManager::query(QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(table));
        // COUNT(*) yields one row, so -1 marks an empty result, apart from 0 for an empty table.
        return rows.isEmpty() ? -1 : rows.first().integer(QStringLiteral("n"));
    }
    // "name type" of every column, in order.
    static QStringList columns(const QString &table)
    {
        QStringList list;
        // Types are lowered so "TEXT" and "text" compare alike, e.g. "userId text".
        for (const SqlRow &row : KZDBManager::query(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            list << row.text(QStringLiteral("name")) + QLatin1Char(' ') + row.text(QStringLiteral("type")).toLower();
        return list;
    }
    static QStringList tables()
    {
        QStringList list;
        // Underscores are escaped so only names starting literally with "T_DB_" match; unescaped,
        // "TXDBY" would too.
        for (const SqlRow &row : KZDBManager::query(
                 QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'T\\_DB\\_%' "
                                "ESCAPE '\\' ORDER BY name")))
            list << row.text(QStringLiteral("name"));
        return list;
    }
    static QStringList versions()
    {
        QStringList list;
        for (const SqlRow &row : KZDBManager::query(QStringLiteral("SELECT * FROM T_DB_VERSION ORDER BY VersionID")))
            list << row.text(QStringLiteral("VersionValue"));
        return list;
    }
};
