#include "CDVDataBase.h"

#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZDBQueue.h"
#include "KZFileManager.h"
#include "Logging.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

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

QJsonValue jsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
        return QJsonValue(value.toDouble());
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QByteArray:
        return QJsonValue(QString::fromUtf8(value.toByteArray()));
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

QJsonArray rowsOf(const QList<SqlRow> &rows)
{
    QJsonArray json;
    for (const SqlRow &row : rows) {
        QJsonObject object;
        const QHash<QString, QVariant> values = row.values();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            object.insert(it.key(), jsonValue(it.value()));
        json.append(object);
    }
    return json;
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

} // namespace

CDVDataBase::CDVDataBase(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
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

CDVDataBase::~CDVDataBase() = default;

QString CDVDataBase::quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::optional<QString> CDVDataBase::databasePath(const QString &appId, const QString &name)
{
    if (appId.isEmpty() || !isPlainFileName(name))
        return std::nullopt;
    bool exists = false;
    const std::optional<QString> folder = KZFileManager::getAppPathWithAppId(appId, &exists);
    if (!folder || !exists)
        return std::nullopt;
    const QString path = *folder + QLatin1Char('/') + name;
    const QFileInfo file(path);
    // A link could lead anywhere, the program's own database included.
    if (file.isSymLink() || (file.exists() && !file.isFile()) || !KZFileManager::isPathInside(path, *folder))
        return std::nullopt;
    const QString own = QFileInfo(KZDBManager::databasePath()).canonicalFilePath();
    if (!own.isEmpty() && file.canonicalFilePath() == own)
        return std::nullopt;
    return path;
}

KZDBQueue *CDVDataBase::getPluginDBQueue(const QJsonValue &name)
{
    const std::optional<QString> path = name.isString() ? databasePath(webAppId(), name.toString()) : std::nullopt;
    if (!path) {
        KZLOG_WARN("CDVDataBase: refusing the database name (or no web app is open)");
        return nullptr;
    }
    if (*path != m_dbPath || !m_dbQueue) {
        m_dbPath = *path;
        m_dbQueue = std::make_unique<KZDBQueue>(*path, [](SqliteDatabase &db) { return db.confineToOwnFile(); });
    }
    return m_dbQueue.get();
}

std::optional<QJsonArray> CDVDataBase::run(const PluginCommand &command, const QString &sql, const QJsonArray &values)
{
    m_refusal.clear();
    KZDBQueue *queue = getPluginDBQueue(command.argumentAt(0));
    if (!queue)
        return std::nullopt;
    QVariantList parameters;
    for (const QJsonValue &value : values)
        parameters.append(boundValue(value));
    std::optional<QJsonArray> rows;
    queue->inDatabase([&](SqliteDatabase &db) {
        if (const auto result = db.query(sql, parameters)) {
            rows = rowsOf(*result);
        } else {
            KZLOG_WARN("CDVDataBase: {}", db.lastError());
            m_refusal = db.lastRefusal();
        }
    });
    return rows;
}

std::optional<QJsonArray> CDVDataBase::runNamed(const PluginCommand &command, const QString &sql,
                                                const QJsonObject &values)
{
    m_refusal.clear();
    KZDBQueue *queue = getPluginDBQueue(command.argumentAt(0));
    if (!queue)
        return std::nullopt;
    QVariantMap parameters;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        parameters.insert(it.key(), boundValue(it.value()));
    std::optional<QJsonArray> rows;
    queue->inDatabase([&](SqliteDatabase &db) {
        if (const auto result = db.queryNamed(sql, parameters)) {
            rows = rowsOf(*result);
        } else {
            KZLOG_WARN("CDVDataBase: {}", db.lastError());
            m_refusal = db.lastRefusal();
        }
    });
    return rows;
}

void CDVDataBase::answer(const PluginCommand &command, bool ok)
{
    // A refused statement tells the page why; any other failure says nothing.
    const QString refusal = std::exchange(m_refusal, QString());
    if (ok)
        send(PluginResult::ok(), command);
    else
        send(refusal.isEmpty() ? PluginResult::error() : PluginResult::error(refusal), command);
}

void CDVDataBase::execSQL(const PluginCommand &command)
{
    const QJsonValue statement = command.argumentAt(1);
    const bool ok = statement.isString() && run(command, statement.toString(), {}).has_value();
    if (!ok)
        KZLOG_ERROR("_______  CDVDataBase  execSQL is Failed !");
    answer(command, ok);
}

void CDVDataBase::insertFromJs(const PluginCommand &command)
{
    const QJsonValue rest = command.argumentAt(1);
    const QJsonValue values = command.argumentAt(2);
    if (!rest.isString() || !values.isObject() || values.toObject().isEmpty()) {
        answer(command, false);
        return;
    }
    answer(command, runNamed(command, QStringLiteral("INSERT INTO ") + rest.toString(), values.toObject()).has_value());
}

void CDVDataBase::deleteFromJs(const PluginCommand &command)
{
    const QJsonValue table = command.argumentAt(1);
    const QJsonValue condition = command.argumentAt(2);
    const QJsonValue values = command.argumentAt(3);
    if (!table.isString() || !condition.isString() || !values.isArray() || values.toArray().isEmpty()) {
        answer(command, false);
        return;
    }
    const QString sql =
        QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedIdentifier(table.toString()), condition.toString());
    answer(command, run(command, sql, values.toArray()).has_value());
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
        answer(command, false);
        return;
    }
    QStringList assignments;
    QJsonArray values;
    const QJsonObject columns = changes.toObject();
    for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) {
        assignments.append(quotedIdentifier(it.key()) + QStringLiteral(" = ?"));
        // The page's values were always written as texts.
        values.append(it.value().isString() ? it.value() : QJsonValue(boundValue(it.value()).toString()));
    }
    QString sql = QStringLiteral("UPDATE %1 SET %2").arg(quotedIdentifier(table.toString()), assignments.join(u','));
    if (!isBlank(condition)) {
        sql += QStringLiteral(" WHERE ") + condition.toString();
        for (const QJsonValue &value : conditionValues.toArray())
            values.append(value);
    }
    answer(command, run(command, sql, values).has_value());
}

