#pragma once

#include "KZAppMsgModel.h"

class SqlRow;

// Reading back rows of the two sub-app message tables.
namespace KZAppMsgRows {
// The columns both tables have, the content deciphered (empty when it does not
// decipher); userId and isReaded belong to one table each and are left unset.
KZAppMsgModel fromRow(const SqlRow &row);
} // namespace KZAppMsgRows
