// A program that starts one kind of network work towards a host whose lookup
// hangs, and quits on SIGTERM the way the app does (event loop ended, owners
// destroyed, then the application object). Run by QuitDuringLookupTest.
//
//   exitchild supervisor|tunnel|push|platform --home DIR [CAFILE]

#include "AppPaths.h"
#include "GlobalData.h"
#include "KZTunnelSupervisor.h"
#include "QuitOnSignals.h"
#include "VeskClient.h"
#include "XmppJid.h"
#include "XmppStream.h"
#include "vpncore.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    // Exit status 2 marks a setup failure, kept apart from whatever status the event loop returns
    // at the end; the mode check comes first so that `arguments.at(1)` below always exists.
    if (arguments.size() < 2 || !AppPaths::init(arguments) || !quitOnSignals(app)) {
        std::fprintf(stderr, "exitchild: bad arguments or no signal handlers\n");
        return 2;
    }
    const QString mode = arguments.at(1);
    // The mode becomes the host's first label, for example "push.blocked.invalid", so every mode
    // looks up a name ending in ".blocked.invalid".
    const QString blocked = QStringLiteral("%1.blocked.invalid").arg(mode);

    std::unique_ptr<QObject> owner;
    std::unique_ptr<VeskClient> tunnel;
    // Lives in `main`'s scope because `vpn_set_environment` is given its address; `tunnel` is
    // reset explicitly below, before `environment` goes out of scope.
    VpnEnvironment environment;
    if (mode == QLatin1String("supervisor")) {
        KZNodeDirectoryModel &node = GlobalData::shareInstance().currentNode;
        node.needSafeConnect = true;
        node.safeConnectAddress = blocked;
        node.safeConnectPort = QStringLiteral("443");
        auto supervisor = std::make_unique<KZTunnelSupervisor>();
        supervisor->connectTunnel();
        owner = std::move(supervisor);
    } else if (mode == QLatin1String("tunnel")) {
        environment.documents = AppPaths::documents().toStdString();
        // Argument 4 is the optional CAFILE after "mode --home DIR"; `value` gives an empty string
        // when it is absent.
        environment.caFile = arguments.value(4).toStdString();
        environment.certificatePassword = "480372";
        vpn_set_environment(&environment);
        tunnel = VeskClient::create({}, {});
        tunnel->connectToVeskServerWithHost(blocked, QStringLiteral("443"));
    } else if (mode == QLatin1String("push")) {
        auto stream = std::make_unique<xmpp::Stream>();
        stream->setHost(blocked, 5222);
        stream->setMyJid(*xmpp::Jid::make(QStringLiteral("device"), blocked));
        stream->connectToHost();
        owner = std::move(stream);
    } else if (mode == QLatin1String("platform")) {
        auto network = std::make_unique<QNetworkAccessManager>();
        network->get(QNetworkRequest(QUrl(QStringLiteral("https://%1/service").arg(blocked))));
        owner = std::move(network);
    } else {
        std::fprintf(stderr, "exitchild: unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    const int status = QApplication::exec();
    // Resetting the tunnel, then the owner, after `exec` returns and before `app` is destroyed on
    // return follows the teardown order the run is meant to reproduce.
    tunnel.reset();
    owner.reset();
    return status;
}
