#include "CDVDataBase.h"

#include "AppPaths.h"
#include "DispatchQueue.h"
#include "JsonText.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "Logging.h"
#include "OutsideFiles.h"
#include "SqliteDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>

namespace {

QVariant boundValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return qint64(value.toBool() ? 1 : 0);
    case QJsonValue::Double: {
        const double number = value.toDouble();
        const auto whole = qint64(number);
        return double(whole) == number ? QVariant(whole) : QVariant(number);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QVariant();
    }
}

// UTF-8 bytes of a text: what it weighs crossing to the page.
qsizetype utf8Bytes(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : (u < 0x800 || c.isSurrogate()) ? 2 : 3;
    }
    return bytes;
}

// A value as QJsonDocument's compact form writes it.
void appendValue(QString &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        out += QString::number(value.toLongLong());
        return;
    case QMetaType::Double: {
        const double number = value.toDouble();
        out +=
            qIsFinite(number) ? QString::number(number, 'g', QLocale::FloatingPointShortest) : QStringLiteral("null");
        return;
    }
    case QMetaType::QString:
        JsonText::appendString(out, value.toString());
        return;
    case QMetaType::QByteArray:
        JsonText::appendString(out, QString::fromUtf8(value.toByteArray()));
        return;
    default:
        out += QStringLiteral("null");
        return;
    }
}

// {"rows":[{column: value, ...}, ...]} with each row's columns in the order
// of their names, as a JSON object keeps them; false when it grows past the
// cap (the text is then cut short).
bool writeRows(QString &out, const QList<SqlRow> &rows)
{
    qsizetype bytes = out.size();
    out += u"{\"rows\":[";
    QStringList names;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QHash<QString, QVariant> values = rows.at(r).values();
        if (names.isEmpty()) {
            names = values.keys();
            std::sort(names.begin(), names.end());
        }
        const qsizetype from = out.size();
        out += r == 0 ? u"{" : u",{";
        for (qsizetype c = 0; c < names.size(); ++c) {
            if (c > 0)
                out += u',';
            JsonText::appendString(out, names.at(c));
            out += u':';
            appendValue(out, values.value(names.at(c)));
        }
        out += u'}';
        bytes += utf8Bytes(QStringView(out).mid(from));
        if (bytes > CDVDataBase::kAnswerBytes)
            return false;
    }
    out += u"]}";
    return true;
}

bool isBlank(const QJsonValue &value)
{
    return !value.isString() || value.toString().trimmed().isEmpty();
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 255 && name != QLatin1String(".") && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

// A database's name, not one the library gives a database's journal, log,
// shared memory or super-journal: a file of that name is read as one.
bool namesOnlyADatabase(const QString &name)
{
    return !OutsideFiles::isDerivedName(QFile::encodeName(name).toStdString());
}

const QString kSecondName = QStringLiteral("A file of this database has a second name, which could be another file's.");
const QString kNotItsOwn = QStringLiteral("The database cannot be opened as the web app's own file.");
const QString kHeld = QStringLiteral("A file of this database is held as another database's file.");

// What the page is told when the file checks refused a file of its
// database, for the reason they give; `otherwise` for none.
QString reasonOf(OutsideFiles::Refusal why, const QString &otherwise)
{
    switch (why) {
    case OutsideFiles::Refusal::SecondName:
        return kSecondName;
    case OutsideFiles::Refusal::Held:
        return kHeld;
    case OutsideFiles::Refusal::NotItsFile:
        return kNotItsOwn;
    case OutsideFiles::Refusal::Unwatched:
        return QStringLiteral("The database's files cannot be watched while they are checked: %1 is used up.")
            .arg(QString::fromUtf8(OutsideFiles::usedUpLimit()));
    case OutsideFiles::Refusal::None:
        break;
    }
    return otherwise;
}

} // namespace

// What the plug-in's thread uses. Its blocks hold it: when the page goes,
// the statement under way is interrupted and the thread ends, closing the
// file, on its own; the window's thread does not wait for it.
struct CDVDataBase::Store {
    SqliteDatabase db;
    std::shared_ptr<const Folder> openedFrom; // the folder db was opened from
    // No file of a page's may be this one.
    const QString programDatabase = KZDBManager::databasePath();
    std::atomic<bool> closing{false};
    // Held while an answer is posted to the plug-in, and while the plug-in
    // goes: none is posted to a plug-in that is gone.
    std::mutex answering;
};

