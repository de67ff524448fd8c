// The local platform beside the app: node directory and platform API over
// HTTPS on 127.0.0.1, with the demo data unless told otherwise.

#include "ProsodyServer.h"
#include "PushSender.h"
#include "QuitOnSignals.h"
#include "TestPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>

// Parses and checks the options, configures the platform before it starts, optionally starts
// Prosody with a push client, then serves until the event loop quits. Exit status 2 marks bad
// arguments and 1 a failure to start.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("testplatform"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the platform's node directory and API."));
    parser.addHelpOption();
    // The default "0" asks for any free port; the port actually bound is printed once listening.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Folder that receives cert.pem, the server certificate."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Appends every request as a JSON line."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption noDemoOption(QStringLiteral("no-demo"), QStringLiteral("Start without the demo data."));
    const QCommandLineOption pushOption(
        QStringLiteral("push"),
        QStringLiteral("Also run a push server (Prosody with TLS, its certificate in DIR/push/cert.pem) and the push "
                       "service's client, which greets every device that registers with a demo notice."));
    const QCommandLineOption pushPortOption(QStringLiteral("push-port"),
                                            QStringLiteral("Port of the push server (0: a free one)."),
                                            QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption paceOption(QStringLiteral("package-pace"),
                                        QStringLiteral("Send each demo package over MS milliseconds (0: at once)."),
                                        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption gatewayOption(
        QStringLiteral("secure-gateway"),
        QStringLiteral("The demo province nodes ask for the secure connection through the gateway at HOST:PORT."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption nodeAddressOption(
        QStringLiteral("node-address"),
        QStringLiteral("The demo nodes give ADDRESS (IPv4) for this platform instead of 127.0.0.1, as an address "
                       "reachable only through the secure gateway; the certificate names it too."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption packagesOption(
        QStringLiteral("packages"),
        QStringLiteral("Also serve each DIR/NAME.zip at /zurodirform-web/download/NAME.zip, read when asked."),
        QStringLiteral("DIR"));
    parser.addOptions({portOption, dataOption, logOption, noDemoOption, pushOption, pushPortOption, paceOption,
                       gatewayOption, nodeAddressOption, packagesOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // `toUInt` rejects negatives and non-numbers. The range check matters because the value is
    // later narrowed to quint16, where 70000 would silently become 4464.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "testplatform: --port needs a number from 0 to 65535\n");
        return 2;
    }
    // `portOk` is reused; `toUInt` overwrites it.
    const uint pushPort = parser.value(pushPortOption).toUInt(&portOk);
    if (!portOk || pushPort > 65535) {
        std::fprintf(stderr, "testplatform: --push-port needs a number from 0 to 65535\n");
        return 2;
    }
    if (!quitOnSignals(app)) {
        std::fprintf(stderr, "testplatform: cannot install the signal handlers\n");
        return 1;
    }

    // Every setter runs before `platform.start`, so they configure the server it starts.
    testplatform::TestPlatform platform;
    if (parser.isSet(dataOption))
        platform.setDataFolder(parser.value(dataOption));
    if (parser.isSet(gatewayOption))
        platform.setSecureGateway(parser.value(gatewayOption));
    if (parser.isSet(nodeAddressOption))
        platform.setNodeAddress(parser.value(nodeAddressOption));
    if (parser.isSet(packagesOption))
        platform.setPackageFolder(parser.value(packagesOption));
    // The push server lives as long as the platform: a child stopped on exit.
    QTemporaryDir scratch;
    // The push folder goes under the data folder when one is given, otherwise under the temporary
    // scratch folder. `scratch` is declared before `prosody`, so Prosody is destroyed first and
    // its folder outlives it.
    const QString pushFolder =
        (parser.isSet(dataOption) ? parser.value(dataOption) : scratch.path()) + QStringLiteral("/push");
    testplatform::ProsodyServer prosody;
    // Held by pointer so it exists only with --push. The lambdas capture it by reference, which
    // holds because it lives until `main` returns.
    std::unique_ptr<testplatform::PushSender> sender;
    if (parser.isSet(pushOption)) {
        const QString host = QStringLiteral("127.0.0.1");
        // Pushport 0 lets Prosody pick a free port; `prosody.port()` reads back the real one for
        // the address, the client and the printout.
        if (!prosody.start(pushFolder, {.hosts = {host}, .ports = 1, .tls = true, .firstPort = quint16(pushPort)})) {
            std::fprintf(stderr, "testplatform: no push server: %s\n", qPrintable(prosody.errorString()));
            return 1;
        }
        platform.setPushServer(QStringLiteral("%1:%2").arg(host).arg(prosody.port()));
        sender = std::make_unique<testplatform::PushSender>(
            host, prosody.port(), xmpp::TlsOptions{.required = true, .caCertificates = {prosody.certificate()}});
        // Using `sender` as the context object ends the connection when the sender is destroyed.
        QObject::connect(sender.get(), &testplatform::PushSender::iqReceived, sender.get(),
                         [&sender, host](const xmpp::Element &iq) {
                             const QString device = iq.childText(QStringLiteral("username"));
                             // Only iqs carrying both a username and a usertype are treated as a
                             // device registration; any other iq is ignored.
                             if (device.isEmpty() || iq.childText(QStringLiteral("usertype")).isEmpty())
                                 return;
                             const QString ms = QString::number(QDateTime::currentMSecsSinceEpoch());
                             sender->sendMessage(device + QLatin1Char('@') + host,
                                                 {{"subjecttype", "1"},
                                                  {"type", "1"},
                                                  {"title", QStringLiteral("演示通知")},
                                                  {"body", QStringLiteral("推送通道已连接，这是一条演示通知。")},
                                                  {"pushtime", ms},
                                                  {"sendTarget", "ALL"},
                                                  {"namecode", device},
                                                  {"pkid", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
                         });
        // Once a sub-app is installed (its install event "1" arrives), the
        // device gets a message-centre item from that app.
        QObject::connect(&platform, &testplatform::TestPlatform::requestReceived, sender.get(),
                         [&sender, host](const testplatform::RecordedRequest &request) {
                             // Any request other than the app-info upload is ignored.
                             if (!request.path.endsWith(QLatin1String("category/uploadappinfo.do")))
                                 return;
                             const QJsonObject body = request.jsonBody();
                             const QString appId = body.value(QStringLiteral("appid")).toString();
                             const QString device = body.value(QStringLiteral("Logindevice")).toString();
                             // Only opt_type "1" with a non-empty appid and Logindevice continues;
                             // other operations and incomplete bodies are dropped.
                             if (body.value(QStringLiteral("opt_type")).toString() != QLatin1String("1") ||
                                 appId.isEmpty() || device.isEmpty())
                                 return;
                             // A moment later: the app's record is written once its install ends.
                             QTimer::singleShot(2000, sender.get(), [&sender, host, appId, device] {
                                 const QString ms = QString::number(QDateTime::currentMSecsSinceEpoch());
                                 sender->sendMessage(
                                     device + QLatin1Char('@') + host,
                                     {{"subjecttype", "2"},
                                      {"type", "1"},
                                      {"appid", appId},
                                      {"title", QStringLiteral("演示消息")},
                                      {"body", QStringLiteral("应用已安装。推送服务发来的应用消息会显示在消息中心。")},
                                      {"pushtime", ms},
                                      {"sendTarget", "ALL"},
                                      {"namecode", device},
                                      {"pkid", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
                             });
                         });
        // Started only after both handlers are connected.
        sender->start();
    }
    if (!parser.isSet(noDemoOption)) {
        platform.loadDemoData();
        // The pace applies only with demo data; `toInt` gives 0 for non-numbers and `qMax` turns
        // negatives into 0, meaning send at once.
        platform.setDemoPackagePace(qMax(0, parser.value(paceOption).toInt()));
    }
    if (parser.isSet(logOption))
        platform.setLogFile(parser.value(logOption));
    // The narrowing is within range because the port was checked above.
    if (!platform.start(quint16(port))) {
        std::fprintf(stderr, "testplatform: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    if (parser.isSet(dataOption)) {
        const QString dir = parser.value(dataOption);
        const QString certPath = QDir(dir).filePath(QStringLiteral("cert.pem"));
        // `mkpath` creates the whole folder chain. Either failure exits with the absolute
        // certificate path in the message.
        if (!QDir().mkpath(dir) || !platform.writeCertificate(certPath)) {
            std::fprintf(stderr, "testplatform: cannot write %s\n", qPrintable(QFileInfo(certPath).absoluteFilePath()));
            return 1;
        }
    }

    // `platform.port()` is the bound port, which differs from `port` when 0 was asked for.
    std::printf("testplatform listening on https://127.0.0.1:%u\n", uint(platform.port()));
    if (sender)
        std::printf("push server on 127.0.0.1:%u\n", uint(prosody.port()));
    // Flushed because stdout is buffered when piped, so a process reading it would otherwise not
    // see these lines while the event loop runs.
    std::fflush(stdout);
    const int status = app.exec();
    // The platform is stopped after the event loop returns, before the locals are destroyed.
    platform.stop();
    return status;
}
