#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

// The client library of Yixin, reduced to the calls and callbacks the
// app uses. The service's app does not exist on a desktop: the default
// backend says "not installed" and fails what needs the service, answering
// later on the main thread as the real library would. Tests install
// recording backends (tests/support). Ids, keys and secrets come from
// AppConfig; never log them. A delegate is a QObject that also derives from
// the delegate interface; one that is gone is not called.
class YixinApi {
public:
    enum Scene { YXSceneSession = 0, YXSceneTimeline = 1 };
    enum ErrCode {
        YXSuccess = 0,
        YXErrCodeCommon = -1,
        YXErrCodeUserCancel = -2,
        YXErrCodeSentFail = -3,
        YXErrCodeAuthDeny = -4,
        YXErrCodeUnsupport = -5,
    };

    struct MediaMessage {
        QString title;
        QString description;
        QByteArray thumbData;
        QString webpageUrl;
    };
    struct SendMessageReq {
        bool bText = false;
        QString text;
        MediaMessage message;
        int scene = YXSceneSession;
    };
    struct Resp {
        enum class Kind { SendMessage, Other };
        Kind kind = Kind::Other;
        int code = YXSuccess;
        QString errDescription;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onReceiveResponse(const Resp &response) = 0;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool registerApp(const QString &appId) = 0;
        virtual bool isYXAppInstalled() const = 0;
        virtual bool isYXAppSupportApi() const = 0;
        virtual bool sendReq(const SendMessageReq &request) = 0;
        virtual bool handleOpenURL(const QUrl &url, Delegate *delegate) = 0;
    };

    static bool registerApp(const QString &appId);
    static bool isYXAppInstalled();
    static bool isYXAppSupportApi();
    static bool sendReq(const SendMessageReq &request);
    static bool handleOpenURL(const QUrl &url, Delegate *delegate);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};
