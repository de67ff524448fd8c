/*
 * Decides whether an HTTP(S) request must go through the secure tunnel's local port, and if so
 * rewrites it to 127.0.0.1. The tunnel's owner reports ports and failures through granted, lost
 * and lostAll, which update the shared tables under g_routeLock. announceRouteChange then
 * refreshes the cached node list on the main thread and emits changed(). route matches the
 * request's "host:port" key against the addresses of nodes that need the safe connection, and
 * answers Direct, Wait or Tunnel. GlobalData is read only on the main thread; other threads see
 * the copy last stored in g_routeNodes, which is empty until the main thread has filled it.
 */
#include "KZTunnelRoute.h"

#include "DispatchQueue.h"
#include "GlobalData.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QThread>

namespace {

// An address as "host:port", the host in lower case; the port defaults by scheme.
QString routeAddressKey(const QString &host, int port)
{
    // For example, " Api.Host " with 443 becomes "api.host:443", so keys compare without regard to
    // case or surrounding spaces.
    return host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

QString routeUrlKey(const QUrl &url)
{
    // An explicit port wins; otherwise http means 80 and any other scheme means 443.
    const int port = url.port(url.scheme() == QLatin1String("http") ? 80 : 443);
    return routeAddressKey(url.host(), port);
}

QString routeAppKey(const QString &address, const QString &port)
{
    // A port text that is not a number gives 0, so the key ends in ":0".
    return routeAddressKey(address, port.trimmed().toInt());
}

// A node that asks for the secure connection: the addresses that are its,
// and the application address the tunnel grants a port for.
struct TunnelledNode {
    QStringList addresses;
    QString appAddress;
};

QMutex g_routeLock;
QHash<QString, int> g_routePorts;       // application address -> local port
QHash<QString, QString> g_routeReasons; // application address -> why there is none
QString g_routeReasonForAll;
// The tunnelled nodes as last read on the main thread; other threads use them
// instead of reading the session state there.
QList<TunnelledNode> g_routeNodes;

bool isRouteThreadMain()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // With no application object, the current thread counts as the main one and reads GlobalData
    // directly.
    return !app || QThread::currentThread() == app->thread();
}

QList<TunnelledNode> readTunnelledNodes()
{
    const GlobalData &state = GlobalData::shareInstance();
    QList<TunnelledNode> nodes;
    // Only these two nodes are examined, so the list never holds more than two entries.
    for (const KZNodeDirectoryModel *node : {&state.currentNode, &state.qnServerCode}) {
        if (!node->needSafeConnect)
            continue;
        TunnelledNode tunnelled;
        tunnelled.appAddress = routeAppKey(node->appConnectAddress, node->appConnectPort);
        tunnelled.addresses.append(tunnelled.appAddress);
        const QUrl root(node->zurOdirUrl);
        // A service root without a host adds nothing, and only the application address then
        // matches.
        if (!root.host().isEmpty())
            tunnelled.addresses.append(routeUrlKey(root));
        nodes.append(tunnelled);
    }
    return nodes;
}

QList<TunnelledNode> tunnelledNodes()
{
    if (!isRouteThreadMain()) {
        QMutexLocker lock(&g_routeLock);
        return g_routeNodes;
    }
    QList<TunnelledNode> nodes = readTunnelledNodes();
    QMutexLocker lock(&g_routeLock);
    // Each main-thread read replaces the cache that other threads see.
    g_routeNodes = nodes;
    return nodes;
}

void announceRouteChange()
{
    // Posted to the main thread whatever thread reported the change, so the cache refresh reads
    // GlobalData there and changed() is emitted there.
    DispatchQueue::mainAsync([] {
        tunnelledNodes();
        emit KZTunnelRoute::instance()->changed();
    });
}

} // namespace

KZTunnelRoute *KZTunnelRoute::instance()
{
    static KZTunnelRoute *route = [] {
        auto *made = new KZTunnelRoute;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return route;
}

void KZTunnelRoute::granted(const QString &appAddress, const QString &appPort, int localPort)
{
    {
        QMutexLocker lock(&g_routeLock);
        const QString key = routeAppKey(appAddress, appPort);
        // A port outside 1..65535 only removes the old port. Any earlier reason stays, so requests
        // for that address go on waiting with it.
        if (localPort > 0 && localPort <= 65535) {
            g_routePorts.insert(key, localPort);
            g_routeReasons.remove(key);
        } else {
            g_routePorts.remove(key);
        }
    }
    announceRouteChange();
}

void KZTunnelRoute::lost(const QString &appAddress, const QString &appPort, const QString &reason)
{
    {
        QMutexLocker lock(&g_routeLock);
        const QString key = routeAppKey(appAddress, appPort);
        g_routePorts.remove(key);
        g_routeReasons.insert(key, reason);
    }
    announceRouteChange();
}

void KZTunnelRoute::lostAll(const QString &reason)
{
    {
        QMutexLocker lock(&g_routeLock);
        g_routePorts.clear();
        g_routeReasons.clear();
        // Clearing the per-address reasons lets the shared reason apply to every address until
        // lost names one again.
        g_routeReasonForAll = reason;
    }
    announceRouteChange();
}

// Nothing is announced, so waiting requests are not woken by a reset.
void KZTunnelRoute::reset()
{
    QMutexLocker lock(&g_routeLock);
    g_routePorts.clear();
    g_routeReasons.clear();
    g_routeReasonForAll.clear();
    g_routeNodes.clear();
}

KZTunnelRoute::Decision KZTunnelRoute::route(const QNetworkRequest &request)
{
    Decision decision;
    const QUrl url = request.url();
    // Requests without a host, or with a scheme other than http or https, stay Direct.
    if (url.host().isEmpty() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return decision;
    const QString key = routeUrlKey(url);
    QString appAddress;
    for (const TunnelledNode &node : tunnelledNodes()) {
        if (node.addresses.contains(key)) {
            appAddress = node.appAddress;
            break;
        }
    }
    if (appAddress.isEmpty())
        return decision;

    int localPort = 0;
    {
        QMutexLocker lock(&g_routeLock);
        localPort = g_routePorts.value(appAddress);
        // The per-address reason falls back to the reason set by lostAll; both may be empty, which
        // the default text below covers.
        decision.failure = g_routeReasons.value(appAddress, g_routeReasonForAll);
    }
    if (localPort <= 0) {
        decision.kind = Decision::Kind::Wait;
        if (decision.failure.isEmpty())
            decision.failure = QStringLiteral("the secure connection is not up yet");
        return decision;
    }
    decision.kind = Decision::Kind::Tunnel;
    // Once a port exists, a reason left over from an earlier loss is dropped.
    decision.failure.clear();
    QUrl local = url;
    local.setHost(QStringLiteral("127.0.0.1"));
    local.setPort(localPort);
    decision.request = request;
    decision.request.setUrl(local);
    // The platform still sees its own name, and the certificate is checked
    // against it, not against the loopback address.
    const int defaultPort = url.scheme() == QLatin1String("http") ? 80 : 443;
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (url.port(defaultPort) != defaultPort)
        host += QLatin1Char(':') + QString::number(url.port());
    decision.request.setRawHeader("Host", host.toLatin1());
    // TLS verification expects the original host name even though the socket connects to loopback.
    decision.request.setPeerVerifyName(url.host());
    // HTTP/2 names the peer by the address it connects to, not by the Host header.
    decision.request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return decision;
}
