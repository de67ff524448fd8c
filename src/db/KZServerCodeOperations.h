#pragma once

#include "KZNodeDirectoryModel.h"

// The current node (T_DB_SERVER_CODE) and the head-office node
// (T_DB_SERVER_CODE_QN), one row each.
class KZServerCodeOperations {
public:
    // Each store replaces the table's single row; true when it was written.
    static bool insertServerCode(const KZNodeDirectoryModel &node);
    static bool insertServerCodeQN(const KZNodeDirectoryModel &node);
    // The stored node, or a new record when none can be read.
    static KZNodeDirectoryModel queryCurrentServerCode();
    static KZNodeDirectoryModel queryQNServerCode();
};
