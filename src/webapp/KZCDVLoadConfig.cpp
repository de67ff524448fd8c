/*
 * Answers a web app's questions about the session: customer fields of the number in use, bound
 * numbers and the account id. Each action first asks KZSessionAccess::mayReadSession; when refused
 * it answers OK with logged-out or empty data, never an error. loginsession reads the stored
 * record for the public user id. When that record has no name, it fetches the details over HTTP,
 * merges back the stored binding fields, saves the result and then answers through initData.
 * getBindingUserInfos asks the server for the account list and builds its answer from the first
 * group in GlobalData. Asynchronous replies hold the plugin through a QPointer and stop once it is
 * gone.
 */
#include "KZCDVLoadConfig.h"

#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZBaseViewController.h"
#include "KZHttpRequest.h"
#include "KZSessionAccess.h"
#include "StringUtility.h"
#include "UserInfoOperations.h"

#include <QJsonArray>
#include <QPointer>

namespace {

const QString kDetailFailed = QStringLiteral("获取户号信息失败");
const QString kListFailed = QStringLiteral("获取用电户号列表失败");

// "1" when logged in, "0" otherwise; together with publicUserId it selects the stored record.
QString roleType()
{
    return GlobalData::shareInstance().isLogin ? QStringLiteral("1") : QStringLiteral("0");
}

// Sent as userType in the account-list request: "1002" when logged in, "1003" otherwise.
QString platformUserType()
{
    return GlobalData::shareInstance().isLogin ? QStringLiteral("1002") : QStringLiteral("1003");
}

QString messageOf(const KZCompletionInfo &info, const QString &fallback)
{
    // Uses the server's text only when the completion info holds a non-blank QString; an empty or
    // whitespace-only text falls back, e.g. to kDetailFailed.
    if (const QString *text = std::get_if<QString>(&info); text && !StringUtility::isBlankString(*text))
        return *text;
    return fallback;
}

QJsonObject noUserData()
{
    return QJsonObject{{QStringLiteral("result"), QString::fromUtf8(KZCDVLoadConfig::kNoUserData)}};
}

// Maps a record onto the eleven keys the page expects, renaming some fields, e.g. userId goes out
// as consNo and userAddr as elecAddr.
QJsonObject fieldsOf(const UserInfoModel &record, const QString &accountId)
{
    return QJsonObject{
        {QStringLiteral("consSortCode"), record.consSortCode},
        {QStringLiteral("consNo"), record.userId},
        {QStringLiteral("consName"), record.userName},
        {QStringLiteral("orgNo"), record.orgNo},
        {QStringLiteral("elecAddr"), record.userAddr},
        {QStringLiteral("voltCode"), record.voltCode},
        {QStringLiteral("contractCap"), record.contractCap},
        {QStringLiteral("orgName"), record.orgName},
        {QStringLiteral("elecType"), record.elecType},
        {QStringLiteral("countyCode"), record.countyCode},
        {QStringLiteral("accountID"), accountId},
    };
}

} // namespace

KZCDVLoadConfig::KZCDVLoadConfig(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("loginsession"), [this](const PluginCommand &command) { loginsession(command); });
    addAction(QStringLiteral("initData"), [this](const PluginCommand &command) { initData(command); });
    addAction(QStringLiteral("messageInfo"), [this](const PluginCommand &command) { messageInfo(command); });
    addAction(QStringLiteral("getBindingUserInfos"),
              [this](const PluginCommand &command) { getBindingUserInfos(command); });
    addAction(QStringLiteral("getAccountNumber"), [this](const PluginCommand &command) { getAccountNumber(command); });
}

QJsonObject KZCDVLoadConfig::customerData()
{
    const GlobalData &state = GlobalData::shareInstance();
    const UserInfoOperations::Record record = UserInfoOperations::selectUserInfo(state.publicUserId, roleType());
    // A blank nameCode, including whitespace only, becomes an empty accountID.
    const QString accountId = StringUtility::isBlankString(state.nameCode) ? QString() : state.nameCode;
    // Without a stored record a default model is used, so the page still gets all eleven keys.
    return fieldsOf(record ? *record : UserInfoModel(), accountId);
}

void KZCDVLoadConfig::loginsession(const PluginCommand &command)
{
    // A refused page is answered as if there were no user.
    if (!KZSessionAccess::mayReadSession(*this)) {
        send(PluginResult::ok(noUserData()), command);
        return;
    }
    const QString publicUserId = GlobalData::shareInstance().publicUserId;
    // Kept in m_userInfo so userInfo() can return the record this call read last.
    m_userInfo = UserInfoOperations::selectUserInfo(publicUserId, roleType());
    // No record, or a record with a blank userId, means no user data.
    if (!m_userInfo || StringUtility::isBlankString(m_userInfo->userId)) {
        send(PluginResult::ok(noUserData()), command);
        return;
    }
    // A non-blank userName means the details were already fetched, so the answer comes at once.
    if (!StringUtility::isBlankString(m_userInfo->userName)) {
        initData(command);
        return;
    }
    // The customer details were never fetched for this number.
    showMBHudAndWithMsg();
    QPointer<KZCDVLoadConfig> self(this);
    // Copied by value so the callback keeps the binding fields even if m_userInfo changes or the
    // plugin is gone.
    const UserInfoModel stored = *m_userInfo;
    KZHttpRequest::getAccountDetailInfoWithBlock(
        [self, stored, command](const std::optional<UserInfoModel> &fetched, const KZCompletionInfo &info, bool ok) {
            if (ok && fetched) {
                // The fetched model carries the customer data; the seven fields copied from the
                // stored record belong to the binding and replace the fetched ones before saving.
                UserInfoModel details = *fetched;
                details.userId = stored.userId;
                details.userPasswd = stored.userPasswd;
                details.aType = stored.aType;
                details.aTypeName = stored.aTypeName;
                details.roleType = stored.roleType;
                details.isDefault = stored.isDefault;
                details.nickName = stored.nickName;
                // The save happens before the self check, so the record is updated even when the
                // plugin was destroyed meanwhile.
                UserInfoOperations::updateUserInfo(details);
                if (!self)
                    return;
                self->stopMBHudAndWithMsg();
                // initData reads the record again through customerData, so the answer reflects
                // what was just saved.
                self->initData(command);
                return;
            }
            if (!self)
                return;
            // On failure the HUD shows the server's text or kDetailFailed, and the page still gets
            // OK with no user data.
            self->stopMBHudAndWithMsg(messageOf(info, kDetailFailed));
            self->send(PluginResult::ok(noUserData()), command);
        },
        QLatin1String(kDetailPath), QJsonObject{{QStringLiteral("userNo"), publicUserId}});
}

