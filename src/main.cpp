#include "AppConfig.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "KZURLEntry.h"
#include "Logging.h"
#include "QuitOnSignals.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("portal"));
    // The bundle version the platform sees in the User-Agent.
    QApplication::setApplicationVersion(QStringLiteral(PORTAL_VERSION));

    if (!AppPaths::init(QApplication::arguments())) {
        std::fprintf(stderr, "portal: cannot make the app home %s\n", qPrintable(AppPaths::home()));
        return 1;
    }
    // A second start on the same home hands its URL to the running instance.
    const std::optional<QUrl> openUrl = KZURLEntry::urlFromArguments(QApplication::arguments());
    if (openUrl && KZURLEntry::forwardToRunningInstance(*openUrl))
        return 0;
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
