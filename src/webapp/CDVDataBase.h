#pragma once

#include "HybridPlugin.h"

#include <QJsonArray>
#include <QString>

#include <memory>
#include <optional>

class KZDBQueue;
class SqliteDatabase;

// SQLite databases of the open web app, files in its install folder named by
// the page. Statements come from the page, so each file is opened confined
// (SqliteDatabase::Confinement: only what storage needs, within sizes and a
// deadline; a refused statement answers ERROR with the reason), and names
// are plain file names that stay inside the folder: a web app can reach
// neither the program's database nor another app's. Values are bound; table
// and column names the plug-in writes are quoted identifiers.
class CDVDataBase : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVDataBase(CommandDelegate *commandDelegate);
    ~CDVDataBase() override;

    void execSQL(const PluginCommand &command);
    void insertFromJs(const PluginCommand &command);
    void deleteFromJs(const PluginCommand &command);
    void updateFromJs(const PluginCommand &command);
    void queryFromJs(const PluginCommand &command);
    void queryByTablesFromJs(const PluginCommand &command);

    // The file for a database name in the app's folder; nullopt without an
    // installed app of that id or when the name is not a plain file name there.
    static std::optional<QString> databasePath(const QString &appId, const QString &name);
    // "name" with inner quotes doubled.
    static QString quotedIdentifier(const QString &name);

    QString dbPath() const { return m_dbPath; }

private:
    // The queue of the named file, made anew when the file changes; null
    // (after logging why) when the name is refused.
    KZDBQueue *getPluginDBQueue(const QJsonValue &name);
    // Runs one statement on the queue of argument 0; nullopt on any failure.
    std::optional<QJsonArray> run(const PluginCommand &command, const QString &sql, const QJsonArray &values);
    std::optional<QJsonArray> runNamed(const PluginCommand &command, const QString &sql, const QJsonObject &values);
    void answer(const PluginCommand &command, bool ok);

    std::unique_ptr<KZDBQueue> m_dbQueue;
    QString m_dbPath;
    QString m_refusal; // why the last statement was refused, for its answer
};
