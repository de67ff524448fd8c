#pragma once

#include <QtGlobal>

// The first-share flag in T_DB_SHARE_FIRST; the flag lives in row 1.
class KZShareFirstOperation {
public:
    static bool insertShareFirst(qint64 isFirst);
    static bool updateShareFirst(qint64 isFirst);
    // The flag of row 1, 0 when there is none.
    static qint64 queryAllShareFirst();
};
