#pragma once

#include "KZAreaModel.h"

#include <QList>
#include <QString>

// The province list and the node choice in T_DB_AREA. Lists come in the
// order the entries were first stored; single reads return the last match, or
// a new record when nothing matches.
class KZAreaOperations {
public:
    // Stores a new entry, or refreshes the texts of a stored one with the same
    // proId while keeping its choice. True when written.
    static bool insertAreaData(const KZAreaModel &area);
    static QList<KZAreaModel> queryAllProData();
    static QList<KZAreaModel> queryAllCityData(const QString &proCode);
    // The provinces and, at the same index, each one's entries: what
    // queryAllProData() and queryAllCityData() of each province's proCode
    // give, in one query.
    struct ProvinceList {
        QList<KZAreaModel> provinces;
        QList<QList<KZAreaModel>> entries;
    };
    static ProvinceList queryProvincesWithEntries();
    static KZAreaModel queryProByCity(const QString &code);
    static KZAreaModel queryProOrCity(const QString &code);
    static KZAreaModel queryCurrentCity();
    static bool deleteAllAreaData();
    static bool queryAreaIsAlreadyExist(const QString &proId);
    static bool updateAreaState(const KZAreaModel &area);
    static bool resetAreaState();
};
