#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// The client library of Tencent Weibo, reduced to the calls and callbacks the
// app uses. The service's app does not exist on a desktop: the default
// backend says "not installed" and fails what needs the service, answering
// later on the main thread as the real library would. Tests install
// recording backends (tests/support). Ids, keys and secrets come from
// AppConfig; never log them. A delegate is a QObject that also derives from
// the delegate interface; one that is gone is not called.
class WeiboApi;

class WeiboRequestDelegate {
public:
    virtual ~WeiboRequestDelegate() = default;
    virtual void didReceiveRawData(const QByteArray &data, int reqNo) = 0;
    virtual void didFailWithError(const QString &error, int reqNo) = 0;
};

class WeiboAuthDelegate {
public:
    virtual ~WeiboAuthDelegate() = default;
    virtual void DidAuthFinished(WeiboApi *wbapi) = 0;
    virtual void DidAuthCanceled(WeiboApi *wbapi) = 0;
    virtual void DidAuthFailWithError(const QString &error) = 0;
};

// The Tencent Weibo client object.
class WeiboApi : public QObject {
    Q_OBJECT
public:
    struct Request {
        int reqNo = 0;
        QVariantMap params;
        QString apiName;
        QString httpMethod;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        // Outcomes come later through the did... calls of the client.
        virtual void loginWithDelegate(WeiboApi *client) = 0;
        virtual void request(WeiboApi *client, const Request &request) = 0;
        virtual void cancelAuth(WeiboApi *client) = 0;
        virtual bool handleOpenURL(WeiboApi *client, const QUrl &url) = 0;
    };

    WeiboApi(const QString &appKey, const QString &appSecret, const QString &redirectUri, int authorizeMode,
             int cachePolicy, QObject *parent = nullptr);

    QString appKey() const { return m_appKey; }

    void loginWithDelegate(QObject *delegate);
    // Returns the request number the callbacks carry.
    int requestWithParams(const QVariantMap &params, const QString &apiName, const QString &httpMethod,
                          QObject *delegate);
    void cancelAuth();
    bool handleOpenURL(const QUrl &url);

    // The library's side.
    void didAuthFinish();
    void didAuthCancel();
    void didAuthFail(const QString &error);
    void didReceiveRawData(int reqNo, const QByteArray &data);
    void didFailRequest(int reqNo, const QString &error);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

private:
    QString m_appKey;
    QString m_appSecret;
    QString m_redirectUri;
    QPointer<QObject> m_authDelegate;
    QHash<int, QPointer<QObject>> m_requestDelegates;
    int m_nextReqNo = 1;
};
