#pragma once

#include "PluginResult.h"
#include "UserInfoModel.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// What the two binding plug-ins share: the request, the answer texts and the
// bookkeeping of a new number in the account table and the session's groups.
// Main thread.
namespace KZAccountBinding {

inline constexpr const char *kBindPath = "extuser/bindingAccount.do";
inline constexpr const char *kBind2Path = "extuser/bindingAccount2.do";
inline constexpr const char *kBindFailed = "用电户号绑定失败";
inline constexpr const char *kBound = "绑定成功";

// What the page typed, read from the call.
struct Binding {
    QString accountType{};
    QString accountTypeName{};
    QString number{};
    QString nickName{};
};

// "1002" while logged in, "1003" for a guest.
QString userType();
// The request's common fields; the caller adds its own.
QJsonObject requestFields(const Binding &binding);
// Sends it; done(reply, bound) runs once on the main thread. On success the
// number is stored before done runs.
void bind(const QString &path, const QJsonObject &fields, const Binding &binding,
          std::function<void(const PluginResult &reply, bool bound)> done);
// ERROR {"resultDesc": message}.
PluginResult failure(const QString &message = QString::fromUtf8(kBindFailed));
// The record of a new binding, as the session stands now.
UserInfoModel recordFor(const Binding &binding);
// Stores the record (an existing row stays) and adds it to its group.
void updateAccountData(const UserInfoModel &record);

} // namespace KZAccountBinding
