#pragma once
#include <QJsonObject>
#include <QObject>
#include <QSslCertificate>
#include <functional>
#include <memory>

namespace testplatform {

// Path prefixes the platform serves.
inline constexpr const char *kNodeRoot = "/zurodirform-node/service/";   // node directory (unsigned)
inline constexpr const char *kServiceRoot = "/zurodirform-web/service/"; // platform requests (signed)

// The path of a platform request.
inline QString servicePath(const QString &file)
{
    return QLatin1String(kServiceRoot) + file;
}

struct RecordedRequest {
    QByteArray method;
    QString path;                                    // URL path, e.g. "/zurodirform-web/service/extuser/userLoginV2.do"
    QString query;                                   // raw query without '?'
    QList<QPair<QByteArray, QByteArray>> headers;    // as received, in order
    QByteArray body;                                 // exact body bytes
    bool signatureChecked = false;                   // the path needs a signature
    bool signatureValid = false;                     // HASH (and HASHDATA when there is a body) verified
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when missing
    bool hasHeader(const QByteArray &name) const;
    QJsonObject jsonBody() const; // empty when the body is not a JSON object
    QJsonObject toJson() const;   // the record as one JSON object (log line)
};

struct Answer {
    int status = 200;
    QByteArray contentType = "application/json;charset=UTF-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When set, the body is sent in slices over this many milliseconds.
    int paceMilliseconds = 0;
    // When set, the request is taken and never answered: the connection stays
    // open and silent, as with a platform that has stopped.
    bool silent = false;
    static Answer silence();
    static Answer json(const QJsonValue &value, int status = 200);
    // {"succ": succ, "result": {"code": code, "msg": msg, "data": data}}; data omitted when undefined
    static Answer envelope(const QJsonValue &data, const QString &code = QStringLiteral("000000"),
                           const QString &msg = QString(), bool succ = true);
    static Answer failure(const QString &code, const QString &msg); // succ false, no data
    static Answer raw(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
};

class TestPlatform : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Answer(const RecordedRequest &)>;
    explicit TestPlatform(QObject *parent = nullptr);
    ~TestPlatform() override;
    // HTTPS on 127.0.0.1 (port 0: a free port) with a self-signed certificate made now
    // (SAN IP:127.0.0.1 and DNS:localhost, usable as its own trust anchor).
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const;
    QString host() const; // "127.0.0.1:<port>"
    QSslCertificate certificate() const;
    bool writeCertificate(const QString &pemPath) const;
    void setSignWord(const QString &word); // default: AppConfig::shared().signWord()
    // The push server ("host:port") that the demo nodes name; default "127.0.0.1:5222".
    void setPushServer(const QString &hostAndPort);
    QString pushServer() const;
    // The secure-access gateway ("host:port") that the demo province nodes
    // ask the app to reach them through; empty (default): none.
    void setSecureGateway(const QString &hostAndPort);
    QString secureGateway() const;
    // The IPv4 address the demo nodes give for this platform (default: none,
    // they give 127.0.0.1), meant to be reachable only through the secure
    // gateway; the certificate names it too. Before the first start().
    void setNodeAddress(const QString &address);
    // The certificate's common name (default "testplatform"). Before the first start().
    void setCommonName(const QString &name);
    QString nodeHost() const; // "<node address>:<port>", or host() when none is set
    // Answers by full URL path. One-shot queued answers go first, then the handler, then the standing answer;
    // an unscripted path gets HTTP 404.
    void setAnswer(const QString &path, const Answer &answer);
    void setHandler(const QString &path, Handler handler);
    void queueAnswer(const QString &path, const Answer &answer);
    void clearAnswers();
    void loadDemoData(); // node directory, service codes and demo answers
    // Sends the demo packages slowly, over the given milliseconds (0: at once).
    void setDemoPackagePace(int milliseconds);
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString &path) const;
    void clearRequests();
    // Runs the event loop until `count` requests of `path` were received (true) or the time is up.
    bool waitForRequests(const QString &path, int count = 1, int timeoutMs = 5000);
    // Where the demo keeps what outlasts a run (the locked devices); none:
    // it lasts as long as the platform.
    void setDataFolder(const QString &folder);
    QString dataFolder() const;
    // Every request from now on is appended to this file as one JSON line.
    void setLogFile(const QString &path);
    // Serves each file NAME.zip directly in the folder at
    // "/zurodirform-web/download/NAME.zip", read when asked, to a request that
    // no scripted answer takes; none (default): no folder.
    void setPackageFolder(const QString &folder);

signals:
    void requestReceived(const testplatform::RecordedRequest &request);

private:
    Answer handle(const RecordedRequest &received);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace testplatform
