#include "GlobalData.h"

#include "AppConfig.h"
#include "KZServerCodeOperations.h"

#include <QCoreApplication>
#include <QThread>

namespace {
std::atomic<int> g_readsOffMainThread{0};
}

GlobalData &GlobalData::shareInstance()
{
    static GlobalData *instance = new GlobalData(); // never freed, like the process it serves
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        ++g_readsOffMainThread;
    return *instance;
}

int GlobalData::readsOffMainThread()
{
    return g_readsOffMainThread.load();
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