CDVDataBase::CDVDataBase(CommandDelegate *commandDelegate)
    : HybridPlugin(commandDelegate), m_store(std::make_shared<Store>()),
      m_queue(std::make_unique<DispatchQueue>(QStringLiteral("CDVDataBase"), DispatchQueue::Ending::OnItsOwn))
{
    addAction(QStringLiteral("execSQL"), [this](const PluginCommand &command) { execSQL(command); });
    addAction(QStringLiteral("insertFromJs"), [this](const PluginCommand &command) { insertFromJs(command); });
    addAction(QStringLiteral("deleteFromJs"), [this](const PluginCommand &command) { deleteFromJs(command); });
    addAction(QStringLiteral("updateFromJs"), [this](const PluginCommand &command) { updateFromJs(command); });
    addAction(QStringLiteral("queryFromJs"), [this](const PluginCommand &command) { queryFromJs(command); });
    addAction(QStringLiteral("queryByTablesFromJs"),
              [this](const PluginCommand &command) { queryByTablesFromJs(command); });
    // Pages call these two; they do nothing and answer nothing.
    addAction(QStringLiteral("rowQueryFromJs"), [](const PluginCommand &) {});
    addAction(QStringLiteral("executeSQLFromJs"), [](const PluginCommand &) {});
}

