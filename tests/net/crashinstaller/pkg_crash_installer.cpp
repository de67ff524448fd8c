// The crash test's child: installs one package into an app home, the way a
// catalogue update or a local installation does, and stops after a given
// number of file system changes to be killed there.
//   pkg_crash_installer HOME catalogue|local PACKAGE APP_ID STOP_AFTER
// STOP_AFTER 0 runs to the end and prints "T <changes> <1 when installed>";
// record=LOG runs to the end logging every change to LOG for a power-cut
// replay. The kind "repair" runs the start's repair of installs instead
// (PACKAGE and APP_ID are not used); "uninstall" uninstalls the app as the
// local apps' screen does (PACKAGE is not used).

#include "AppPaths.h"
#include "FileOpCounter.h"
#include "InstallFolders.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s HOME catalogue|local|repair|uninstall PACKAGE APP_ID STOP_AFTER\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString home = QString::fromLocal8Bit(argv[1]);
    const QByteArray kind = argv[2];
    const QString package = QString::fromLocal8Bit(argv[3]);
    const QString appId = QString::fromLocal8Bit(argv[4]);
    if (!AppPaths::setHome(home))
        return 3;
    const bool database = kind == "local" || kind == "uninstall";
    if (database)
        KZDBManager::initDBSettings();

    const QByteArray stop = argv[5];
    if (stop.startsWith("record="))
        fileops::record(QFile::encodeName(AppPaths::home()).constData(), stop.constData() + 7);
    else
        fileops::arm(QFile::encodeName(AppPaths::home()).constData(), std::atoi(argv[5]));
    bool ok = false;
    if (kind == "repair") {
        KZDownLoadManager::repairInterruptedInstalls();
        ok = true;
    } else if (kind == "uninstall") {
        // The folder and its record, then the app's row.
        ok = InstallFolders::uninstall(appId);
        KZAppOperations::deleteAppModelByAppId(appId);
    } else if (kind == "catalogue") {
        const std::optional<QString> unzipPath = KZDownLoadManager::createUnZipPathWithAppId(appId);
        ok = unzipPath && KZDownLoadManager::unZipFileWithPath(package, *unzipPath, appId);
    } else {
        ok = KZDownLoadManager::installLocationFile(package);
    }
    std::printf("T %d %d\n", fileops::count(), ok ? 1 : 0);
    std::fflush(stdout);
    if (database)
        KZDBManager::closeDB();
    return 0;
}