void CDVDataBase::queryFromJs(const PluginCommand &command)
{
    const QJsonValue table = command.argumentAt(1);
    const QJsonValue columns = command.count() >= 3 ? command.argumentAt(2) : QJsonValue();
    const QJsonValue condition = command.count() >= 4 ? command.argumentAt(3) : QJsonValue();
    const QJsonValue values = command.count() >= 5 ? command.argumentAt(4) : QJsonValue();
    const auto fail = [&] { answer(command, false); };
    if (!table.isString() || !(columns.isArray() || columns.isNull()) ||
        !(condition.isString() || condition.isNull()) || !(values.isArray() || values.isNull())) {
        fail();
        return;
    }
    QStringList names;
    for (const QJsonValue &column : columns.toArray()) {
        if (!column.isString()) {
            fail();
            return;
        }
        names.append(quotedIdentifier(column.toString()));
    }
    QString sql =
        QStringLiteral("SELECT %1 FROM %2")
            .arg(names.isEmpty() ? QStringLiteral("*") : names.join(u','), quotedIdentifier(table.toString()));
    QJsonArray bound;
    if (!isBlank(condition) && values.isArray()) {
        sql += QStringLiteral(" WHERE ") + condition.toString();
        bound = values.toArray();
    }
    const std::optional<QJsonArray> rows = run(command, sql, bound);
    if (!rows) {
        fail();
        return;
    }
    PluginResult result = PluginResult::ok(QJsonObject{{QStringLiteral("rows"), *rows}});
    result.setKeepCallback(true);
    send(result, command);
}

void CDVDataBase::queryByTablesFromJs(const PluginCommand &command)
{
    const QJsonValue query = command.argumentAt(1);
    const std::optional<QJsonArray> rows = query.isString() ? run(command, query.toString(), {}) : std::nullopt;
    if (!rows) {
        answer(command, false);
        return;
    }
    send(PluginResult::ok(QJsonObject{{QStringLiteral("rows"), *rows}}), command);
}
