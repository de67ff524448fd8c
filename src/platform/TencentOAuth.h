#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// The client library of QQ (login and messages), reduced to the calls and callbacks the
// app uses. The service's app does not exist on a desktop: the default
// backend says "not installed" and fails what needs the service, answering
// later on the main thread as the real library would. Tests install
// recording backends (tests/support). Ids, keys and secrets come from
// AppConfig; never log them. A delegate is a QObject that also derives from
// the delegate interface; one that is gone is not called.
class TencentOAuth;

class TencentSessionDelegate {
public:
    virtual ~TencentSessionDelegate() = default;
    virtual void tencentDidLogin() = 0;
    virtual void tencentDidNotLogin(bool cancelled) = 0;
    virtual void tencentDidNotNetWork() = 0;
    virtual void getUserInfoResponse(const QVariantMap &response) { Q_UNUSED(response); }
};

// The QQ authorisation object: made with the app's QQ id and a delegate.
class TencentOAuth : public QObject {
    Q_OBJECT
public:
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool iphoneQQInstalled() const = 0;
        virtual bool iphoneQQSupportSSOLogin() const = 0;
        // True when the authorisation was started; the outcome comes later
        // through the object's did... calls.
        virtual bool authorize(TencentOAuth *oauth, const QStringList &permissions) = 0;
        virtual bool getUserInfo(TencentOAuth *oauth) = 0;
        virtual bool handleOpenURL(const QUrl &url) = 0;
        // QQ's result code of a text message.
        virtual int sendText(const QString &text) = 0;
    };

    TencentOAuth(const QString &appId, QObject *delegate, QObject *parent = nullptr);

    QString appId() const { return m_appId; }
    QString openId() const { return m_openId; }
    QString accessToken() const { return m_accessToken; }
    QDateTime expirationDate() const { return m_expirationDate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    bool authorize(const QStringList &permissions, bool inSafari);
    bool reauthorizeWithPermissions(const QStringList &permissions);
    bool getUserInfo();

    static bool iphoneQQInstalled();
    static bool iphoneQQSupportSSOLogin();
    // The return from QQ; calls the delegate of the object that asked.
    static bool HandleOpenURL(const QUrl &url);

    // The library's side: outcomes of the calls above.
    void didLogin(const QString &openId, const QString &accessToken, const QDateTime &expirationDate);
    void didNotLogin(bool cancelled);
    void didNotNetWork();
    void didGetUserInfo(const QVariantMap &response);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

private:
    TencentSessionDelegate *delegate() const;

    QString m_appId;
    QPointer<QObject> m_delegate;
    QString m_openId;
    QString m_accessToken;
    QDateTime m_expirationDate;
};

// QQ's message interface.
class QQApiInterface {
public:
    enum SendResult { EQQAPISENDSUCESS = 0, EQQAPIQQNOTINSTALLED = 1, EQQAPIQQNOTSUPPORTAPI = 2 };
    struct TextObject {
        QString text;
    };
    static int sendReq(const TextObject &message);
};
