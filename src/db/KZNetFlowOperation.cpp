/*
 * Writes and reads traffic samples in T_DB_NETFLOW through KZDBManager. Samples are picked by a
 * day text matched with LIKE, or by half-open ranges of timeStamp text; sumNetFlowInRanges adds up
 * many ranges in a single query that receives all of them as one JSON array. netFlow is written as
 * decimal text and read back as an integer.
 */
#include "KZNetFlowOperation.h"

#include "KZDBManager.h"
#include "KZDBTables.h"
#include "Logging.h"

#include <QJsonArray>
#include <QJsonDocument>

using KZDBTables::T_DB_NETFLOW;

namespace {

// The day text goes into a LIKE pattern: its own wildcards match literally.
QString likeContaining(const QString &text)
{
    // Wraps the text in % and puts a backslash before each backslash, % and _, to match the ESCAPE
    // '\' of the query; for example a_b becomes %a\_b%.
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('%');
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped += QLatin1Char('%');
    return escaped;
}

quint64 flowLengthOf(const SqlRow &row)
{
    // netFlow is stored as text from QString::number; it is read through integer() and cast to
    // unsigned.
    return quint64(row.integer(QStringLiteral("netFlow")));
}

} // namespace

bool KZNetFlowOperation::insertNetFlow(const KZNetFlowModel &model)
{
    // flowLength is bound as its decimal text, which sumNetFlowInRanges turns back into a number
    // with CAST AS INTEGER.
    const bool ok = KZDBManager::execute(
        QStringLiteral("INSERT INTO %1 (netFlow,netStatus,timeStamp,IOType) VALUES(?,?,?,?)").arg(T_DB_NETFLOW),
        {QString::number(model.flowLength), model.netStatus, model.timeStamp, model.IOType});
    if (!ok)
        KZLOG_ERROR("insertFlowLength is Failed!!!");
    return ok;
}

QList<KZNetFlowModel> KZNetFlowOperation::queryNetFlowWithDate(const QString &date, qint32 netType, qint32 IOtype)
{
    QList<KZNetFlowModel> samples;
    // ORDER BY rowid returns the samples in the order they were inserted.
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT * FROM %1 WHERE timeStamp LIKE ? ESCAPE '\\' AND netStatus = ? AND IOType = ? "
                       "ORDER BY rowid")
            .arg(T_DB_NETFLOW),
        {likeContaining(date), netType, IOtype});
    for (const SqlRow &row : rows) {
        KZNetFlowModel sample;
        sample.flowLength = flowLengthOf(row);
        samples.append(sample);
    }
    return samples;
}

QList<KZNetFlowModel> KZNetFlowOperation::queryNetFlowInRange(const QString &from, const QString &to, qint32 netType,
                                                              qint32 IOtype)
{
    QList<KZNetFlowModel> samples;
    // Only netFlow is selected because only flowLength is filled; the bounds compare as text, so
    // they must follow the stored timeStamp format.
    const auto rows = KZDBManager::query(
        QStringLiteral("SELECT netFlow FROM %1 WHERE timeStamp >= ? AND timeStamp < ? AND netStatus = ? AND IOType = ? "
                       "ORDER BY rowid")
            .arg(T_DB_NETFLOW),
        {from, to, netType, IOtype});
    for (const SqlRow &row : rows) {
        KZNetFlowModel sample;
        sample.flowLength = flowLengthOf(row);
        samples.append(sample);
    }
    return samples;
}

QList<KZNetFlowOperation::Totals>
KZNetFlowOperation::sumNetFlowInRanges(const QList<std::pair<QString, QString>> &ranges, qint32 netType)
{
    // One zeroed Totals per range, so a range with no samples stays at 0 and 0, and an empty input
    // returns an empty list without running a query.
    QList<Totals> totals(ranges.size());
    if (ranges.isEmpty())
        return totals;
    // Each range becomes a two-element array, giving for example [["a","b"],["c","d"]]; json_each
    // numbers them 0, 1, ... as ranges.i, which indexes totals.
    QJsonArray bounds;
    for (const auto &[from, to] : ranges)
        bounds.append(QJsonArray{from, to});
    // The ranges travel as one JSON text, so the statement stays the same
    // (and prepared) for any number of them; each is one search of the index.
    const auto rows = KZDBManager::query(
        QStringLiteral("WITH ranges(i, fromTime, toTime) AS (SELECT key, json_extract(value, '$[0]'), "
                       "json_extract(value, '$[1]') FROM json_each(?)) "
                       "SELECT ranges.i AS i, f.IOType AS IOType, sum(CAST(f.netFlow AS INTEGER)) AS bytes "
                       "FROM ranges JOIN %1 AS f ON f.netStatus = ? AND f.timeStamp >= ranges.fromTime "
                       "AND f.timeStamp < ranges.toTime WHERE f.IOType IN (1, 2) GROUP BY ranges.i, f.IOType")
            .arg(T_DB_NETFLOW),
        {QString::fromUtf8(QJsonDocument(bounds).toJson(QJsonDocument::Compact)), netType});
    // Rows are grouped by range and direction, so each range gets at most two rows; IOType 2 adds
    // to received and IOType 1 to sent, since IN (1, 2) drops any other type.
    for (const SqlRow &row : rows) {
        const qint64 i = row.integer(QStringLiteral("i"));
        // An index outside the list is skipped instead of being written out of bounds.
        if (i < 0 || i >= totals.size())
            continue;
        const auto bytes = quint64(row.integer(QStringLiteral("bytes")));
        (row.integer(QStringLiteral("IOType")) == 2 ? totals[i].received : totals[i].sent) += bytes;
    }
    return totals;
}

QList<KZNetFlowModel> KZNetFlowOperation::queryAllNetFlow()
{
    QList<KZNetFlowModel> samples;
    // Newest first by timeStamp text, and by the later rowid among equal timestamps.
    const auto rows =
        KZDBManager::query(QStringLiteral("SELECT * FROM %1 ORDER BY timeStamp DESC, rowid DESC").arg(T_DB_NETFLOW));
    for (const SqlRow &row : rows) {
        KZNetFlowModel sample;
        sample.flowLength = flowLengthOf(row);
        sample.netStatus = qint32(row.integer(QStringLiteral("netStatus")));
        sample.timeStamp = row.text(QStringLiteral("timeStamp"));
        sample.IOType = qint32(row.integer(QStringLiteral("IOType")));
        samples.append(sample);
    }
    return samples;
}
