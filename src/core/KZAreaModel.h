#pragma once

#include <QString>

// One entry of the province list: a province (parentPro "0") or a node entry
// below one.
struct KZAreaModel {
    QString proId = QStringLiteral("");
    QString areaId = QStringLiteral("");
    QString parentPro = QStringLiteral("");
    QString proCode = QStringLiteral("");
    QString proName = QStringLiteral("");
    QString roleCode = QStringLiteral("");
    quint64 isSelected = 0;
};
