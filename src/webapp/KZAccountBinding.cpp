/*
 * Builds an account-binding request from the session and the page's input, sends it through
 * KZHttpRequest and turns the reply into a PluginResult. On success it builds the new number's
 * record from the session, answers the page, then stores the record and files it into the
 * session's account groups.
 */
#include "KZAccountBinding.h"

#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "StringUtility.h"
#include "UserInfoOperations.h"

#include <QJsonObject>

namespace KZAccountBinding {

QString userType()
{
    return GlobalData::shareInstance().isLogin ? QStringLiteral("1002") : QStringLiteral("1003");
}

QJsonObject requestFields(const Binding &binding)
{
    return QJsonObject{{QStringLiteral("userId"), GlobalData::shareInstance().loginSucId},
                       {QStringLiteral("atype"), binding.accountType},
                       {QStringLiteral("account"), binding.number},
                       {QStringLiteral("nickName"), binding.nickName},
                       {QStringLiteral("userType"), userType()}};
}

PluginResult failure(const QString &message)
{
    return PluginResult::error(QJsonObject{{QStringLiteral("resultDesc"), message}});
}

void bind(const QString &path, const QJsonObject &fields, const Binding &binding,
          std::function<void(const PluginResult &reply, bool bound)> done)
{
    KZHttpRequest::bindAccountWithBlock(
        [binding, done](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            if (!ok) {
                // The server's text is used when the completion info holds a non-blank string;
                // otherwise the fixed kBindFailed text.
                const QString *text = std::get_if<QString>(&info);
                done(failure(text && !StringUtility::isBlankString(*text) ? *text : QString::fromUtf8(kBindFailed)),
                     false);
                return;
            }
            // The record is made before the reply, from the session as the
            // answer finds it; the page hears first.
            const UserInfoModel record = recordFor(binding);
            done(PluginResult::ok(QJsonObject{{QStringLiteral("bindResult"), QStringLiteral("1")},
                                              {QStringLiteral("resultDesc"), QString::fromUtf8(kBound)}}),
                 true);
            updateAccountData(record);
        },
        path, fields);
}

UserInfoModel recordFor(const Binding &binding)
{
    const GlobalData &state = GlobalData::shareInstance();
    UserInfoModel record;
    record.userId = binding.number;
    record.aType = binding.accountType;
    record.aTypeName = binding.accountTypeName;
    record.nickName = binding.nickName;
    // The first number bound, with no group list or an empty one, becomes the default.
    record.isDefault = !state.consnoArr || state.consnoArr->isEmpty();
    record.roleType = state.isLogin ? QStringLiteral("1") : QStringLiteral("0");
    return record;
}

void updateAccountData(const UserInfoModel &record)
{
    UserInfoOperations::addUserInfo(record);
    GlobalData &state = GlobalData::shareInstance();
    // The groups are rebuilt from copies: the record joins every group of its account type, groups
    // left empty are dropped, and when no type matched a new group is added at the end. With
    // groups of types A and B and a record of type C, the result is A, B, C.
    const QList<GlobalData::ConsNoGroup> groups = state.consnoArr.value_or(QList<GlobalData::ConsNoGroup>());
    QList<GlobalData::ConsNoGroup> rebuilt;
    bool matched = false;
    for (GlobalData::ConsNoGroup group : groups) {
        if (group.accountType == record.aType) {
            group.accountContent.append(std::make_shared<UserInfoModel>(record));
            matched = true;
        }
        if (!group.accountContent.isEmpty())
            rebuilt.append(group);
    }
    if (!matched)
        rebuilt.append(
            GlobalData::ConsNoGroup{record.aTypeName, record.aType, {std::make_shared<UserInfoModel>(record)}});
    state.consnoArr = rebuilt;
}

} // namespace KZAccountBinding
