#pragma once

#include "HybridPlugin.h"

#include <QJsonArray>
#include <QString>
#include <QVariant>

#include <sys/stat.h>

#include <functional>

#include <memory>
#include <optional>

// SQLite databases of the open web app, files in its install folder named by
// the page. Statements come from the page, so each file is opened confined
// (SqliteDatabase::Confinement: only what storage needs, within sizes and a
// deadline; a refused statement answers ERROR with the reason), and names
// are plain file names that stay inside the folder: a web app can reach
// neither the program's database nor another app's. Values are bound; table
// and column names the plug-in writes are quoted identifiers.
//
// Statements run on the plug-in's own thread, one at a time in the page's
// order, never on the window's: each answer, its JSON text written and its
// size checked there too, reaches the page later than the call, in the
// order of the calls. The page's going ends the statement under way and
// drops the ones waiting, without waiting for them: the thread ends on its
// own.
class DispatchQueue;
class SqlRow;
namespace OutsideFiles {
struct HeldFolder;
}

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
    // installed app of that id or when the name is not a plain file name there
    // (with `why`, told why when that is a file's second name).
    static std::optional<QString> databasePath(const QString &appId, const QString &name, QString *why = nullptr);
    // "name" with inner quotes doubled.
    static QString quotedIdentifier(const QString &name);

    // The largest answer, in bytes of its JSON text as UTF-8: what crosses
    // to the page. Beyond it the call answers ERROR with the reason.
    static constexpr qsizetype kAnswerBytes = 32 * 1024 * 1024;

    // How long a statement of the plug-in's connections may run (the
    // confinement's deadline); a test of another limit moves it out of reach.
    static int statementDeadlineMs();
    static void setStatementDeadlineMs(int milliseconds);

    // The file of the latest call with a good name.
    QString dbPath() const { return m_dbPath; }

    // One call's steps on this thread, as the plug-in's thread takes them
    // for a statement on the file `name`: the look at the app's folder held
    // (still its installation), the name's resolve and the folder's hold
    // (on the first call, or another name), the open and confinement (or
    // the look at the files the connection has open), the statement. What a
    // benchmark times; never beside calls made through handle().
    std::optional<QList<SqlRow>> runHere(const QString &name, const QString &sql);
    // Lets go of the connection, the name and the folder, as a page's going
    // does: the next call is a new page's first.
    void letGoHere();

private:
    struct Store;
    using Folder = OutsideFiles::HeldFolder;
    // What a call asks of its file.
    enum class Answer {
        Done,        // OK or ERROR
        Rows,        // OK with {"rows"}
        RowsKept,    // the same, keeping the callback
        ExecFailure, // like Done, logging the failure
    };
    // The file of the latest good name, for the app that called, and its
    // folder, held: its files are reached from it, through no link.
    struct Resolved {
        QString appId;
        QString name;
        QString path;
        std::shared_ptr<const Folder> folder;
    };
    // The file of argument 0; nullopt (after logging why) when refused.
    std::optional<Resolved> pathOf(const QJsonValue &name);
    // Why a name that did not resolve is refused, in words for the page.
    QString refusalOf(const QJsonValue &name) const;
    // The app's folder, held (kept from an earlier call while it is the
    // app's installation); null when it cannot be opened or is not that.
    std::shared_ptr<const Folder> heldFolder(const QString &appId);
    // A statement and its values (a list, or a map of names).
    struct Statement {
        QString sql;
        QVariant parameters;
    };
    // Queues the statement on the plug-in's thread; its answer follows. It is
    // made there from the call's arguments, so that a long one is not copied
    // on the window's thread.
    void run(const PluginCommand &command, Answer answer, std::function<Statement()> make);
    // Answers ERROR without a message, after the answers before it.
    void fail(const PluginCommand &command);

    Resolved m_resolved;
    struct {
        QString appId;
        QString documents; // the Documents path it was held in
        QString path;      // as the kernel named it when held
        std::shared_ptr<const Folder> folder;
        struct stat identity; // what folder gives
    } m_folder;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<DispatchQueue> m_queue;
    QString m_dbPath;
    // Why the latest call's file was refused, in words for the page; empty
    // for none told.
    QString m_refusal;
};
