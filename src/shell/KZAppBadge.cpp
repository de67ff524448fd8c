/*
 * Sets the program's icon badge through PushRegistrar. reportUnreadCount adds up the messages of
 * every installed app, sends the total to the platform and shows it on the badge.
 */
#include "KZAppBadge.h"

#include "GlobalData.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZHttpRequest.h"
#include "PushRegistrar.h"

#include <QJsonObject>

void KZAppBadge::clearApplicationBadge()
{
    PushRegistrar::setApplicationIconBadgeNumber(0);
}

void KZAppBadge::resetApplicationBadge()
{
    // Setting 1 and then 0 is the reset sequence; a plain clear sets 0 only.
    PushRegistrar::setApplicationIconBadgeNumber(1);
    PushRegistrar::setApplicationIconBadgeNumber(0);
}

void KZAppBadge::reportUnreadCount()
{
    const GlobalData &state = GlobalData::shareInstance();
    qint64 count = 0;
    // Only apps in the installed state count; with none installed the total is 0.
    for (const KZAppModel &app : KZAppOperations::queryAppsByState(KZAppStateInstalled, QString())) {
        count += KZAppMsgOperation::queryAllAppMsg(app.appId, state.publicUserId).size();
        count += KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(app.appId).size();
        // Each app adds its queried messages, its unread no-URL messages and one more when its
        // update flag is set, except an app named "webview". For example, 3 messages, 2 unread
        // no-URL messages and a set flag add 6.
        if (app.appName != QLatin1String("webview") && KZAppOperations::queryAppIsHasUpdateMsgFlag(app.appId))
            ++count;
    }
    // The completion block is empty, and the badge below is set whatever the request's outcome;
    // the count travels as a string next to the device token.
    KZHttpRequest::saveAppUnreadMsgNumWithBlock(
        {}, QStringLiteral("user/saveAppUnreadMsgNum.do"),
        QJsonObject{{QStringLiteral("token"), state.deviceToken}, {QStringLiteral("records"), QString::number(count)}});
    PushRegistrar::setApplicationIconBadgeNumber(int(count));
}
