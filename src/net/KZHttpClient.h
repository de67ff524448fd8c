#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

// Why a transfer gave no usable answer.
struct KZHttpError {
    enum class Kind {
        Network,     // no connection, time-out, TLS failure, cancelled
        HttpStatus,  // an answer outside 200..299
        ContentType, // an answer of a type the JSON operations do not take
        Json,        // an answer that is not JSON
        Pinning,     // no pinned certificate, or the peer presented none of them
    };
    Kind kind = Kind::Network;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int statusCode = 0; // HTTP status of the answer; 0 when none came
    QString description;
};

// One finished transfer.
struct KZHttpResponse {
    int statusCode = 0;
    QByteArray contentType;
    QByteArray body; // stays empty when a data handler took the chunks
    std::optional<KZHttpError> error;
};

// An HTTP client on one base address: default headers copied into every
// request, JSON or form parameters, upload and download progress, traffic
// recording and certificate pinning on https (the peer must present one of
// the configured certificates; nothing else is trusted).
//
// A client lives on the thread it was made on and sends there; calls from
// other threads hop to it. Handlers run on the main thread, the data handler
// excepted. A client owned by a std::shared_ptr stays alive until its
// transfers have finished.
class KZHttpClient : public QObject, public std::enable_shared_from_this<KZHttpClient> {
    Q_OBJECT
public:
    enum class ParameterEncoding { Form, Json };

    struct Handlers {
        // Bytes of this callback, bytes so far, bytes expected (-1: unknown).
        std::function<void(qint64 bytes, qint64 total, qint64 expected)> uploadProgress;
        std::function<void(qint64 bytes, qint64 total, qint64 expected)> downloadProgress;
        // Each answer chunk as it arrives, on the client's thread.
        std::function<void(const QByteArray &chunk)> data;
        // The most answer bytes taken: 0 means the configured cap for answers
        // kept in memory, and no cap for answers given to a data handler.
        qint64 maxBodyBytes = 0;
        // The longest time from request to end, in ms: 0 means the configured
        // deadline for answers kept in memory, none for a data handler.
        qint64 deadlineMs = 0;
        // Called exactly once, unless the application ends first (see
        // closeNetworkManagers()) or the owner goes first.
        std::function<void(const KZHttpResponse &response)> finished;
        // When set (or taken from a RequestOwner at send()), the transfer is
        // aborted as the owner goes and `finished` is not called after that.
        QPointer<QObject> owner;
        bool owned = false; // whether an owner was set; kept when it goes
    };

    // While alive, requests sent from this thread belong to the owner (a
    // page): leaving the page aborts them and drops their late answers.
    // Scopes nest; the innermost owner wins.
    class RequestOwner {
    public:
        explicit RequestOwner(QObject *owner);
        ~RequestOwner();
        RequestOwner(const RequestOwner &) = delete;
        RequestOwner &operator=(const RequestOwner &) = delete;

    private:
        QObject *m_previous;
    };
    using JsonSuccess = std::function<void(const QJsonValue &answer)>;
    using JsonFailure = std::function<void(const KZHttpError &error)>;

    explicit KZHttpClient(const QUrl &baseURL, QObject *parent = nullptr);
    ~KZHttpClient() override;

    // Deleted on its own thread once the last owner and transfer let go.
    template <typename Client, typename... Args> static std::shared_ptr<Client> make(Args &&...args)
    {
        return std::shared_ptr<Client>(new Client(std::forward<Args>(args)...), [](Client *c) { c->deleteLater(); });
    }

    QUrl baseURL() const { return m_baseURL; }
    void setParameterEncoding(ParameterEncoding encoding);
    ParameterEncoding parameterEncoding() const;

    void setDefaultHeader(const QByteArray &name, const QString &value);
    QString defaultValueForHeader(const QByteArray &name) const;
    QList<QPair<QByteArray, QByteArray>> defaultHeaders() const;

    // MIME types the JSON operations take, for every client of the process.
    static void addAcceptableContentTypes(const QStringList &types);
    static QStringList acceptableContentTypes();

    // The request for a path relative to the base address, with the default
    // headers and the TLS set-up. `query` is an encoded query string.
    QNetworkRequest requestWithPath(const QString &path, const QString &query = QString()) const;
    // The parameters as a body in the client's encoding; sets the content type.
    QByteArray encodeParameters(const QJsonObject &parameters, QByteArray *contentType) const;
    // key=value pairs, keys sorted, nested objects as key[sub] and lists as key[].
    static QString queryString(const QJsonObject &parameters);

    // Sends one request. Returns the reply when called on the client's thread
    // and the request could start; null otherwise (the handlers still run).
    QNetworkReply *send(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body,
                        Handlers handlers);
    // Sends and decodes a JSON answer; exactly one of the two is called.
    void sendJson(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body, JsonSuccess success,
                  JsonFailure failure);
    // POST with the parameters as the body (none: no body), GET with them in
    // the query; the answer decoded as JSON. Any thread.
    void postPath(const QString &path, const std::optional<QJsonObject> &parameters, JsonSuccess success,
                  JsonFailure failure);
    void getPath(const QString &path, const std::optional<QJsonObject> &parameters, JsonSuccess success,
                 JsonFailure failure);

    // The decoded answer of a finished transfer, or why there is none. An
    // empty body decodes to the JSON null value.
    static std::variant<QJsonValue, KZHttpError> decodeJson(const KZHttpResponse &response);

    // Deletes every client's network manager on the client's own thread,
    // dropping its transfers without their handlers. Runs as the application
    // object goes (Qt's network globals go after main returns, and a
    // manager's connections close on a thread of its own that would outlive
    // them); idempotent.
    static void closeNetworkManagers();

    // Runs the block on the client's thread: at once when called there.
    void runOnClientThread(std::function<void()> block);

    // The TLS set-up of https requests: exactly the pinned certificates.
    QSslConfiguration sslConfiguration() const { return m_ssl; }
    // Why https requests cannot be sent; empty when they can.
    QString pinningError() const { return m_pinningError; }

private:
    // Holds a request for a node whose secure tunnel has no port yet: sent
    // once it has one, failed with the tunnel's failure at the request's
    // idle time-out.
    void waitForTunnel(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body,
                       Handlers handlers);
    QNetworkAccessManager *manager();
    void closeManager();
    void loadPinnedCertificates();

    QUrl m_baseURL;
    mutable QMutex m_lock;
    ParameterEncoding m_encoding = ParameterEncoding::Form;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QNetworkAccessManager *m_manager = nullptr;
    QSslConfiguration m_ssl;
    QList<QSslCertificate> m_pinned;
    QString m_pinningError;
};
