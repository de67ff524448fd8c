#pragma once

#include "KZAppMsgModel.h"

#include <QString>

class SqlRow;

// Reading back rows of the two sub-app message tables.
namespace KZAppMsgRows {
// The columns both tables have, the content deciphered (empty when it does not
// decipher); userId and isReaded belong to one table each and are left unset.
KZAppMsgModel fromRow(const SqlRow &row);
// The blanks that make an address "none" (tab and the space separators), for
// SQL's trim(), so a count in the database agrees with the lists' filter.
QString addressBlanks();
// A GLOB pattern that an address with something besides those blanks
// matches: the same test as trim() against addressBlanks(), a few times
// cheaper per row.
QString addressPresentPattern();
} // namespace KZAppMsgRows
