// The local platform beside the app: node directory and platform API over
// HTTPS on 127.0.0.1, with the demo data unless told otherwise.

#include "TestPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

// SIGINT and SIGTERM end the event loop, so the server closes cleanly.
bool quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        app.quit();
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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("testplatform"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the platform's node directory and API."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Folder that receives cert.pem, the server certificate."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Appends every request as a JSON line."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption noDemoOption(QStringLiteral("no-demo"), QStringLiteral("Start without the demo data."));
    parser.addOptions({portOption, dataOption, logOption, noDemoOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "testplatform: --port needs a number from 0 to 65535\n");
        return 2;
    }
    if (!quitOnSignals(app)) {
        std::fprintf(stderr, "testplatform: cannot install the signal handlers\n");
        return 1;
    }

    testplatform::TestPlatform platform;
    if (!parser.isSet(noDemoOption))
        platform.loadDemoData();
    if (parser.isSet(logOption))
        platform.setLogFile(parser.value(logOption));
    if (!platform.start(quint16(port))) {
        std::fprintf(stderr, "testplatform: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    if (parser.isSet(dataOption)) {
        const QString dir = parser.value(dataOption);
        const QString certPath = QDir(dir).filePath(QStringLiteral("cert.pem"));
        if (!QDir().mkpath(dir) || !platform.writeCertificate(certPath)) {
            std::fprintf(stderr, "testplatform: cannot write %s\n", qPrintable(QFileInfo(certPath).absoluteFilePath()));
            return 1;
        }
    }

    std::printf("testplatform listening on https://127.0.0.1:%u\n", uint(platform.port()));
    std::fflush(stdout);
    const int status = app.exec();
    platform.stop();
    return status;
}
