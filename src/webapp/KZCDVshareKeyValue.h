#pragma once

#include "HybridPlugin.h"

// Texts under keys in the program's database, one table for all web apps:
// what one app saves any other can read. A key is saved once; saving it
// again fails. Keys and values are bound, so any text is stored as it is.
class KZCDVshareKeyValue : public HybridPlugin {
    Q_OBJECT
public:
    explicit KZCDVshareKeyValue(CommandDelegate *commandDelegate);

    // [0] key, [1] value: OK {"result": "(key:k,value:v)"}, else ERROR.
    void saveKeyValue(const PluginCommand &command);
    // [0] key: OK {"value": v}, ERROR when the key was never saved.
    void readKeyValue(const PluginCommand &command);
};
