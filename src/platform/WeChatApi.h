#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

// The client library of WeChat, reduced to the calls and callbacks the
// app uses. The service's app does not exist on a desktop: the default
// backend says "not installed" and fails what needs the service, answering
// later on the main thread as the real library would. Tests install
// recording backends (tests/support). Ids, keys and secrets come from
// AppConfig; never log them. A delegate is a QObject that also derives from
// the delegate interface; one that is gone is not called.
class WeChatApi {
public:
    enum Scene { WXSceneSession = 0, WXSceneTimeline = 1 };
    enum ErrCode {
        WXSuccess = 0,
        WXErrCodeCommon = -1,
        WXErrCodeUserCancel = -2,
        WXErrCodeSentFail = -3,
        WXErrCodeAuthDeny = -4,
        WXErrCodeUnsupport = -5,
    };

    struct MediaMessage {
        QString title;
        QString description;
        QByteArray thumbData; // PNG or JPEG; empty: no thumbnail
        QString webpageUrl;
    };
    struct SendMessageReq {
        bool bText = false;
        QString text;
        MediaMessage message;
        int scene = WXSceneSession;
    };
    struct SendAuthReq {
        QString scope;
        QString state;
    };
    // A request WeChat sends to the app.
    struct Req {
        int type = 0;
    };
    struct Resp {
        enum class Kind { SendMessage, SendAuth, Other };
        Kind kind = Kind::Other;
        int errCode = WXSuccess;
        QString errStr;
        QString code; // authorisation code of a SendAuth answer
        QString state;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onReceiveRequest(const Req &request) = 0;
        virtual void onResp(const Resp &response) = 0;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool registerApp(const QString &appId) = 0;
        virtual bool isWXAppInstalled() const = 0;
        virtual bool isWXAppSupportApi() const = 0;
        virtual bool sendReq(const SendMessageReq &request) = 0;
        virtual bool sendReq(const SendAuthReq &request) = 0;
        // Calls the delegate before it returns when the URL carries an answer.
        virtual bool handleOpenURL(const QUrl &url, Delegate *delegate) = 0;
    };

    static bool registerApp(const QString &appId);
    static bool isWXAppInstalled();
    static bool isWXAppSupportApi();
    static bool sendReq(const SendMessageReq &request);
    static bool sendReq(const SendAuthReq &request);
    static bool handleOpenURL(const QUrl &url, Delegate *delegate);

    // An empty backend restores the default.
    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};
