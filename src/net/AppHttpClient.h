#pragma once

#include "KZHttpClient.h"

#include <QHash>
#include <QRecursiveMutex>

#include <memory>
#include <optional>

// A platform client: JSON in and out, and the device and signature headers
// the platform requires on every request. Two process-wide instances serve
// the current node and the head-office node.
class AppHttpClient : public KZHttpClient {
    Q_OBJECT
public:
    // initWithBaseURL: JSON parameters, "Accept: application/json", pinning on
    // https, and the service-code table.
    explicit AppHttpClient(const QUrl &baseURL, QObject *parent = nullptr);

    // A new client owned by the returned pointer; it lives on the main thread.
    static std::shared_ptr<AppHttpClient> create(const QUrl &baseURL);

    // The current node's client and the head-office node's, made on first use
    // from the nodes then in GlobalData.
    static std::shared_ptr<AppHttpClient> sharedClient();
    static std::shared_ptr<AppHttpClient> shardQNClient();
    // Drops both; the next use makes them again. Requests under way finish.
    static void destoryAllInstance();

    // "RQM_iOS_External/<version>.41", the User-Agent of signed requests.
    static QString platformUserAgent();

    // Request file name to service code, in the order the table is filled.
    static const QList<QPair<QString, QString>> &serviceCodeTable();
    QHash<QString, QString> kzHeadDic() const;
    void setKzHeadDic(const QHash<QString, QString> &table);

    // Writes the device and signature headers of one request into the default
    // headers, where they stay until written again (a request without
    // parameters keeps the last HASHDATA). Returns the compact JSON of the
    // parameters that was hashed, which is the body to send.
    std::optional<QByteArray> addKZHeaderWithPath(const QString &path, const std::optional<QJsonObject> &parameters);
    // The same for a body already written as JSON text, hashed as it stands.
    std::optional<QByteArray> addKZHeaderWithBody(const QString &path, const std::optional<QByteArray> &body);

    struct SignedRequest {
        QNetworkRequest request;
        std::optional<QByteArray> body;
    };
    // Signs and builds one POST (parameters in the body) or GET (in the query)
    // as one step: no other signing on this client comes in between.
    SignedRequest signedRequest(const QString &path, const std::optional<QJsonObject> &parameters, bool post = true);
    // A POST of a body already written as JSON text.
    SignedRequest signedPost(const QString &path, const QByteArray &body);

private:
    mutable QRecursiveMutex m_signLock;
    QHash<QString, QString> m_kzHeadDic;
};
