/*
 * Reports one user-behaviour event per page call: the three text arguments go to the platform's
 * upload path together with webAppId(), the public user id and the device UUID, and the outcome is
 * only logged.
 */
#include "KZCDVEventUpload.h"

#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "KZSessionAccess.h"
#include "Logging.h"

namespace {
const QString kEventUploadPath = QStringLiteral("category/uploadappinfo.do");
}

KZCDVEventUpload::KZCDVEventUpload(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("eventUpload"), [this](const PluginCommand &command) { eventUpload(command); });
}

void KZCDVEventUpload::eventUpload(const PluginCommand &command)
{
    if (command.count() < 3)
        return;
    const GlobalData &state = GlobalData::shareInstance();
    const QString operation = KZSessionAccess::textOf(command.argumentAt(1));
    // The completion only logs success or failure with the operation code, and the page never gets
    // an answer on its callback.
    KZHttpRequest::uploadUserBehaviorWithBlock(
        [operation](const KZCompletionInfo &, bool ok) {
            if (ok)
                KZLOG_INFO("用户行为分析成功------>{}", operation);
            else
                KZLOG_INFO("用户行为分析失败------>{}", operation);
        },
        kEventUploadPath, webAppId(), state.publicUserId, KZSessionAccess::textOf(command.argumentAt(0)), operation,
        KZSessionAccess::textOf(command.argumentAt(2)), state.deviceUUID, QString());
}
