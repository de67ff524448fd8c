#pragma once

#include "HybridPlugin.h"
#include "UserInfoModel.h"

// Binds a customer number (with a nickname) to the logged-in account, or to
// the device of a guest.
class CDVBindAccountPlugin : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVBindAccountPlugin(CommandDelegate *commandDelegate);

    // [0] account type, [1] its name, [2] number, [3] nickname (optional).
    // Fewer than three: nothing, no reply. OK {"bindResult": "1",
    // "resultDesc": "绑定成功"} or ERROR {"resultDesc"}.
    void bindAccount(const PluginCommand &command);
    void updateAccountData(const UserInfoModel &record);
};
