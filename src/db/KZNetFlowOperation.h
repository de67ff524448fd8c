#pragma once

#include "KZNetFlowModel.h"

#include <QList>
#include <QString>

#include <utility>

// Traffic samples in T_DB_NETFLOW.
class KZNetFlowOperation {
public:
    // True when the sample was stored.
    static bool insertNetFlow(const KZNetFlowModel &model);
    // Samples whose time contains the given text (a "yyyy-MM-dd" day) of one
    // network kind and direction; only flowLength is set.
    static QList<KZNetFlowModel> queryNetFlowWithDate(const QString &date, qint32 netType, qint32 IOtype);
    // Samples with from <= timeStamp < to (texts compared as stored, so
    // "yyyy-MM-dd" bounds take whole days) of one network kind and direction;
    // only flowLength is set.
    static QList<KZNetFlowModel> queryNetFlowInRange(const QString &from, const QString &to, qint32 netType,
                                                     qint32 IOtype);
    // The bytes received and sent of one network kind in each range of times
    // (from <= timeStamp < to, as in queryNetFlowInRange), in the order of
    // the ranges: one query however many ranges there are.
    struct Totals {
        quint64 received = 0;
        quint64 sent = 0;
    };
    static QList<Totals> sumNetFlowInRanges(const QList<std::pair<QString, QString>> &ranges, qint32 netType);
    // Every sample, newest first.
    static QList<KZNetFlowModel> queryAllNetFlow();
};
