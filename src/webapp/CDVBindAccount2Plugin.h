#pragma once

#include "HybridPlugin.h"
#include "UserInfoModel.h"

// Binds a customer number with the customer's password and an SMS check
// code; a binding is reported as behaviour event "103".
class CDVBindAccount2Plugin : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVBindAccount2Plugin(CommandDelegate *commandDelegate);

    // [0] account type, [1] its name, [2] number, [3] password, [4] nickname,
    // [5] SMS code, [6] its id. Fewer than three: nothing, no reply; three to
    // six: ERROR, nothing sent. The password leaves enciphered.
    void bindAccount2(const PluginCommand &command);
    void updateAccountData(const UserInfoModel &record);
    // Posts KUpdateBindAccount: the page hears "switchUser();".
    void refreshAccountList();
};
