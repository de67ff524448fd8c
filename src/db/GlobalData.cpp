#include "GlobalData.h"

#include "AppConfig.h"
#include "KZDBManager.h"
#include "KZServerCodeOperations.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace {
std::atomic<int> g_readsOffMainThread{0};

// The stored nodes; a first start has no database yet (the launch makes it
// after this), and a read would only leave an empty file and two failures.
KZNodeDirectoryModel storedNode(KZNodeDirectoryModel (*read)())
{
    return QFile::exists(KZDBManager::databasePath()) ? read() : KZNodeDirectoryModel();
}
} // namespace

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
    : currentNode(storedNode(&KZServerCodeOperations::queryCurrentServerCode)),
      qnServerCode(storedNode(&KZServerCodeOperations::queryQNServerCode)),
      urlSchemedict(AppConfig::shared().group(QStringLiteral("partnerApps")))
{}

QString GlobalData::urlSchemeForAppCode(const QString &appCode) const
{
    return urlSchemedict.value(appCode, appCode);
}
