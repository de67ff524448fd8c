#pragma once

#include "TestPlatform.h"

#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

class QSslSocket;

namespace testplatform {

class HttpsConnection;

// A small HTTP/1.1 server over TLS on 127.0.0.1: request framing
// (Content-Length bodies), keep-alive and answers with Content-Length. What to
// answer is the responder's business.
class HttpsServer : public QTcpServer {
    Q_OBJECT
public:
    // Gets each request with method, path, query, headers and body filled in.
    using Responder = std::function<Answer(const RecordedRequest &)>;

    explicit HttpsServer(QObject *parent = nullptr);
    ~HttpsServer() override;

    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    void setResponder(Responder responder);
    // Larger bodies are refused with 413 before they are read.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // A connection that sends nothing for this long is closed; beyond the
    // connection cap new ones are dropped at once.
    void setIdleTimeout(int milliseconds) { m_idleTimeoutMs = milliseconds; }
    void setMaxConnections(int count) { m_maxConnections = count; }

    bool listenLocal(quint16 port);
    // Stops listening and drops every open connection.
    void closeAll();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class HttpsConnection;
    Answer respond(const RecordedRequest &request);

    QSslConfiguration m_tls;
    Responder m_responder;
    qint64 m_maxBodySize = 128 * 1024 * 1024;
    int m_idleTimeoutMs = 120 * 1000;
    int m_maxConnections = 256;
    QList<QPointer<HttpsConnection>> m_connections;
};

} // namespace testplatform