void KZCDVLoadConfig::initData(const PluginCommand &command)
{
    if (!KZSessionAccess::mayReadSession(*this)) {
        // A refused page gets all eleven keys from an empty model and an empty accountID.
        send(PluginResult::ok(fieldsOf(UserInfoModel(), QString())), command);
        return;
    }
    send(PluginResult::ok(customerData()), command);
}

void KZCDVLoadConfig::messageInfo(const PluginCommand &command)
{
    // Always OK with three empty strings.
    send(PluginResult::ok(QJsonObject{{QStringLiteral("messageheader"), QString()},
                                      {QStringLiteral("messagebody"), QString()},
                                      {QStringLiteral("uri"), QString()}}),
         command);
}

void KZCDVLoadConfig::getBindingUserInfos(const PluginCommand &command)
{
    // The flag goes out as the text "true" or "false", not as a JSON boolean.
    const auto reply = [](bool listed, const QJsonArray &list) {
        return PluginResult::ok(
            QJsonObject{{QStringLiteral("result"), listed ? QStringLiteral("true") : QStringLiteral("false")},
                        {QStringLiteral("BindingUserInfos"), list}});
    };
    if (!KZSessionAccess::mayReadSession(*this)) {
        send(reply(false, {}), command);
        return;
    }
    showMBHudAndWithMsg();
    QPointer<KZCDVLoadConfig> self(this);
    // The request identifies the user by loginSucId and the platform user type.
    const QJsonObject parameters{{QStringLiteral("userId"), GlobalData::shareInstance().loginSucId},
                                 {QStringLiteral("userType"), platformUserType()}};
    KZHttpRequest::getAccountListWithBlock(
        [self, command, reply](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            // Once the plugin is gone nothing happens, not even stopping the HUD.
            if (!self)
                return;
            if (!ok) {
                self->stopMBHudAndWithMsg(messageOf(info, kListFailed));
                self->send(reply(false, {}), command);
                return;
            }
            self->stopMBHudAndWithMsg();
            QJsonArray list;
            const auto &groups = GlobalData::shareInstance().consnoArr;
            // Only the first group is listed, and null entries are skipped. Missing or empty
            // groups still answer "true" with an empty list.
            if (groups && !groups->isEmpty()) {
                for (const std::shared_ptr<UserInfoModel> &number : groups->first().accountContent) {
                    if (!number)
                        continue;
                    // isDefault goes out as "1" or "0".
                    list.append(QJsonObject{
                        {QStringLiteral("id"), number->accountId},
                        {QStringLiteral("account"), number->userId},
                        {QStringLiteral("accountType"), number->aType},
                        {QStringLiteral("accountTypeName"), number->aTypeName},
                        {QStringLiteral("nickName"), number->nickName},
                        {QStringLiteral("isDefault"), number->isDefault ? QStringLiteral("1") : QStringLiteral("0")}});
                }
            }
            self->send(reply(true, list), command);
        },
        QLatin1String(kAccountListPath), parameters);
}

void KZCDVLoadConfig::getAccountNumber(const PluginCommand &command)
{
    const GlobalData &state = GlobalData::shareInstance();
    // Both checks must pass. Otherwise the page gets login "0" and the device UUID, so a logged-in
    // user on a refused page looks logged out.
    if (state.isLogin && KZSessionAccess::mayReadSession(*this))
        send(PluginResult::ok(QJsonObject{{QStringLiteral("login"), QStringLiteral("1")},
                                          {QStringLiteral("accountID"), state.nameCode}}),
             command);
    else
        send(PluginResult::ok(QJsonObject{{QStringLiteral("login"), QStringLiteral("0")},
                                          {QStringLiteral("accountID"), state.deviceUUID}}),
             command);
}

void KZCDVLoadConfig::showMBHudAndWithMsg(const QString &message)
{
    // Without a page there is no HUD, and nothing happens.
    if (KZBaseViewController *page = viewController())
        page->showMBHudAndWithMsg(message);
}

void KZCDVLoadConfig::stopMBHudAndWithMsg(const QString &message)
{
    if (KZBaseViewController *page = viewController())
        page->stopMBHudAndWithMsg(message);
}

void KZCDVLoadConfig::hideProgress()
{
    // Posted to the main queue; the QPointer turns the call into a no-op if the page is destroyed
    // before it runs.
    QPointer<KZBaseViewController> page(viewController());
    DispatchQueue::mainAsync([page] {
        if (page)
            page->hideProgress();
    });
}
