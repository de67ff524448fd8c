#include "AppConfig.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "KZURLEntry.h"
#include "Logging.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the app closes its stores cleanly.
bool quitOnSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        QApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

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
