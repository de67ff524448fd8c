// The local platform beside the app: node directory and platform API over
// HTTPS on 127.0.0.1, with the demo data unless told otherwise.

#include "QuitOnSignals.h"
#include "TestPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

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
    const QCommandLineOption paceOption(QStringLiteral("package-pace"),
                                        QStringLiteral("Send each demo package over MS milliseconds (0: at once)."),
                                        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({portOption, dataOption, logOption, noDemoOption, paceOption});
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
    if (!parser.isSet(noDemoOption)) {
        platform.loadDemoData();
        platform.setDemoPackagePace(qMax(0, parser.value(paceOption).toInt()));
    }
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