QString CDVDataBase::quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {

// The app's folder, held: Documents as its path names it (its links are
// its own), the app's folder within it through no link (so a real folder
// directly inside it); -1 when there is none.
int holdAppFolder(const QString &appId)
{
    if (!KZFileManager::isValidFolderId(appId))
        return -1;
    const int documents =
        ::open(QFile::encodeName(AppPaths::documents()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (documents < 0)
        return -1;
    const int folder =
        OutsideFiles::openBeneath(documents, QFile::encodeName(appId).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(documents);
    return folder;
}

// The path the kernel gives a held folder (its links resolved, as the
// folder is now): asked of its descriptor, not resolved again. Empty when
// it has none, or is not the app's folder's name.
QString pathOfHeld(int folder, const QString &appId)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
    char buffer[PATH_MAX];
    const ssize_t got = ::readlink(self, buffer, sizeof buffer);
    if (got <= 0 || size_t(got) >= sizeof buffer || buffer[0] != '/')
        return {};
    const QString path = QFile::decodeName(QByteArray(buffer, int(got)));
    // A deleted folder's is marked " (deleted)".
    if (!path.endsWith(QLatin1Char('/') + appId))
        return {};
    return path;
}

// The checks of a database's name in its app's held folder, each asked of
// the folder's descriptor: a plain file or nothing (a link could lead
// anywhere, the program's own database included), of which neither the
// file nor its log, journal or shared memory has a second name (a hard
// link, which no check of the path tells apart: to another app's database,
// or the program's), and not the program's own database (by what its name
// gives). The path in the folder as `folderPath` names it; nullopt when
// refused (with `why`, told why when that is a file's second name).
std::optional<QString> nameIn(int folder, const QString &folderPath, const QString &name,
                              const QString &programDatabase, QString *why)
{
    const QByteArray leaf = QFile::encodeName(name);
    struct stat named {};
    const bool exists = ::fstatat(folder, leaf.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if ((!exists && errno != ENOENT) || (exists && !S_ISREG(named.st_mode)))
        return std::nullopt;
    bool secondName = exists && named.st_nlink > 1;
    for (const char *suffix : {"-wal", "-journal", "-shm"}) {
        struct stat derived {};
        secondName =
            secondName || (::fstatat(folder, (leaf + suffix).constData(), &derived, 0) == 0 && derived.st_nlink > 1);
    }
    if (secondName) {
        if (why)
            *why = kSecondName;
        return std::nullopt;
    }
    struct stat own {};
    if (exists && ::stat(QFile::encodeName(programDatabase).constData(), &own) == 0 && own.st_dev == named.st_dev &&
        own.st_ino == named.st_ino)
        return std::nullopt;
    return folderPath + QLatin1Char('/') + name;
}

} // namespace

std::optional<QString> CDVDataBase::databasePath(const QString &appId, const QString &name, QString *why)
{
    if (appId.isEmpty() || !isPlainFileName(name) || !namesOnlyADatabase(name))
        return std::nullopt;
    const int folder = holdAppFolder(appId);
    if (folder < 0)
        return std::nullopt;
    const QString folderPath = pathOfHeld(folder, appId);
    std::optional<QString> path;
    if (!folderPath.isEmpty())
        path = nameIn(folder, folderPath, name, KZDBManager::databasePath(), why);
    ::close(folder);
    return path;
}

namespace {

// Whether the folder (what its descriptor gives) is the app's installation:
// as this run noted it, or as the installer recorded it in an earlier run;
// never what is at the app's path when first asked.
bool isTheInstall(const QString &appId, const struct stat &folder)
{
    if (!KZFileManager::knowsInstall(appId))
        KZFileManager::noteRecordedInstall(appId, KZAppOperations::recordedInstall(appId));
    return KZFileManager::isInstall(appId, folder);
}

// Whether the held folder is still what its path names (no link, no
// folder moved in since), and the app's installation.
// `held`: what the held folder's descriptor gives, which cannot change.
bool isStillTheInstall(const QString &appId, const struct stat &held, const QString &path)
{
    struct stat named {};
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0 || !S_ISDIR(named.st_mode) ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return false;
    return isTheInstall(appId, held);
}

const QString kRemoved = QStringLiteral("The web app has been removed.");
const QString kUpdated = QStringLiteral("The web app's folder has changed (the app was updated); call again.");
const QString kNotInstalled = QStringLiteral("The web app's folder is not its installation.");

// Why the app's folder is not the one to use now.
QString whyNotTheInstall(const QString &appId)
{
    bool exists = false;
    const std::optional<QString> path = KZFileManager::getAppPathWithAppId(appId, &exists);
    if (path && !exists)
        return kRemoved;
    const int folder =
        path ? ::open(QFile::encodeName(*path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat status {};
    const bool installed = folder >= 0 && ::fstat(folder, &status) == 0 && isTheInstall(appId, status);
    if (folder >= 0)
        ::close(folder);
    return installed ? kUpdated : kNotInstalled;
}

} // namespace

std::optional<CDVDataBase::Resolved> CDVDataBase::pathOf(const QJsonValue &name)
{
    m_refusal.clear();
    // The folder held is let go of once it is no longer the app's
    // installation (the app was updated: the folder set aside, a new one
    // moved in): this call fails, and the next one takes the app's folder.
    if (m_folder.folder && !isStillTheInstall(m_folder.appId, m_folder.identity, m_folder.path)) {
        KZLOG_WARN("CDVDataBase: the app's folder was replaced; its database is opened again at the next call");
        m_refusal = whyNotTheInstall(m_folder.appId);
        m_folder = {};
        m_resolved = {};
        return std::nullopt;
    }
    if (name.isString()) {
        // The name of the latest call is resolved once (the path inside the
        // app's folder); its files are checked where they are opened, and
        // those open before each statement.
        const QString appId = webAppId();
        if (m_resolved.path.isEmpty() || m_resolved.appId != appId || m_resolved.name != name.toString()) {
            m_resolved = {};
            const QString text = name.toString();
            // The app's folder held first: the name's checks ask its
            // descriptor.
            const std::shared_ptr<const Folder> folder =
                appId.isEmpty() || !isPlainFileName(text) || !namesOnlyADatabase(text) ? nullptr : heldFolder(appId);
            if (folder) {
                if (const std::optional<QString> path =
                        nameIn(folder->fd, m_folder.path, text, m_store->programDatabase, &m_refusal))
                    m_resolved = {appId, text, *path, folder};
            }
        }
    }
    if (m_resolved.path.isEmpty() || !name.isString() || m_resolved.name != name.toString()) {
        KZLOG_WARN("CDVDataBase: refusing the database name (or no web app is open)");
        if (m_refusal.isEmpty())
            m_refusal = refusalOf(name);
        return std::nullopt;
    }
    m_dbPath = m_resolved.path;
    return m_resolved;
}

QString CDVDataBase::refusalOf(const QJsonValue &name) const
{
    const QString appId = webAppId();
    if (appId.isEmpty())
        return QStringLiteral("No web app is open.");
    bool exists = false;
    const std::optional<QString> folder = KZFileManager::getAppPathWithAppId(appId, &exists);
    if (folder && !exists)
        return kRemoved;
    // A link in the folder's place, which is never opened through.
    if (!folder && KZFileManager::isValidFolderId(appId))
        return kNotInstalled;
    if (!name.isString())
        return QStringLiteral("The database name is not a text.");
    return QStringLiteral("The database name is refused: it names no plain file of the web app's own.");
}

std::shared_ptr<const CDVDataBase::Folder> CDVDataBase::heldFolder(const QString &appId)
{
    // Held from the app's first call on: a folder put in its place later (a
    // link, or another app's renamed) is not where its files are.
    const QString documents = AppPaths::documents();
    if (m_folder.folder && m_folder.appId == appId && m_folder.documents == documents)
        return m_folder.folder;
    m_folder = {};
    const int folder = holdAppFolder(appId);
    if (folder < 0)
        return nullptr;
    auto held = std::make_shared<const Folder>(folder);
    const QString path = pathOfHeld(folder, appId);
    struct stat identity {};
    if (path.isEmpty() || ::fstat(folder, &identity) != 0)
        return nullptr;
    // Not whatever has the app's name now: its installation.
    if (!isTheInstall(appId, identity)) {
        KZLOG_WARN("CDVDataBase: the folder at the app's path is not its installation");
        m_refusal = kNotInstalled;
        return nullptr;
    }
    m_folder = {appId, documents, path, std::move(held), identity};
    return m_folder.folder;
}

namespace {

std::atomic<int> g_statementDeadlineMs{SqliteDatabase::Confinement::kDeadlineMs};

// The connection of the plug-in's thread, on the file of the latest call;
// true when it is open and confined. The files it has open are checked
// before each statement: while one has a second name (it could be another
// file's) no statement runs; one whose name gives another file now is
// opened again, through the checks. `openedFrom` is the held folder it was
// opened from.
bool openOn(SqliteDatabase &db, std::shared_ptr<const OutsideFiles::HeldFolder> &openedFrom, const QString &path,
            const std::shared_ptr<const OutsideFiles::HeldFolder> &folder, const QString &programDatabase)
{
    // The same name in another folder (the app's new one) is another file;
    // a folder held by the same holder is the same folder.
    if (db.isOpen() && db.path() == path && (openedFrom == folder || db.isFrom(folder->fd))) {
        if (db.isStillItsOwnFile())
            return true;
        if (OutsideFiles::lastRefusal() == OutsideFiles::Refusal::SecondName)
            return false;
    }
    db.close();
    openedFrom = folder;
    if (!db.openForOutside(path, programDatabase, folder)) {
        KZLOG_ERROR("CDVDataBase: cannot open the database: {}", db.lastError());
        return false;
    }
    SqliteDatabase::Confinement layers;
    layers.deadlineMs = g_statementDeadlineMs.load();
    if (!db.confineToOwnFile(layers)) {
        KZLOG_ERROR("CDVDataBase: the database could not be confined");
        db.close();
        return false;
    }
    return true;
}

} // namespace

int CDVDataBase::statementDeadlineMs()
{
    return g_statementDeadlineMs.load();
}

void CDVDataBase::setStatementDeadlineMs(int milliseconds)
{
    g_statementDeadlineMs = milliseconds;
}

std::optional<QList<SqlRow>> CDVDataBase::runHere(const QString &name, const QString &sql)
{
    const std::optional<Resolved> file = pathOf(QJsonValue(name));
    if (!file || !openOn(m_store->db, m_store->openedFrom, file->path, file->folder, m_store->programDatabase))
        return std::nullopt;
    return m_store->db.query(sql);
}

void CDVDataBase::letGoHere()
{
    m_store->db.close();
    m_store->openedFrom.reset();
    m_resolved = {};
    m_folder = {};
}

CDVDataBase::~CDVDataBase()
{
    {
        const std::lock_guard<std::mutex> hold(m_store->answering);
        m_store->closing = true;
    }
    // The statement under way ends at its next step; those waiting are dropped.
    m_store->db.abandon();
    // The last block lets go of the file, on the plug-in's thread.
    m_queue->async([store = std::move(m_store)] {});
    m_queue.reset();
}

void CDVDataBase::fail(const PluginCommand &command)
{
    run(command, Answer::Done, nullptr);
}

void CDVDataBase::run(const PluginCommand &command, Answer answer, std::function<Statement()> make)
{
    const std::optional<Resolved> file = make ? pathOf(command.argumentAt(0)) : std::nullopt;
    // An answer to arguments that make no statement says nothing.
    const QString refused = file || !make ? QString() : m_refusal;
    // The folder is held until the block has run.
    const std::optional<QString> path = file ? std::optional<QString>(file->path) : std::nullopt;
    std::shared_ptr<const Folder> folder = file ? file->folder : nullptr;
    // An answer posted to the plug-in goes with it when it is deleted; none
    // is posted once it is going (Store::answering).
    CDVDataBase *self = this;
    // Only the callback id goes back: the arguments are let go of here.
    const PluginCommand answerTo(command.callbackId(), command.service(), command.action(), {});
    m_queue->async([self, store = m_store, answerTo, answer, make = std::move(make), path, folder, refused]() mutable {
        if (store->closing)
            return;
        std::optional<QList<SqlRow>> rows;
        QString refusal = refused;
        // A file the checks refuse says why.
        OutsideFiles::takeRefusal();
        const bool opened = path && openOn(store->db, store->openedFrom, *path, folder, store->programDatabase);
        if (path && !opened)
            refusal = reasonOf(OutsideFiles::takeRefusal(), kNotItsOwn);
        if (opened) {
            SqliteDatabase &db = store->db;
            const Statement statement = make();
            make = nullptr;
            OutsideFiles::takeRefusal();
            if (statement.parameters.typeId() == QMetaType::QVariantMap)
                rows = db.queryNamed(statement.sql, statement.parameters.toMap());
            else
                rows = db.query(statement.sql, statement.parameters.toList());
            if (!rows) {
                KZLOG_WARN("CDVDataBase: {}", db.lastError());
                refusal = db.lastRefusal();
                if (refusal.isEmpty())
                    refusal = reasonOf(OutsideFiles::takeRefusal(), QString());
            }
        }
        if (answer == Answer::ExecFailure && !rows)
            KZLOG_ERROR("_______  CDVDataBase  execSQL is Failed !");
        // A refused statement tells the page why; any other failure says nothing.
        PluginResult result = refusal.isEmpty() ? PluginResult::error() : PluginResult::error(refusal);
        if (rows && (answer == Answer::Done || answer == Answer::ExecFailure)) {
            result = PluginResult::ok();
        } else if (rows) {
            bool fits = true;
            PluginResult written = PluginResult::okWithMessageWrittenBy(
                [&](QString &out) { fits = writeRows(out, *rows); }, answer == Answer::RowsKept);
            result = fits ? std::move(written)
                          : PluginResult::error(QStringLiteral("An answer this large is not allowed in a web app's "
                                                               "database."));
        }
        rows.reset();
        const std::lock_guard<std::mutex> hold(store->answering);
        if (store->closing)
            return;
        // Queued for the window's thread in the order the answers were made.
        QMetaObject::invokeMethod(
            self, [self, answerTo, result] { self->send(result, answerTo); }, Qt::QueuedConnection);
    });
}

void CDVDataBase::execSQL(const PluginCommand &command)
{
    const QJsonValue statement = command.argumentAt(1);
    if (!statement.isString()) {
        KZLOG_ERROR("_______  CDVDataBase  execSQL is Failed !");
        fail(command);
        return;
    }
    run(command, Answer::ExecFailure, [command] { return Statement{command.textAt(1), QVariantList()}; });
}

void CDVDataBase::insertFromJs(const PluginCommand &command)
{
    const QJsonValue rest = command.argumentAt(1);
    const QJsonValue values = command.argumentAt(2);
    if (!rest.isString() || !values.isObject() || values.toObject().isEmpty()) {
        fail(command);
        return;
    }
    run(command, Answer::Done, [command] {
        QVariantMap parameters;
        const QJsonObject object = command.argumentAt(2).toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            parameters.insert(it.key(), boundValue(it.value()));
        return Statement{QStringLiteral("INSERT INTO ") + command.textAt(1), parameters};
    });
}

namespace {

QVariantList boundValues(const QJsonArray &values)
{
    QVariantList parameters;
    parameters.reserve(values.size());
    for (const QJsonValue &value : values)
        parameters.append(boundValue(value));
    return parameters;
}

} // namespace

void CDVDataBase::deleteFromJs(const PluginCommand &command)
{
    const QJsonValue table = command.argumentAt(1);
    const QJsonValue condition = command.argumentAt(2);
    const QJsonValue values = command.argumentAt(3);
    if (!table.isString() || !condition.isString() || !values.isArray() || values.toArray().isEmpty()) {
        fail(command);
        return;
    }
    run(command, Answer::Done, [command] {
        const QString sql =
            QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedIdentifier(command.textAt(1)), command.textAt(2));
        return Statement{sql, boundValues(command.argumentAt(3).toArray())};
    });
}

void CDVDataBase::updateFromJs(const PluginCommand &command)
{
    const QJsonValue table = command.argumentAt(1);
    const QJsonValue changes = command.argumentAt(2);
    const QJsonValue condition = command.count() >= 4 ? command.argumentAt(3) : QJsonValue();
    const QJsonValue conditionValues = command.count() >= 5 ? command.argumentAt(4) : QJsonValue();
    if (!table.isString() || !changes.isObject() || changes.toObject().isEmpty() ||
        !(conditionValues.isArray() || conditionValues.isNull() || conditionValues.isUndefined()) ||
        !(condition.isString() || condition.isNull() || condition.isUndefined())) {
        fail(command);
        return;
    }
    run(command, Answer::Done, [command] {
        const QJsonValue condition = command.count() >= 4 ? command.argumentAt(3) : QJsonValue();
        QStringList assignments;
        QJsonArray values;
        const QJsonObject columns = command.argumentAt(2).toObject();
        for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) {
            assignments.append(quotedIdentifier(it.key()) + QStringLiteral(" = ?"));
            // The page's values were always written as texts.
            values.append(it.value().isString() ? it.value() : QJsonValue(boundValue(it.value()).toString()));
        }
        QString sql =
            QStringLiteral("UPDATE %1 SET %2").arg(quotedIdentifier(command.textAt(1)), assignments.join(u','));
        if (!isBlank(condition)) {
            sql += QStringLiteral(" WHERE ") + condition.toString();
            const QJsonValue conditionValues = command.count() >= 5 ? command.argumentAt(4) : QJsonValue();
            for (const QJsonValue &value : conditionValues.toArray())
                values.append(value);
        }
        return Statement{sql, boundValues(values)};
    });
}

void CDVDataBase::queryFromJs(const PluginCommand &command)
{
    const QJsonValue table = command.argumentAt(1);
    const QJsonValue columns = command.count() >= 3 ? command.argumentAt(2) : QJsonValue();
    const QJsonValue condition = command.count() >= 4 ? command.argumentAt(3) : QJsonValue();
    const QJsonValue values = command.count() >= 5 ? command.argumentAt(4) : QJsonValue();
    if (!table.isString() || !(columns.isArray() || columns.isNull()) ||
        !(condition.isString() || condition.isNull()) || !(values.isArray() || values.isNull())) {
        fail(command);
        return;
    }
    for (const QJsonValue &column : columns.toArray()) {
        if (!column.isString()) {
            fail(command);
            return;
        }
    }
    run(command, Answer::RowsKept, [command] {
        QStringList names;
        for (const QJsonValue &column : command.argumentAt(2).toArray())
            names.append(quotedIdentifier(column.toString()));
        QString sql =
            QStringLiteral("SELECT %1 FROM %2")
                .arg(names.isEmpty() ? QStringLiteral("*") : names.join(u','), quotedIdentifier(command.textAt(1)));
        const QJsonValue condition = command.count() >= 4 ? command.argumentAt(3) : QJsonValue();
        const QJsonValue values = command.count() >= 5 ? command.argumentAt(4) : QJsonValue();
        QJsonArray bound;
        if (!isBlank(condition) && values.isArray()) {
            sql += QStringLiteral(" WHERE ") + condition.toString();
            bound = values.toArray();
        }
        return Statement{sql, boundValues(bound)};
    });
}

void CDVDataBase::queryByTablesFromJs(const PluginCommand &command)
{
    const QJsonValue query = command.argumentAt(1);
    if (!query.isString()) {
        fail(command);
        return;
    }
    run(command, Answer::Rows, [command] { return Statement{command.textAt(1), QVariantList()}; });
}
