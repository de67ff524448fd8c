/*
 * Hands the message centre's app id and the stack to the web app opener; without a stack nothing
 * happens.
 */
#include "KZMessageCenterEntry.h"

#include "KZAppWebViewController.h"
#include "KZWebAppOpener.h"
#include "NavigationController.h"

void KZMessageCenterEntry::openMessageCenter(NavigationController *navigationController)
{
    if (!navigationController)
        return;
    KZWebAppOpener::goAppWebViewByPath(QLatin1String(KZAppWebViewController::kMsgCenterAppId), navigationController);
}
