/*
 * Hybrid web plugin action that binds a user account. bindAccount2 reads seven string arguments
 * from the page, builds the request fields with the password encrypted, and hands them to
 * KZAccountBinding::bind. Its callback replies to the page and, after a successful bind, uploads a
 * behaviour record. The other two methods forward an account record to KZAccountBinding and post
 * the account-list refresh notification.
 */
#include "CDVBindAccount2Plugin.h"

#include "AppConfig.h"
#include "GlobalData.h"
#include "KZAccountBinding.h"
#include "KZHttpRequest.h"
#include "KZSessionAccess.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "StringUtility.h"
#include "WebAppNotifications.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
constexpr qsizetype kArguments = 7;
const QString kBehaviourPath = QStringLiteral("category/uploadappinfo.do");
const QString kBoundEvent = QStringLiteral("103");
} // namespace

CDVBindAccount2Plugin::CDVBindAccount2Plugin(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("bindAccount2"), [this](const PluginCommand &command) { bindAccount2(command); });
}

void CDVBindAccount2Plugin::bindAccount2(const PluginCommand &command)
{
    // Fewer than three arguments gets no reply at all, while three to six arguments gets a failure
    // reply.
    if (command.count() < 3)
        return;
    // Without the password and the check code there is nothing to send.
    if (command.count() < kArguments) {
        send(KZAccountBinding::failure(), command);
        return;
    }
    // Argument order: 0 type, 1 type name, 2 number, 3 password, 4 nickname, 5 check code, 6 code
    // id. The password stays out of the binding and is only sent encrypted.
    KZAccountBinding::Binding binding{.accountType = KZSessionAccess::textOf(command.argumentAt(0)),
                                      .accountTypeName = KZSessionAccess::textOf(command.argumentAt(1)),
                                      .number = KZSessionAccess::textOf(command.argumentAt(2)),
                                      .nickName = KZSessionAccess::textOf(command.argumentAt(4))};
    // A blank nickname is sent as a null string rather than as whitespace.
    if (StringUtility::isBlankString(binding.nickName))
        binding.nickName = QString();
    QJsonObject fields = KZAccountBinding::requestFields(binding);
    fields.insert(QStringLiteral("pwd"), KZThreeDESCrypt::encrypt(KZSessionAccess::textOf(command.argumentAt(3)),
                                                                  AppConfig::shared().desPasswordKey()));
    fields.insert(QStringLiteral("validateCode"), KZSessionAccess::textOf(command.argumentAt(5)));
    fields.insert(QStringLiteral("codeId"), KZSessionAccess::textOf(command.argumentAt(6)));

    // The reply may arrive after the plugin is gone. QPointer then reads null and the reply to the
    // page is skipped, but the behaviour upload still runs.
    QPointer<CDVBindAccount2Plugin> self(this);
    KZAccountBinding::bind(QLatin1String(KZAccountBinding::kBind2Path), fields, binding,
                           [self, command](const PluginResult &reply, bool bound) {
                               if (self)
                                   self->send(reply, command);
                               if (!bound)
                                   return;
                               const GlobalData &state = GlobalData::shareInstance();
                               // Event 103 is reported with the device's name code, UUID and app
                               // version; the upload's outcome is only logged.
                               KZHttpRequest::uploadUserBehaviorWithBlock(
                                   [](const KZCompletionInfo &, bool ok) {
                                       if (ok)
                                           KZLOG_INFO("{}", "用户行为分析上传成功（用电户号绑定）-------》103");
                                       else
                                           KZLOG_INFO("{}", "用户行为分析上传失败（用电户号绑定）-------》103");
                                   },
                                   kBehaviourPath, QString(), state.nameCode, QCoreApplication::applicationVersion(),
                                   kBoundEvent, QString(), state.deviceUUID, QString());
                           });
}

void CDVBindAccount2Plugin::updateAccountData(const UserInfoModel &record)
{
    KZAccountBinding::updateAccountData(record);
}

void CDVBindAccount2Plugin::refreshAccountList()
{
    // Only posts the notification; any refresh happens in whatever listens for it.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(WebAppNotifications::kUpdateBindAccount));
}
