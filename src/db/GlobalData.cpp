#include "GlobalData.h"

#include "AppConfig.h"
#include "KZServerCodeOperations.h"

GlobalData &GlobalData::shareInstance()
{
    static GlobalData *instance = new GlobalData(); // never freed, like the process it serves
    return *instance;
}

GlobalData::GlobalData()
    : currentNode(KZServerCodeOperations::queryCurrentServerCode()),
      qnServerCode(KZServerCodeOperations::queryQNServerCode()),
      urlSchemedict(AppConfig::shared().group(QStringLiteral("partnerApps")))
{}

QString GlobalData::urlSchemeForAppCode(const QString &appCode) const
{
    return urlSchemedict.value(appCode, appCode);
}
