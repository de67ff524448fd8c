#include "KZMessageCenterEntry.h"

#include "KZUnitsMethods.h"
#include "NavigationController.h"

void KZMessageCenterEntry::openMessageCenter(NavigationController *navigationController)
{
    if (!navigationController)
        return;
    KZUnitsMethods::goAppWebViewByPath(QLatin1String(KZUnitsMethods::kMsgCenterAppId), navigationController);
}
