#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

// Where a request goes when its node asks for the secure connection: to the
// tunnel's local port for the node's application address, never straight to
// the address. A node's requests are those to its application address
// (appConnectAddress:appConnectPort) or to the host of its service root
// (zurOdirUrl), whichever client sends them.
//
// The tunnel's owner reports the ports it was granted and the tunnel's
// failures; any thread may ask for a route.
class KZTunnelRoute : public QObject {
    Q_OBJECT
public:
    // The local port the tunnel forwards from for an application address.
    static void granted(const QString &appAddress, const QString &appPort, int localPort);
    // The tunnel is down for that address (or, with the second form, for all
    // of them): its requests wait, or fail with this text.
    static void lost(const QString &appAddress, const QString &appPort, const QString &reason);
    static void lostAll(const QString &reason);
    // Forgets every port and failure (tests).
    static void reset();

    struct Decision {
        enum class Kind {
            Direct, // no node that needs the tunnel owns the address
            Tunnel, // `request` goes to 127.0.0.1:<local port>
            Wait,   // the tunnel has no port for it yet; `failure` says why
        };
        Kind kind = Kind::Direct;
        QNetworkRequest request;
        QString failure;
    };
    // The route of a request as the nodes in GlobalData and the tunnel are now.
    // Through the tunnel the address becomes 127.0.0.1:<port>; the Host header
    // and the name the TLS check verifies stay the platform's.
    static Decision route(const QNetworkRequest &request);

    // Emits changed() on the main thread after each report.
    static KZTunnelRoute *instance();

signals:
    void changed();

private:
    using QObject::QObject;
};
