#include "AppConfig.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "InstanceLock.h"
#include "KZFileDialog.h"
#include "KZURLEntry.h"
#include "Logging.h"
#include "QuitOnSignals.h"

#include <QApplication>

#include <cstdio>

#include <sys/stat.h>

int main(int argc, char *argv[])
{
    // Everything the app writes (database, defaults, keychain, logs) is the
    // user's alone.
    ::umask(077);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("portal"));
    // The bundle version the platform sees in the User-Agent.
    QApplication::setApplicationVersion(QStringLiteral(PORTAL_VERSION));
    KZFileDialog::installTranslations();

    if (!AppPaths::init(QApplication::arguments())) {
        std::fprintf(stderr, "portal: cannot make the app home %s\n", qPrintable(AppPaths::home()));
        return 1;
    }
    // One instance per home: a second start hands its URL (if any) to the
    // running one and ends.
    const std::optional<QUrl> openUrl = KZURLEntry::urlFromArguments(QApplication::arguments());
    InstanceLock instanceLock(AppPaths::home());
    if (!instanceLock.tryLock()) {
        if (openUrl && KZURLEntry::forwardToRunningInstance(*openUrl)) {
            std::fprintf(stderr, "portal: the URL went to the instance already running on %s\n",
                         qPrintable(AppPaths::home()));
            return 0;
        }
        std::fprintf(stderr, "portal: another instance (process %lld) is already running on the app home %s\n",
                     static_cast<long long>(instanceLock.holderPid()), qPrintable(AppPaths::home()));
        return 1;
    }
    if (auto error = AppConfig::shared().load(AppConfig::defaultPath())) {
        std::fprintf(stderr, "portal: %s\n", qPrintable(*error));
        return 1;
    }
    if (!quitOnSignals(app))
        std::fprintf(stderr, "portal: cannot install the signal handlers\n");

    KZLOG_INFO("app home {}", AppPaths::home());
    AppDelegate delegate;
    KZURLEntry urlEntry([&delegate](const QUrl &url) { return delegate.openURL(url); });
    urlEntry.listen();
    delegate.didFinishLaunchingWithOptions();
    if (openUrl)
        urlEntry.openURL(*openUrl);
    const int status = app.exec();
    Logging::flush();
    return status;
}
