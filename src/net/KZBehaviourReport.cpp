/*
 * Uploads one user-behaviour event to category/uploadappinfo.do. It pairs the event's fields with
 * the current name code, device UUID and application version, and only logs the outcome.
 */
#include "KZBehaviourReport.h"

#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "Logging.h"

#include <QCoreApplication>

namespace {
const QString kBehaviourPath = QStringLiteral("category/uploadappinfo.do");
}

KZBehaviourIdentity KZBehaviourIdentity::current()
{
    const GlobalData &state = GlobalData::shareInstance();
    // The identity is read at call time, so it follows later changes to GlobalData.
    return {state.nameCode, state.deviceUUID, QCoreApplication::applicationVersion()};
}

void reportBehaviour(const KZBehaviourEvent &event, const KZBehaviourIdentity &who)
{
    KZHttpRequest::uploadUserBehaviorWithBlock(
        [label = event.label, id = event.eventId](const KZCompletionInfo &, bool ok) {
            KZLOG_INFO("用户行为分析{}({})----->{}", ok ? "成功" : "失败", label, id);
        },
        kBehaviourPath, event.appId, who.nameCode, who.version, event.eventId, event.funid, who.deviceId, event.extend);
}
