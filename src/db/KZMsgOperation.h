#pragma once

#include "KZMsgModel.h"

#include <QString>

// System notices in T_DB_MESSAGE; the content is stored enciphered with the
// default key. Of notice style 2 only the newest notice is kept.
class KZMsgOperation {
public:
    // Stores the notice with an empty userId, whatever userId is given. A
    // notice of style 2 replaces the stored ones of that style in the same
    // step: if it cannot be stored they stay.
    static bool insertMsgDBDataUserid(const QString &userId, const KZMsgModel &message);
    // Deletes every notice of style 2.
    static void updateAppOnlyOneMsg();
};
