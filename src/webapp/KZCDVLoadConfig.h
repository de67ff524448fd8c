#pragma once

#include "HybridPlugin.h"
#include "UserInfoModel.h"

#include <QJsonObject>

#include <memory>

// The session as a web app sees it: the data of the customer number in use,
// the bound numbers and the account number. Pages of apps that do not ask for
// a login get the answers of a logged-out device (KZSessionAccess).
class KZCDVLoadConfig : public HybridPlugin {
    Q_OBJECT
public:
    static constexpr const char *kNoUserData = "没有用户数据";
    static constexpr const char *kDetailPath = "user/queryBusUserInfoByName.do";
    static constexpr const char *kAccountListPath = "extuser/getAccountList.do";

    explicit KZCDVLoadConfig(CommandDelegate *commandDelegate);

    // OK with initData's answer; fetches the customer details once when the
    // stored number has no name yet; OK {"result": "没有用户数据"} without a
    // record or when the fetch fails.
    void loginsession(const PluginCommand &command);
    // OK with the customer fields of the number in use ("" where missing).
    void initData(const PluginCommand &command);
    void messageInfo(const PluginCommand &command);
    // OK {"result": "true"/"false", "BindingUserInfos": the first group}.
    void getBindingUserInfos(const PluginCommand &command);
    // OK {"login": "1", "accountID": name code} or {"login": "0", device id}.
    void getAccountNumber(const PluginCommand &command);

    // The record loginsession: read last.
    std::shared_ptr<UserInfoModel> userInfo() const { return m_userInfo; }

    void showMBHudAndWithMsg(const QString &message = {});
    void stopMBHudAndWithMsg(const QString &message = {});
    void hideProgress();

    // The customer fields of the record of the number in use.
    static QJsonObject customerData();

private:
    std::shared_ptr<UserInfoModel> m_userInfo;
};
