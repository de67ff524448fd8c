#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

// The client library of Sina Weibo, reduced to the calls and callbacks the
// app uses. The service's app does not exist on a desktop: the default
// backend says "not installed" and fails what needs the service, answering
// later on the main thread as the real library would. Tests install
// recording backends (tests/support). Ids, keys and secrets come from
// AppConfig; never log them. A delegate is a QObject that also derives from
// the delegate interface; one that is gone is not called.
class SinaWeibo;
class SinaWeiboRequest;

class SinaWeiboDelegate {
public:
    virtual ~SinaWeiboDelegate() = default;
    virtual void sinaweiboDidLogIn(SinaWeibo *sinaweibo) = 0;
    // The library's "log-in did fail with error" call.
    virtual void sinaweibo(SinaWeibo *sinaweibo, const QString &logInDidFailWithError) = 0;
};

class SinaWeiboRequestDelegate {
public:
    virtual ~SinaWeiboRequestDelegate() = default;
    // Finished with the service's answer.
    virtual void request(SinaWeiboRequest *request, const QVariantMap &didFinishLoadingWithResult) = 0;
    // Failed; the text says why.
    virtual void request(SinaWeiboRequest *request, const QString &didFailWithError) = 0;
};

// One request of the service's HTTPS API. Owned by its client.
class SinaWeiboRequest : public QObject {
    Q_OBJECT
public:
    SinaWeiboRequest(const QString &url, const QVariantMap &params, const QString &httpMethod, QObject *delegate,
                     QObject *parent);
    QString url() const { return m_url; }
    QVariantMap params() const { return m_params; }
    QString httpMethod() const { return m_httpMethod; }

    // The library's side: calls the delegate once, then the request goes.
    void finish(const QVariantMap &result);
    void fail(const QString &error);

private:
    SinaWeiboRequestDelegate *delegate() const;

    QString m_url;
    QVariantMap m_params;
    QString m_httpMethod;
    QPointer<QObject> m_delegate;
    bool m_done = false;
};

// The one Sina Weibo client object of the app.
class SinaWeibo : public QObject {
    Q_OBJECT
public:
    class Backend {
    public:
        virtual ~Backend() = default;
        // The outcome comes later through didLogIn / didFailLogIn.
        virtual void logIn(SinaWeibo *client) = 0;
        virtual void logOut(SinaWeibo *client) = 0;
        virtual bool handleOpenURL(SinaWeibo *client, const QUrl &url) = 0;
        // The outcome comes later through the request's finish / fail.
        virtual void send(SinaWeiboRequest *request) = 0;
    };

    SinaWeibo(const QString &appKey, const QString &appSecret, const QString &appRedirectURI, QObject *delegate,
              QObject *parent = nullptr);

    QString appKey() const { return m_appKey; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegateObject() const { return m_delegate; }

    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString &token) { m_accessToken = token; }
    QDateTime expirationDate() const { return m_expirationDate; }
    void setExpirationDate(const QDateTime &date) { m_expirationDate = date; }
    QString userID() const { return m_userID; }
    void setUserID(const QString &userId) { m_userID = userId; }

    // A token that has not expired.
    bool isAuthValid() const;
    void logIn();
    // Forgets the authorisation.
    void logOut();
    bool handleOpenURL(const QUrl &url);
    // url: a path of the API ("statuses/update.json") or a full address.
    SinaWeiboRequest *requestWithURL(const QString &url, const QVariantMap &params, const QString &httpMethod,
                                     QObject *delegate);

    // The library's side: outcome of logIn().
    void didLogIn(const QString &accessToken, const QString &userId, const QDateTime &expirationDate);
    void didFailLogIn(const QString &error);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

    // How the default backend reaches the service's HTTPS API once a client
    // holds a valid authorisation (set by the app at start-up; without one
    // every request fails). Backends of tests may use it too.
    using ApiTransport = std::function<void(SinaWeiboRequest *request, const QString &accessToken)>;
    static void setApiTransport(ApiTransport transport);
    static ApiTransport apiTransport();

private:
    SinaWeiboDelegate *delegate() const;

    QString m_appKey;
    QString m_appSecret;
    QString m_redirectURI;
    QPointer<QObject> m_delegate;
    QString m_accessToken;
    QDateTime m_expirationDate;
    QString m_userID;
};
